/*
 * Supplies time from the machine or from a clock moved by hand. current_clock() gives the
 * installed replacement, or the machine's clock when the pointer is null. Installing one also
 * redirects the tick source, so both follow the same clock. Changes to a manual_clock end in
 * notify(), which calls its observers.
 */
#include "platform/base/clock.h"

#include <algorithm>
#include <chrono>

#include "platform/time/tick.h"

namespace platform {

namespace {

class machine_clock : public clock {
 public:
  uint64_t now_ms() override { return tick_count64(); }
  int64_t wall_time_us() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::tm to_local_time(int64_t wall_time_us) override {
    std::time_t seconds =
        static_cast<std::time_t>(floor_div(wall_time_us, 1000000));
    std::tm out{};
    localtime_r(&seconds, &out);
    return out;
  }

  static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    // Division truncates toward zero, so a negative inexact quotient is lowered by one: -1500000 /
    // 1000000 gives -1, then -2.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
  }
};

std::atomic<clock*> g_current_clock{nullptr};

uint32_t installed_clock_ticks() {
  return current_clock().tick_count();
}

}  // namespace

clock& system_clock() {
  static machine_clock instance;
  return instance;
}

clock& current_clock() {
  // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
  // clock fully built.
  clock* c = g_current_clock.load(std::memory_order_acquire);
  return c ? *c : system_clock();
}

void set_current_clock_for_testing(clock* replacement) {
  // Only the pointer is kept: the replacement must outlive its installation.
  g_current_clock.store(replacement, std::memory_order_release);
  set_tick_source(replacement ? &installed_clock_ticks : nullptr);
}

manual_clock::manual_clock(uint64_t start_ms,
                           int64_t wall_time_us,
                           int32_t utc_offset_seconds)
    : now_ms_(start_ms),
      wall_us_(wall_time_us),
      offset_s_(utc_offset_seconds) {}

manual_clock::~manual_clock() = default;

std::tm manual_clock::to_local_time(int64_t wall_time_us) {
  int64_t seconds = wall_time_us / 1000000;
  if (wall_time_us % 1000000 < 0)
    --seconds;
  std::time_t local = static_cast<std::time_t>(seconds + offset_s_.load());
  std::tm out{};
  // The offset is already added, so the UTC conversion keeps the machine's time zone out of the
  // result.
  gmtime_r(&local, &out);
  return out;
}

void manual_clock::advance(uint64_t ms) {
  now_ms_.fetch_add(ms);
  // Both times move before notify(), so observers see them in step; advance(5) adds 5000
  // microseconds here.
  wall_us_.fetch_add(static_cast<int64_t>(ms) * 1000);
  notify();
}

void manual_clock::set_wall_time_us(int64_t wall_time_us) {
  // now_ms_ is left alone, so wall time can jump without ticks passing.
  wall_us_.store(wall_time_us);
  notify();
}

void manual_clock::add_observer(clock_observer* observer) {
  std::lock_guard<std::mutex> hold(observers_lock_);
  observers_.push_back(observer);
}

void manual_clock::remove_observer(clock_observer* observer) {
  std::lock_guard<std::mutex> hold(observers_lock_);
  // Drops every entry for this observer; an unknown one changes nothing.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                   observers_.end());
}

void manual_clock::notify() {
  // Held across the calls, so that an observer that removes itself (a loop
  // being destroyed) waits until no call into it is left.
  std::lock_guard<std::mutex> hold(observers_lock_);
  for (clock_observer* o : observers_)
    o->on_clock_changed();
}

}  // namespace platform
