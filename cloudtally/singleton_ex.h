// singleton_ex<T>: a counted process-wide instance of T. The first acquire
// makes it, each further acquire adds one to the count; the release that
// brings the count from 1 to 0 deletes it. A release without an instance
// only lowers the count.
//
//   singleton_ex<deploy_stat>::acquire();
//   singleton_ex<deploy_stat>::use([&](deploy_stat* d) { ... });
//   singleton_ex<deploy_stat>::release();
//
// Thread-safety: acquire and release of one type are serialised by that
// type's lock, and use() holds it shared while the function runs, so an
// instance in use on another thread (a service call) is not deleted under
// it. The function must not acquire or release the same type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace cloudtally {

template <class T>
class singleton_ex {
 public:
  // `make` makes the instance when none exists (a default T when null).
  static T* acquire(const std::function<std::unique_ptr<T>()>& make = nullptr) {
    std::unique_lock<std::shared_mutex> g(lock());
    if (s_instance) {
      ++s_count;
      return s_instance;
    }
    s_instance = make ? make().release() : new T();
    s_count = 1;
    return s_instance;
  }
  static void release() {
    std::unique_lock<std::shared_mutex> g(lock());
    if (s_count-- == 1) {
      delete s_instance;
      s_instance = nullptr;
    }
  }
  // Calls fn with the instance, if there is one; false when there is none.
  template <class Fn>
  static bool use(Fn&& fn) {
    std::shared_lock<std::shared_mutex> g(lock());
    if (!s_instance)
      return false;
    fn(s_instance);
    return true;
  }
  static int32_t count() {
    std::shared_lock<std::shared_mutex> g(lock());
    return s_count;
  }

 private:
  static std::shared_mutex& lock() {
    static auto* m = new std::shared_mutex;  // lives until the process ends
    return *m;
  }
  static inline T* s_instance = nullptr;  // guarded by lock()
  static inline int32_t s_count = 0;      // guarded by lock()
};

}  // namespace cloudtally
