#include "engine/assembly/engine_io_thread_links.h"

#include <memory>

#include "engine/assembly/engine_caches.h"
#include "engine/assembly/engine_command_results.h"
#include "engine/assembly/engine_lan_transfer.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/database/sync_path.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/io_dl_task_frame.h"
#include "engine/download/p2sp_service.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "engine/lan/lan_sync_links.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/ssr_command.h"
#include "engine/push/mpp_connect_mgr.h"
#include "engine/push/push_feed_steps.h"
#include "engine/push/push_request_posters.h"
#include "engine/upload/upload_message_router.h"
// --- Upload side's managers (joined) ---
#include "engine/storage/django_token_manager.h"
#include "engine/storage/storage_task_managers.h"
#include "engine/upload/io_up_task_mgr.h"
#include "engine/upload/upload_dispatcher.h"
// --- end of the upload side's managers ---

namespace engine {

namespace {

constexpr uint32_t kDownloadMessage = 104;
// The download side's cancel carries the path it owns.
constexpr uintptr_t kDownloadCancel = 1;

bool push_request_code(uint32_t code) {
  return code == mpp_connect_mgr::kAllotCode ||
         code == mpp_connect_mgr::kConnectCode ||
         code == mpp_connect_mgr::kAckCode;
}

bool feed_code(uint32_t code) {
  return code >= mpp_connect_mgr::kActivitiesCode &&
         code <= mpp_connect_mgr::kBannerImageCode;
}

bool upload_code(uint32_t code) {
  return code == upload_message_router::kUploadTask ||
         code == upload_message_router::kInstantUpload ||
         code == upload_message_router::kCommit ||
         code == upload_message_router::kFileId;
}

// --- Upload side's managers (joined) ---

// The storage token's renewal, asked by the token manager on the sync
// thread.
constexpr uint32_t kStorageToken = django_token_manager::kRenewMessage;

// The upload task manager and the instant-upload, file-id and commit
// managers answer the upload dispatcher (their results are posted to the
// sync thread, where it lives). The task manager itself starts with the
// dispatcher's first message (105, sub-code 0).
void start_upload_managers() {
  upload_dispatcher* results = upload_dispatcher::GetInstance();
  io_up_task_mgr::GetInstance()->set_links(results);
  io_up_sec_task_mgr::GetInstance()->set_links(results, nullptr);
  get_djangoid_task_mgr::GetInstance()->set_links(results, nullptr);
  commit_django_task_mgr::GetInstance()->set_links(results, nullptr);
  io_up_sec_task_mgr::GetInstance()->start();
  get_djangoid_task_mgr::GetInstance()->start();
  commit_django_task_mgr::GetInstance()->start();
}

// Requests under way go with their handlers and report nothing; the task
// manager lets go of the dispatcher's tasks, which the dispatcher frees.
void stop_upload_managers() {
  io_up_sec_task_mgr::GetInstance()->stop();
  get_djangoid_task_mgr::GetInstance()->stop();
  commit_django_task_mgr::GetInstance()->stop();
  io_up_task_mgr::GetInstance()->shutdown();
}

// --- end of the upload side's managers ---

// The download manager plugin's service (peerfetch.so), which the plug-in
// entry asked of the host at its Init: files of 512 KiB and more with a
// target of their own go through it. Made and dropped with the download
// side on the frame thread.
std::unique_ptr<p2sp_service> g_p2sp;

void join_download_service(io_dl_task_frame* downloads) {
  IUnknown* service = get_p2sp_service();
  if (!g_p2sp && service)
    g_p2sp = std::make_unique<p2sp_service>(service);
  downloads->set_p2sp(g_p2sp && g_p2sp->loaded() ? g_p2sp.get() : nullptr);
}

// Once the download side is gone, and its tasks with it.
void leave_download_service() {
  g_p2sp.reset();
}

}  // namespace

void engine_io_thread_links::start_transfers() {
  if (io_dl_task_frame* downloads = io_dl_task_frame::Create()) {
    downloads->set_lan_search(&engine_lan_transfer::search);  // LAN transfer
    downloads->set_lan_base(&engine_lan_transfer::lan_base_for_kind);
    downloads->set_account_source(&engine_lan_transfer::download_account);
    join_download_service(downloads);
    downloads->start();
  }
  mpp_connect_mgr::GetInstance().start();
  start_upload_managers();  // upload side's managers (joined)
  start_thumbnail_queue();  // engine_thumbnails.cpp
}

void engine_io_thread_links::stop_transfers() {
  // The push channel and the feed go first: their handlers hold requests of
  // the network object that is about to stop.
  mpp_connect_mgr::GetInstance().stop();
  stop_thumbnail_queue();
  stop_upload_managers();  // upload side's managers (joined)
  if (io_dl_task_frame* downloads = io_dl_task_frame::GetInstance()) {
    downloads->stop();
    io_dl_task_frame::Release();
    if (!io_dl_task_frame::GetInstance())
      leave_download_service();
  }
  // LAN transfer: the block server and its served caches end with the
  // network object, after the download side, which still asks the block
  // cache manager for its folder while it stops.
  engine_lan_transfer::stop_network();
}

void engine_io_thread_links::stop_transfers_for_quit(io_thread* io) {
  stop_thumbnail_queue();
  io_dl_task_frame* downloads = io_dl_task_frame::GetInstance();
  if (!downloads) {
    if (io)
      io->finish_quit(0);
    return;
  }
  downloads->set_stopped_callback([io] {
    if (io)
      io->finish_quit(0);
  });
  downloads->prepare_quit();
}

void engine_io_thread_links::quit_timed_out() {
  if (io_dl_task_frame* downloads = io_dl_task_frame::GetInstance())
    downloads->manager().set_state_for_quit_timeout();
}

bool engine_io_thread_links::transfer_message(uint32_t code,
                                              uintptr_t first,
                                              void* second) {
  if (code == kDownloadMessage) {
    route_download_message(first, second);
    return true;
  }
  if (push_request_code(code))
    return mpp_connect_mgr::GetInstance().on_request_message(code, first,
                                                             second);
  if (feed_code(code))
    return mpp_connect_mgr::GetInstance().on_feed_message(code, first, second);
  if (upload_code(code))
    return upload_message_router().handle(code, first,
                                          reinterpret_cast<uintptr_t>(second));
  // --- Upload side's managers (joined): the storage token ---
  if (code == kStorageToken) {
    django_token_manager::GetInstance()->request_token();
    return true;
  }
  // --- end of the upload side's managers ---
  return false;
}

void engine_io_thread_links::discard_payload(uint32_t code,
                                             uintptr_t first,
                                             void* second) {
  if (code == kDownloadMessage) {
    if (first == kDownloadCancel)
      delete static_cast<server_path*>(second);
    return;
  }
  if (push_request_code(code)) {
    discard_push_message(code, first, second);
    return;
  }
  if (feed_code(code)) {
    discard_feed_payload(code, first, second);
    return;
  }
  if (upload_code(code))
    upload_message_router().discard(code, first,
                                    reinterpret_cast<uintptr_t>(second));
}

// --- LAN transfer (engine_lan_transfer) ---

void engine_io_thread_links::lan_message(uint32_t code,
                                         uintptr_t first,
                                         void* second) {
  lan_sync_engine_links::on_network_message(code, first, second);
}

uint16_t engine_io_thread_links::start_lan_server() {
  return engine_lan_transfer::start_server();
}
void engine_io_thread_links::stop_lan_server() {
  engine_lan_transfer::stop_server();
}
void engine_io_thread_links::set_lan_transfer(bool on) {
  engine_lan_transfer::set_transfer(on);
}

web_links engine_io_thread_links::web_receivers() {
  web_links l;
  l.dispatcher = results_;
  l.set_account_id = &set_frame_account_id;
  l.thumbnails = &thumbnail_results_receiver();  // engine_thumbnails.cpp
  l.storage_tokens = django_token_manager::GetInstance();
  l.renames = &cloud_rename_bookkeeping();
  return l;
}

void engine_io_thread_links::network_state(bool up) {
  sync_dispatcher::GetInstance()->set_network_ok(up);
}

void engine_io_thread_links::build_status_json() {
  sync_dispatcher::GetInstance()->BuildStatusJson();
}

void engine_io_thread_links::apply_account_details(uint32_t email_state,
                                                   uint32_t phone_state,
                                                   uint64_t user_id,
                                                   int64_t total_space,
                                                   int64_t used_space) {
  sync_dispatcher::GetInstance()->set_account_details(
      email_state, phone_state, static_cast<int64_t>(user_id), total_space,
      used_space);
}

// Downloads that land in the block cache (small files, the tiny download's
// whole files) need its folder; without it every one fails as a disk error.
void engine_io_thread_links::set_cache_root(const std::u16string& folder) {
  local_cache_manager::GetInstance()->set_root_path(local_path(folder));
}

}  // namespace engine
