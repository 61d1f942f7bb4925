#include "engine/facade/plexa_links.h"

#include "common/utils/file_ex.h"
#include "engine/database/file_journal_entry.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "engine/network/io_thread.h"

namespace engine {

namespace {

plexa_links g_neutral;
std::atomic<plexa_links*> g_links{nullptr};

}  // namespace

plexa_links& get_plexa_links() {
  plexa_links* links = g_links.load(std::memory_order_acquire);
  return links ? *links : g_neutral;
}

void set_plexa_links(plexa_links* links) {
  g_links.store(links, std::memory_order_release);
}

plexa_links::~plexa_links() = default;

void plexa_links::dispatcher_start() {
  started_ = true;
}

void plexa_links::hash_pool_stop() {}

void plexa_links::dispatcher_stop() {
  started_ = false;
}

bool plexa_links::is_started() {
  return started_;
}

void plexa_links::split_cloud_and_local(
    const std::vector<std::u16string>& paths,
    std::vector<std::u16string>* cloud,
    std::vector<std::u16string>* local) {
  cloud->clear();
  for (const std::u16string& path : paths) {
    server_path server;
    if (local_to_server_path(local_path(path), &server) &&
        is_cloud_item(server))
      cloud->push_back(path);
    else if (path_exists(path))
      local->push_back(path);
  }
}

void plexa_links::attach_engine(CPlexa*) {}

void plexa_links::start_io_thread(io_thread* network, CPlexa* engine) {
  if (network)
    network->start(engine);
}

void plexa_links::set_io_thread_services(io_thread*, IUnknown*, IUnknown*) {}

IUnknown* plexa_links::create_usb_import() {
  return nullptr;
}

void plexa_links::destroy_command_handlers() {}

void plexa_links::auto_login(const std::string&,
                             const std::string&,
                             const device_record&) {}

void plexa_links::login(const std::string&,
                        const std::string&,
                        const std::string&,
                        const device_record&) {}

void plexa_links::wake_login() {}

void plexa_links::report_client_record(const ct_data&, int32_t) {}

void plexa_links::merge_account(uint32_t, uint32_t, uint32_t, uint32_t) {}

void plexa_links::active_site(uint64_t) {}

void plexa_links::verify_account(const std::string&,
                                 const std::string&,
                                 const std::string&,
                                 const device_record&,
                                 uint64_t,
                                 uint8_t) {}

void plexa_links::pause_sync(bool) {}

void plexa_links::resume_sync() {}

void plexa_links::start_lan_sync(bool) {}

void plexa_links::stop_lan_sync() {}

void plexa_links::sample_download_speed(bool) {}

void plexa_links::sample_upload_speed(bool) {}

void plexa_links::post_banner_request() {}

void plexa_links::notify_operation_history(tagOPERATRION_HISTORY_SET*) {}

void plexa_links::clear_history() {}

void plexa_links::create_share_single_file_external(const std::u16string&,
                                                    int32_t) {}

void plexa_links::close_share_single_file_external(const std::string&,
                                                   int32_t,
                                                   bool) {}

void plexa_links::set_config_path(const std::u16string&) {}

void plexa_links::thumbnail_set_config_path(const std::u16string&) {}

bool plexa_links::set_sync_db_path(const std::u16string&) {
  return false;
}

void plexa_links::dbclick_set_folder(const std::u16string&) {}

void plexa_links::activity_set_folder(const std::u16string&) {}

bool plexa_links::set_history_db_path(const std::u16string&) {
  return false;
}

void plexa_links::set_sync_root(const std::u16string&) {}

void plexa_links::reset_file_info() {}

void plexa_links::close_pref_db() {}

void plexa_links::close_sync_db() {}

void plexa_links::close_history_db() {}

void plexa_links::clear_upsec() {}

void plexa_links::start_sync() {}

void plexa_links::reload_sel_sync_config(const std::u16string&) {}

void plexa_links::check_upload_queue() {}

bool plexa_links::upload_pending() {
  return false;
}

bool plexa_links::get_ua(std::string*) {
  return false;
}

bool plexa_links::get_upsec(std::string*) {
  return false;
}

bool plexa_links::get_zembra_path(std::u16string*) {
  return false;
}

void plexa_links::copy_sync_file_state(std::vector<SyncFileDetails>* files,
                                       std::u16string* text) {
  files->clear();
  text->clear();
}

void plexa_links::copy_recent_files(std::vector<recent_sync_file>* out) {
  out->clear();
}

bool plexa_links::deleted_cache_clearing() {
  return false;
}

int64_t plexa_links::deleted_cache_size() {
  return 0;
}

int64_t plexa_links::cloud_cache_size() {
  return 0;
}

bool plexa_links::has_selective_sync_ignore_list() {
  return false;
}

void plexa_links::remove_upload_path(const server_path&, bool) {}

void plexa_links::refresh_path_icon(const server_path&) {}

void plexa_links::request_thumbnail(const std::u16string&, int32_t) {}

void plexa_links::cancel_download(const server_path&) {}

void plexa_links::clear_pending_download(const server_path&) {}

void plexa_links::clear_deleted_cache() {}

void plexa_links::clear_cloud_cache() {}

void plexa_links::get_stored_thumbnail(const server_path&, int32_t) {}

bool plexa_links::is_ignored_by_selective_sync(const server_path&, bool) {
  return false;
}

bool plexa_links::contains_excluded_folder(const server_path&) {
  return false;
}

bool plexa_links::is_cloud_item(const server_path&) {
  return false;
}

bool plexa_links::cloud_listing_ready() {
  return false;
}

void plexa_links::build_cloud_listing(const file_journal_entry&,
                                      std::vector<cloud_item>* out) {
  out->clear();
}

void plexa_links::get_sel_sync_list(uint32_t) {}

void plexa_links::get_sel_sync_path_list(const std::u16string&, uint32_t) {}

void plexa_links::set_sel_sync(int32_t, std::vector<std::u16string>) {}

void plexa_links::convert_to_cloud_file(int32_t, std::vector<std::u16string>) {}

void plexa_links::convert_to_sync_file(int32_t, std::vector<std::u16string>) {}

void plexa_links::delete_cloud_files(std::vector<std::u16string>) {}

void plexa_links::cache_cloud_files(std::vector<std::u16string>,
                                    const std::u16string&) {}

void plexa_links::check_conflict(std::vector<std::u16string>,
                                 const std::u16string&) {}

void plexa_links::add_cloud_file(const server_path&, int32_t) {}

std::vector<std::u16string> plexa_links::pending_delete_list() {
  return {};
}

std::set<server_path>* plexa_links::pending_delete_set() {
  return nullptr;
}

// The network command object's requests go to the process's io_thread
// (the plugin's), on the frame thread where CPlexa's handler runs them.
#define ZEMBRA_WITH_IO(call)              \
  do {                                    \
    if (io_thread* io = held_io_thread()) \
      io->call;                           \
  } while (0)

void plexa_links::do_get_web_login_url() {
  ZEMBRA_WITH_IO(do_get_web_login_url());
}

void plexa_links::stop_tasks_for_quit() {
  ZEMBRA_WITH_IO(stop_tasks_for_quit());
}

void plexa_links::set_https_enabled(bool flag) {
  ZEMBRA_WITH_IO(set_https_enabled(flag));
}

void plexa_links::do_get_shared_list() {
  ZEMBRA_WITH_IO(do_get_shared_list());
}

void plexa_links::do_share_accept(uint64_t namespace_id, int32_t action) {
  ZEMBRA_WITH_IO(do_share_accept(namespace_id, action));
}

void plexa_links::do_share_invite(const std::u16string& folder,
                                  const std::u16string& text,
                                  const std::vector<std::u16string>& users) {
  ZEMBRA_WITH_IO(do_share_invite(folder, text, users));
}

void plexa_links::do_send_phone_code(const std::string& phone) {
  ZEMBRA_WITH_IO(do_send_phone_code(phone));
}

void plexa_links::do_register_phone(const std::string& phone,
                                    const std::string& password_digest,
                                    const std::string& code) {
  ZEMBRA_WITH_IO(do_register_phone(phone, password_digest, code));
}

void plexa_links::do_account_details(uint64_t user_id) {
  ZEMBRA_WITH_IO(do_account_details(user_id));
}

void plexa_links::reconnect_transfers() {
  ZEMBRA_WITH_IO(reconnect_transfers());
}

void plexa_links::do_send_phone_sms(const std::string& phone,
                                    int32_t business_type,
                                    const std::string& text) {
  ZEMBRA_WITH_IO(do_send_phone_sms(phone, business_type, text));
}

void plexa_links::do_share_folder_link(const std::u16string& path) {
  ZEMBRA_WITH_IO(do_share_folder_link(path));
}

void plexa_links::do_move_node(const std::vector<std::u16string>& paths,
                               const std::u16string& destination) {
  ZEMBRA_WITH_IO(do_move_node(paths, destination));
}

void plexa_links::do_copy_node(const std::vector<std::u16string>& paths,
                               const std::u16string& destination) {
  ZEMBRA_WITH_IO(do_copy_node(paths, destination));
}

void plexa_links::do_delete_node(const std::vector<std::u16string>& paths) {
  ZEMBRA_WITH_IO(do_delete_node(paths));
}

void plexa_links::do_rename_node(const std::u16string& path,
                                 const std::u16string& new_name) {
  ZEMBRA_WITH_IO(do_rename_node(path, new_name));
}

void plexa_links::do_add_cloud_dir(const std::string& server_path_utf8) {
  ZEMBRA_WITH_IO(do_add_cloud_dir(server_path_utf8));
}

void plexa_links::do_search_node(const std::vector<std::string>& keywords,
                                 const std::string& folder) {
  ZEMBRA_WITH_IO(do_search_node(keywords, folder));
}

void plexa_links::do_get_login_captcha(const std::string& address,
                                       int32_t number) {
  ZEMBRA_WITH_IO(do_get_login_captcha(address, number));
}

#undef ZEMBRA_WITH_IO

}  // namespace engine
