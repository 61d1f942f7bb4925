// last_tick_wrapper: a tick gate that answers whether `period` milliseconds
// have passed since it was last armed. The first check answers true (and
// arms it); later checks compare the 32-bit tick difference, unsigned, so the
// gate works across the wrap of the tick count. check() never re-arms; a
// periodic job calls arm() when it runs, which spaces its runs at least
// `period` apart.
//
// Thread-safety: none; one owner on the frame thread.
#pragma once

#include <cstdint>

#include "platform/time/tick.h"

namespace dispatcher {

class last_tick_wrapper {
 public:
  explicit last_tick_wrapper(uint32_t period) : period_(period) {}
  virtual ~last_tick_wrapper() = default;

  bool check() {
    const uint32_t now = platform::tick_count();
    if (first_) {
      first_ = false;
      last_tick_ = now;
      return true;
    }
    return now - last_tick_ >= period_;
  }
  void arm() { last_tick_ = platform::tick_count(); }

 private:
  uint32_t period_;
  bool first_ = true;
  uint32_t last_tick_ = 0;
};

}  // namespace dispatcher
