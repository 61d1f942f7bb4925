/*
 * Runs a message loop on a thread of its own and hands out its runner under a lock. start() passes
 * thread_main a signal and blocks on it until the loop is published and init() has returned.
 * stop() asks the published loop to end, then joins. The runner stays stored after the loop is
 * gone, so a late post still reaches it and is refused.
 */
#include "platform/base/task_thread.h"

#include <pthread.h>

#include <system_error>

#include "platform/base/waitable_task.h"
#include "platform/log/log.h"
#include "platform/sync/thread.h"

namespace platform {

task_thread::task_thread(std::string name) : name_(std::move(name)) {}

task_thread::~task_thread() {
  stop();
}

bool task_thread::start() {
  return start(options());
}

bool task_thread::start(const options& o) {
  if (thread_.joinable())
    return false;
  clock* c = o.loop_clock ? o.loop_clock : &current_clock();
  completion_signal started;
  try {
    thread_ = std::thread(&task_thread::thread_main, this, c, &started);
  } catch (const std::system_error&) {
    return false;
  }
  started.wait();
  return true;
}

void task_thread::thread_main(clock* c, void* started) {
  // The kernel keeps 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  thread_id_.store(current_thread_id());
  {
    message_loop loop(*c);
    {
      std::lock_guard<std::mutex> hold(lock_);
      loop_ = &loop;
      runner_ = loop.task_runner();
    }
    init();
    static_cast<completion_signal*>(started)->signal();
    run(&loop);
    clean_up();
    // Clearing the pointer under the lock before the loop is destroyed means stop() finds either a
    // live loop or null. The guard, declared after the loop, is released first.
    std::lock_guard<std::mutex> hold(lock_);
    loop_ = nullptr;
  }
  clean_up_after_loop();
  thread_id_.store(0);
}

void task_thread::run(message_loop* loop) {
  loop->run();
}

void task_thread::stop() {
  if (!thread_.joinable())
    return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    ZLOG_ERROR("task thread " + name_ + " cannot stop itself");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (loop_) {
      if (quit_at_once_.load())
        loop_->quit_now_and_refuse_posts();
      else
        loop_->quit_when_idle();
    }
  }
  // Joined with lock_ released, because thread_main takes it to clear loop_ and would otherwise
  // block for ever.
  thread_.join();
}

bool task_thread::is_running() const {
  std::lock_guard<std::mutex> hold(lock_);
  return loop_ != nullptr;
}

std::shared_ptr<task_runner> task_thread::task_runner() const {
  std::lock_guard<std::mutex> hold(lock_);
  return runner_;
}

bool task_thread::post_task(const location& from, std::unique_ptr<task> work) {
  // Qualified because the member function task_runner() hides the type's name here. The copied
  // pointer lets the post run without holding lock_.
  std::shared_ptr<platform::task_runner> r = task_runner();
  return r && r->post_task(from, std::move(work));
}

bool task_thread::post_task(const location& from, closure work) {
  std::shared_ptr<platform::task_runner> r = task_runner();
  return r && r->post_task(from, std::move(work));
}

bool task_thread::post_delayed_task(const location& from,
                                    closure work,
                                    uint64_t delay_ms) {
  std::shared_ptr<platform::task_runner> r = task_runner();
  return r && r->post_delayed_task(from, std::move(work), delay_ms);
}

}  // namespace platform
