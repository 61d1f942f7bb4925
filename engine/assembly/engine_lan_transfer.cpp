/*
 * Joins LAN discovery on the sync thread to the block server and download side on the network
 * thread. Discovery calls go to the manager, while a download's search is posted across and
 * answered through its callback. Both sides share the serve links, whose user id opens and closes
 * the requester check, and the flag that records whether a manager was made. The server's finder,
 * file factory and links are set before it starts and its links are cleared only after it is
 * released.
 */
#include "engine/assembly/engine_lan_transfer.h"

#include <atomic>

#include "engine/assembly/engine_lan_serve_links.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/core/engine_singleton.h"
#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/lan/lan_request_key.h"
#include "engine/download/dl_task_params.h"
#include "engine/download/io_dl_task_frame.h"
#include "engine/download/storage_download_task.h"
#include "engine/lan/file_manager_served_file.h"
#include "engine/lan/http_server.h"
#include "engine/lan/lan_search_record.h"
#include "engine/lan/lan_sync_manager.h"
#include "engine/lan/lan_sync_search_cache.h"
#include "engine/lan/search_cache_finder.h"

namespace engine {

namespace {

// Whether this engine made the discovery manager (sync thread), so that
// the end hook does not make one only to stop it.
std::atomic<bool> g_manager_made{false};

// Calls that may create the manager go through here, so that the flag is set before the instance
// exists; stop_discovery relies on it.
lan_sync_manager* manager() {
  g_manager_made.store(true);
  return lan_sync_manager::GetInstance();
}

search_cache_finder& finder() {
  static search_cache_finder f;
  return f;
}

// Builds a result list with one failed record under the empty key, so a caller waiting on the
// callback still gets an answer.
void deliver_failed(const std::string& content_id,
                    int64_t nsid,
                    const std::shared_ptr<lan_search_callback>& callback) {
  auto results = std::make_unique<lan_search_results>();
  lan_search_record& r = (*results)[std::string()];
  r.content_id = content_id;
  r.nsid = static_cast<uint64_t>(nsid);
  r.status = lan_search_record::failed;
  callback->deliver(std::move(results));
}

}  // namespace

engine_lan_serve_links& engine_lan_transfer::serve_links() {
  static engine_lan_serve_links links;
  return links;
}

// --- Sync thread ---

void engine_lan_transfer::start_discovery(int64_t user_id, uint16_t port) {
  // The id is set before discovery starts, so a peer that finds this machine at once is not
  // refused for want of it. Zero and negative ids are stored as 0, which lets nobody in: -5
  // becomes 0, 77 stays 77.
  serve_links().set_user_id(user_id > 0 ? static_cast<uint64_t>(user_id) : 0);
  manager()->start(static_cast<uint64_t>(user_id), port);
}

void engine_lan_transfer::set_server_port(uint16_t port) {
  manager()->set_http_port(port);
}

void engine_lan_transfer::stop_discovery() {
  // Cleared first, so requests are already refused while the manager is still stopping.
  serve_links().set_user_id(0);
  if (g_manager_made.load())
    lan_sync_manager::GetInstance()->stop();
}

void engine_lan_transfer::set_ready() {
  manager()->set_serving_enabled();
}

void engine_lan_transfer::end_of_sync_thread() {
  stop_discovery();
}

// --- Network thread ---

uint16_t engine_lan_transfer::start_server() {
  local_cache_manager* caches = local_cache_manager::GetInstance();
  caches->set_hit_finder(&finder());
  caches->set_file_factory(file_manager_served_file::factory());
  http_server::set_links(&serve_links());
  const uint16_t port = http_server::GetInstance()->start();
  // Port 0 means the server is not listening, so the expiry timer is not started then.
  if (port != 0)
    lan_sync_search_cache::GetInstance()->start_expiry_timer();
  return port;
}

void engine_lan_transfer::stop_server() {
  // Asking first avoids creating a server only to release it.
  if (http_server::has_instance())
    http_server::GetInstance()->release();
  // Not made at a stop: a cache made now would set a timer on a frame that
  // is about to end.
  if (engine_singleton<lan_sync_search_cache>::exists())
    lan_sync_search_cache::GetInstance()->clear();
}

void engine_lan_transfer::set_transfer(bool on) {
  if (io_dl_task_frame* downloads = io_dl_task_frame::GetInstance())
    downloads->set_lan_active(on);
}

void engine_lan_transfer::stop_network() {
  // The order matters: the server must go before the caches its connections read from, and the
  // links are taken away last, when no server is left to use them.
  stop_server();
  // The connections went with the server, so no reader holds a served
  // cache any more.
  local_cache_manager::Destroy();
  http_server::set_links(nullptr);
}

void engine_lan_transfer::search(const std::string& content_id,
                                 int64_t nsid,
                                 std::shared_ptr<lan_search_callback> callback,
                                 uint32_t timeout_ms) {
  if (!callback)
    return;
  // The lambda holds a share of the callback, which keeps it alive until the search has finished
  // with it.
  lan_search_done done = [callback](std::unique_ptr<lan_search_results> r) {
    callback->deliver(std::move(r));
  };
  const bool posted = sync_thread::PostTask(
      FROM_HERE_NAMED("download_task::start_lan_search"),
      [content_id, nsid, done, timeout_ms] {
        manager()->search(content_id, static_cast<uint64_t>(nsid), done,
                          timeout_ms);
      });
  // A refused post means the lambda will not run, so the failure is delivered here, before search
  // returns; the callback must cope with being called that early.
  if (!posted)
    deliver_failed(content_id, nsid, callback);
}

dl_account engine_lan_transfer::download_account() {
  account_info info;
  get_account_info(&info);
  dl_account a;
  a.user_id = info.user_id > 0 ? static_cast<uint64_t>(info.user_id) : 0;
  a.lan_key = lan_account_key();
  return a;
}

std::string engine_lan_transfer::lan_base_for_kind(int kind) {
  // The range is tested before the cast to 8 bits; otherwise 261 would wrap to 5 and return the
  // address of an unrelated entry.
  if (kind < 0 || kind >= kNoUrlIndex)
    return std::string();
  DatabaseSync* db = DatabaseSync::GetInstance();
  return db ? db->get_url(static_cast<uint8_t>(kind)) : std::string();
}

}  // namespace engine
