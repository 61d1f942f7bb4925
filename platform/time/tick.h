// The 32-bit millisecond tick count the system's timers and speed figures are
// written against (it wraps after about 49.7 days, and code must cope).
//
// Tests replace the source with set_tick_source(); production reads the
// steady clock. Thread-safe: the source is swapped atomically.
#pragma once

#include <cstdint>

namespace platform {

typedef uint32_t (*tick_source_fn)();

// Milliseconds from an arbitrary origin, modulo 2^32.
uint32_t tick_count();

// 64-bit milliseconds from the same origin (never wraps). Not overridden by
// set_tick_source().
uint64_t tick_count64();

// Replaces the tick source; nullptr restores the steady clock.
void set_tick_source(tick_source_fn fn);

void sleep_ms(uint32_t ms);

}  // namespace platform
