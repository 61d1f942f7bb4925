#include "platform/base/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

// Drives a loop as an outside event loop does: each wake runs what is due,
// then the clock jumps to the next due time, where the loop wakes again.
// Notes the instant of every wake.
class TimerGridTest : public ::testing::Test {
 protected:
  void run_until(uint64_t end_ms) {
    for (;;) {
      const message_loop::pump_result r = loop_.do_pump_work();
      if (r.more_due)
        continue;
      if (!r.has_delayed || r.next_due_ms > end_ms)
        break;
      clock_.advance(r.next_due_ms - clock_.now_ms());
      wakes_.push_back(clock_.now_ms());
    }
  }
  // Runs the loop up to `ms` and starts `t` there; its runs go to `fired`.
  void start_at(uint64_t ms,
                repeating_timer& t,
                uint64_t period,
                std::vector<uint64_t>* fired) {
    run_until(ms);
    clock_.advance(ms - clock_.now_ms());
    ASSERT_TRUE(t.start(FROM_HERE, period, [this, &t, fired] {
      fired->push_back(clock_.now_ms());
      due_.push_back(t.last_due_ms());
    }));
  }

  manual_clock clock_{12345};  // not on any grid
  message_loop loop_{clock_};
  std::vector<uint64_t> wakes_;
  std::vector<uint64_t> due_;
};

class TimerGridPeriodsTest : public TimerGridTest,
                             public ::testing::WithParamInterface<uint64_t> {};

// The sync thread's timers: the status report, its events' pace, the queue
// poll and the upload steps, the speed sample and the recent files, the
// flag, the upload scheduling, each started at its own instant. On a grid
// of 250 ms they keep their periods and the loop wakes only at the grid's
// instants, four times a second; without the grid the same timers wake it
// at their own instants, more than twice as often.
TEST_P(TimerGridPeriodsTest, TimersOfMultiplePeriodsFallDueTogether) {
  const uint64_t grid = GetParam();
  loop_.set_timer_grid_ms(grid);
  struct timer_case {
    uint64_t start_ms;
    uint64_t period_ms;
  } const kTimers[] = {{37, 250},   {101, 500},  {180, 1000}, {333, 1000},
                       {410, 2000}, {533, 2000}, {777, 3000}, {901, 5000}};
  constexpr size_t kCount = std::size(kTimers);
  const uint64_t base = clock_.now_ms();
  const uint64_t end = base + 60000;
  std::vector<repeating_timer> timers(kCount);
  std::vector<std::vector<uint64_t>> fired(kCount);
  for (size_t i = 0; i < kCount; ++i)
    start_at(base + kTimers[i].start_ms, timers[i], kTimers[i].period_ms,
             &fired[i]);
  run_until(end);
  EXPECT_EQ(due_.size(), [&] {
    size_t runs = 0;
    for (const auto& f : fired)
      runs += f.size();
    return runs;
  }());
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(testing::Message() << "period " << kTimers[i].period_ms);
    const uint64_t start = base + kTimers[i].start_ms;
    const uint64_t period = kTimers[i].period_ms;
    ASSERT_FALSE(fired[i].empty());
    // The first run waits its period, on the grid at most a step more.
    EXPECT_GE(fired[i][0], start + period);
    EXPECT_LT(fired[i][0], start + period + std::max<uint64_t>(grid, 1));
    for (size_t k = 1; k < fired[i].size(); ++k)
      ASSERT_EQ(fired[i][k] - fired[i][k - 1], period) << "run " << k;
    EXPECT_GT(fired[i].back() + period, end) << "a run missed at the end";
  }
  if (grid != 0) {
    // Every grid instant from the first due time on, and nothing else.
    std::vector<uint64_t> instants;
    for (uint64_t t = fired[0][0]; t <= end; t += grid)
      instants.push_back(t);
    EXPECT_EQ(wakes_, instants);
    EXPECT_EQ(fired[0][0] % grid, 0u);
  } else {
    // Each timer at its own phase: the same runs, many more wakes.
    EXPECT_GT(wakes_.size(), 2 * (end - base) / 250);
  }
}

INSTANTIATE_TEST_SUITE_P(Grid,
                         TimerGridPeriodsTest,
                         ::testing::Values(uint64_t{250}, uint64_t{0}));

// With a coarser step the longer timers share whole seconds: the sync
// thread's timers of a second and more, started at instants of their own,
// wake the loop once a second, on the whole seconds; a 500 ms timer beside
// them adds the half seconds and a 250 ms one every grid instant. Each keeps
// its period, and its first run waits at most one step longer than it.
TEST(TimerStep, ACoarserStepGathersTheLongerTimers) {
  struct timer_case {
    uint64_t start_ms;
    uint64_t period_ms;
  };
  const std::vector<timer_case> kLong = {{180, 1000}, {333, 1000},
                                         {410, 2000}, {533, 2000},
                                         {777, 3000}, {901, 5000}};
  struct {
    const char* name;
    std::vector<timer_case> extra;
    uint64_t wake_step_ms;  // the loop wakes on its multiples only
  } const kCases[] = {
      {"long timers only", {}, 1000},
      {"and a 500 ms timer", {{101, 500}}, 500},
      {"and a 250 ms timer", {{37, 250}, {101, 500}}, 250},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    manual_clock clock{12345};
    message_loop loop{clock};
    loop.set_timer_grid_ms(250);
    loop.set_timer_step_ms(1000);
    std::vector<timer_case> all = c.extra;
    all.insert(all.end(), kLong.begin(), kLong.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.start_ms < b.start_ms;
    });
    const uint64_t base = clock.now_ms();
    const uint64_t end = base + 60000;
    std::vector<repeating_timer> timers(all.size());
    std::vector<std::vector<uint64_t>> fired(all.size());
    std::vector<uint64_t> wakes;
    auto run_until = [&](uint64_t until) {
      for (;;) {
        const message_loop::pump_result r = loop.do_pump_work();
        if (r.more_due)
          continue;
        if (!r.has_delayed || r.next_due_ms > until)
          break;
        clock.advance(r.next_due_ms - clock.now_ms());
        wakes.push_back(clock.now_ms());
      }
    };
    for (size_t i = 0; i < all.size(); ++i) {
      run_until(base + all[i].start_ms);
      clock.advance(base + all[i].start_ms - clock.now_ms());
      ASSERT_TRUE(timers[i].start(FROM_HERE, all[i].period_ms, [&, i] {
        fired[i].push_back(clock.now_ms());
      }));
    }
    run_until(end);
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "period " << all[i].period_ms);
      const uint64_t start = base + all[i].start_ms;
      const uint64_t period = all[i].period_ms;
      ASSERT_FALSE(fired[i].empty());
      EXPECT_GE(fired[i][0], start + period);
      EXPECT_LT(fired[i][0], start + period + std::min<uint64_t>(period, 1000));
      for (size_t k = 1; k < fired[i].size(); ++k)
        ASSERT_EQ(fired[i][k] - fired[i][k - 1], period) << "run " << k;
      EXPECT_GT(fired[i].back() + period, end) << "a run missed at the end";
    }
    ASSERT_FALSE(wakes.empty());
    for (uint64_t w : wakes)
      ASSERT_EQ(w % c.wake_step_ms, 0u) << "a wake at " << w;
    // And every such instant once, from the last timer's start on.
    const uint64_t from = base + all.back().start_ms;
    const auto counted = std::count_if(wakes.begin(), wakes.end(),
                                       [&](uint64_t w) { return w > from; });
    EXPECT_EQ(static_cast<uint64_t>(counted),
              end / c.wake_step_ms - from / c.wake_step_ms);
  }
}

// A run that comes late does not move the schedule: the next one is due a
// period after the one before, and a run so late that whole periods passed
// is not repeated for each, the schedule goes on after now.
TEST_F(TimerGridTest, ALateRunKeepsTheSchedule) {
  loop_.set_timer_grid_ms(250);
  repeating_timer t;
  std::vector<uint64_t> fired;
  const uint64_t base = clock_.now_ms();
  start_at(base, t, 1000, &fired);
  ASSERT_EQ(fired.size(), 0u);
  const uint64_t first = base + 1000 + (250 - (base + 1000) % 250) % 250;
  clock_.advance(first + 120 - clock_.now_ms());  // 120 ms late
  loop_.run_until_idle();
  clock_.advance(first + 1000 - clock_.now_ms());
  loop_.run_until_idle();
  clock_.advance(first + 4500 - clock_.now_ms());  // two periods missed
  loop_.run_until_idle();
  clock_.advance(first + 4999 - clock_.now_ms());
  loop_.run_until_idle();
  clock_.advance(1);
  loop_.run_until_idle();
  EXPECT_EQ(fired, (std::vector<uint64_t>{first + 120, first + 1000,
                                          first + 4500, first + 5000}));
  EXPECT_EQ(due_, (std::vector<uint64_t>{first, first + 1000, first + 2000,
                                         first + 5000}))
      << "the instant each run was due at";
}

// On a loop with a grid, one-shot timers and periods that are no multiple
// of it keep their own times.
TEST_F(TimerGridTest, OtherTimersKeepTheirOwnTimes) {
  loop_.set_timer_grid_ms(250);
  const uint64_t base = clock_.now_ms();
  ASSERT_NE(base % 250, 0u);
  std::vector<uint64_t> fired;
  one_shot_timer once;
  once.start(FROM_HERE, 250, [&] { fired.push_back(clock_.now_ms() - base); });
  repeating_timer often;
  std::vector<uint64_t> often_fired;
  start_at(base, often, 100, &often_fired);
  run_until(base + 350);
  EXPECT_EQ(fired, (std::vector<uint64_t>{250}));
  EXPECT_EQ(often_fired,
            (std::vector<uint64_t>{base + 100, base + 200, base + 300}));
}

}  // namespace
