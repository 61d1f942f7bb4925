/*
 * Serves a millisecond clock and a sleep; only tick_count goes through the replaceable source.
 */
#include "platform/time/tick.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {
std::atomic<tick_source_fn> g_source{nullptr};
}

uint64_t tick_count64() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint32_t tick_count() {
  // Loaded once, so a reset to nullptr on another thread cannot fall between the test and the
  // call.
  if (tick_source_fn fn = g_source.load(std::memory_order_acquire))
    return fn();
  return static_cast<uint32_t>(tick_count64());
}

void set_tick_source(tick_source_fn fn) {
  g_source.store(fn, std::memory_order_release);
}

void sleep_ms(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
