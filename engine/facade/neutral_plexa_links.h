// neutral_plexa_links: the engine object's links while none are installed
// (before the plug-in's Init, after its Uninit, a test of the engine object
// alone): the started gate is a flag of its own, the network command object
// is started and its requests reach the plugin's io_thread
// (held_io_thread), nothing is stored, excluded, queued or pending, and
// every other request goes nowhere.
//
// neutral_plexa_links_beyond_dispatcher<Base> gives the same answers for
// the members the sync dispatcher's share (dispatcher_plexa_links) leaves
// open, so that a test of that share can make one:
// neutral_plexa_links_beyond_dispatcher<dispatcher_plexa_links>.
//
// The one body of these answers: the engine object keeps one as its
// standalone links (plexa_links.cpp), and the engine's test kit hands the
// classes to tests (engine/test/neutral_plexa_links.h), whose doubles derive
// from them. The engine's links (engine_plexa_links) derive from the
// dispatcher's share, never from these classes
// (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/database/file_journal_entry.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "engine/facade/plexa_links.h"
#include "engine/network/io_thread.h"

namespace engine {

// The network command object's requests go to the process's io_thread
// (the plugin's), on the frame thread where CPlexa's handler runs them.
#define ZEMBRA_WITH_IO(call)              \
  do {                                    \
    if (io_thread* io = held_io_thread()) \
      io->call;                           \
  } while (0)

// Base has to declare every member overridden here as virtual, or the override specifiers fail to
// compile. Members of plexa_links that are not defined here stay open, so an instance can be made
// only once Base or a derived class supplies them.
template <class Base>
class neutral_plexa_links_beyond_dispatcher : public Base {
 public:
  void hash_pool_stop() override {}
  // This works on the network object it is given, not on held_io_thread(), so the two need not be
  // the same. A null network is skipped without a report to the caller.
  void start_io_thread(io_thread* network, CPlexa* engine) override {
    if (network)
      network->start(engine);
  }
  // The interface pointers are ignored and no reference is taken, so their ownership does not
  // change here.
  void set_io_thread_services(io_thread*, IUnknown*, IUnknown*) override {}
  // Null means that there is no import object; a caller has to test for it before using or
  // releasing the result.
  IUnknown* create_usb_import() override { return nullptr; }
  void destroy_command_handlers() override {}
  void wake_login() override {}
  void resume_sync() override {}
  void post_banner_request() override {}
  void clear_history() override {}
  void create_share_single_file_external(const std::u16string&,
                                         int32_t) override {}
  void close_share_single_file_external(const std::string&,
                                        int32_t,
                                        bool) override {}
  void thumbnail_set_config_path(const std::u16string&) override {}
  void dbclick_set_folder(const std::u16string&) override {}
  void set_sync_root(const std::u16string&) override {}
  void reset_file_info() override {}
  void close_pref_db() override {}
  void close_sync_db() override {}
  void close_history_db() override {}
  void clear_upsec() override {}
  void start_sync() override {}
  void reload_sel_sync_config(const std::u16string&) override {}
  void check_upload_queue() override {}
  // check_upload_queue() does nothing, so this answer is fixed and does not depend on whether a
  // check came first. A test double that wants other answers has to override this member.
  bool upload_pending() override { return false; }
  // False is the whole answer: the string is not written, so a caller must go by the return value
  // and not by what the string held before. get_upsec() and get_zembra_path() behave the same way.
  bool get_ua(std::string*) override { return false; }
  bool get_upsec(std::string*) override { return false; }
  bool get_zembra_path(std::u16string*) override { return false; }
  bool deleted_cache_clearing() override { return false; }
  int64_t deleted_cache_size() override { return 0; }
  int64_t cloud_cache_size() override { return 0; }
  bool has_selective_sync_ignore_list() override { return false; }
  void remove_upload_path(const server_path&, bool) override {}
  void refresh_path_icon(const server_path&) override {}
  void request_thumbnail(const std::u16string&, int32_t) override {}
  void cancel_download(const server_path&) override {}
  void clear_pending_download(const server_path&) override {}
  void clear_deleted_cache() override {}
  void clear_cloud_cache() override {}
  void get_stored_thumbnail(const server_path&, int32_t) override {}
  // The answer does not depend on the path or the flag, so with these links no path counts as
  // excluded.
  bool is_ignored_by_selective_sync(const server_path&, bool) override {
    return false;
  }
  bool contains_excluded_folder(const server_path&) override { return false; }
  bool is_cloud_item(const server_path&) override { return false; }
  void split_cloud_and_local(const std::vector<std::u16string>& paths,
                             std::vector<std::u16string>* cloud,
                             std::vector<std::u16string>* local) override {
    // The object passes itself as the links to ask, so a derived class that overrides an answer is
    // asked through its own override, and the split need not be overridden along with it.
    split_by_cloud_items(*this, paths, cloud, local);
  }
  bool cloud_listing_ready() override { return false; }
  void build_cloud_listing(const file_journal_entry&,
                           std::vector<cloud_item>* out) override {
    // The vector is emptied, not just left alone, so a caller that reuses one does not take
    // entries of an earlier listing for new ones. The pointer must not be null.
    out->clear();
  }
  void get_sel_sync_list(uint32_t) override {}
  void get_sel_sync_path_list(const std::u16string&, uint32_t) override {}
  // The paths are taken by value, here and in the conversion and cloud file requests below, so a
  // list moved in is destroyed when the call returns.
  void set_sel_sync(int32_t, std::vector<std::u16string>) override {}
  void convert_to_cloud_file(int32_t, std::vector<std::u16string>) override {}
  void convert_to_sync_file(int32_t, std::vector<std::u16string>) override {}
  void delete_cloud_files(std::vector<std::u16string>) override {}
  void cache_cloud_files(std::vector<std::u16string>,
                         const std::u16string&) override {}
  void check_conflict(std::vector<std::u16string>,
                      const std::u16string&) override {}
  void add_cloud_file(const server_path&, int32_t) override {}
  // The list form answers with an empty vector, but the set form next to it answers with a null
  // pointer. Callers of the set form have to check for null, not for emptiness.
  std::vector<std::u16string> pending_delete_list() override { return {}; }
  std::set<server_path>* pending_delete_set() override { return nullptr; }
  // held_io_thread() is asked again on each request, so a network object that appears or goes away
  // between two calls is noticed. When there is none, the request is dropped: it is not kept for
  // later, and the void return tells the caller nothing.
  void do_get_web_login_url() override {
    ZEMBRA_WITH_IO(do_get_web_login_url());
  }
  // Quitting with no network object held is a plain no-op, so a shutdown path can call this
  // without checking first.
  void stop_tasks_for_quit() override { ZEMBRA_WITH_IO(stop_tasks_for_quit()); }
  void set_https_enabled(bool flag) override {
    ZEMBRA_WITH_IO(set_https_enabled(flag));
  }
  void do_get_shared_list() override { ZEMBRA_WITH_IO(do_get_shared_list()); }
  void do_share_accept(uint64_t namespace_id, int32_t action) override {
    ZEMBRA_WITH_IO(do_share_accept(namespace_id, action));
  }
  // The arguments are handed on by reference with no copy made here, so they have to stay valid
  // until the io_thread call returns. The same holds for the other forwarding members that take
  // strings or lists.
  void do_share_invite(const std::u16string& folder,
                       const std::u16string& text,
                       const std::vector<std::u16string>& users) override {
    ZEMBRA_WITH_IO(do_share_invite(folder, text, users));
  }
  void do_send_phone_code(const std::string& phone) override {
    ZEMBRA_WITH_IO(do_send_phone_code(phone));
  }
  void do_register_phone(const std::string& phone,
                         const std::string& password_digest,
                         const std::string& code) override {
    ZEMBRA_WITH_IO(do_register_phone(phone, password_digest, code));
  }
  void do_account_details(uint64_t user_id) override {
    ZEMBRA_WITH_IO(do_account_details(user_id));
  }
  // This and the other forwarders run io_thread's method directly on the calling thread and do no
  // posting of their own, so the caller has to be on the frame thread already.
  void reconnect_transfers() override { ZEMBRA_WITH_IO(reconnect_transfers()); }
  void do_send_phone_sms(const std::string& phone,
                         int32_t business_type,
                         const std::string& text) override {
    ZEMBRA_WITH_IO(do_send_phone_sms(phone, business_type, text));
  }
  void do_share_folder_link(const std::u16string& path) override {
    ZEMBRA_WITH_IO(do_share_folder_link(path));
  }
  void do_move_node(const std::vector<std::u16string>& paths,
                    const std::u16string& destination) override {
    ZEMBRA_WITH_IO(do_move_node(paths, destination));
  }
  void do_copy_node(const std::vector<std::u16string>& paths,
                    const std::u16string& destination) override {
    ZEMBRA_WITH_IO(do_copy_node(paths, destination));
  }
  void do_delete_node(const std::vector<std::u16string>& paths) override {
    ZEMBRA_WITH_IO(do_delete_node(paths));
  }
  void do_rename_node(const std::u16string& path,
                      const std::u16string& new_name) override {
    ZEMBRA_WITH_IO(do_rename_node(path, new_name));
  }
  // The path is expected in UTF-8, unlike the node requests above, which take UTF-16. It is passed
  // on without conversion.
  void do_add_cloud_dir(const std::string& server_path_utf8) override {
    ZEMBRA_WITH_IO(do_add_cloud_dir(server_path_utf8));
  }
  void do_search_node(const std::vector<std::string>& keywords,
                      const std::string& folder) override {
    ZEMBRA_WITH_IO(do_search_node(keywords, folder));
  }
  void do_get_login_captcha(const std::string& address,
                            int32_t number) override {
    ZEMBRA_WITH_IO(do_get_login_captcha(address, number));
  }
};

// Adds the dispatcher's share, which leaves nothing open, so the engine object can hold one
// directly. Apart from the started flag it keeps no state, and the other members do not consult
// that flag: checking the gate is the caller's part.
class neutral_plexa_links
    : public neutral_plexa_links_beyond_dispatcher<plexa_links> {
 public:
  // No thread or dispatcher is started here; the flag alone opens the gate. Starting twice has the
  // same effect as starting once, and a stop followed by a start opens it again.
  void dispatcher_start() override { started_ = true; }
  void dispatcher_stop() override { started_ = false; }
  bool is_started() override { return started_; }
  void attach_engine(CPlexa*) override {}
  void auto_login(const std::string&,
                  const std::string&,
                  const device_record&) override {}
  void login(const std::string&,
             const std::string&,
             const std::string&,
             const device_record&) override {}
  void report_client_record(const ct_data&, int32_t) override {}
  void merge_account(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void active_site(uint64_t) override {}
  void verify_account(const std::string&,
                      const std::string&,
                      const std::string&,
                      const device_record&,
                      uint64_t,
                      uint8_t) override {}
  void notify_operation_history(::tagOPERATRION_HISTORY_SET*) override {}
  void pause_sync(bool) override {}
  void start_lan_sync(bool) override {}
  void stop_lan_sync() override {}
  void sample_download_speed(bool) override {}
  void sample_upload_speed(bool) override {}
  void set_config_path(const std::u16string&) override {}
  // False says that no database was set, and set_history_db_path() answers alike. A caller that
  // acts on the result therefore takes its failure branch with these links.
  bool set_sync_db_path(const std::u16string&) override { return false; }
  bool set_history_db_path(const std::u16string&) override { return false; }
  void activity_set_folder(const std::u16string&) override {}
  // Both outputs are emptied, so a caller sees no files and no text even if it passes in
  // containers that were filled before. Neither pointer may be null.
  void copy_sync_file_state(std::vector<SyncFileDetails>* files,
                            std::u16string* text) override {
    files->clear();
    text->clear();
  }
  // Emptying the vector gives the caller a count of zero instead of entries left from an earlier
  // copy.
  void copy_recent_files(std::vector<recent_sync_file>* out) override {
    out->clear();
  }

 private:
  // Atomic because the start and stop can run on the sync thread while another thread asks
  // is_started(). It begins as false, so the gate is closed until dispatcher_start() has run.
  std::atomic<bool> started_{false};
};

#undef ZEMBRA_WITH_IO

}  // namespace engine
