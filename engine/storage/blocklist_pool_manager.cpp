/*
 * Hands out block-list searchers per endpoint and takes them back for reuse. pool_ owns the
 * searchers, while by_gcid_ holds plain pointers into it, so an entry must be gone before its
 * searcher is destroyed. acquire marks a searcher busy; release, which the searcher itself calls
 * after reporting, marks it idle and drops its entry. The sweep deletes idle searchers alone, so
 * it has no need to touch by_gcid_.
 */
#include "engine/storage/blocklist_pool_manager.h"

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "engine/core/engine_singleton.h"
#include "engine/web/web_timer.h"
#include "platform/time/tick.h"

namespace engine {

blocklist_pool_manager* blocklist_pool_manager::GetInstance() {
  return engine_singleton<blocklist_pool_manager>::get();
}

blocklist_pool_manager::blocklist_pool_manager() = default;

// The sweep timer goes with timeout_handler's destructor.
blocklist_pool_manager::~blocklist_pool_manager() {
  clear();
}

cmd_block_list_searcher* blocklist_pool_manager::acquire(
    const std::string& host,
    uint16_t port,
    const std::string& gcid) {
  auto& searchers = pool_[endpoint(host, port)];
  cmd_block_list_searcher* chosen = nullptr;
  for (auto& s : searchers) {
    if (!s->pool_busy) {
      chosen = s.get();
      break;
    }
  }
  if (!chosen) {
    // Every searcher of the endpoint is busy here. A sixth request gets null and is not queued, so
    // asking again is up to the caller.
    if (searchers.size() >= kPerEndpoint)
      return nullptr;
    searchers.push_back(
        std::make_unique<cmd_block_list_searcher>(this, events_, host, port));
    chosen = searchers.back().get();
  }
  chosen->pool_busy = true;
  chosen->gcid = gcid;
  // A second acquire for the same gcid takes over this entry while the first searcher stays busy.
  by_gcid_[gcid] = chosen;
  return chosen;
}

void blocklist_pool_manager::release(cmd_block_list_searcher* searcher) {
  if (!searcher)
    return;
  auto it =
      pool_.find(endpoint(searcher->target_host(), searcher->target_port()));
  if (it == pool_.end())
    return;
  bool held = false;
  // The searcher's host and port were read before this check, so the pointer must still be live;
  // the check turns away searchers that belong to another pool.
  for (auto& s : it->second)
    held = held || s.get() == searcher;
  if (!held)
    return;
  auto g = by_gcid_.find(searcher->gcid);
  // The entry may already name a later searcher for the same gcid; erasing it then would hide that
  // one from working_for and release_gcid.
  if (g != by_gcid_.end() && g->second == searcher)
    by_gcid_.erase(g);
  searcher->close();
  searcher->pool_busy = false;
  searcher->gcid.clear();
  searcher->attempts = 0;
}

void blocklist_pool_manager::release_gcid(const std::string& gcid) {
  auto g = by_gcid_.find(gcid);
  if (g != by_gcid_.end())
    release(g->second);
}

void blocklist_pool_manager::start_sweep() {
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kSweepMs,
                                                       kSweepTimer, true);
}

void blocklist_pool_manager::stop_timers() {
  kill_timers(this);
}

void blocklist_pool_manager::clear() {
  for (auto& [where, searchers] : pool_) {
    for (auto& s : searchers) {
      s->pool_busy = false;
      s->gcid.clear();
      s->close();
    }
  }
  pool_.clear();
  by_gcid_.clear();
}

HRESULT blocklist_pool_manager::on_timer(uintptr_t timer_id) {
  if (timer_id == kSweepTimer)
    sweep();
  return S_OK;
}

void blocklist_pool_manager::sweep() {
  // For example, now 5000 and start_time 4294900000 give an age of 72296 ms, below kIdleMs, so
  // that searcher stays.
  const uint32_t now = platform::tick_count();
  for (auto it = pool_.begin(); it != pool_.end();) {
    auto& searchers = it->second;
    for (auto s = searchers.begin(); s != searchers.end();) {
      // Unsigned difference: a wrapped tick count still gives the age.
      if (!(*s)->pool_busy && now - (*s)->start_time > kIdleMs) {
        (*s)->close();
        s = searchers.erase(s);
      } else {
        ++s;
      }
    }
    it = searchers.empty() ? pool_.erase(it) : std::next(it);
  }
}

size_t blocklist_pool_manager::count(const std::string& host,
                                     uint16_t port) const {
  auto it = pool_.find(endpoint(host, port));
  return it == pool_.end() ? 0 : it->second.size();
}

cmd_block_list_searcher* blocklist_pool_manager::working_for(
    const std::string& gcid) const {
  auto it = by_gcid_.find(gcid);
  return it == by_gcid_.end() ? nullptr : it->second;
}

}  // namespace engine
