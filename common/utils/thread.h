// thread: the minimal worker-thread base. A derived class supplies run(); the
// base starts it on a new thread, keeps a manual-reset stop event that the body
// watches, and lets the owner stop the thread and wait for its end.
//
//   class worker : public thread {
//     void run() override {
//       while (!stop_event().wait(100)) { ... }
//     }
//   };
//   worker w;  w.start();  ...  w.stop_and_wait();
//
// Thread-safety: start(), stop(), stop_and_wait() and destruction belong to the
// owner's thread; the body reads only the stop event and is_current().
// is_current() may also be asked from any other thread, while a start runs
// too. The destructor neither stops nor waits: the owner calls
// stop_and_wait() first.
//
// States: never started (no handle; is_stopped, stop throws), running (start
// throws), ended (handle kept and signalled; is_stopped, start runs the body
// again with the stop event reset).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync/event.h"
#include "platform/sync/thread.h"

class thread {
 public:
  thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  virtual ~thread();

  // Starts a new thread running run() once. Throws std::logic_error while an
  // earlier thread of this object still runs. When no thread can be made the
  // object stays as if never started.
  void start();

  // Sets the stop event. Throws std::logic_error when never started.
  void stop();

  // When ever started: stop() and wait without limit for the body's end.
  void stop_and_wait();

  // True when never started or the body has returned.
  bool is_stopped() const;

  // True on the thread that runs the body (once started).
  bool is_current() const;

  // The handle of the last started thread; null before the first start.
  platform::thread_handle* handle() const { return handle_.get(); }

 protected:
  // The thread body.
  virtual void run() = 0;

  platform::event& stop_event() { return stop_event_; }

 private:
  platform::event stop_event_{platform::event::manual_reset};
  std::unique_ptr<platform::thread_handle> handle_;
  std::atomic<uint32_t> id_{0};  // read by is_current() on any thread
  // Held by start() until handle_ and id_ are stored; the new thread passes
  // it before run(), so the body sees its own identifier.
  std::mutex start_lock_;
};
