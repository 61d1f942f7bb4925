// counted_instance: the holder of a process-wide object that lives while at
// least one use of it is held. The first acquire() creates the object, the
// release() that gives back the last use destroys it, and a later acquire()
// creates a fresh one. The host's stores (setting, stat_data) are held so.
//
// Thread-safety: every member may be called from any thread. The object is
// created under the holder's lock and destroyed outside it, so a destructor
// may itself acquire another holder's object.
#pragma once

#include "common/com_utility/mutex.h"

namespace host {

template <typename T>
class counted_instance {
 public:
  // Takes one use; `make` (returning a new T) runs on the first use only.
  template <typename Make>
  T* acquire(Make make) {
    mutex_scoped_lock guard(lock_);
    if (uses_++ == 0)
      object_ = make();
    return object_;
  }

  // Gives back one use; destroys the object with the last. A release without
  // a use does nothing.
  void release() {
    T* gone = nullptr;
    {
      mutex_scoped_lock guard(lock_);
      if (uses_ <= 0)
        return;
      if (--uses_ == 0) {
        gone = object_;
        object_ = nullptr;
      }
    }
    delete gone;
  }

  // The object while at least one use is held, else null.
  T* get() {
    mutex_scoped_lock guard(lock_);
    return object_;
  }

 private:
  mutex lock_;
  T* object_ = nullptr;  // guarded by lock_
  int uses_ = 0;         // guarded by lock_
};

}  // namespace host
