/*
 * Keeps the module's lock count in one atomic shared by the three functions.
 */
#include "platform/com/module_lock.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<LONG> g_module_locks{0};
}  // namespace

LONG module_lock() {
  return g_module_locks.fetch_add(1) + 1;
}

LONG module_unlock() {
  LONG n = g_module_locks.load();
  // A failed exchange reloads n, so the zero test is repeated on the current count.
  while (n > 0 && !g_module_locks.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0 ? n - 1 : 0;
}

LONG module_lock_count() {
  return g_module_locks.load();
}

}  // namespace platform
