// blocklist_pool_manager: the reusable block-list searchers
// (cmd_block_list_searcher), at most five per server endpoint, and the
// content id each busy one works for.
//
// acquire hands out the first idle searcher of the endpoint, or a new one
// while the endpoint has fewer than five; with five busy it answers null and
// the caller waits or gives up. A searcher comes back through release (it
// does so itself once its query reported) and stays pooled; the sweep
// (timer 129, every 120 s, started by the download manager) deletes idle
// searchers whose last query is more than 120 s old, and an endpoint with
// it once it has none left. clear deletes every searcher.
//
//   blocklist_pool_manager* p = blocklist_pool_manager::GetInstance();
//   p->set_events(download_manager);   // where outcomes go
//   p->start_sweep();
//   if (cmd_block_list_searcher* s = p->acquire(host, port, gcid_hex))
//     s->send_query("?token=...&gcid=" + gcid_hex);
//
// Thread-safety: frame thread only (timers and completions are frame
// events).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/asyn_io_frame/event_adapters.h"
#include "engine/storage/cmd_block_list_searcher.h"

namespace engine {

class blocklist_pool_manager : public frame_client::timeout_handler {
 public:
  static constexpr size_t kPerEndpoint = 5;
  static constexpr uintptr_t kSweepTimer = 129;
  static constexpr uint32_t kSweepMs = 120000;
  static constexpr uint32_t kIdleMs = 120000;

  static blocklist_pool_manager* GetInstance();

  blocklist_pool_manager();
  ~blocklist_pool_manager() override;

  // Receiver of the searchers made from now on.
  void set_events(block_list_events* events) { events_ = events; }

  cmd_block_list_searcher* acquire(const std::string& host,
                                   uint16_t port,
                                   const std::string& gcid);
  void release(cmd_block_list_searcher* searcher);
  void release_gcid(const std::string& gcid);
  void start_sweep();
  void stop_timers();
  void clear();

  HRESULT on_timer(uintptr_t timer_id) override;

  // Searchers pooled for an endpoint (0 when it has no entry).
  size_t count(const std::string& host, uint16_t port) const;
  size_t endpoints() const { return pool_.size(); }
  cmd_block_list_searcher* working_for(const std::string& gcid) const;

 private:
  using endpoint = std::pair<std::string, uint16_t>;
  void sweep();

  std::map<endpoint, std::vector<std::unique_ptr<cmd_block_list_searcher>>>
      pool_;
  std::map<std::string, cmd_block_list_searcher*> by_gcid_;
  block_list_events* events_ = nullptr;
};

}  // namespace engine
