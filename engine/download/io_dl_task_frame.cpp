/*
 * Connects the download manager to the engine around it: it passes on timer ticks and frame
 * messages, supplies token, host and cache folder, and posts results to the sync thread. One
 * counted instance exists per process, and its destructor runs stop, which tears things down in a
 * fixed order. Block-list requests are shared by content id through block_lists_, which holds the
 * waiting callbacks weakly until the answer comes. A restart travels through the frame's own queue
 * as a heap note that holds a task reference, given back whether the note is handled, discarded or
 * never posted.
 */
#include "engine/download/io_dl_task_frame.h"

#include <utility>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/setting.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/core/worker_threads.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/download_task.h"
#include "engine/download/download_task_manager.h"
#include "engine/download/storage_download_task.h"
#include "engine/storage/blocklist_pool_manager.h"
#include "engine/storage/django_token_manager.h"
#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"

namespace engine {

namespace {

// The count belongs to Create and Release, so each Create needs its own Release. Neither variable
// is locked, which is why these calls must stay on one thread.
io_dl_task_frame* g_instance = nullptr;
int g_count = 0;

// A restart waiting in the frame's queue.
struct restart_note {
  std::string key;
  download_task* task;  // one reference
};

}  // namespace

// A missing settings object and an empty setting both end at the default host. The port is added
// only when it isn't 80: host "h" with port 8080 gives "h:8080", with port 80 just "h".
std::string storage_down_host() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  std::string host =
      s ? s->GetString("django", "django_down_host", kDefaultStorageDownHost)
        : kDefaultStorageDownHost;
  if (host.empty())
    host = kDefaultStorageDownHost;
  const uint16_t port = storage_port();
  return port == 80 ? host : host + ":" + std::to_string(port);
}

io_dl_task_frame* io_dl_task_frame::Create() {
  if (!g_instance)
    g_instance = new io_dl_task_frame();
  ++g_count;
  return g_instance;
}

io_dl_task_frame* io_dl_task_frame::GetInstance() {
  return g_instance;
}

// A surplus Release does nothing. The pointer is cleared after the delete, so GetInstance still
// answers this frame while the destructor runs stop.
void io_dl_task_frame::Release() {
  if (g_count > 0 && --g_count == 0) {
    delete g_instance;
    g_instance = nullptr;
  }
}

io_dl_task_frame::io_dl_task_frame() {
  mgr_.set_links(this);
}

io_dl_task_frame::~io_dl_task_frame() {
  stop();
}

// The flag is stored before the manager is told, so a task that asks lan_active() during the call
// sees the new value. It is kept even when the manager passes nothing on because it is paused or
// not running.
void io_dl_task_frame::set_lan_active(bool on) {
  lan_active_ = on;
  mgr_.on_lan_state(on);
}

// Without a search function the request is dropped and the callback hears nothing.
void io_dl_task_frame::search_lan(const std::string& content_id,
                                  int64_t nsid,
                                  std::shared_ptr<lan_search_callback> callback,
                                  uint32_t timeout_ms) {
  if (lan_search_)
    lan_search_(content_id, nsid, std::move(callback), timeout_ms);
}

void io_dl_task_frame::start() {
  mgr_.start();
  blocklist_pool_manager::GetInstance()->set_events(this);
  blocklist_pool_manager::GetInstance()->start_sweep();
}

void io_dl_task_frame::prepare_quit() {
  mgr_.prepare_quit();
}

// Safe to reach twice, by an explicit call and from the destructor, because the first run ends
// unregistered. Timers go first so that no tick meets a half-stopped manager. The manager lets its
// tasks go before the pool is cleared, and the pool's events pointer is reset before this object
// can be destroyed.
void io_dl_task_frame::stop() {
  if (is_unregistered())
    return;
  kill_timers(this);
  blocklist_pool_manager::GetInstance()->stop_timers();
  mgr_.stop();
  blocklist_pool_manager::GetInstance()->clear();
  blocklist_pool_manager::GetInstance()->set_events(nullptr);
  block_lists_.clear();
  // Restarts still queued give their task references back.
  unregister();
}

void io_dl_task_frame::run_progress_tick(bool on) {
  frame_client::asyn_io_frame* frame =
      frame_client::asyn_io_frame::GetInstance();
  if (on)
    frame->SetTimer(this, kProgressMs, kProgressTimer, true);
  else
    frame->KillTimer(this, kProgressTimer);
}

HRESULT io_dl_task_frame::on_timer(uintptr_t id) {
  if (id == kProgressTimer)
    mgr_.on_progress_tick();
  return S_OK;
}

// The note is freed on return, and its task reference is dropped only after the manager has used
// the task, which may be the last reference to it.
void io_dl_task_frame::handle_message(uint32_t id, uintptr_t p1, uintptr_t) {
  if (id != kRestartMessage)
    return;
  std::unique_ptr<restart_note> note(reinterpret_cast<restart_note*>(p1));
  mgr_.on_restart_message(note->key, note->task);
  note->task->Release();
}

void io_dl_task_frame::discard_message(uint32_t id, uintptr_t p1, uintptr_t) {
  if (id != kRestartMessage)
    return;
  std::unique_ptr<restart_note> note(reinterpret_cast<restart_note*>(p1));
  note->task->Release();
}

download_task* io_dl_task_frame::create_task() {
  return new storage_download_task(&mgr_, this);
}

bool io_dl_task_frame::has_token() {
  std::string token;
  return get_token(token);
}

bool io_dl_task_frame::get_token(std::string& token) {
  return django_token_manager::GetInstance()->get_token(token) &&
         !token.empty();
}

std::string io_dl_task_frame::download_host() {
  return storage_down_host();
}

local_path io_dl_task_frame::block_cache_folder() {
  return local_cache_manager::GetInstance()->get_cache_path();
}

// A non-empty waiting list means a request is under way, so later callers just join it. That stays
// true when the earlier callbacks have expired, since the entry goes away only with the answer, a
// failed send or stop. After a failed send the waiting callback isn't called.
void io_dl_task_frame::fetch_block_list(
    const std::string& content_id,
    std::shared_ptr<block_list_callback> callback) {
  auto& waiting = block_lists_[content_id];
  const bool asked = !waiting.empty();
  waiting.push_back(callback);
  if (asked)
    return;
  std::string token;
  cmd_block_list_searcher* searcher =
      get_token(token) ? blocklist_pool_manager::GetInstance()->acquire(
                             storage_up_host(), storage_port(), content_id)
                       : nullptr;
  if (!searcher ||
      !searcher->send_query("?token=" + escape_form_value(token) +
                            "&gcid=" + content_id)) {
    // No ids: the finished file is still checked as a whole.
    if (searcher)
      blocklist_pool_manager::GetInstance()->release(searcher);
    block_lists_.erase(content_id);
  }
}

void io_dl_task_frame::on_block_list(const std::string& gcid,
                                     int32_t kind,
                                     int32_t,
                                     const std::vector<std::string>& hashes) {
  auto it = block_lists_.find(gcid);
  if (it == block_lists_.end())
    return;
  // The list is moved out and its entry erased before anything is delivered, so a callback that
  // asks for the same id again starts a new request instead of changing the list being walked.
  const auto waiting = std::move(it->second);
  block_lists_.erase(it);
  const std::vector<std::string> none;
  for (const auto& weak : waiting) {
    // A task that is gone has let its callback expire and is skipped; an answer of a kind other
    // than 0 reaches the rest as an empty list.
    if (auto callback = weak.lock())
      callback->deliver(kind == 0 ? hashes : none);
  }
}

// Key and size are captured by value because the lambda runs later on the sync thread, when the
// manager no longer has the item in its table.
void io_dl_task_frame::post_refused(const std::string& key, uint64_t size) {
  sync_thread::PostTask(
      FROM_HERE_NAMED("io_dl_task_mgr::refused"),
      [key, size] { do_dl_handler::GetInstance()->on_refused(key, size); });
}

void io_dl_task_frame::post_file_done(const server_path& path) {
  sync_thread::PostTask(FROM_HERE_NAMED("io_dl_task_mgr::file_done"), [path] {
    do_dl_handler::GetInstance()->on_file_done(path);
  });
}

// Only the pointers are captured: batch and data must stay valid until the sync thread has run the
// lambda.
void io_dl_task_frame::post_batch_reply(batch_tiny_dl_item* batch,
                                        void* data,
                                        uint32_t length) {
  sync_thread::PostTask(
      FROM_HERE_NAMED("io_dl_task_mgr::batch_reply"), [batch, data, length] {
        do_dl_handler::GetInstance()->on_batch_reply(batch, data, length);
      });
}

void io_dl_task_frame::post_server_error(const std::string& key, bool value) {
  sync_thread::PostTask(
      FROM_HERE_NAMED("io_dl_task_mgr::server_error"), [key, value] {
        download_task_manager::GetInstance()->set_server_error(key, value);
      });
}

void io_dl_task_frame::post_restart(const std::string& key,
                                    download_task* task) {
  // The reference is taken before posting, as the message may outlive the caller's hold on the
  // task. If posting fails, neither handle_message nor discard_message will see the note, so both
  // are undone here.
  task->AddRef();
  auto* note = new restart_note{key, task};
  if (FAILED(post_message(kRestartMessage, reinterpret_cast<uintptr_t>(note),
                          0))) {
    task->Release();
    delete note;
  }
}

void io_dl_task_frame::release_gcid(const std::string& gcid) {
  blocklist_pool_manager::GetInstance()->release_gcid(gcid);
}

void io_dl_task_frame::downloads_stopped() {
  if (stopped_)
    stopped_();
}

void route_download_message(uintptr_t kind, void* payload) {
  if (io_dl_task_frame* f = io_dl_task_frame::GetInstance()) {
    f->manager().HandleSyncMessage(static_cast<int>(kind), payload);
    return;
  }
  if (kind == 1)
    delete static_cast<server_path*>(payload);
}

}  // namespace engine
