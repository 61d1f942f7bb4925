// The engine's process singletons: long-lived managers made on first use from
// any engine thread and deleted together, last made first, when the engine
// object runs its at-exit list (platform/base/at_exit.h).
//
//   class download_task_manager {
//    public:
//     static download_task_manager* GetInstance() {
//       return engine_singleton<download_task_manager>::get();
//     }
//    private:
//     friend class engine_singleton<download_task_manager>;
//     download_task_manager();
//   };
//
// The method. Each class has one slot word: 0 (none), 1 (being made) or the
// instance's address. The first caller swaps 0 for 1 and makes the object;
// callers that find 1 yield until the slot changes and then look again, so
// the constructor runs once however many threads ask at the same moment. A
// made object is published with release order and read with acquire order,
// so a caller that sees the address also sees the constructor's work. Its
// deletion is pushed onto the current at-exit list; running the list deletes
// it and empties the slot, and a later call makes a new one.
//
// A failed construction never leaves the slot marked: when the allocation
// fails get() answers null, and when the constructor throws the exception
// reaches the caller that was making the object; either way the slot is empty
// again and waiting callers, and every later call, try afresh.
//
// Without an at-exit list the object is made all the same and kept for the
// life of the process (a warning is logged).
//
// Thread-safety: get() from any thread. No thread may call get() while the
// at-exit list runs or afterwards on an object whose deletion has run.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

#include "platform/base/at_exit.h"
#include "platform/log/log.h"

namespace engine {

template <class T>
class engine_singleton {
 public:
  static T* get() {
    for (;;) {
      uintptr_t v = slot_.load(std::memory_order_acquire);
      if (v > kCreating)
        return reinterpret_cast<T*>(v);
      if (v == kCreating) {
        std::this_thread::yield();
        continue;
      }
      uintptr_t expected = kEmpty;
      if (!slot_.compare_exchange_strong(expected, kCreating,
                                         std::memory_order_acquire))
        continue;
      return create();
    }
  }

  // True while an instance exists (tests and diagnostics).
  static bool exists() { return slot_.load() > kCreating; }

 private:
  static constexpr uintptr_t kEmpty = 0;
  static constexpr uintptr_t kCreating = 1;

  static T* create() {
    T* made = nullptr;
    try {
      made = new (std::nothrow) T();
    } catch (...) {
      slot_.store(kEmpty, std::memory_order_release);
      throw;
    }
    if (!made) {
      slot_.store(kEmpty, std::memory_order_release);
      return nullptr;
    }
    slot_.store(reinterpret_cast<uintptr_t>(made), std::memory_order_release);
    if (!platform::at_exit_list::register_routine(&destroy, nullptr))
      ZLOG_WARNING("engine singleton made without an at-exit list; kept");
    return made;
  }

  static void destroy(void*) {
    uintptr_t v = slot_.load(std::memory_order_acquire);
    if (v > kCreating)
      delete reinterpret_cast<T*>(v);
    slot_.store(kEmpty, std::memory_order_release);
  }

  static inline std::atomic<uintptr_t> slot_{kEmpty};
};

}  // namespace engine
