// One-shot frame timers of the request handlers (the module's frame,
// asyn_io_frame): a handler arms its timer when it sends and kills it at
// every end of the request.
//
// Thread-safety: frame thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/event_adapters.h"

namespace engine {

// Tests against the real cloud on a loaded machine raise the request
// handlers' time limits (never lower them): a limit reached there is the
// machine's slowness, not the server's silence. 0 (the default) leaves
// every limit as the handler asks.
inline std::atomic<uint32_t>& min_request_timeout_ms() {
  static std::atomic<uint32_t> ms{0};
  return ms;
}
inline void set_min_request_timeout_for_testing(uint32_t ms) {
  min_request_timeout_ms() = ms;
}

inline void arm_timer(frame_client::timeout_handler* h,
                      uintptr_t id,
                      uint32_t ms) {
  const uint32_t floor = min_request_timeout_ms();
  frame_client::asyn_io_frame::GetInstance()->SetTimer(
      h, ms < floor ? floor : ms, id, false);
}

inline void kill_timer(frame_client::timeout_handler* h, uintptr_t id) {
  frame_client::asyn_io_frame::GetInstance()->KillTimer(h, id);
}

inline void kill_timers(frame_client::timeout_handler* h) {
  frame_client::asyn_io_frame::GetInstance()->KillTimers(h);
}

}  // namespace engine
