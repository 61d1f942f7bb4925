// The module lock count: how many objects, class-factory locks and other
// holders still need this module's code. A module may be unloaded only when it
// is 0, which is what its DllCanUnloadNow answers from.
//
// Each module has its own count: the platform library is linked into every
// module with hidden visibility, so every module gets its own copy of the
// count below. Code compiled into a module always reaches that module's count.
//
// Thread-safety: all three functions are interlocked and may be called from
// any thread.
#pragma once

#include "platform/com/com.h"

namespace platform {

// Adds one lock; returns the new count.
LONG module_lock();

// Takes one lock away; returns the new count. The count never goes below 0:
// an unlock without a lock is ignored.
LONG module_unlock();

LONG module_lock_count();

}  // namespace platform
