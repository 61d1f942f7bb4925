/*
 * Exercises the manual clock and the process-wide clock slot. The calendar table builds a fresh
 * clock for each row and reads it back through local_now(). The other two tests move a clock
 * across the 32-bit tick boundary, one counting observer calls, the other reading the tick through
 * the installed clock.
 */
#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include "platform/time/tick.h"

namespace {

using platform::manual_clock;

TEST(ManualClock, LocalTimeIsWallTimeShiftedByTheOffset) {
  constexpr int64_t kSecond = 1000000;
  struct local_case {
    int64_t wall_s;  // seconds since 1970 UTC
    int32_t offset_s;
    int year, month, day, hour, minute;  // month 1-12
  } cases[] = {
      {1704067200, 0, 2024, 1, 1, 0, 0},             // 2024-01-01 00:00 UTC
      {1704067199, 0, 2023, 12, 31, 23, 59},         // a second before
      {1704067200, 8 * 3600, 2024, 1, 1, 8, 0},      // UTC+8
      {1704038400, 8 * 3600, 2024, 1, 1, 0, 0},      // local midnight at +8
      {1704038399, 8 * 3600, 2023, 12, 31, 23, 59},  // just before it
      {1709164800, -5 * 3600, 2024, 2, 28, 19, 0},   // 2024-02-29 00:00 UTC
      {0, 0, 1970, 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wall_s);
    // The table is in seconds and the constructor takes microseconds. For the -5 h row, 1709164800
    // - 18000 is 19:00 on 28 February, so the offset moves the day as well as the hour.
    manual_clock clock(0, c.wall_s * kSecond, c.offset_s);
    std::tm t = clock.local_now();
    EXPECT_EQ(t.tm_year + 1900, c.year);
    EXPECT_EQ(t.tm_mon + 1, c.month);
    EXPECT_EQ(t.tm_mday, c.day);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.minute);
  }
}

struct counting_observer : platform::clock_observer {
  void on_clock_changed() override { ++calls; }
  int calls = 0;
};

TEST(ManualClock, AdvanceMovesBothTimesAndTellsObservers) {
  // Starts 16 ms short of the 32-bit limit: adding 0x20 gives 0x100000010, whose low 32 bits are
  // 0x10.
  manual_clock clock(0xFFFFFFF0u, 1000);
  counting_observer seen;
  clock.add_observer(&seen);
  clock.advance(0x20);
  EXPECT_EQ(clock.now_ms(), 0x100000010u);
  EXPECT_EQ(clock.tick_count(), 0x10u) << "the 32-bit tick wraps";
  EXPECT_EQ(clock.wall_time_us(), 1000 + 0x20 * 1000);
  clock.set_wall_time_us(5);
  EXPECT_EQ(clock.now_ms(), 0x100000010u) << "setting the wall time alone";
  // One call came from advance() and one from set_wall_time_us().
  EXPECT_EQ(seen.calls, 2);
  clock.remove_observer(&seen);
  clock.advance(1);
  EXPECT_EQ(seen.calls, 2);
}

TEST(CurrentClock, IsTheSystemClockUnlessATestSetsOne) {
  EXPECT_EQ(&platform::current_clock(), &platform::system_clock());
  manual_clock clock(0x1FFFFFFF0u);
  platform::set_current_clock_for_testing(&clock);
  EXPECT_EQ(&platform::current_clock(), &clock);
  EXPECT_EQ(platform::tick_count(), 0xFFFFFFF0u) << "the tick count follows";
  clock.advance(0x20);
  EXPECT_EQ(platform::tick_count(), 0x10u);
  // Restored before `clock` leaves scope, since the installed clock must outlive its readers.
  platform::set_current_clock_for_testing(nullptr);
  EXPECT_EQ(&platform::current_clock(), &platform::system_clock());
  const uint64_t a = platform::system_clock().now_ms();
  EXPECT_GE(platform::system_clock().now_ms(), a);
}

}  // namespace
