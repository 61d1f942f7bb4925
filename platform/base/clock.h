// The clock that message loops, timers and "once per local day" rules read:
// monotonic milliseconds (and the 32-bit tick count cut from them), wall time
// and its local calendar form, behind one interface, so that tests drive time
// by hand instead of sleeping.
//
// Production code reads current_clock(), the system clock unless a test has
// installed another one. A test installs a manual_clock and moves it forward:
//
//   platform::manual_clock clock;
//   platform::set_current_clock_for_testing(&clock);
//   ... post a task delayed by 30000 ms ...
//   clock.advance(30000);   // the task becomes due; its loop wakes up
//   platform::set_current_clock_for_testing(nullptr);
//
// A loop reads its clock once, when it is made; install the test clock before
// starting the threads that should run on it. While a clock is installed,
// platform::tick_count() (platform/time/tick.h) reads it too, so code that
// reads the bare tick count follows the same time (tests/kit's fake_clock,
// which drives only that tick count, is not used at the same time).
//
// Thread-safety: every member of both clocks may be called from any thread.
// set_current_clock_for_testing must not race with current_clock() readers
// that keep the reference (set it while no thread of the test runs).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform {

// Told when a clock jumps (a manual clock being moved), so that a loop
// waiting for a due time re-reads the clock at once.
class clock_observer {
 public:
  virtual void on_clock_changed() = 0;

 protected:
  ~clock_observer() = default;
};

class clock {
 public:
  virtual ~clock() = default;

  // Monotonic milliseconds from an arbitrary origin; never goes back.
  virtual uint64_t now_ms() = 0;
  // The 32-bit tick count: now_ms() modulo 2^32 (wraps after ~49.7 days).
  uint32_t tick_count() { return static_cast<uint32_t>(now_ms()); }

  // Wall time in microseconds since 1970-01-01 00:00:00 UTC. It may jump
  // either way (the user sets the time); never use it to measure intervals.
  virtual int64_t wall_time_us() = 0;
  // The local calendar time of a wall time (tm_year counts from 1900,
  // tm_mon from 0, as std::tm does).
  virtual std::tm to_local_time(int64_t wall_time_us) = 0;
  std::tm local_now() { return to_local_time(wall_time_us()); }

  // The system clock never jumps on its own, so it keeps no observers.
  virtual void add_observer(clock_observer*) {}
  virtual void remove_observer(clock_observer*) {}
};

// The steady and system clocks of the machine, local time by the process's
// time zone.
clock& system_clock();

// The clock the process runs on: the system clock unless a test set another.
clock& current_clock();
// Null restores the system clock (and the steady tick count). The clock must
// outlive every reader.
void set_current_clock_for_testing(clock* replacement);

// A clock that moves only when told. Monotonic and wall time move together
// with advance(); the wall time can also be set on its own, and the local
// time is the wall time shifted by a fixed offset from UTC (no daylight
// saving), so a test can put "now" a millisecond before local midnight.
class manual_clock : public clock {
 public:
  // 2024-01-01 00:00:00 UTC.
  static constexpr int64_t kDefaultWallTimeUs = 1704067200LL * 1000000;

  explicit manual_clock(uint64_t start_ms = 0,
                        int64_t wall_time_us = kDefaultWallTimeUs,
                        int32_t utc_offset_seconds = 0);
  ~manual_clock() override;

  uint64_t now_ms() override { return now_ms_.load(); }
  int64_t wall_time_us() override { return wall_us_.load(); }
  std::tm to_local_time(int64_t wall_time_us) override;

  // Moves monotonic and wall time forward by `ms` and tells the observers.
  void advance(uint64_t ms);
  // Sets the wall time alone (monotonic time stays) and tells the observers.
  void set_wall_time_us(int64_t wall_time_us);
  void set_utc_offset(int32_t seconds) { offset_s_.store(seconds); }

  void add_observer(clock_observer* observer) override;
  void remove_observer(clock_observer* observer) override;

 private:
  void notify();

  std::atomic<uint64_t> now_ms_;
  std::atomic<int64_t> wall_us_;
  std::atomic<int32_t> offset_s_;
  std::mutex observers_lock_;
  std::vector<clock_observer*> observers_;  // guarded by observers_lock_
};

}  // namespace platform
