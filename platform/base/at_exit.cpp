/*
 * Keeps the current list in g_current, with shadowed_ leading back to the one it covers.
 * current_lock() guards that pointer and lock_ guards a list's stack; code needing both takes
 * current_lock() first.
 */
#include "platform/base/at_exit.h"

namespace platform {

namespace {

std::mutex& current_lock() {
  static std::mutex lock;
  return lock;
}
at_exit_list* g_current = nullptr;  // guarded by current_lock()

}  // namespace

at_exit_list::at_exit_list() {
  std::lock_guard<std::mutex> hold(current_lock());
  shadowed_ = g_current;
  g_current = this;
}

at_exit_list::~at_exit_list() {
  // Runs before the unlinking, and without current_lock(), so that routines can still register
  // more on this list.
  run_all();
  std::lock_guard<std::mutex> hold(current_lock());
  if (g_current == this)
    g_current = shadowed_;
}

bool at_exit_list::register_routine(routine fn, void* argument) {
  std::lock_guard<std::mutex> hold(current_lock());
  if (!g_current || !fn)
    return false;
  std::lock_guard<std::mutex> hold_list(g_current->lock_);
  g_current->stack_.emplace_back(fn, argument);
  return true;
}

void at_exit_list::run_now() {
  at_exit_list* list;
  {
    std::lock_guard<std::mutex> hold(current_lock());
    list = g_current;
  }
  if (list)
    list->run_all();
}

bool at_exit_list::exists() {
  std::lock_guard<std::mutex> hold(current_lock());
  return g_current != nullptr;
}

void at_exit_list::run_all() {
  for (;;) {
    std::pair<routine, void*> top;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stack_.empty())
        return;
      // Copied and popped under the lock, so two threads draining one list never run the same
      // entry twice.
      top = stack_.back();
      stack_.pop_back();
    }
    top.first(top.second);
  }
}

}  // namespace platform
