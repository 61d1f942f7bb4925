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

}  // namespace platform
