// The units of work a message loop runs.
//
// A task is an object with Run(): the loop that received it owns it, runs it
// once and deletes it; a loop that shuts down with the task still queued
// deletes it without running it. Code that must know when its task is gone
// (run or not) puts that in the destructor (see waitable_task.h).
//
// A closure is a callable bound with its arguments; posting one wraps it in a
// task. Whatever it captures is destroyed with it, on the loop's thread when
// it ran there or was dropped at shut-down, on the poster's thread when the
// post was refused.
//
// A completion_callback is the receiver of one integer result (an
// asynchronous copy's or delete's outcome); whoever posts its result to a
// loop keeps owning it and must keep it alive until the result has run.
#pragma once

#include <functional>
#include <utility>

namespace platform {

class task {
 public:
  virtual ~task() = default;
  virtual void Run() = 0;
};

using closure = std::function<void()>;

// A closure as a task.
class closure_task : public task {
 public:
  explicit closure_task(closure fn) : fn_(std::move(fn)) {}
  void Run() override {
    if (fn_)
      fn_();
  }

 private:
  closure fn_;
};

class completion_callback {
 public:
  virtual ~completion_callback() = default;
  virtual void Run(int result) = 0;
};

}  // namespace platform
