// ThreadSanitizer builds: telling the tool about an order the kernel gives.
//
// ThreadSanitizer orders every write to a descriptor before the reads of it
// that follow (a pipe, an eventfd), but it cannot see that a poll() which
// reported the descriptor readable also came after the write. Code that
// learns of a signal through poll() alone, without reading the descriptor,
// calls tsan_observe(fd) afterwards: in a ThreadSanitizer build it reads
// nothing from the descriptor (the kernel answers 0 and leaves what is queued
// in place), which the tool counts as a read; elsewhere it is empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZEMBRA_TSAN_ACTIVE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEMBRA_TSAN_ACTIVE 1
#endif
#endif

#if defined(ZEMBRA_TSAN_ACTIVE)
#include <sys/uio.h>

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace platform {

inline void tsan_observe(int fd) {
#if defined(ZEMBRA_TSAN_ACTIVE)
  // No buffers: the kernel returns before the file's own read is reached.
  ssize_t r = ::readv(fd, nullptr, 0);
  (void)r;
#else
  (void)fd;
#endif
}

// Memory handed to another thread through a library the tool cannot see
// into (Qt's event queue, which orders its posts and deliveries with its own
// uninstrumented lock): while one of these lives, what this thread writes
// and allocates is not recorded, so the receiver's first read is not taken
// for a race. Only around the library call that makes and posts the
// object; elsewhere it is empty.
class tsan_unseen_handover {
 public:
#if defined(ZEMBRA_TSAN_ACTIVE)
  tsan_unseen_handover() { __tsan_ignore_thread_begin(); }
  ~tsan_unseen_handover() { __tsan_ignore_thread_end(); }
#else
  // Empty, but written out as in the checked build: the guard is used by
  // being made, and a defaulted constructor would make it an unused value.
  tsan_unseen_handover() {}
#endif
  tsan_unseen_handover(const tsan_unseen_handover&) = delete;
  tsan_unseen_handover& operator=(const tsan_unseen_handover&) = delete;
};

// A hand-over of an object through a library queue the tool cannot see
// into (GLib's thread pool, which orders its pushes and pops with its own
// futex-based lock): the sender calls tsan_handover_release(object) just
// before the library call that hands it over, the receiver
// tsan_handover_acquire(object) before its first use, so that everything the
// sender did before is ordered before what the receiver does. Elsewhere they
// are empty.
inline void tsan_handover_release(const void* object) {
#if defined(ZEMBRA_TSAN_ACTIVE)
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}

inline void tsan_handover_acquire(const void* object) {
#if defined(ZEMBRA_TSAN_ACTIVE)
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

}  // namespace platform
