// The heap in use, as the process's allocator counts it
// (platform/alloc/allocator.h). A benchmark that reports a heap figure stops
// when the allocator cannot give it, rather than report zero.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/alloc/allocator.h"

inline size_t bench_heap_bytes() {
  const std::optional<size_t> bytes = platform::heap_bytes_in_use();
  if (!bytes) {
    std::fprintf(stderr, "the allocator (%s) does not tell the heap in use\n",
                 platform::allocator_name());
    std::abort();
  }
  return *bytes;
}
