// The block allocator the plugins route their raw buffers through. A
// process-wide thread-safe heap stands in for the outside allocator: blocks
// stay valid and untouched until freed, and every function may be called from
// any thread at once.
//
// Slip buffers are fixed-size blocks (slip_size() bytes each) kept in a small
// pool, used as I/O segments.
#pragma once

#include <cstdint>

namespace platform {

// At least `size` bytes, or null when memory runs out. A request for 0 bytes
// gives a valid, distinct block.
void* block_alloc(uint32_t size);
void block_free(void* p);

void* slip_alloc();
void slip_free(void* p);
uint32_t slip_size();

}  // namespace platform
