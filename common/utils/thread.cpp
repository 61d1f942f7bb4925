/*
 * Keeps one platform thread handle per object and passes control to run() on that thread; the stop
 * event asks the body to end, and the handle tells when it has.
 */
#include "common/utils/thread.h"

#include <stdexcept>

thread::thread() = default;

thread::~thread() = default;

void thread::start() {
  std::lock_guard<std::mutex> hold(start_lock_);
  if (handle_) {
    if (!handle_->has_ended())
      throw std::logic_error(
          "last thread not stopped, now startanother thread at one thread "
          "obj");
    handle_.reset();
    id_ = 0;
  }
  // Without this a restarted body would see the last run's stop, still set, and could end at once.
  stop_event_.reset();
  handle_ = platform::thread_handle::start([this] {
    { std::lock_guard<std::mutex> wait_for_start(start_lock_); }
    run();
  });
  if (handle_)
    id_ = handle_->id();
}

void thread::stop() {
  if (!handle_)
    throw std::logic_error("try to stop a unstart thread");
  stop_event_.set();
}

void thread::stop_and_wait() {
  if (!handle_)
    return;
  stop();
  handle_->wait(platform::infinite);
}

bool thread::is_stopped() const {
  return !handle_ || handle_->has_ended();
}

bool thread::is_current() const {
  return id_ != 0 && id_ == platform::current_thread_id();
}
