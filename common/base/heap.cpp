/*
 * Passes requests on to the block allocator, after turning negative sizes away.
 */
#include "common/base/heap.h"

#include "platform/alloc/blockheap.h"

void* heap_alloc(int32_t size) {
  // Cast to unsigned, -1 would ask for 4294967295 bytes.
  if (size < 0)
    return nullptr;
  return platform::block_alloc(static_cast<uint32_t>(size));
}

void heap_free(void* p) {
  platform::block_free(p);
}
