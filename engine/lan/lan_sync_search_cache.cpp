#include "engine/lan/lan_sync_search_cache.h"

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "engine/core/engine_singleton.h"
#include "platform/time/tick.h"

namespace engine {

lan_sync_search_cache* lan_sync_search_cache::GetInstance() {
  return engine_singleton<lan_sync_search_cache>::get();
}

lan_sync_search_cache::lan_sync_search_cache() {
  start_expiry_timer();
}

lan_sync_search_cache::~lan_sync_search_cache() {
  clear();
}

void lan_sync_search_cache::add(lan_search_hit* hit) {
  if (!hit)
    return;
  if (hit->local_path.empty()) {
    delete hit;
    return;
  }
  // A content id that is present gives up its hit first, so a repeated
  // search never costs the oldest hit of another content id its place.
  lan_search_hit* old = nullptr;
  if (hits_.find(hit->content_id, &old)) {
    hits_.remove(hit->content_id);
    delete old;
  }
  if (hits_.count() >= kCapacity) {
    auto* oldest = hits_.head();
    delete oldest->value;
    hits_.remove_and_next(oldest);
  }
  hit->expiry_tick = platform::tick_count() + lifetime_;
  hits_.put(hit->content_id, hit);
}

bool lan_sync_search_cache::find_hit(const std::string& content_id,
                                     std::u16string* local_path,
                                     uint64_t* size) const {
  lan_search_hit* hit = nullptr;
  if (!hits_.find(content_id, &hit))
    return false;
  *local_path = hit->local_path;
  *size = hit->size;
  return true;
}

void lan_sync_search_cache::start_expiry_timer() {
  if (timer_running_)
    return;
  frame_client::asyn_io_frame* frame =
      frame_client::asyn_io_frame::GetInstance();
  if (frame &&
      SUCCEEDED(frame->SetTimer(this, kExpiryPeriodMs, kExpiryTimer, true))) {
    timer_running_ = true;
  }
}

void lan_sync_search_cache::clear() {
  if (timer_running_) {
    frame_client::asyn_io_frame::GetInstance()->KillTimer(this, kExpiryTimer);
    timer_running_ = false;
  }
  for (auto* n = hits_.head(); n; n = n->next)
    delete n->value;
  hits_.clear();
}

HRESULT lan_sync_search_cache::on_timer(uintptr_t id) {
  if (id == kExpiryTimer)
    expire();
  return S_OK;
}

void lan_sync_search_cache::expire() {
  const uint32_t now = platform::tick_count();
  for (auto* n = hits_.head(); n;) {
    // Measured as a signed distance, so a tick count that wraps while a hit
    // is kept neither ends it at once nor keeps it for 49 days.
    if (static_cast<int32_t>(now - n->value->expiry_tick) > 0) {
      delete n->value;
      n = hits_.remove_and_next(n);
    } else {
      n = n->next;
    }
  }
}

std::vector<std::string> lan_sync_search_cache::content_ids() const {
  std::vector<std::string> out;
  for (auto* n = hits_.head(); n; n = n->next)
    out.push_back(n->key);
  return out;
}

}  // namespace engine
