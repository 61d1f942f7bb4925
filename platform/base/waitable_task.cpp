#include "platform/base/waitable_task.h"

#include <chrono>

#include "platform/log/log.h"

namespace platform {

void completion_signal::signal() {
  // Notified under the lock: the waiter may destroy the signal as soon as it
  // sees done_, which it can only do after this unlock.
  std::lock_guard<std::mutex> hold(lock_);
  done_ = true;
  cv_.notify_all();
}

void completion_signal::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  cv_.wait(hold, [this] { return done_; });
}

bool completion_signal::wait_for(uint64_t timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  return cv_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                      [this] { return done_; });
}

bool completion_signal::is_signalled() {
  std::lock_guard<std::mutex> hold(lock_);
  return done_;
}

waitable_task::~waitable_task() {
  if (waiter_)
    waiter_->signal();
}

bool run_waitable_task(task_runner& runner,
                       const location& from,
                       std::unique_ptr<waitable_task> work) {
  if (!work)
    return false;
  if (runner.runs_tasks_on_current_thread()) {
    ZLOG_WARNING("waitable task run on its own loop's thread, inline: " +
                 from.to_string());
    work->Run();
    return true;
  }
  completion_signal done;
  work->set_waiter(&done);
  const bool queued = runner.post_task(from, std::move(work));
  // A refused task was deleted inside post_task, which already signalled.
  done.wait();
  return queued;
}

}  // namespace platform
