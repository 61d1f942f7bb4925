#include "platform/base/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/message_loop.h"

namespace {

using platform::manual_clock;
using platform::message_loop;
using platform::one_shot_timer;
using platform::repeating_timer;

class TimerTest : public ::testing::Test {
 protected:
  // Moves the clock by `ms`, one millisecond at a time, running what is due.
  void pass(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      clock_.advance(1);
      loop_.run_until_idle();
    }
  }
  manual_clock clock_;
  message_loop loop_{clock_};
};

TEST_F(TimerTest, OneShotFiresOnceAtItsDelay) {
  one_shot_timer t;
  int fired = 0;
  ASSERT_TRUE(t.start(FROM_HERE, 100, [&] { ++fired; }));
  EXPECT_TRUE(t.is_running());
  pass(99);
  EXPECT_EQ(fired, 0);
  pass(1);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(t.is_running());
  pass(500);
  EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, RestartForgetsTheEarlierDueTime) {
  one_shot_timer t;
  int fired = 0;
  t.start(FROM_HERE, 100, [&] { ++fired; });
  pass(60);
  t.start(FROM_HERE, 100, [&] { fired += 10; });
  pass(99);
  EXPECT_EQ(fired, 0);
  pass(1);
  EXPECT_EQ(fired, 10);
}

TEST_F(TimerTest, RepeatingFiresEveryPeriodUntilStopped) {
  repeating_timer t;
  int fired = 0;
  ASSERT_TRUE(t.start(FROM_HERE, 50, [&] {
    if (++fired == 3)
      t.stop();
  }));
  pass(149);
  EXPECT_EQ(fired, 2);
  pass(1);
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(t.is_running());
  pass(500);
  EXPECT_EQ(fired, 3);
}

TEST_F(TimerTest, StopAndDestructionCancel) {
  int fired = 0;
  one_shot_timer stopped;
  stopped.start(FROM_HERE, 10, [&] { ++fired; });
  stopped.stop();
  {
    repeating_timer gone;
    gone.start(FROM_HERE, 10, [&] { ++fired; });
  }
  pass(100);
  EXPECT_EQ(fired, 0);
}

TEST_F(TimerTest, ATimerMayDestroyItselfWhileFiring) {
  auto t = std::make_unique<one_shot_timer>();
  std::string seen;
  std::string captured = "still here";
  t->start(FROM_HERE, 5, [&, captured] {
    t.reset();
    seen = captured;  // the closure outlives its timer until it returns
  });
  pass(5);
  EXPECT_EQ(seen, "still here");
}

TEST(Timer, RefusesWithoutALoopOrWithAZeroPeriod) {
  one_shot_timer t;
  EXPECT_FALSE(t.start(FROM_HERE, 10, [] {}));
  EXPECT_FALSE(t.is_running());
  message_loop loop;
  repeating_timer r;
  EXPECT_FALSE(r.start(FROM_HERE, 0, [] {}));
  EXPECT_TRUE(t.start(FROM_HERE, 0, [] {})) << "a one-shot may be due at once";
}

}  // namespace
