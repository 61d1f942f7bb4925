// Memory the process has freed but the allocator still holds.
#pragma once

namespace platform {

// Gives the freed memory the allocator keeps (in every arena) back to the
// system, so that a process that was briefly large does not stay large.
// Live allocations are untouched. Costs a walk of the heap: call it after a
// large phase, not in a loop.
void release_free_memory();

}  // namespace platform
