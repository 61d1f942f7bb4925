// The critical-section lock of the shared code and its scope guard. Like a
// critical section it is re-entrant for the thread that holds it; there is no
// try-lock and no time-out.
#pragma once

#include <mutex>

class mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  virtual ~mutex() = default;

  void lock() { cs_.lock(); }
  void unlock() { cs_.unlock(); }

 private:
  std::recursive_mutex cs_;
};

// Locks the mutex for the guard's scope, on every way out of it.
class mutex_scoped_lock {
 public:
  explicit mutex_scoped_lock(mutex* m) : m_(m) { m_->lock(); }
  explicit mutex_scoped_lock(mutex& m) : mutex_scoped_lock(&m) {}
  mutex_scoped_lock(const mutex_scoped_lock&) = delete;
  mutex_scoped_lock& operator=(const mutex_scoped_lock&) = delete;
  ~mutex_scoped_lock() { m_->unlock(); }

 private:
  mutex* m_;
};
