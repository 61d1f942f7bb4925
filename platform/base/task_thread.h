// A long-lived thread that runs a message loop: the base of the engine's
// worker threads.
//
//   class worker : public platform::task_thread {
//    public:
//     worker() : task_thread("worker") {}
//     ~worker() override { stop(); }   // before the hooks below are gone
//    protected:
//     void init() override { ... }       // on the new thread, before any task
//     void clean_up() override { ... }   // on the thread, after the loop ended
//   };
//   worker w;
//   w.start();                           // returns once init() has run
//   w.post_task(FROM_HERE, [] { ... });
//   w.stop();
//
// Life of the thread, all on the new thread: make the message loop, init(),
// (start() returns here), run(loop), clean_up(), destroy the loop (the tasks
// still queued are deleted unrun, waiters of waitable tasks released),
// clean_up_after_loop().
//
// stop() asks the loop to end and joins the thread. By default the loop first
// runs every task that is already due; with set_quit_at_once(true) it ends
// after the task that is running and refuses every later post at once. A
// derived class that overrides a hook calls stop() in its own destructor: the
// base destructor stops too, but by then only the base's hooks are left.
//
// Posting through the thread (post_task, post_delayed_task, task_runner()) is
// safe from any thread at any time: before start() the work is dropped, after
// the loop has ended it is refused; dropped or refused work is deleted unrun.
// start(), stop() and destruction belong to one owning thread, never the
// task thread itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/location.h"
#include "platform/base/message_loop.h"
#include "platform/base/task.h"

namespace platform {

class task_thread {
 public:
  struct options {
    clock* loop_clock = nullptr;  // null: current_clock() at start()
  };

  explicit task_thread(std::string name);
  task_thread(const task_thread&) = delete;
  task_thread& operator=(const task_thread&) = delete;
  virtual ~task_thread();

  // Starts the thread and waits until its loop exists and init() has run.
  // False when it runs already or no thread could be made.
  bool start();
  bool start(const options& o);
  // Ends the loop (see above) and waits for the thread; nothing when it does
  // not run.
  void stop();

  // Any time, from any thread; read by stop().
  void set_quit_at_once(bool at_once) { quit_at_once_.store(at_once); }
  bool quit_at_once() const { return quit_at_once_.load(); }

  const std::string& thread_name() const { return name_; }
  // True from start() until the loop has ended.
  bool is_running() const;
  // The kernel's id of the thread while it runs, else 0.
  uint32_t thread_id() const { return thread_id_.load(); }

  // The loop's runner; null before the first start().
  std::shared_ptr<platform::task_runner> task_runner() const;
  bool post_task(const location& from, std::unique_ptr<task> work);
  bool post_task(const location& from, closure work);
  bool post_delayed_task(const location& from, closure work, uint64_t delay_ms);

 protected:
  // The hooks, in the order they run on the thread.
  virtual void init() {}
  virtual void run(message_loop* loop);
  virtual void clean_up() {}
  virtual void clean_up_after_loop() {}

  // The running loop, on the thread itself.
  message_loop* loop() const { return loop_; }

 private:
  void thread_main(clock* c, void* started);

  const std::string name_;
  std::atomic<bool> quit_at_once_{false};
  std::atomic<uint32_t> thread_id_{0};
  std::thread thread_;  // owning thread only
  mutable std::mutex lock_;
  message_loop* loop_ = nullptr;                   // guarded by lock_
  std::shared_ptr<platform::task_runner> runner_;  // guarded by lock_
};

}  // namespace platform
