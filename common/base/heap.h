// Raw byte buffers of the shared utilities (scratch space for hex and base-64,
// compression buffers), taken from the block allocator.
#pragma once

#include <cstdint>

// At least `size` bytes, or null when memory runs out (a negative size also
// gives null).
void* heap_alloc(int32_t size);
void heap_free(void* p);
