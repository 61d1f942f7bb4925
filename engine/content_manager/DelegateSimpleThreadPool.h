// A fixed set of named worker threads that run pieces of work handed to them,
// each once, in the order they were added: the hashing pool's workers.
//
//   DelegateSimpleThreadPool pool("hash_manager", 3);
//   pool.Start();
//   pool.AddWork(std::make_unique<my_work>());   // runs on a free thread
//   pool.JoinAll();                              // the added work, then end
//
// Threads are named prefix + "/" + number ("hash_manager/0"). A piece of work
// is deleted on its thread right after its Run() returns. JoinAll() lets the
// threads finish every piece already added, then ends and joins them; work
// added after JoinAll() (or before Start()) waits for the next Start().
//
// Thread-safety: AddWork() from any thread; Start(), JoinAll() and
// destruction from the owning thread. The destructor joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {

class DelegateSimpleThread {
 public:
  // One piece of work for a pool thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void Run() = 0;
  };
};

class DelegateSimpleThreadPool {
 public:
  DelegateSimpleThreadPool(std::string name_prefix, int num_threads);
  DelegateSimpleThreadPool(const DelegateSimpleThreadPool&) = delete;
  DelegateSimpleThreadPool& operator=(const DelegateSimpleThreadPool&) = delete;
  ~DelegateSimpleThreadPool();

  // Starts the threads; nothing when they run already.
  void Start();
  // Runs the work already added, then ends and joins the threads.
  void JoinAll();
  void AddWork(std::unique_ptr<DelegateSimpleThread::Delegate> work);

 private:
  void thread_main(int number);

  const std::string name_prefix_;
  const int num_threads_;
  std::vector<std::thread> threads_;  // owning thread only
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<DelegateSimpleThread::Delegate>>
      queue_;            // guarded by lock_
  bool ending_ = false;  // guarded by lock_
};

}  // namespace engine
