/*
 * Exercises the event through its member calls, its bare descriptor and wait_any(), first on one
 * thread and then across threads. A successful try_wait() on an auto-reset event takes the signal,
 * so the order of the expectations matters. Where the main thread waits for another thread's
 * signal it sets a 10-second limit, so that a lost signal shows as a failed expectation and not as
 * an endless wait.
 */
#include "platform/sync/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Event, ManualResetStaysSetUntilReset) {
  event e(event::manual_reset);
  EXPECT_FALSE(e.try_wait());
  e.set();
  EXPECT_TRUE(e.try_wait());
  EXPECT_TRUE(e.wait(0));  // still set: every waiter is released
  // No time-out here: had one of the earlier waits taken the signal, this call would never return.
  EXPECT_TRUE(e.wait());
  e.reset();
  EXPECT_FALSE(e.try_wait());
  e.reset();  // resetting an unset event is harmless
  EXPECT_FALSE(e.try_wait());
}

TEST(Event, AutoResetReleasesOneWaitPerSet) {
  event e(event::auto_reset);
  e.set();
  e.set();  // setting a set event does not count twice
  EXPECT_TRUE(e.try_wait());
  // The two writes brought the counter to 2, but the first try_wait() read the whole 2 and left 0,
  // so nothing remains for this one.
  EXPECT_FALSE(e.try_wait());
  e.set();
  e.reset();
  EXPECT_FALSE(e.try_wait());
}

TEST(Event, InitiallySet) {
  event m(event::manual_reset, true);
  event a(event::auto_reset, true);
  EXPECT_TRUE(m.try_wait());
  EXPECT_TRUE(m.try_wait());
  EXPECT_TRUE(a.try_wait());
  EXPECT_FALSE(a.try_wait());
}

TEST(Event, TimedWaitTimesOutNoSoonerThanAsked) {
  event e(event::manual_reset);
  event* list[] = {&e};
  // remaining_ms() rounds the time spent down: 0.9 ms into a 1 ms wait it counts 0 spent and polls
  // for another 1 ms. A wait can therefore run long but not short, and the smallest values would
  // show a rounding the other way.
  for (uint32_t ms : {1u, 2u, 20u}) {
    SCOPED_TRACE(ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.wait(ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(ms));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_timeout, wait_any(list, ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(ms));
  }
}

TEST(Event, DescriptorIsReadableExactlyWhileSet) {
  event e(event::auto_reset);
  auto readable = [&] {
    // Polls directly, because claim() would read the counter of this auto-reset event and so end
    // the signal being observed.
    pollfd p{e.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  };
  EXPECT_FALSE(readable());
  e.set();
  EXPECT_TRUE(readable());
  EXPECT_TRUE(readable());  // polling does not claim the signal
  EXPECT_TRUE(e.try_wait());
  EXPECT_FALSE(readable());
}

TEST(Event, SetAndResetThroughTheDescriptor) {
  event m(event::manual_reset);
  event::set(m.fd());
  EXPECT_TRUE(m.try_wait());
  EXPECT_TRUE(m.try_wait());
  event::reset(m.fd());
  EXPECT_FALSE(m.try_wait());

  event a(event::auto_reset);
  event::set(a.fd());
  event::set(a.fd());
  EXPECT_TRUE(a.try_wait());
  EXPECT_FALSE(a.try_wait());

  // Resetting what is not set returns at once, also on a descriptor that was
  // opened blocking.
  int blocking = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(blocking, 0);
  // reset() polls first and skips the read while the counter is zero; a plain read would block
  // here for good, as nobody writes to this descriptor.
  event::reset(blocking);
  ::close(blocking);
}

TEST(Event, WaiterSeesWhatTheSetterWrote) {
  // The payload is plain memory: a ThreadSanitizer build reports its read
  // as a race unless the successful wait is known to follow the set.
  for (auto mode : {event::manual_reset, event::auto_reset}) {
    for (bool by_descriptor : {false, true}) {
      event e(mode);
      int payload = 0;
      std::thread t([&] {
        payload = 42;
        if (by_descriptor)
          event::set(e.fd());
        else
          e.set();
      });
      event* list[] = {&e};
      ASSERT_EQ(0, wait_any(list, 10000));
      // Read before the join on purpose: t.join() would itself order the write before the read,
      // and the wait would prove nothing.
      EXPECT_EQ(42, payload);
      t.join();
    }
  }
}

TEST(Event, WaitAnyAnswersLowestSetIndex) {
  struct Case {
    bool set[3];
    int expected;
  };
  const Case cases[] = {
      {{false, false, true}, 2},
      {{false, true, true}, 1},
      {{true, true, true}, 0},
      {{true, false, false}, 0},
      {{false, false, false}, wait_timeout},
  };
  for (const auto& c : cases) {
    event e0(event::auto_reset, c.set[0]);
    event e1(event::manual_reset, c.set[1]);
    event e2(event::auto_reset, c.set[2]);
    event* list[] = {&e0, &e1, &e2};
    EXPECT_EQ(c.expected, wait_any(list, 0));
    // Only the answered auto-reset event is claimed; the others keep their
    // signal.
    for (int i = 0; i < 3; ++i) {
      // When nothing is set, expected is wait_timeout (-1), which equals no index, so claimed
      // stays false. For {true, true, true}, index 0 is auto-reset and claimed, so its try_wait()
      // must fail while 1 and 2 still succeed.
      bool claimed = (i == c.expected) && !list[i]->is_manual_reset();
      EXPECT_EQ(c.set[i] && !claimed, list[i]->try_wait()) << "index " << i;
    }
  }
}

TEST(Event, WaitAnyRejectsEmptyAndNull) {
  EXPECT_EQ(wait_failed, wait_any({}, 0));
  event e(event::manual_reset, true);
  event* list[] = {&e, nullptr};
  // The set event at index 0 does not help: the whole list is checked for null before the first
  // claim.
  EXPECT_EQ(wait_failed, wait_any(list, 0));
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  for (auto mode : {event::manual_reset, event::auto_reset}) {
    event go(event::manual_reset);
    event e(mode);
    event other(event::auto_reset);
    std::thread t([&] {
      go.wait();
      e.set();
    });
    // This does not ensure that wait_any() is already asleep when e is set; the answer must be 1
    // in either order.
    go.set();
    event* list[] = {&other, &e};
    EXPECT_EQ(1, wait_any(list, 10000));
    t.join();
    EXPECT_EQ(mode == event::manual_reset, e.try_wait());
  }
}

TEST(Event, AutoResetReleasesExactlyOneOfTwoWaiters) {
  event e(event::auto_reset);
  event woke(event::manual_reset);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (e.wait(10000)) {
      ++woken;
      woke.set();
    }
  };
  std::thread a(waiter), b(waiter);
  e.set();
  ASSERT_TRUE(woke.wait(10000));
  // The one signal went to one waiter and is gone.
  EXPECT_FALSE(e.try_wait());
  // The count rises before woke is set, so it is already 1 here; the other waiter finds a zero
  // counter and keeps waiting.
  EXPECT_EQ(1, woken.load());
  // Releases the remaining waiter, which would otherwise sit out its time-out and leave the count
  // at 1.
  e.set();
  a.join();
  b.join();
  EXPECT_EQ(2, woken.load());
}

}  // namespace
}  // namespace platform
