// A process-wide object made on first use and deleted by the current at-exit
// list (platform/base/at_exit.h), in the reverse order of creation with the
// client's other singletons.
//
//   namespace { LazyInstance<Thing> g_thing; }
//   Thing* Thing::GetInstance() { return g_thing.Get([] { return new Thing; });
//   }
//
// T grants LazyInstance<T> access to its destructor. A first use with no
// at-exit list (tests) leaves the deletion to an explicit Delete().
//
// Thread-safety: Get may be called from any thread; late callers of the
// first creation wait until the instance is set.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/base/at_exit.h"

template <class T>
class LazyInstance {
 public:
  template <class Make>
  T* Get(Make make) {
    T* instance = instance_.load(std::memory_order_acquire);
    if (instance)
      return instance;
    std::lock_guard<std::mutex> hold(lock_);
    instance = instance_.load(std::memory_order_relaxed);
    if (!instance) {
      instance = make();
      instance_.store(instance, std::memory_order_release);
      platform::at_exit_list::register_routine(
          [](void* self) { static_cast<LazyInstance*>(self)->Delete(); }, this);
    }
    return instance;
  }

  // The instance, or null when none exists.
  T* Peek() const { return instance_.load(std::memory_order_acquire); }

  void Delete() {
    std::lock_guard<std::mutex> hold(lock_);
    delete instance_.exchange(nullptr);
  }

 private:
  std::atomic<T*> instance_{nullptr};
  std::mutex lock_;
};
