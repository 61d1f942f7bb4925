// The at-exit list: routines registered while a module runs (typically the
// deletion of a singleton made on first use) and run, last registered first,
// when the list's owner ends. A module makes one list when it starts its work
// and destroys it before it is unloaded, so its singletons never outlive its
// code (the process's own atexit would run after the module is gone).
//
//   {
//     platform::at_exit_list exits;          // the module's list from here
//     thing::GetInstance();                  // registers its deletion
//   }                                        // deleted here
//
// One list is the current one at a time. A list made while another exists
// shadows it until the newer one is destroyed, so a test can run its own
// singletons' deletions without touching an outer list.
//
// Thread-safety: register_routine() and run_now() may be called from any
// thread; the list is guarded by its own lock, which is not held while a
// routine runs (a routine may register another, which then runs in the same
// pass). Constructing and destroying lists is the owner's business.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace platform {

class at_exit_list {
 public:
  typedef void (*routine)(void* argument);

  at_exit_list();
  at_exit_list(const at_exit_list&) = delete;
  at_exit_list& operator=(const at_exit_list&) = delete;
  // Runs the routines, then makes the shadowed list current again.
  ~at_exit_list();

  // Pushes (fn, argument) onto the current list; false when there is none.
  static bool register_routine(routine fn, void* argument);
  // Runs the current list's routines now, last registered first, until it is
  // empty.
  static void run_now();
  // True while a list exists.
  static bool exists();

 private:
  void run_all();

  at_exit_list* shadowed_;
  std::mutex lock_;
  std::vector<std::pair<routine, void*>> stack_;  // guarded by lock_
};

}  // namespace platform
