// One-shot and repeating timers on the calling thread's message loop.
//
//   platform::repeating_timer keep_alive;
//   keep_alive.start(FROM_HERE, 60000, [this] { ping(); });
//   ...
//   keep_alive.stop();   // or let it go out of scope
//
// A timer posts a delayed task to the loop of the thread that starts it and
// runs its closure there when it falls due. Starting a running timer again
// restarts it (the earlier due time is forgotten); stop() and destruction
// cancel it, so the closure never runs after either. A repeating timer is
// re-armed right before each run, `period` after the moment it fired (a
// closure may stop or restart it).
//
// On a loop with a timer grid (message_loop::set_timer_grid_ms) a repeating
// timer whose period is a multiple of the grid keeps to a fixed schedule
// instead: its first due time is the first grid instant at least `period`
// after its start, and each later one exactly `period` after the one before,
// however late the run was (a run so late that whole periods passed skips
// them: the next due time is the first of the schedule after now). So the
// loop's timers fall due together on the grid's instants and wake the thread
// once for all of them; a late run does not push the later ones back. With
// a coarser step on the loop (message_loop::set_timer_step_ms) the schedule
// keeps to the multiples of the greatest common divisor of the period and
// that step instead of to every grid instant. Other
// timers, and every timer on a loop without a grid, behave as above.
//
// Thread-safety: a timer belongs to the thread whose loop it uses; start,
// stop and destruction happen there (start() refuses on a thread without a
// loop).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/location.h"
#include "platform/base/task.h"

namespace platform {

class task_runner;

class timer_base {
 public:
  timer_base(const timer_base&) = delete;
  timer_base& operator=(const timer_base&) = delete;

  void stop();
  bool is_running() const { return armed_ != nullptr; }

  // The time, on the loop's clock, the latest run of the closure was due at
  // (0 before the first): read in the closure, the instant of its schedule,
  // whatever the delay before it ran.
  uint64_t last_due_ms() const { return last_due_ms_; }

 protected:
  explicit timer_base(bool repeat) : repeat_(repeat) {}
  ~timer_base();

  // False (and nothing armed) without a loop on this thread, or for a
  // repeating timer with period 0.
  bool start_timer(const location& from, uint64_t delay_ms, closure fn);

 private:
  struct arming;
  static void fire(std::weak_ptr<arming> which);
  static void post(const std::shared_ptr<arming>& a);

  const bool repeat_;
  std::shared_ptr<arming> armed_;  // null while stopped
  uint64_t last_due_ms_ = 0;
};

class one_shot_timer : public timer_base {
 public:
  one_shot_timer() : timer_base(false) {}
  bool start(const location& from, uint64_t delay_ms, closure fn) {
    return start_timer(from, delay_ms, std::move(fn));
  }
};

class repeating_timer : public timer_base {
 public:
  repeating_timer() : timer_base(true) {}
  bool start(const location& from, uint64_t period_ms, closure fn) {
    return start_timer(from, period_ms, std::move(fn));
  }
};

}  // namespace platform
