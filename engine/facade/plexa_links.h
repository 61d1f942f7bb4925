// plexa_links: what the engine object (CPlexa) asks of the engine parts
// behind it: the sync dispatcher, the network command object (io_thread),
// the cloud-file operations (cloud_oper), the databases (DatabaseSync,
// DatabasePref), the transfer managers, the caches and the thumbnails.
//
// CPlexa decides, converts and copies; the work itself is theirs. It reaches
// them only through the links object installed with set_plexa_links(). Every
// member is pure: the engine's links (engine_plexa_links) answer all of them.
// Until links are installed CPlexa uses the module's standalone object
// (plexa_links.cpp): nothing is started by a part (the started gate is a
// flag of its own, raised by the sync thread's start hook), nothing is
// stored, excluded, queued or pending, and every request goes nowhere,
// except those of the network command object: start_io_thread starts it and
// its requests reach the plugin's io_thread (held_io_thread).
//
// Threads. Each group below says where CPlexa calls it: on the sync thread
// (bound tasks and waitable tasks, posted there by CPlexa), on the history
// thread, on the frame thread (CPlexa's message handler), or on the caller's
// thread (the client's, for the answers CPlexa gives at once). Arguments are
// copies that the callee may keep or move from.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "interfaces/plexa.h"

struct IUnknown;

namespace engine {

class CPlexa;
class ct_data;
class io_thread;
struct file_journal_entry;

// The engine's copy of the client's machine facts (Msg_System_Base_Info).
struct device_record {
  std::string resolution;
  std::string mac;
  std::string client_version;
  std::string os_version;
};

class plexa_links {
 public:
  virtual ~plexa_links();

  // --- The sync thread's hooks (sync thread) ---

  // sync_dispatcher::start, run by the start hook before the first task.
  virtual void dispatcher_start() = 0;
  // hash_pool::stop, then sync_dispatcher::stop, run by the end hook.
  virtual void hash_pool_stop() = 0;
  virtual void dispatcher_stop() = 0;
  // sync_dispatcher::is_started (any thread).
  virtual bool is_started() = 0;

  // --- Plugin start and stop (the host's plugin thread) ---

  // The dispatcher keeps `engine` (a plain pointer) to raise events.
  virtual void attach_engine(CPlexa* engine) = 0;
  // io_thread::start with the engine object.
  virtual void start_io_thread(io_thread* network, CPlexa* engine) = 0;
  // The notifications and cloud-statistics services (null when missing) go
  // into io_thread's fields; a callee that keeps one adds its reference.
  virtual void set_io_thread_services(io_thread* network,
                                      IUnknown* notifications,
                                      IUnknown* cloud_stat) = 0;
  // The photo-import service object (CUsbImport) to register, one reference
  // for the caller; null when there is none.
  virtual IUnknown* create_usb_import() = 0;
  // destroy_command_handlers.
  virtual void destroy_command_handlers() = 0;

  // --- sync_dispatcher operations (sync thread) ---

  virtual void auto_login(const std::string& account,
                          const std::string& refresh_token,
                          const device_record& device) = 0;
  virtual void login(const std::string& user_name,
                     const std::string& password,
                     const std::string& captcha,
                     const device_record& device) = 0;
  virtual void wake_login() = 0;
  virtual void report_client_record(const ct_data& record, int32_t flag) = 0;
  virtual void merge_account(uint32_t first_low,
                             uint32_t first_high,
                             uint32_t second_low,
                             uint32_t second_high) = 0;
  virtual void active_site(uint64_t value) = 0;
  virtual void verify_account(const std::string& user_name,
                              const std::string& password,
                              const std::string& third,
                              const device_record& device,
                              uint64_t value,
                              uint8_t flag) = 0;
  virtual void pause_sync(bool flag) = 0;
  virtual void resume_sync() = 0;
  virtual void start_lan_sync(bool flag) = 0;
  virtual void stop_lan_sync() = 0;
  virtual void sample_download_speed(bool flag) = 0;
  virtual void sample_upload_speed(bool flag) = 0;
  // post_banner_request: the push-message manager (mpp_connect_mgr) fetches
  // the banners.
  virtual void post_banner_request() = 0;

  // --- History thread ---

  // sync_dispatcher::notify_operation_history: fills the client's set and
  // raises OnGetOperatrionHistory.
  virtual void notify_operation_history(::tagOPERATRION_HISTORY_SET* set) = 0;
  // DatabaseSync::clear_history.
  virtual void clear_history() = 0;

  // --- The dispatcher's link requests (frame thread) ---

  virtual void create_share_single_file_external(const std::u16string& path,
                                                 int32_t value) = 0;
  virtual void close_share_single_file_external(const std::string& link_id,
                                                int32_t link_handle,
                                                bool flag) = 0;

  // --- Waitable-task work (sync thread, history thread for *_history_*) ---

  // sync_dispatcher::set_config_path, then thumbnail_store::set_config_path.
  virtual void set_config_path(const std::u16string& folder) = 0;
  virtual void thumbnail_set_config_path(const std::u16string& folder) = 0;
  // sync_dispatcher::set_sync_db_path, then the folder setters of
  // CloudDbclickInfo and activity_store.
  virtual bool set_sync_db_path(const std::u16string& folder) = 0;
  virtual void dbclick_set_folder(const std::u16string& folder) = 0;
  virtual void activity_set_folder(const std::u16string& folder) = 0;
  // set_history_db_path (history thread).
  virtual bool set_history_db_path(const std::u16string& folder) = 0;
  // set_sync_root.
  virtual void set_sync_root(const std::u16string& root) = 0;
  virtual void reset_file_info() = 0;
  // DatabasePref::close, DatabaseSync::close_sync_db,
  // DatabaseSync::close_history_db (history thread).
  virtual void close_pref_db() = 0;
  virtual void close_sync_db() = 0;
  virtual void close_history_db() = 0;
  // DatabasePref::set_upsec with an empty text.
  virtual void clear_upsec() = 0;
  virtual void start_sync() = 0;
  virtual void reload_sel_sync_config(const std::u16string& path) = 0;
  // upload_dispatcher: asks the queues whether uploads are pending and keeps
  // the answer in its pending flag (sync thread) ...
  virtual void check_upload_queue() = 0;
  // ... which this reads (any thread).
  virtual bool upload_pending() = 0;

  // --- Answers at once (the caller's thread) ---

  // DatabasePref: "ua", "upsec" and the sync root ("zembra_path"), under the
  // store's lock; false when not stored (or empty).
  virtual bool get_ua(std::string* out) = 0;
  virtual bool get_upsec(std::string* out) = 0;
  virtual bool get_zembra_path(std::u16string* out) = 0;
  // copy_sync_file_state: the published transfers (ordered by path) and the
  // status text, under the change tracker's lock.
  virtual void copy_sync_file_state(std::vector<SyncFileDetails>* files,
                                    std::u16string* text) = 0;
  // sync_dispatcher::copy_recent_files, under the dispatcher's lock (at most
  // 10 entries).
  virtual void copy_recent_files(std::vector<recent_sync_file>* out) = 0;
  // cache_file_mgr (the deleted-files cache) and cloud_cache_file_mgr (the
  // opened-cloud-files cache).
  virtual bool deleted_cache_clearing() = 0;
  virtual int64_t deleted_cache_size() = 0;
  virtual int64_t cloud_cache_size() = 0;
  // DatabaseSync::get_selective_sync_ignore_list is not empty.
  virtual bool has_selective_sync_ignore_list() = 0;
  // upload_dispatcher::remove_path.
  virtual void remove_upload_path(const server_path& path, bool restart) = 0;
  // refresh_path_icon of the download task manager: when the journal holds
  // the path, its overlay state is computed again
  // (sync_dispatcher::update_icon_state).
  virtual void refresh_path_icon(const server_path& path) = 0;
  // dl_thumbnail_manager::get_thumbnail (the path as the client gave it).
  virtual void request_thumbnail(const std::u16string& path, int32_t type) = 0;

  // --- Sync-thread work of the transfer managers and caches ---

  // download_task_manager::cancel_path and clear_pending_download.
  virtual void cancel_download(const server_path& path) = 0;
  virtual void clear_pending_download(const server_path& path) = 0;
  // CmdClearAllCache of cache_file_mgr and of cloud_cache_file_mgr.
  virtual void clear_deleted_cache() = 0;
  virtual void clear_cloud_cache() = 0;
  // thumbnail_store::get_thumbnail.
  virtual void get_stored_thumbnail(const server_path& path, int32_t type) = 0;

  // --- cloud_oper (caller's thread unless marked) ---

  virtual bool is_ignored_by_selective_sync(const server_path& path,
                                            bool is_dir) = 0;
  virtual bool contains_excluded_folder(const server_path& path) = 0;
  virtual bool is_cloud_item(const server_path& path) = 0;
  // Empties *cloud; appends each path (as given) to *cloud when it is a
  // cloud item, else to *local when it exists on the local disk; drops the
  // rest (split_by_cloud_items below does it over is_cloud_item and the
  // disk).
  virtual void split_cloud_and_local(const std::vector<std::u16string>& paths,
                                     std::vector<std::u16string>* cloud,
                                     std::vector<std::u16string>* local) = 0;
  // Whether the listing can be built (its readiness flags).
  virtual bool cloud_listing_ready() = 0;
  // Empties *out, then the rows of the children of `folder` to list: the
  // rebuild behind cloud_oper::get_cloud_file_list, whose two-call protocol
  // CPlexa::GetCloudFileList keeps.
  virtual void build_cloud_listing(const file_journal_entry& folder,
                                   std::vector<cloud_item>* out) = 0;
  // Sync thread from here on.
  virtual void get_sel_sync_list(uint32_t mode) = 0;
  virtual void get_sel_sync_path_list(const std::u16string& folder,
                                      uint32_t mode) = 0;
  virtual void set_sel_sync(int32_t value,
                            std::vector<std::u16string> folders) = 0;
  virtual void convert_to_cloud_file(int32_t value,
                                     std::vector<std::u16string> paths) = 0;
  virtual void convert_to_sync_file(int32_t value,
                                    std::vector<std::u16string> paths) = 0;
  virtual void delete_cloud_files(std::vector<std::u16string> paths) = 0;
  virtual void cache_cloud_files(std::vector<std::u16string> paths,
                                 const std::u16string& folder) = 0;
  // cloud_oper::CheckConflict: uploads local files into a cloud folder.
  virtual void check_conflict(std::vector<std::u16string> paths,
                              const std::u16string& destination) = 0;
  virtual void add_cloud_file(const server_path& path, int32_t value) = 0;
  // The pending delete list (local paths) and the set of deletes that wait
  // for a commit (null when there is none; CPlexa edits it in place).
  virtual std::vector<std::u16string> pending_delete_list() = 0;
  virtual std::set<server_path>* pending_delete_set() = 0;

  // --- io_thread requests (frame thread) ---

  virtual void do_get_web_login_url() = 0;
  virtual void stop_tasks_for_quit() = 0;
  virtual void set_https_enabled(bool flag) = 0;
  virtual void do_get_shared_list() = 0;
  virtual void do_share_accept(uint64_t namespace_id, int32_t action) = 0;
  virtual void do_share_invite(const std::u16string& folder,
                               const std::u16string& text,
                               const std::vector<std::u16string>& users) = 0;
  virtual void do_send_phone_code(const std::string& phone) = 0;
  // `password_digest`: the 16 bytes of the MD5 of the UTF-8 password.
  virtual void do_register_phone(const std::string& phone,
                                 const std::string& password_digest,
                                 const std::string& code) = 0;
  virtual void do_account_details(uint64_t user_id) = 0;
  virtual void reconnect_transfers() = 0;
  virtual void do_send_phone_sms(const std::string& phone,
                                 int32_t business_type,
                                 const std::string& text) = 0;
  virtual void do_share_folder_link(const std::u16string& path) = 0;
  // Local paths, each with a server path; the destination's server path.
  virtual void do_move_node(const std::vector<std::u16string>& paths,
                            const std::u16string& destination) = 0;
  virtual void do_copy_node(const std::vector<std::u16string>& paths,
                            const std::u16string& destination) = 0;
  virtual void do_delete_node(const std::vector<std::u16string>& paths) = 0;
  virtual void do_rename_node(const std::u16string& path,
                              const std::u16string& new_name) = 0;
  virtual void do_add_cloud_dir(const std::string& server_path_utf8) = 0;
  virtual void do_search_node(const std::vector<std::string>& keywords,
                              const std::string& folder) = 0;
  virtual void do_get_login_captcha(const std::string& address,
                                    int32_t number) = 0;
};

// The split of split_cloud_and_local, over `links.is_cloud_item` and the
// local disk.
void split_by_cloud_items(plexa_links& links,
                          const std::vector<std::u16string>& paths,
                          std::vector<std::u16string>* cloud,
                          std::vector<std::u16string>* local);

// The installed links, or the module's standalone object. Any thread.
plexa_links& get_plexa_links();
// Installs `links` (null restores the standalone object). Not owned; set before
// the engine object is made and kept until it is gone.
void set_plexa_links(plexa_links* links);

}  // namespace engine
