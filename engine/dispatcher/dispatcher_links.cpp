#include "engine/dispatcher/dispatcher_links.h"

#include "engine/records/dispatcher_records.h"
#include "engine/web/public_link_handlers.h"

namespace engine {

dispatcher_links::~dispatcher_links() = default;

uint32_t dispatcher_links::download_file_count() {
  return 0;
}
int64_t dispatcher_links::download_bytes_left() {
  return 0;
}
int64_t dispatcher_links::download_speed() {
  return 0;
}
uint32_t dispatcher_links::download_blocked_count() {
  return 0;
}
bool dispatcher_links::download_disk_full() {
  return false;
}
void dispatcher_links::hand_downloads(std::vector<std::u16string>,
                                      std::vector<download_target>) {}
void dispatcher_links::add_download_items(sync_file_map*, uint32_t) {}
void dispatcher_links::pause_downloads() {}
void dispatcher_links::stop_downloads() {}
bool dispatcher_links::large_download_running() {
  return false;
}

uint32_t dispatcher_links::upload_file_count() {
  return 0;
}
int64_t dispatcher_links::upload_bytes_left() {
  return 0;
}
int64_t dispatcher_links::upload_speed() {
  return 0;
}
uint32_t dispatcher_links::upload_count_in_state(uint32_t) {
  return 0;
}
bool dispatcher_links::upload_capacity_exhausted() {
  return false;
}
void dispatcher_links::add_upload_items(sync_file_map*, uint32_t) {}
void dispatcher_links::start_upload_timers() {}
void dispatcher_links::pause_uploads() {}
void dispatcher_links::stop_uploads() {}
void dispatcher_links::shut_down_uploads() {}
void dispatcher_links::check_waiting_uploads(const std::vector<server_path>&) {}
bool dispatcher_links::large_upload_running() {
  return false;
}

uint32_t dispatcher_links::hash_queued_count() {
  return 0;
}
int64_t dispatcher_links::hash_bytes_left() {
  return 0;
}
void dispatcher_links::cancel_hashing() {}
uint32_t dispatcher_links::unsyncable_count() {
  return 0;
}
bool dispatcher_links::walker_busy() {
  return false;
}
void dispatcher_links::stop_change_batching() {}

bool dispatcher_links::update_icon_state(const std::u16string&, uint32_t) {
  return false;
}
bool dispatcher_links::open_journal(const std::u16string&) {
  return true;
}
void dispatcher_links::destroy_journal(const std::u16string&) {}
bool dispatcher_links::excluded_by_selective_sync(const server_path&, bool) {
  return false;
}
void dispatcher_links::queue_icon_state(const server_path&, uint8_t) {}
void dispatcher_links::queue_icon_states(
    const std::vector<std::pair<server_path, uint8_t>>& states) {
  for (const auto& [path, state] : states)
    queue_icon_state(path, state);
}

bool dispatcher_links::get_root(server_path*) {
  return false;
}
operation_item dispatcher_links::make_operation_item(
    const file_journal_entry&,
    const file_journal_entry&) {
  return make_reset_operation_item();
}
bool dispatcher_links::entry_ignored_by_selective_sync(
    const server_path&,
    const std::vector<std::u16string>&) {
  return false;
}
void dispatcher_links::post_public_link(
    std::unique_ptr<public_link_open_request>) {}
void dispatcher_links::post_captcha_fetch(std::string, int32_t) {}
void dispatcher_links::store_space(int64_t, int64_t) {}
void dispatcher_links::set_upload_free_space(uint64_t) {}
bool dispatcher_links::count_uploads_at_least(uint64_t,
                                              uint64_t* count,
                                              uint64_t* total) {
  *count = 0;
  *total = 0;
  return false;
}

bool dispatcher_links::open_sync_db(const std::u16string&) {
  return true;
}
bool dispatcher_links::close_sync_db() {
  return true;
}
bool dispatcher_links::open_history_db(const std::u16string&) {
  return true;
}
bool dispatcher_links::close_history_db() {
  return true;
}
bool dispatcher_links::count_history(int32_t* out) {
  *out = 0;
  return true;
}
bool dispatcher_links::delete_oldest_history(int32_t) {
  return true;
}
bool dispatcher_links::load_recent_history(std::vector<recent_sync_file>* out,
                                           uint32_t) {
  out->clear();
  return true;
}
bool dispatcher_links::root_version(int32_t* out) {
  *out = 0;
  return true;
}
bool dispatcher_links::open_pref_db(const std::u16string&) {
  return true;
}
void dispatcher_links::set_settings_file(const std::u16string&) {}
void dispatcher_links::start_cloud_operations() {}

void dispatcher_links::post_login(login_request, std::unique_ptr<login_extra>) {
}
uint16_t dispatcher_links::lan_server_port() {
  return 0;
}
void dispatcher_links::stop_lan_server() {}
void dispatcher_links::stop_network() {}
void dispatcher_links::post_statistics_record(std::unique_ptr<ct_data>) {}
void dispatcher_links::cancel_command_handlers() {}

void dispatcher_links::record_start_facts() {}
void dispatcher_links::fill_ignored_extensions() {}
void dispatcher_links::clear_login_statistics() {}
void dispatcher_links::reset_proxy() {}
void dispatcher_links::create_speed_limit() {}
void dispatcher_links::create_icon_queue() {}
void dispatcher_links::delete_icon_queue() {}
void dispatcher_links::give_thumbnails_facade() {}
void dispatcher_links::stop_usb_import() {}
void dispatcher_links::start_lan_discovery(int64_t, uint16_t) {}
void dispatcher_links::set_lan_port(uint16_t) {}
void dispatcher_links::stop_lan_manager() {}
void dispatcher_links::stop_update_agent() {}
void dispatcher_links::stop_selective_sync() {}
void dispatcher_links::stop_caches() {}
std::string dispatcher_links::host_name() {
  return {};
}

bool dispatcher_links::fill_statistics(const std::string&, ct_data*) {
  return false;
}
void dispatcher_links::reset_statistics(const std::string&) {}
void dispatcher_links::add_upload_speed_sample(int64_t) {}
void dispatcher_links::add_download_speed_sample(int64_t) {}

// --- Notices and request starters ---

bool dispatcher_links::server_to_local_path(const std::u16string&,
                                            std::u16string*) {
  return false;
}
void dispatcher_links::queue_path_removals(std::vector<std::u16string>) {}
void dispatcher_links::post_close_share_link(const std::string&,
                                             const std::string&,
                                             int32_t) {}
bool dispatcher_links::start_login_by_token(const std::string&, uint32_t) {
  return false;
}
bool dispatcher_links::start_active_site(uint64_t) {
  return false;
}
bool dispatcher_links::start_merge_account(uint64_t, uint64_t) {
  return false;
}
bool dispatcher_links::start_adjust_merge_account(uint64_t,
                                                  const std::string&,
                                                  const std::string&,
                                                  uint8_t) {
  return false;
}
void dispatcher_links::post_account_details(int64_t) {}

// --- Account verification ---

void dispatcher_links::post_verify_account(
    std::unique_ptr<verify_account_request>,
    std::unique_ptr<login_extra>) {}
void dispatcher_links::clear_verify_busy() {}
void dispatcher_links::post_release_verify_handler() {}

// --- Reply handlers of the cloud-file operations ---

void dispatcher_links::cloud_reply_first(int32_t,
                                         const cloud_reply&,
                                         bool,
                                         bool) {}
void dispatcher_links::cloud_reply_second(int32_t, const cloud_reply&, bool) {}
int32_t dispatcher_links::cloud_reply_third(int32_t, const cloud_reply&, bool) {
  return 0;
}

// --- Overlay-state tree ---

uint8_t dispatcher_links::path_state(const std::u16string&) {
  return 1;
}

// --- Sync root and namespaces ---

bool dispatcher_links::read_sync_root(std::u16string*) {
  return false;
}
bool dispatcher_links::store_sync_root(const std::u16string&) {
  return false;
}
void dispatcher_links::set_process_root(const std::u16string&) {}
bool dispatcher_links::namespace_id_of(const std::u16string&, int64_t*) {
  return false;
}

// --- Tokens and the file cache ---

void dispatcher_links::clear_token_request_busy() {}
bool dispatcher_links::store_refresh_token(const std::string&) {
  return false;
}
bool dispatcher_links::post_token_applied() {
  return false;
}
bool dispatcher_links::store_root_version(int32_t) {
  return false;
}
bool dispatcher_links::clear_sync_data() {
  return false;
}

// --- Get-tree requests ---

void dispatcher_links::enqueue_tree_request(const std::string&,
                                            const std::u16string&,
                                            uint8_t,
                                            int32_t,
                                            uint8_t,
                                            uint8_t) {}
void dispatcher_links::enqueue_download_tree(const std::string&,
                                             const std::u16string&,
                                             uint8_t,
                                             const std::u16string&,
                                             uint8_t,
                                             uint8_t) {}
void dispatcher_links::cancel_tree_requests() {}

// --- Sign-in and the start of the sync ---

void dispatcher_links::send_ping() {}
void dispatcher_links::post_captcha_request(std::string, int32_t) {}
void dispatcher_links::post_folder(uint8_t, std::u16string) {}
void dispatcher_links::post_account_refresh() {}
void dispatcher_links::post_first_sync_start() {}
void dispatcher_links::store_login_time(int64_t) {}
bool dispatcher_links::store_login_values(const std::string&,
                                          const std::string&,
                                          int64_t,
                                          const std::string&) {
  return false;
}
void dispatcher_links::start_downloads() {}
void dispatcher_links::start_uploads() {}
void dispatcher_links::resume_hashing() {}
void dispatcher_links::resume_uploads() {}
void dispatcher_links::resume_downloads() {}
void dispatcher_links::prepare_sync_root(const std::u16string&) {}
void dispatcher_links::share_sync_root(const std::u16string&) {}
void dispatcher_links::set_lan_ready() {}
void dispatcher_links::resync_cloud_operations() {}

}  // namespace engine
