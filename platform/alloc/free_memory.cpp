/*
 * Asks glibc to trim its heap; elsewhere the call does nothing.
 */
#include "platform/alloc/free_memory.h"

#include <malloc.h>

namespace platform {

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace platform
