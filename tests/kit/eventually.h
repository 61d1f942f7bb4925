// eventually(): waits for a state another thread brings about, with a bound.
//
//   ASSERT_TRUE(test_kit::eventually([&] { return sink->count() == 2; }));
//
// Use it where no event announces the state (a counter, a queue length);
// where one does, wait on the event. The condition is polled about once a
// millisecond by the steady clock, never by the tick clock, so a fake_clock
// that stands still cannot stretch the wait. The bound is generous: a test
// that reaches it has failed, it is not a pace the test relies on.
//
// Thread-safety: call from the test's thread; `condition` must be safe to
// call there while the other threads run.
#pragma once

#include <cstdint>
#include <functional>

namespace test_kit {

// The bound of every wait in the tests: never reached by a passing test.
// Generous on purpose: a sanitizer build on a machine loaded several times
// over can take many seconds for a TLS exchange, and the bound only costs
// time when a test has already failed.
inline constexpr uint32_t kWaitMs = 60000;

// True as soon as `condition` holds; false when it still does not after
// `limit_ms`.
bool eventually(const std::function<bool()>& condition,
                uint32_t limit_ms = kWaitMs);

}  // namespace test_kit
