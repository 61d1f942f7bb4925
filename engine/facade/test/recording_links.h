// recording_links: the engine parts behind CPlexa as the facade's tests see
// them. Every call is kept, in order, as one line "thread: name(args)",
// where thread is "frame" for the test's own thread (the frame thread of a
// frame_env), else the thread's name ("sync_thread", "history_db_thre"); the
// answers come from the public fields, which a test sets before it makes
// the call that reads them. The few queries CPlexa asks all the time
// (is_cloud_item, the selective-sync test, the cache figures) are answered
// without being kept.
//
// Thread-safety: the calls may arrive on any thread; the log is locked.
// Fields are set on the test's thread before the engine work that reads them
// is posted.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/plexa_links.h"
#include "interfaces/plexa.h"
#include "platform/com/com.h"

namespace engine {

namespace engine_test {

class recording_links : public plexa_links {
 public:
  recording_links();
  ~recording_links() override;

  // The calls so far, and the calls whose line starts with `prefix` after
  // the thread (e.g. "login(").
  std::vector<std::string> calls() const;
  std::vector<std::string> calls_named(const std::string& prefix) const;
  void clear();
  // Adds `line` to the log as it stands (a neighbour's own record, so that
  // one log shows the order of both).
  void note(const std::string& line);

  // Answers.
  platform::com_ptr<IUnknown> usb_import;
  bool uploads_queued = false;  // what the upload check finds
  bool pending_flag = false;    // what it stored last
  std::optional<std::string> ua, upsec;
  std::optional<std::u16string> zembra_path;
  std::vector<SyncFileDetails> sync_files;
  std::u16string sync_text;
  std::vector<recent_sync_file> recent;
  bool cache_clearing = false;
  int64_t deleted_size = 0, cloud_size = 0;
  bool has_ignore_list = false;
  std::set<std::u16string> excluded;  // server paths, with what lies below
  bool contains_excluded = false;
  std::set<std::u16string> cloud_items;  // server paths
  bool listing_ready = true;
  std::vector<cloud_item> listing;
  std::vector<std::u16string> pending_list;
  bool has_pending_set = false;
  std::set<server_path> pending_set;

  // --- plexa_links ---
  void dispatcher_start() override;
  void hash_pool_stop() override;
  void dispatcher_stop() override;
  bool is_started() override;
  void attach_engine(CPlexa* a0) override;
  void start_io_thread(io_thread* a0, CPlexa* a1) override;
  void set_io_thread_services(io_thread* a0,
                              IUnknown* a1,
                              IUnknown* a2) override;
  IUnknown* create_usb_import() override;
  void destroy_command_handlers() override;
  void auto_login(const std::string& a0,
                  const std::string& a1,
                  const device_record& a2) override;
  void login(const std::string& a0,
             const std::string& a1,
             const std::string& a2,
             const device_record& a3) override;
  void wake_login() override;
  void report_client_record(const ct_data& a0, int32_t a1) override;
  void merge_account(uint32_t a0,
                     uint32_t a1,
                     uint32_t a2,
                     uint32_t a3) override;
  void active_site(uint64_t a0) override;
  void verify_account(const std::string& a0,
                      const std::string& a1,
                      const std::string& a2,
                      const device_record& a3,
                      uint64_t a4,
                      uint8_t a5) override;
  void pause_sync(bool a0) override;
  void resume_sync() override;
  void start_lan_sync(bool a0) override;
  void stop_lan_sync() override;
  void sample_download_speed(bool a0) override;
  void sample_upload_speed(bool a0) override;
  void post_banner_request() override;
  void notify_operation_history(::tagOPERATRION_HISTORY_SET* a0) override;
  void clear_history() override;
  void create_share_single_file_external(const std::u16string& a0,
                                         int32_t a1) override;
  void close_share_single_file_external(const std::string& a0,
                                        int32_t a1,
                                        bool a2) override;
  void set_config_path(const std::u16string& a0) override;
  void thumbnail_set_config_path(const std::u16string& a0) override;
  bool set_sync_db_path(const std::u16string& a0) override;
  void dbclick_set_folder(const std::u16string& a0) override;
  void activity_set_folder(const std::u16string& a0) override;
  bool set_history_db_path(const std::u16string& a0) override;
  void set_sync_root(const std::u16string& a0) override;
  void reset_file_info() override;
  void close_pref_db() override;
  void close_sync_db() override;
  void close_history_db() override;
  void clear_upsec() override;
  void start_sync() override;
  void reload_sel_sync_config(const std::u16string& a0) override;
  void check_upload_queue() override;
  bool upload_pending() override;
  bool get_ua(std::string* a0) override;
  bool get_upsec(std::string* a0) override;
  bool get_zembra_path(std::u16string* a0) override;
  void copy_sync_file_state(std::vector<SyncFileDetails>* a0,
                            std::u16string* a1) override;
  void copy_recent_files(std::vector<recent_sync_file>* a0) override;
  bool deleted_cache_clearing() override;
  int64_t deleted_cache_size() override;
  int64_t cloud_cache_size() override;
  bool has_selective_sync_ignore_list() override;
  void remove_upload_path(const server_path& a0, bool a1) override;
  void refresh_path_icon(const server_path& a0) override;
  void request_thumbnail(const std::u16string& a0, int32_t a1) override;
  void cancel_download(const server_path& a0) override;
  void clear_pending_download(const server_path& a0) override;
  void clear_deleted_cache() override;
  void clear_cloud_cache() override;
  void get_stored_thumbnail(const server_path& a0, int32_t a1) override;
  bool is_ignored_by_selective_sync(const server_path& a0, bool a1) override;
  bool contains_excluded_folder(const server_path& a0) override;
  bool is_cloud_item(const server_path& a0) override;
  void split_cloud_and_local(const std::vector<std::u16string>& a0,
                             std::vector<std::u16string>* a1,
                             std::vector<std::u16string>* a2) override;
  bool cloud_listing_ready() override;
  void build_cloud_listing(const file_journal_entry& a0,
                           std::vector<cloud_item>* a1) override;
  void get_sel_sync_list(uint32_t a0) override;
  void get_sel_sync_path_list(const std::u16string& a0, uint32_t a1) override;
  void set_sel_sync(int32_t a0, std::vector<std::u16string> a1) override;
  void convert_to_cloud_file(int32_t a0,
                             std::vector<std::u16string> a1) override;
  void convert_to_sync_file(int32_t a0,
                            std::vector<std::u16string> a1) override;
  void delete_cloud_files(std::vector<std::u16string> a0) override;
  void cache_cloud_files(std::vector<std::u16string> a0,
                         const std::u16string& a1) override;
  void check_conflict(std::vector<std::u16string> a0,
                      const std::u16string& a1) override;
  void add_cloud_file(const server_path& a0, int32_t a1) override;
  std::vector<std::u16string> pending_delete_list() override;
  std::set<server_path>* pending_delete_set() override;
  void do_get_web_login_url() override;
  void stop_tasks_for_quit() override;
  void set_https_enabled(bool a0) override;
  void do_get_shared_list() override;
  void do_share_accept(uint64_t a0, int32_t a1) override;
  void do_share_invite(const std::u16string& a0,
                       const std::u16string& a1,
                       const std::vector<std::u16string>& a2) override;
  void do_send_phone_code(const std::string& a0) override;
  void do_register_phone(const std::string& a0,
                         const std::string& a1,
                         const std::string& a2) override;
  void do_account_details(uint64_t a0) override;
  void reconnect_transfers() override;
  void do_send_phone_sms(const std::string& a0,
                         int32_t a1,
                         const std::string& a2) override;
  void do_share_folder_link(const std::u16string& a0) override;
  void do_move_node(const std::vector<std::u16string>& a0,
                    const std::u16string& a1) override;
  void do_copy_node(const std::vector<std::u16string>& a0,
                    const std::u16string& a1) override;
  void do_delete_node(const std::vector<std::u16string>& a0) override;
  void do_rename_node(const std::u16string& a0,
                      const std::u16string& a1) override;
  void do_add_cloud_dir(const std::string& a0) override;
  void do_search_node(const std::vector<std::string>& a0,
                      const std::string& a1) override;
  void do_get_login_captcha(const std::string& a0, int32_t a1) override;

 private:
  void record(const char* name, const std::string& args);
  static bool under_any(const std::u16string& path,
                        const std::set<std::u16string>& folders);

  const std::thread::id frame_thread_;
  mutable std::mutex lock_;
  std::vector<std::string> calls_;  // guarded by lock_
  std::atomic<bool> started_{false};
};

// Formatting of the recorded arguments.
std::string fmt(const std::string& s);
std::string fmt(const std::u16string& s);
std::string fmt(const server_path& p);
std::string fmt(const std::vector<std::u16string>& v);
std::string fmt(const std::vector<std::string>& v);
std::string fmt(const device_record& d);
std::string fmt(const ct_data& r);
std::string fmt(const file_journal_entry& e);
std::string fmt(bool b);
std::string fmt(int32_t v);
std::string fmt(uint32_t v);
std::string fmt(int64_t v);
std::string fmt(uint64_t v);
std::string fmt(uint8_t v);
std::string fmt(const void* p);
template <class T>
std::string fmt(T* p) {
  return fmt(static_cast<const void*>(p));
}

}  // namespace engine_test

}  // namespace engine
