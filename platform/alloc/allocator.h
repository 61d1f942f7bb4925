// Questions to the allocator that serves this process's malloc: the heap in
// use, and freed memory given back to the system.
//
// The programs link one allocator (ZEMBRA_ALLOCATOR: gperftools' tcmalloc,
// jemalloc or the C library's), and every module they load allocates through
// it; the sanitizer builds run the sanitizer's own. The answers come from
// whichever of these defines the process's malloc, found when first asked,
// so a module answers alike in our programs and in a program not ours.
#pragma once

#include <cstddef>
#include <optional>

namespace platform {

// The allocator that serves malloc here: "tcmalloc", "jemalloc", "sanitizer"
// (AddressSanitizer's or ThreadSanitizer's), "glibc", or "unknown" when the
// definer of malloc is none of these.
const char* allocator_name();

// The bytes the allocator has handed out and not got back, without what it
// keeps free for later (its caches, its free lists, pages not yet returned).
// The C library's figure counts each chunk's header and its per-thread
// cache of freed chunks as in use (mallinfo2's in-use and mapped bytes);
// tcmalloc's, jemalloc's and the sanitizers' count the blocks' bytes alone.
// Empty when the allocator cannot tell: a caller that needs the figure
// stops there rather than read it as zero.
std::optional<size_t> heap_bytes_in_use();

// What the allocator holds for one block it handed out (0 for null): its
// usable bytes, and the chunk's header where the allocator keeps one.
size_t heap_bytes_of(const void* block);

// Gives the freed memory the allocator keeps (in every arena or page heap)
// back to the system, so that a process that was briefly large does not stay
// large. Live allocations are untouched. Costs a walk of the heap: call it
// after a large phase, not in a loop. False where the allocator has no such
// call (ThreadSanitizer's), which is then not asked.
bool release_free_memory();

// The allocator's statistics as text into `out` (at most `size` bytes, the
// text always ending in a zero byte), without allocating: the out-of-memory
// handler's report. tcmalloc writes its own report; the others give their
// heap figures. Returns the length written.
size_t write_allocator_stats(char* out, size_t size);

}  // namespace platform
