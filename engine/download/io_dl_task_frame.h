// io_dl_task_frame: the network thread's download side as the engine runs
// it. It owns the storage-service download manager (io_dl_task_mgr), gives
// it the frame's timer and messages, and links it to the rest of the engine:
//
//   - timer 201 every 500 ms: progress of every task and the total speed;
//   - frame message 1000: an item stopped for a restart starts again on its
//     task (the message holds a reference on the task, so a task released
//     in between stays valid until the message is handled or discarded);
//   - the storage token (django_token_manager), the account's user id (set
//     by the network command object after a login), the download host
//     (setting "django"/"django_down_host", default
//     kDefaultStorageDownHost, with "django"/"django_port"), the block cache
//     folder (local_cache_manager);
//   - results posted to the sync thread's download handler and queue;
//   - the block-list pool (sweep, searchers given back, cleared at stop).
//
// The network command object creates it when the network thread starts
// (Create counts up; Release counts down and destroys it at zero), calls
// start, later prepare_quit and stop, and routes message 104 with
// route_download_message (kind in the first parameter, payload in the
// second). When the download side has stopped during a quit it calls the
// callback given to set_stopped_callback.
//
// Thread-safety: frame thread only; set_account too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/asyn_io_frame/event_adapters.h"
#include "engine/download/io_dl_task_mgr.h"
#include "engine/storage/cmd_block_list_searcher.h"

namespace engine {

inline constexpr char kDefaultStorageDownHost[] = "down.storage.zembra.com";
// "django"/"django_down_host" (the default when empty or unreadable), with
// ":" and "django"/"django_port" when that is not 80.
std::string storage_down_host();

class io_dl_task_frame final : public io_dl_task_links,
                               public block_list_events,
                               public frame_client::timeout_handler,
                               public frame_client::asyn_message_handler {
 public:
  static constexpr uintptr_t kProgressTimer = 201;
  static constexpr uint32_t kProgressMs = 500;
  static constexpr uint32_t kRestartMessage = 1000;

  // The process's instance, counted; null before Create.
  static io_dl_task_frame* Create();
  static io_dl_task_frame* GetInstance();
  static void Release();

  io_dl_task_mgr& manager() { return mgr_; }

  void start();
  void prepare_quit();
  void stop();
  void set_account(const dl_account& account) { account_ = account; }
  // Where the signed-in account is read from at each task's start (the
  // network thread's account record); without it, what set_account gave.
  void set_account_source(std::function<dl_account()> source) {
    account_source_ = std::move(source);
  }
  void set_stopped_callback(std::function<void()> f) {
    stopped_ = std::move(f);
  }
  // The peer/server download service (the engine's assembly gives the
  // download manager plugin's, engine/download/p2sp_service.h); null while
  // none is loaded.
  void set_p2sp(IP2sp* service) { p2sp_ = service; }
  // LAN transfer: whether it is on (the tasks hear it through the manager),
  // and where a task's LAN search goes (none: no search is made).
  using lan_search_fn =
      std::function<void(const std::string& content_id,
                         int64_t nsid,
                         std::shared_ptr<lan_search_callback> callback,
                         uint32_t timeout_ms)>;
  void set_lan_search(lan_search_fn search) { lan_search_ = std::move(search); }
  void set_lan_active(bool on);
  // The LAN base address of an item's kind (its URL table index); a task's
  // LAN address is made from it, each peer's host and port put in. Without
  // one, or when it answers empty, a task adds no LAN peer as a source.
  using lan_base_fn = std::function<std::string(int kind)>;
  void set_lan_base(lan_base_fn base) { lan_base_ = std::move(base); }

  // io_dl_task_links.
  download_task* create_task() override;
  bool has_token() override;
  bool get_token(std::string& token) override;
  std::string download_host() override;
  dl_account account() override {
    return account_source_ ? account_source_() : account_;
  }
  std::string lan_base_for_kind(int kind) override {
    return lan_base_ ? lan_base_(kind) : std::string();
  }
  local_path block_cache_folder() override;
  // The download manager plugin's service; null without the plugin.
  IP2sp* p2sp() override { return p2sp_; }
  bool lan_active() override { return lan_active_ && lan_search_ != nullptr; }
  void search_lan(const std::string& content_id,
                  int64_t nsid,
                  std::shared_ptr<lan_search_callback> callback,
                  uint32_t timeout_ms) override;
  // GET /blocklist on the storage service's upload host, one request per
  // content id however many tasks wait for it.
  void fetch_block_list(const std::string& content_id,
                        std::shared_ptr<block_list_callback> callback) override;
  // block_list_events: the answer goes to every task still waiting.
  void on_block_list(const std::string& gcid,
                     int32_t kind,
                     int32_t code,
                     const std::vector<std::string>& hashes) override;
  void post_refused(const std::string& key, uint64_t size) override;
  void post_file_done(const server_path& path) override;
  void post_batch_reply(batch_tiny_dl_item* batch,
                        void* data,
                        uint32_t length) override;
  void post_server_error(const std::string& key, bool value) override;
  void post_restart(const std::string& key, download_task* task) override;
  void release_gcid(const std::string& gcid) override;
  void downloads_stopped() override;
  void run_progress_tick(bool on) override;

  HRESULT on_timer(uintptr_t id) override;
  void handle_message(uint32_t id, uintptr_t p1, uintptr_t p2) override;
  void discard_message(uint32_t id, uintptr_t p1, uintptr_t p2) override;

 private:
  io_dl_task_frame();
  ~io_dl_task_frame() override;

  io_dl_task_mgr mgr_;
  dl_account account_;
  std::function<dl_account()> account_source_;
  IP2sp* p2sp_ = nullptr;
  std::function<void()> stopped_;
  lan_search_fn lan_search_;
  lan_base_fn lan_base_;
  bool lan_active_ = false;
  std::map<std::string, std::vector<std::weak_ptr<block_list_callback>>>
      block_lists_;
};

// Message 104 of the network command object: hands (kind, payload) to the
// download manager; with no download side running, a cancel's path is
// freed and nothing else happens.
void route_download_message(uintptr_t kind, void* payload);

}  // namespace engine
