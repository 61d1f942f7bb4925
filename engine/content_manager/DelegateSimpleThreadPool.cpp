/*
 * Runs queued work on worker threads that share one queue, one lock and one condition variable.
 * AddWork appends and wakes one worker; JoinAll sets ending_ and wakes them all, and each leaves
 * once it finds the queue empty. A non-empty threads_ marks the pool as started, which makes a
 * repeated Start or JoinAll do nothing.
 */
#include "engine/content_manager/DelegateSimpleThreadPool.h"

#include <pthread.h>

#include <utility>

namespace engine {

DelegateSimpleThreadPool::DelegateSimpleThreadPool(std::string name_prefix,
                                                   int num_threads)
    : name_prefix_(std::move(name_prefix)), num_threads_(num_threads) {}

DelegateSimpleThreadPool::~DelegateSimpleThreadPool() {
  JoinAll();
}

void DelegateSimpleThreadPool::Start() {
  if (!threads_.empty())
    return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Cleared before any thread starts; left set by an earlier JoinAll, it would make new workers
    // quit at the first empty queue.
    ending_ = false;
  }
  for (int i = 0; i < num_threads_; ++i)
    threads_.emplace_back(&DelegateSimpleThreadPool::thread_main, this, i);
}

void DelegateSimpleThreadPool::JoinAll() {
  if (threads_.empty())
    return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  wake_.notify_all();
  // Joined without holding lock_, which the workers need to drain the queue.
  for (std::thread& t : threads_)
    t.join();
  threads_.clear();
}

void DelegateSimpleThreadPool::AddWork(
    std::unique_ptr<DelegateSimpleThread::Delegate> work) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void DelegateSimpleThreadPool::thread_main(int number) {
  // The kernel keeps 15 characters of a name.
  const std::string name =
      (name_prefix_ + "/" + std::to_string(number)).substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  for (;;) {
    // Declared inside the loop so that each piece is destroyed, outside the lock, before the next
    // wait.
    std::unique_ptr<DelegateSimpleThread::Delegate> work;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
      if (queue_.empty())
        return;  // ending, and nothing left to run
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work->Run();
  }
}

}  // namespace engine
