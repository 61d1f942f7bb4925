#include "framework/core/timer_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tests/kit/fake_clock.h"

namespace framework {

namespace {

class TimerStore : public ::testing::Test {
 protected:
  // Pops every due entry, in order, as (handler index, id).
  std::vector<std::pair<int, uintptr_t>> pop_due() {
    std::vector<std::pair<int, uintptr_t>> out;
    while (store.has_timers() && store.front().remaining == 0) {
      timer_entry e = store.front();
      store.pop();
      for (int i = 0; i < 3; ++i)
        if (e.target == &handlers[i])
          out.emplace_back(i, e.timer_id);
    }
    return out;
  }

  struct noop : timeout_handler {
    void on_timer(uintptr_t) override {}
  };
  test_kit::fake_clock clock_{1000};
  noop handlers[3];
  timer_manager store;
};

TEST_F(TimerStore, EqualDueTimesFireInTheOrderTheyWereSet) {
  store.add_timer(&handlers[2], 50, 7, false);
  store.add_timer(&handlers[0], 50, 7, false);
  store.add_timer(&handlers[1], 50, 3, false);
  store.add_timer(&handlers[0], 20, 9, false);
  EXPECT_EQ(store.front().remaining, 21u);
  clock_.advance(51);
  auto fired = pop_due();
  std::vector<std::pair<int, uintptr_t>> expected = {
      {0, 9}, {2, 7}, {0, 7}, {1, 3}};
  EXPECT_EQ(fired, expected);
  EXPECT_FALSE(store.has_timers());
}

// The tick count rounds the moment down: a timer set within tick 1000 with
// an interval of N is due at tick 1000 + N + 1, so it never fires before the
// whole interval has passed. An interval of zero is due at once.
TEST_F(TimerStore, DueOnlyOnceTheWholeIntervalHasPassed) {
  for (uint32_t ms : {0u, 1u, 20u}) {
    SCOPED_TRACE(ms);
    store.add_timer(&handlers[0], ms, 1, false);
    EXPECT_EQ(store.front().remaining, ms ? ms + 1 : 0);
    clock_.advance(ms);
    if (ms) {
      EXPECT_TRUE(pop_due().empty());
    }
    clock_.advance(1);
    EXPECT_EQ(pop_due().size(), 1u);
  }
}

TEST_F(TimerStore, TickWrapKeepsIntervals) {
  // Set shortly before the 32-bit tick wraps: due after the interval, not at
  // once and not 49 days later.
  clock_.set(0xFFFFFF00u);
  store.add_timer(&handlers[0], 0x200, 1, false);  // due at 0x101, wrapped
  store.add_timer(&handlers[1], 0x10, 2, false);   // due before the wrap
  EXPECT_EQ(store.front().target, &handlers[1]);
  EXPECT_EQ(store.front().remaining, 0x11u);
  clock_.set(0x50);  // the tick has wrapped
  auto fired = pop_due();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 1);
  ASSERT_TRUE(store.has_timers());
  EXPECT_EQ(store.front().remaining, 0xB1u);
  clock_.set(0x101);
  EXPECT_EQ(pop_due().size(), 1u);
}

TEST_F(TimerStore, RepeatingTimerIsReArmedFromTheMomentItFired) {
  ASSERT_TRUE(store.add_timer(&handlers[0], 1000, 5, true));
  clock_.advance(1200);  // fired 199 ms late
  timer_entry e = store.front();
  EXPECT_EQ(e.remaining, 0u);
  store.pop();
  // Already armed again before anyone fires it, due a full period later.
  EXPECT_TRUE(store.has_timer(&handlers[0], 5));
  EXPECT_EQ(store.front().remaining, 1001u);
  // The handler may kill its own timer from the callback.
  store.kill_timer(&handlers[0], 5);
  EXPECT_FALSE(store.has_timers());
}

TEST_F(TimerStore, DuplicatesKillsAndTimeoutsAreKeptApart) {
  EXPECT_TRUE(store.add_timer(&handlers[0], 100, 1, false));
  EXPECT_FALSE(store.add_timer(&handlers[0], 200, 1, true));
  EXPECT_TRUE(store.add_timer(&handlers[1], 100, 1, false));
  EXPECT_TRUE(store.add_timer(&handlers[0], 100, 2, false));
  auto* op = reinterpret_cast<asyn_io_operation*>(&handlers[2]);
  store.add_io_timeout(op, 30);
  EXPECT_EQ(store.size(), 4u);

  store.kill_timers(&handlers[0]);
  EXPECT_FALSE(store.has_timer(&handlers[0], 1));
  EXPECT_FALSE(store.has_timer(&handlers[0], 2));
  EXPECT_TRUE(store.has_timer(&handlers[1], 1));
  EXPECT_EQ(store.front().kind, 1);  // the time-out survives kill_timers

  store.kill_io_timeout(op);
  store.kill_timer(&handlers[1], 99);  // not set: nothing happens
  EXPECT_EQ(store.size(), 1u);
  store.kill_timer(&handlers[1], 1);
  EXPECT_FALSE(store.has_timers());
}

TEST_F(TimerStore, IntervalBound) {
  EXPECT_TRUE(
      store.add_timer(&handlers[0], MAX_TIMER_MILLISECOND - 1, 1, false));
  EXPECT_DEATH(store.add_timer(&handlers[0], MAX_TIMER_MILLISECOND, 2, false),
               "millisecond < MAX_TIMER_MILLISECOND not true.*timer_manager "
               "line: 42");
}

// On a grid of 250 ms, repeating timers of 250 ms, 500 ms and 1 s set at
// ticks of their own fall due in the same ticks, one after each grid
// instant, and keep their periods; a one-shot timer and a period off the
// grid keep the rule above.
TEST_F(TimerStore, OnAGridTimersOfMultiplePeriodsFallDueTogether) {
  store.set_grid(250);
  struct timer_case {
    uint32_t set_at;
    int handler;
    uintptr_t id;
    uint32_t period;
    bool repeat;
  } const kTimers[] = {
      {1037, 0, 500, 500, true},  {1180, 0, 1000, 1000, true},
      {1200, 0, 250, 250, true},  {1037, 1, 1000, 1000, false},
      {1037, 2, 300, 300, true},
  };
  std::map<std::pair<int, uintptr_t>, std::vector<uint32_t>> fired;
  std::set<uint32_t> ticks;
  for (uint32_t now = 1000; now <= 4000; clock_.advance(1), now = clock_.now()) {
    for (const timer_case& t : kTimers)
      if (t.set_at == now) {
        ASSERT_TRUE(store.add_timer(&handlers[t.handler], t.period, t.id,
                                    t.repeat));
      }
    for (const auto& f : pop_due()) {
      fired[f].push_back(now);
      if (f.first == 0)
        ticks.insert(now);
    }
  }
  using ticks_t = std::vector<uint32_t>;
  const auto at = [&](int handler, uintptr_t id) {
    return fired[std::make_pair(handler, id)];
  };
  // The interval of the 500 ms timer set at 1037 ends at 1537: its first
  // grid instant is 1750, due a tick later.
  EXPECT_EQ(at(0, 500), (ticks_t{1751, 2251, 2751, 3251, 3751}));
  EXPECT_EQ(at(0, 1000), (ticks_t{2251, 3251}));
  ticks_t every;
  for (uint32_t t = 1501; t <= 4000; t += 250)
    every.push_back(t);
  EXPECT_EQ(at(0, 250), every);
  EXPECT_EQ(ticks, std::set<uint32_t>(every.begin(), every.end()))
      << "the three wake the thread only at the grid's ticks";
  EXPECT_EQ(at(1, 1000), (ticks_t{2038}));
  EXPECT_EQ(at(2, 300), (ticks_t{1338, 1639, 1940, 2241, 2542, 2843,
                                      3144, 3445, 3746}));
}

// With a step of 1 s the timers of whole seconds fall due in the same ticks
// whatever instants they were set at: the upload speed timer and another of
// one second and one of 3 s wake the frame thread once a second, not at two
// or three phases of the grid; a 500 ms timer keeps the half seconds.
TEST_F(TimerStore, WithAStepTimersOfWholeSecondsShareTheirTicks) {
  store.set_grid(250);
  store.set_grid_step(1000);
  struct timer_case {
    uint32_t set_at;
    int handler;
    uintptr_t id;
    uint32_t period;
  } const kTimers[] = {{1037, 0, 1, 1000},
                       {1180, 1, 1, 1000},
                       {1420, 2, 1, 3000},
                       {1610, 0, 2, 500}};
  std::map<std::pair<int, uintptr_t>, std::vector<uint32_t>> fired;
  std::set<uint32_t> whole_second_ticks;
  for (uint32_t now = 1000; now <= 9000; clock_.advance(1), now = clock_.now()) {
    for (const timer_case& t : kTimers)
      if (t.set_at == now) {
        ASSERT_TRUE(
            store.add_timer(&handlers[t.handler], t.period, t.id, true));
      }
    for (const auto& f : pop_due()) {
      fired[f].push_back(now);
      if (f.second == 1)
        whole_second_ticks.insert(now);
    }
  }
  for (const timer_case& t : kTimers) {
    SCOPED_TRACE(testing::Message() << "set at " << t.set_at);
    const std::vector<uint32_t>& f = fired[std::make_pair(t.handler, t.id)];
    ASSERT_GE(f.size(), 2u);
    EXPECT_GT(f[0], t.set_at + t.period) << "never before its period";
    EXPECT_LE(f[0], t.set_at + t.period + std::min(t.period, 1000u));
    for (size_t k = 1; k < f.size(); ++k)
      EXPECT_EQ(f[k] - f[k - 1], t.period);
    // A tick after the step's instant, as any entry.
    EXPECT_EQ(f[0] % std::min(t.period, 1000u), 1u);
  }
  // The three longer timers: one tick a second between them.
  for (uint32_t tick : whole_second_ticks)
    EXPECT_EQ(tick % 1000, 1u) << tick;
  EXPECT_EQ(whole_second_ticks.size(), 6u) << "3001 to 8001";
}

// A timer on the grid that fires late keeps its schedule: the next one is a
// period after the one before, and periods that passed unfired are skipped.
TEST_F(TimerStore, OnAGridALateTimerKeepsItsSchedule) {
  store.set_grid(250);
  ASSERT_TRUE(store.add_timer(&handlers[0], 1000, 5, true));  // due 2001
  clock_.set(2121);  // 120 ms late
  EXPECT_EQ(pop_due().size(), 1u);
  EXPECT_EQ(store.front().remaining, 880u) << "due at 3001";
  clock_.set(5500);  // two periods missed
  EXPECT_EQ(pop_due().size(), 1u);
  EXPECT_EQ(store.front().remaining, 501u) << "due at 6001";
}

}  // namespace

}  // namespace framework
