// One-shot frame timers of the request handlers (the module's frame,
// asyn_io_frame): a handler arms its timer when it sends and kills it at
// every end of the request.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/event_adapters.h"

namespace engine {

inline void arm_timer(frame_client::timeout_handler* h,
                      uintptr_t id,
                      uint32_t ms) {
  frame_client::asyn_io_frame::GetInstance()->SetTimer(h, ms, id, false);
}

inline void kill_timer(frame_client::timeout_handler* h, uintptr_t id) {
  frame_client::asyn_io_frame::GetInstance()->KillTimer(h, id);
}

inline void kill_timers(frame_client::timeout_handler* h) {
  frame_client::asyn_io_frame::GetInstance()->KillTimers(h);
}

}  // namespace engine
