#include "engine/upload/request_gate.h"

#include "platform/time/tick.h"

namespace engine {

void request_gate::begin() {
  busy_ = true;
  start_time_ = platform::tick_count();
}

void request_gate::succeed() {
  busy_ = false;
  failures_ = 0;
}

void request_gate::fail() {
  ++failures_;
  busy_ = false;
}

uint32_t request_gate::wait_ms(uint32_t failures) {
  if (failures == 0)
    return 0;
  // 10 s doubled per further failure; the cap is reached at the fifth, so
  // the shift never goes past 4.
  if (failures >= 5)
    return kLongestWaitMs;
  return kFirstWaitMs << (failures - 1);
}

bool request_gate::may_send() const {
  if (busy_)
    return false;
  if (failures_ == 0)
    return true;
  const uint32_t since_start = platform::tick_count() - start_time_;
  return since_start >= wait_ms(failures_);
}

}  // namespace engine
