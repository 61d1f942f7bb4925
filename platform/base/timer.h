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

 protected:
  explicit timer_base(bool repeat) : repeat_(repeat) {}
  ~timer_base();

  // False (and nothing armed) without a loop on this thread, or for a
  // repeating timer with period 0.
  bool start_timer(const location& from, uint64_t delay_ms, closure fn);

 private:
  struct arming;
  static void fire(std::weak_ptr<arming> which);
  void post(const std::shared_ptr<arming>& a);

  const bool repeat_;
  std::shared_ptr<arming> armed_;  // null while stopped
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
