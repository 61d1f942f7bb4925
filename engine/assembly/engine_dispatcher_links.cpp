#include "engine/assembly/engine_dispatcher_links.h"

#include "engine/assembly/engine_caches.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/push/mpp_connect_mgr.h"
#include "engine/push/push_request_posters.h"

#include <unistd.h>

#include <string_view>

#include "common/dll_factory/setting.h"
#include "engine/assembly/engine_assembly.h"
#include "engine/assembly/engine_lan_transfer.h"
#include "engine/assembly/engine_pref_store.h"
#include "engine/content_manager/file_change_manager.h"
#include "engine/core/ct_data.h"
#include "engine/database/engine_constants.h"
#include "engine/download/download_engine_links.h"
#include "engine/download/download_task_manager.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/cmd_plexa_commit.h"
#include "engine/protocol/cmd_plexa_get_tree.h"
#include "engine/protocol/cmd_plexa_login_by_token.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/protocol/cmd_plexa_update.h"
#include "engine/update/update_agent.h"
#include "engine/protocol/cmd_plexa_usb_import.h"
#include "engine/storage/django_token_manager.h"
#include "engine/upload/upload_dispatcher.h"
#include "engine/upload/upload_dispatcher_side.h"
#include "engine/usb_import/advance_usbimport.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "interfaces/surfload.h"

namespace engine {

namespace {

// The message codes of the network command object the dispatcher uses.
constexpr uint32_t kStatistics = 103;
constexpr uint32_t kLanPort = 107;
constexpr uint32_t kLanStop = 108;
constexpr uint32_t kAccountRefresh = 111;
constexpr uint32_t kFolder = 112;
constexpr uint32_t kStopNetwork = 113;
constexpr uint32_t kPasswordLogin = 120;
constexpr uint32_t kTokenLogin = 121;
constexpr uint32_t kAccountDetails = 122;
constexpr uint32_t kCaptcha = 123;
constexpr uint32_t kTokenHandled = 137;

constexpr uint64_t kLargeDownload = 1024 * 1024;

download_task_manager* downloads() {
  return download_task_manager::GetInstance();
}

upload_dispatcher_side uploads() {
  return upload_dispatcher_side(upload_dispatcher::GetInstance());
}

// Posts `payload` (handed over) with `first`; the payload is freed when the
// network command object does not take the message.
template <class T>
bool post(uint32_t code, uintptr_t first, std::unique_ptr<T> payload) {
  if (FAILED(io_thread::PostMessage(code, first, payload.get())))
    return false;
  payload.release();
  return true;
}

}  // namespace

// --- Download queue ---

uint32_t engine_dispatcher_links::download_file_count() {
  return downloads()->total_size();
}
int64_t engine_dispatcher_links::download_bytes_left() {
  return static_cast<int64_t>(downloads()->remaining_bytes());
}
int64_t engine_dispatcher_links::download_speed() {
  return static_cast<int64_t>(downloads()->download_speed());
}
uint32_t engine_dispatcher_links::download_blocked_count() {
  return downloads()->count_blocked();
}
void engine_dispatcher_links::pause_downloads() {
  downloads()->pause();
}
void engine_dispatcher_links::stop_downloads() {
  downloads()->stop();
}
std::string engine_dispatcher_links::host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0)
    return std::string();
  return name;
}
bool engine_dispatcher_links::large_download_running() {
  return downloads()->has_running_at_least(kLargeDownload);
}
void engine_dispatcher_links::start_downloads() {
  if (!downloads()->timers_started())
    downloads()->start_timers();
}
void engine_dispatcher_links::resume_downloads() {
  downloads()->resume();
}

// --- Cloud to local: downloads and tree requests (joined) ---

bool engine_dispatcher_links::download_disk_full() {
  return download_dispatcher_side(downloads()).download_disk_full();
}

void engine_dispatcher_links::clean_download_cache() {
  if (local_cache_manager* cache = local_cache_manager::GetInstance())
    cache->clean_cache_folder();
}

void engine_dispatcher_links::clean_ended_downloads() {
  downloads()->remove_side_files_of_ended_downloads();
}

void engine_dispatcher_links::hand_downloads(
    std::vector<std::u16string> paths,
    std::vector<download_target> targets) {
  // The queue places files only once it knows the sync folder (it also
  // clears the staging folder of an earlier run then).
  const local_path root = sync_root_path();
  if (!root.empty() && root != download_root_) {
    downloads()->set_sync_root(root);
    download_root_ = root;
  }
  download_dispatcher_side(downloads())
      .hand_downloads(std::move(paths), std::move(targets));
}

void engine_dispatcher_links::add_download_items(sync_file_map* out,
                                                 uint32_t limit) {
  download_dispatcher_side(downloads()).add_download_items(out, limit);
}

void engine_dispatcher_links::enqueue_tree_request(
    const std::string& session_token,
    const std::u16string& path,
    uint8_t depth_code,
    int32_t kind,
    uint8_t option_first,
    uint8_t option_second) {
  cmd_plexa_get_tree_handler::GetInstance()->enqueue(
      session_token, path, depth_code, kind, path, option_first, option_second);
}

void engine_dispatcher_links::enqueue_download_tree(
    const std::string& session_token,
    const std::u16string& path,
    uint8_t depth_code,
    const std::u16string& target,
    uint8_t open_after,
    uint8_t is_dir) {
  cmd_plexa_get_tree_handler::GetInstance()->enqueue(
      session_token, path, depth_code, 1, target, open_after, is_dir);
}

void engine_dispatcher_links::cancel_tree_requests() {
  cmd_plexa_get_tree_handler::GetInstance()->cancel();
}

// --- Upload dispatcher ---

uint32_t engine_dispatcher_links::upload_file_count() {
  return uploads().upload_file_count();
}
int64_t engine_dispatcher_links::upload_bytes_left() {
  return uploads().upload_bytes_left();
}
int64_t engine_dispatcher_links::upload_speed() {
  return uploads().upload_speed();
}
uint32_t engine_dispatcher_links::upload_count_in_state(uint32_t state) {
  return uploads().upload_count_in_state(state);
}
bool engine_dispatcher_links::upload_capacity_exhausted() {
  return uploads().upload_capacity_exhausted();
}
void engine_dispatcher_links::add_upload_items(sync_file_map* out,
                                               uint32_t limit) {
  uploads().add_upload_items(out, limit);
}
void engine_dispatcher_links::start_upload_timers() {
  uploads().start_upload_timers();
}
void engine_dispatcher_links::pause_uploads() {
  uploads().pause_uploads();
}
void engine_dispatcher_links::stop_uploads() {
  uploads().stop_uploads();
}
void engine_dispatcher_links::check_waiting_uploads(
    const std::vector<server_path>& paths) {
  file_change_manager::GetInstance()->check_paths(paths, false);
}
bool engine_dispatcher_links::hashing_holds_change(
    const server_path& path,
    const std::string& action_id) {
  return file_change_manager::GetInstance()->pool_holds_change(path,
                                                               action_id);
}
bool engine_dispatcher_links::upload_queue_holds(const server_path& path,
                                                 const std::string& content,
                                                 const std::string& action_id) {
  return uploads().holds_queued(path, content, action_id);
}
void engine_dispatcher_links::shut_down_uploads() {
  upload_dispatcher::GetInstance()->stop();
}
bool engine_dispatcher_links::large_upload_running() {
  return uploads().large_upload_running();
}
void engine_dispatcher_links::start_uploads() {
  // --- Upload dispatcher (joined with the local changes): every storage
  // request needs the storage token; its keeper fetches it now and renews
  // it from then on ---
  if (!storage_token_started_) {
    storage_token_started_ = true;
    django_token_manager::GetInstance()->start();
  }
  // --- end ---
  // Starts only from its created state.
  upload_dispatcher::GetInstance()->start();
}
void engine_dispatcher_links::resume_uploads() {
  // Undoes pause_uploads (the user's pause: pause/unpause) as well as a
  // suspension (suspend/resume); the two are separate states of the upload
  // dispatcher, and a resume that left the pause in place would keep every
  // upload waiting for good.
  upload_dispatcher* d = upload_dispatcher::GetInstance();
  if (d->paused())
    d->unpause();
  d->resume();
}
void engine_dispatcher_links::set_upload_free_space(uint64_t bytes) {
  upload_dispatcher::GetInstance()->set_free_space(bytes);
}

// --- Upload dispatcher (joined with the local changes) ---
bool engine_dispatcher_links::count_uploads_at_least(uint64_t size,
                                                     uint64_t* count,
                                                     uint64_t* total) {
  return upload_dispatcher::GetInstance()->count_at_least(size, count, total);
}
// --- end of the upload dispatcher's joined members ---

// --- Preference store ---

bool engine_dispatcher_links::open_pref_db(const std::u16string& folder) {
  return pref_->open(folder);
}
void engine_dispatcher_links::drop_damaged_pref_db() {
  pref_->drop_if_damaged();
}
bool engine_dispatcher_links::read_sync_root(std::u16string* out) {
  return pref_->get_zembra_path(out);
}
bool engine_dispatcher_links::store_sync_root(const std::u16string& path) {
  return pref_->set_zembra_path(path);
}
bool engine_dispatcher_links::store_refresh_token(const std::string& token) {
  return pref_->set_refresh_token(token);
}
bool engine_dispatcher_links::store_login_values(
    const std::string& user_name,
    const std::string& refresh_token,
    int64_t account_id,
    const std::string& session) {
  return pref_->set_login_values(user_name, refresh_token, account_id, session);
}
void engine_dispatcher_links::store_space(int64_t used, int64_t total) {
  pref_->set_space(used, total);
}
void engine_dispatcher_links::store_login_time(int64_t seconds) {
  dll_factory::stat_data* data = dll_factory::stat_data::GetInstance();
  IStatDat2* service = data ? data->service() : nullptr;
  if (!service)
    return;
  constexpr std::string_view section = "LoginTest";
  constexpr std::string_view key = "last_time";
  service->SetInt64(section.size(), section.data(), key.size(), key.data(),
                    seconds);
  service->Save();
}

// --- Network command object ---

void engine_dispatcher_links::post_login(login_request request,
                                         std::unique_ptr<login_extra> extra) {
  const bool by_token = !extra;
  auto r = std::make_unique<login_request>(std::move(request));
  if (FAILED(io_thread::PostMessage(by_token ? kTokenLogin : kPasswordLogin,
                                    reinterpret_cast<uintptr_t>(r.get()),
                                    extra.get())))
    return;  // both freed here
  r.release();
  extra.release();
}
uint16_t engine_dispatcher_links::lan_server_port() {
  uint16_t port = 0;
  if (engine_assembly::frame_waiting())
    return port;
  io_thread::SendMessage(kLanPort, &port, 0);
  return port;
}
void engine_dispatcher_links::stop_lan_server() {
  if (engine_assembly::frame_waiting())
    return;
  io_thread::SendMessage(kLanStop, nullptr, 0);
}
void engine_dispatcher_links::stop_network() {
  // A wait for the frame thread while it waits for this one would never end.
  if (engine_assembly::frame_waiting())
    return;
  io_thread::SendMessage(kStopNetwork, nullptr, 0);
}
void engine_dispatcher_links::post_statistics_record(
    std::unique_ptr<ct_data> record) {
  post(kStatistics, 0, std::move(record));
}
void engine_dispatcher_links::post_account_details(int64_t user_id) {
  auto r = std::make_unique<account_details_request>();
  r->user_id = static_cast<uint64_t>(user_id);
  post(kAccountDetails, 0, std::move(r));
}
void engine_dispatcher_links::post_captcha_request(std::string address,
                                                   int32_t code) {
  auto r = std::make_unique<captcha_request>();
  r->address = std::move(address);
  r->number = code;
  post(kCaptcha, 0, std::move(r));
}
void engine_dispatcher_links::post_folder(uint8_t flag, std::u16string folder) {
  post(kFolder, flag, std::make_unique<std::u16string>(std::move(folder)));
}
void engine_dispatcher_links::post_account_refresh() {
  io_thread::PostMessage(kAccountRefresh, 0, nullptr);
}
void engine_dispatcher_links::post_first_sync_start() {
  // The push channel opens once per process; the notice feed starts with
  // it, the client having signed in and set the store's folder by now.
  post_first_push_allot();
  mpp_connect_mgr::GetInstance().load_activities();
}
void engine_dispatcher_links::send_ping() {
  sync_dispatcher::GetInstance()->send_ping();
}
void engine_dispatcher_links::clear_token_request_busy() {
  if (io_thread* io = held_io_thread())
    io->set_token_busy(false);
}
bool engine_dispatcher_links::post_token_applied() {
  return SUCCEEDED(io_thread::PostMessage(kTokenHandled, 0, nullptr));
}

// --- Sync-server commands ---

bool engine_dispatcher_links::start_login_by_token(
    const std::string& access_token,
    uint32_t login_value) {
  return cmd_plexa_login_by_token_hadler::GetInstance()->start(access_token,
                                                               login_value);
}
bool engine_dispatcher_links::start_active_site(uint64_t argument) {
  return cmd_plexa_active_site_handler::GetInstance()->start(argument);
}
void engine_dispatcher_links::cancel_command_handlers() {
  cmd_plexa_ping_handler::GetInstance()->cancel();
  cmd_plexa_commit_handler::GetInstance()->cancel();
  cmd_plexa_update_handler::GetInstance()->cancel();
  cmd_plexa_get_tree_handler::GetInstance()->cancel();
  cmd_plexa_usb_import_handler::GetInstance()->cancel();
  cmd_plexa_set_cfg_info_handler::GetInstance()->cancel();
}

// --- LAN transfer (engine_lan_transfer) ---

void engine_dispatcher_links::start_lan_discovery(int64_t user_id,
                                                  uint16_t port) {
  engine_lan_transfer::start_discovery(user_id, port);
}
void engine_dispatcher_links::set_lan_port(uint16_t port) {
  engine_lan_transfer::set_server_port(port);
}
void engine_dispatcher_links::stop_lan_manager() {
  engine_lan_transfer::stop_discovery();
}
void engine_dispatcher_links::set_lan_ready() {
  engine_lan_transfer::set_ready();
}

void engine_dispatcher_links::stop_update_agent() {
  update_agent::GetInstance()->Stop();
}

// --- USB import ---

// The sync's stop ends the import's scan worker; the next scan makes a new
// one.
void engine_dispatcher_links::stop_usb_import() {
  advance_usbimport::Shutdown();
  usb_collection_mgr::GetInstance()->StopAll();
}

// --- Stores, scan and hashing (joined; engine_local_sync.h) ---

bool engine_dispatcher_links::open_journal(const std::u16string& folder) {
  return local_.open_journal(folder);
}
void engine_dispatcher_links::destroy_journal(const std::u16string& folder) {
  local_.destroy_journal(folder);
}
bool engine_dispatcher_links::open_sync_db(const std::u16string& folder) {
  return local_.open_sync_db(folder);
}
bool engine_dispatcher_links::close_sync_db() {
  return local_.close_sync_db();
}
bool engine_dispatcher_links::open_history_db(const std::u16string& folder) {
  return local_.open_history_db(folder);
}
bool engine_dispatcher_links::close_history_db() {
  return local_.close_history_db();
}
bool engine_dispatcher_links::count_history(int32_t* out) {
  return local_.count_history(out);
}
bool engine_dispatcher_links::delete_oldest_history(int32_t count) {
  return local_.delete_oldest_history(count);
}
bool engine_dispatcher_links::load_recent_history(
    std::vector<recent_sync_file>* out,
    uint32_t capacity) {
  return local_.load_recent_history(out, capacity);
}
bool engine_dispatcher_links::root_version(int32_t* out) {
  return local_.root_version(out);
}
bool engine_dispatcher_links::store_root_version(int32_t version) {
  return local_.store_root_version(version);
}
bool engine_dispatcher_links::clear_sync_data() {
  return local_.clear_sync_data();
}
void engine_dispatcher_links::set_process_root(const std::u16string& path) {
  local_.set_process_root(path);
}
void engine_dispatcher_links::prepare_sync_root(const std::u16string& root) {
  // The storage token's keeper reads its endpoint settings (host, port)
  // when it starts (start_uploads), which is before its first token request
  // whichever of the sign-in and the sync's start comes first; it makes its
  // request handler once, from that read. A second read here would change
  // nothing it uses, and would write them on this thread while the frame
  // thread may read them: nothing is asked of it here.
  local_.prepare_sync_root(root);
  // The photo import: its index of imported files, and where the import
  // thread finds the rotation program.
  sync_usb_info_mgr::GetInstance()->Load();
  usb_import_dispatcher::GetInstance()->SetHelperFolderFromModule();
}
void engine_dispatcher_links::share_sync_root(const std::u16string& root) {
  start_caches(root);  // engine_caches.cpp
  local_.share_sync_root(root);
}
void engine_dispatcher_links::resume_hashing() {
  local_.resume_hashing();
}
void engine_dispatcher_links::cancel_hashing() {
  local_.cancel_hashing();
}
void engine_dispatcher_links::stop_change_batching() {
  local_.stop_change_batching();
}
uint32_t engine_dispatcher_links::hash_queued_count() {
  return local_.hash_queued_count();
}
int64_t engine_dispatcher_links::hash_bytes_left() {
  return local_.hash_bytes_left();
}
uint32_t engine_dispatcher_links::unsyncable_count() {
  return local_.unsyncable_count();
}
uint32_t engine_dispatcher_links::unreadable_folder_count() {
  return local_.unreadable_folder_count();
}
bool engine_dispatcher_links::walker_busy() {
  return local_.walker_busy();
}
bool engine_dispatcher_links::server_to_local_path(
    const std::u16string& server_path,
    std::u16string* out) {
  return local_.server_to_local_path(server_path, out);
}

// --- end of stores, scan and hashing ---

}  // namespace engine
