// Running a task on another thread's loop while the caller blocks.
//
// A waitable_task releases the thread that waits for it from its destructor,
// so the waiter wakes up whether the task ran or was deleted unrun (its loop
// shut down with it still queued, or refused the post). That makes a waitable
// run both a way to do work on the loop's thread and a barrier: when
// run_waitable_task returns true, every task posted to that loop before it has
// run or has been dropped.
//
//   class open_db : public platform::waitable_task {
//     void Run() override { ... }
//   };
//   platform::run_waitable_task(*runner, FROM_HERE,
//   std::make_unique<open_db>());
//
// Thread-safety: completion_signal may be signalled and waited on from any
// threads. run_waitable_task blocks without a time limit; calling it for the
// loop of the calling thread would wait for itself, so it runs the task
// inline there instead (and logs that).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/base/location.h"
#include "platform/base/message_loop.h"
#include "platform/base/task.h"

namespace platform {

// A one-shot, manual-reset signal built on a mutex and a condition variable
// (so that race detectors see the hand-over).
class completion_signal {
 public:
  void signal();
  void wait();
  // True when signalled within timeout_ms.
  bool wait_for(uint64_t timeout_ms);
  bool is_signalled();

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by lock_
};

class waitable_task : public task {
 public:
  // Releases the waiter, if one was set.
  ~waitable_task() override;
  // The signal to raise when this task is destroyed (null until the task is
  // handed to a waitable run).
  void set_waiter(completion_signal* waiter) { waiter_ = waiter; }
  completion_signal* waiter() const { return waiter_; }

 private:
  completion_signal* waiter_ = nullptr;
};

// Posts `work` to `runner` and waits until it has been destroyed. False when
// the loop refused it (it was deleted unrun before the call returned).
bool run_waitable_task(task_runner& runner,
                       const location& from,
                       std::unique_ptr<waitable_task> work);

}  // namespace platform
