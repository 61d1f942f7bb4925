/*
 * Drives dispatch cycles against fake tasks and pipes under a clock that moves only when a test
 * advances it, so durations and intervals are exact. A test first stores settings and remakes the
 * environment, then sets the limits, registers tasks and fills in their counts or pipe lists, and
 * at last calls run_cycle. The outcome is read from the dispatcher's last budgets and figures, or
 * from what happened to the pipes themselves. The order matters, because settings are taken at
 * construction and would otherwise replace limits that had been set by hand.
 */
#include "dispatcher/global_dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "dispatcher/bandwidth_history.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "dispatcher/wrapper_manager.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;
using dispatch_test::fake_control;
using dispatch_test::fake_pipe;
using dispatch_test::fake_resource;
using dispatch_test::fake_task_dispatcher;
using dispatch_test::recording_owner;
using platform::com_ptr;
using platform::make_com_object;

constexpr uint32_t kNone = global_dispatcher::kNone;

class GlobalDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.make(); }
  // Runs before the fixture's members are destroyed. The dispatcher keeps plain pointers to the
  // tasks, so they must be unregistered while tasks_ still owns them.
  void TearDown() override {
    for (auto& t : tasks_)
      global()->unregister_task(t.get());
  }
  // Asked anew at each use instead of being kept in a member, since a remake of the environment
  // can replace the object.
  global_dispatcher* global() { return global_dispatcher::instance(); }
  // tasks_ owns the task through a unique_ptr, so the returned pointer stays valid when later
  // calls make the vector grow.
  fake_task_dispatcher* add_task() {
    tasks_.push_back(std::make_unique<fake_task_dispatcher>());
    global()->register_task(tasks_.back().get());
    return tasks_.back().get();
  }
  // Called before a test sets limits or adds tasks, because the setting takes effect only with the
  // remake that follows it.
  void optimise() {
    env_.settings->set_number("env", "enable_connection_optimization", 1);
    env_.remake();
  }
  // A pipe wrapper of a new source of `kind` on `transport` (0 TCP).
  data_pipe_wrapper* pipe(uint32_t kind,
                          uint32_t transport,
                          bool connected,
                          fake_control* control = nullptr) {
    sources_.push_back(make_com_object<fake_resource>(kind, "g.example"));
    fake_resource* source = sources_.back().get();
    manager_.add_resource(source);
    pipes_.push_back(source->make_pipe());
    fake_pipe* p = pipes_.back().get();
    // Transport and control are filled in before add_pipe, so the manager sees the pipe in its
    // final state.
    p->transport = transport;
    p->control = control;
    EXPECT_TRUE(manager_.add_pipe(p, connected));
    return manager_.find_pipe(p);
  }
  static int stops(data_pipe_wrapper* w) {
    return static_cast<fake_pipe*>(w->get_pipe())->stops;
  }
  // The cast holds because the wrappers passed in come from pipe(), which makes a fake_pipe for
  // each.
  static int starts(data_pipe_wrapper* w) {
    return static_cast<fake_pipe*>(w->get_pipe())->starts;
  }

  test_kit::fake_clock clock_{100000};
  dispatch_env env_;
  recording_owner owner_;
  wrapper_manager manager_{&owner_};
  std::vector<com_ptr<fake_resource>> sources_;
  std::vector<com_ptr<fake_pipe>> pipes_;
  std::vector<std::unique_ptr<fake_task_dispatcher>> tasks_;
};

// The base is 10 here, plus 10 for each task short of three: with no task 10 + 30 = 40, with one
// 30, with two 20, and from three on just 10. The task is added after the check, so round n sees
// exactly n tasks.
TEST_F(GlobalDispatcherTest, AllowanceGrowsForFewTasks) {
  const uint32_t expected[] = {40, 30, 20, 10, 10};
  for (uint32_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    global()->run_cycle();
    EXPECT_EQ(global()->last_allowance(), expected[n]);
    add_task();
  }
}

TEST_F(GlobalDispatcherTest, TotalSpeedOfTheLastCycle) {
  add_task()->speed = 1000;
  // kNone means the task has no figure and must be skipped. Added as a number it would wrap the
  // unsigned sum to 3499.
  add_task()->speed = kNone;
  add_task()->speed = 2500;
  EXPECT_EQ(global_dispatcher::get_total_speed(), 0u);
  global()->run_cycle();
  EXPECT_EQ(global_dispatcher::get_total_speed(), 3500u);
  EXPECT_EQ(global()->speed_sum(), 3500u);
  // A changed speed shows only after the next cycle, which then gives 900000 + 2500 = 902500 and
  // passes the same total to the bandwidth history.
  tasks_[0]->speed = 900000;
  EXPECT_EQ(global_dispatcher::get_total_speed(), 3500u);
  global()->run_cycle();
  EXPECT_EQ(global_dispatcher::get_total_speed(), 902500u);
  EXPECT_EQ(bandwidth_history::instance()->get(), 902500u);
}

TEST_F(GlobalDispatcherTest, Budgets) {
  struct row {
    const char* name;
    bool optimise;
    uint32_t udt_limit, tcp_limit;
    std::vector<std::array<uint32_t, 3>> tasks;  // candidates, udt, tcp
    // Values stand in field order, and an empty list leaves every field at kNone, meaning no
    // budget. Limit 5 with 3 connected leaves room 2; split over four waiting tasks that is 0,
    // raised to 1. With 5 + 4 = 9 connected the excess is 4, so each of the two tasks gives up 2.
    // With 5 + 4 + 4 = 13 TCP pipes against 10 the excess is 3, or 1 for each of three tasks.
    global_dispatcher::budgets expected;
  } rows[] = {
      {"no optimisation", false, 5, 10, {{{4, 9, 20}}}, {}},
      {"no UDT limit", true, kNone, kNone, {{{4, 9, 20}}}, {}},
      {"room for two, four waiting",
       true,
       5,
       kNone,
       {{{1, 3, 0}}, {{1, 0, 0}}, {{1, 0, 0}}, {{1, 0, 0}}},
       {2, kNone, 1, kNone, 0, 0}},
      {"four too many in two tasks",
       true,
       5,
       kNone,
       {{{0, 5, 0}}, {{0, 4, 0}}},
       {0, 4, 0, 2, 0, 0}},
      {"exactly at the limit",
       true,
       5,
       kNone,
       {{{3, 5, 0}}},
       {0, 0, 0, 0, 0, 0}},
      {"three TCP too many in three tasks",
       true,
       100,
       10,
       {{{0, 0, 5}}, {{0, 0, 4}}, {{0, 0, 4}}},
       {100, kNone, kNone, kNone, 1, 3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    env_.settings->set_number("env", "enable_connection_optimization",
                              r.optimise ? 1 : 0);
    env_.remake();
    // Both limits are set for each row, and only after the remake, which loads the stored ones.
    global_dispatcher::set_udt_connection_limit(r.udt_limit);
    global_dispatcher::set_tcp_connection_limit(r.tcp_limit);
    for (auto& t : tasks_)
      t.reset();
    tasks_.clear();
    for (const auto& t : r.tasks) {
      fake_task_dispatcher* task = add_task();
      task->udt_candidates = t[0];
      task->udt_count = t[1];
      task->tcp_count = t[2];
    }
    global()->run_cycle();
    const auto& b = global()->last_budgets();
    EXPECT_EQ(b.udt_room, r.expected.udt_room);
    EXPECT_EQ(b.udt_excess, r.expected.udt_excess);
    EXPECT_EQ(b.udt_open_share, r.expected.udt_open_share);
    EXPECT_EQ(b.udt_close_share, r.expected.udt_close_share);
    EXPECT_EQ(b.tcp_close_share, r.expected.tcp_close_share);
    EXPECT_EQ(b.tcp_excess, r.expected.tcp_excess);
  }
  tasks_.clear();
}

TEST_F(GlobalDispatcherTest, OpenStepWithinAllowanceAndUdtBudget) {
  optimise();
  global_dispatcher::set_udt_connection_limit(5);
  // Three UDT peers already connected elsewhere; room for 2, 1 per waiting
  // task.
  fake_task_dispatcher* busy = add_task();
  // Only the counts are set. This task has no pipes to open, but its candidate count makes it a
  // second waiting task, which halves the other's share of the room.
  busy->udt_count = 3;
  busy->udt_candidates = 1;
  fake_task_dispatcher* task = add_task();
  task->udt_candidates = 3;
  std::vector<data_pipe_wrapper*> udt_peers, others;
  for (int i = 0; i < 3; ++i)
    udt_peers.push_back(pipe(600, 1, false));
  others.push_back(pipe(600, 0, false));  // TCP
  others.push_back(pipe(1, 0, false));    // a server
  others.push_back(pipe(350, 1, false));  // a BT peer
  // Six candidates are well inside the allowance of 20 for two tasks, so only the UDT budget can
  // hold a pipe back. It applies to the UDT peers alone: the TCP peer, the server and the BT peer
  // start regardless, although the last also uses UDT.
  task->candidates = udt_peers;
  task->candidates.insert(task->candidates.end(), others.begin(), others.end());
  global()->run_cycle();
  int udt_started = 0;
  for (data_pipe_wrapper* w : udt_peers)
    udt_started += starts(w);
  EXPECT_EQ(udt_started, 1);  // its share
  for (data_pipe_wrapper* w : others)
    EXPECT_EQ(starts(w), 1);

  // Without a budget, the allowance alone limits: 30 with one task, sorted
  // by open score (the CDN pipes first).
  env_.remake();
  for (auto& t : tasks_)
    global()->unregister_task(t.get());
  tasks_.clear();
  fake_task_dispatcher* many = add_task();
  std::vector<data_pipe_wrapper*> cdn, plain;
  for (int i = 0; i < 30; ++i)
    plain.push_back(pipe(600, 1, false));
  for (int i = 0; i < 15; ++i)
    cdn.push_back(pipe(150, 1, false));
  // The plain pipes go in first on purpose. Taken in list order, they would use up the whole
  // allowance of 30 and no CDN pipe would start.
  many->candidates = plain;
  many->candidates.insert(many->candidates.end(), cdn.begin(), cdn.end());
  for (data_pipe_wrapper* w : many->candidates)
    w->update_open_score();
  global()->run_cycle();
  int plain_started = 0;
  for (data_pipe_wrapper* w : cdn)
    EXPECT_EQ(starts(w), 1);
  for (data_pipe_wrapper* w : plain)
    plain_started += starts(w);
  // The 15 CDN pipes score higher and go first, which leaves 15 of the 30 starts for plain pipes.
  EXPECT_EQ(plain_started, 30 - 15);
}

TEST_F(GlobalDispatcherTest, CloseStepsTakeTheWeakestWithinTheQuota) {
  optimise();
  global_dispatcher::set_udt_connection_limit(5);
  global_dispatcher::set_tcp_connection_limit(10);
  std::vector<std::vector<data_pipe_wrapper*>> udt(2), tcp(3);
  const size_t udt_sizes[] = {5, 4};
  const size_t tcp_sizes[] = {5, 4, 4};
  for (size_t t = 0; t < 3; ++t) {
    fake_task_dispatcher* task = add_task();
    // The third task has TCP pipes only, so the UDT excess of 9 - 5 = 4 is shared by two tasks, 2
    // each, and not by three.
    if (t < 2) {
      for (size_t i = 0; i < udt_sizes[t]; ++i)
        udt[t].push_back(pipe(600, 1, true));
      task->udt = udt[t];
    }
    for (size_t i = 0; i < tcp_sizes[t]; ++i)
      tcp[t].push_back(pipe(600, 0, true));
    task->tcp = tcp[t];
  }
  // One reserved UDT pipe still uses up quota when it is "closed".
  udt[1][0]->_is_reserved = true;
  global()->run_cycle();
  // The pipes were added as connected, so an idle one has been closed by the cycle.
  auto closed = [](const std::vector<data_pipe_wrapper*>& list) {
    int n = 0;
    for (data_pipe_wrapper* w : list)
      n += w->is_idle();
    return n;
  };
  EXPECT_EQ(global()->last_budgets().udt_close_share, 2u);
  EXPECT_EQ(closed(udt[0]), 2);
  // An upper bound only: if the reserved pipe is among the two picked, it spends quota without
  // being closed, and just one pipe of this task goes idle.
  EXPECT_LE(closed(udt[1]), 2);
  // A total of 3 with at most 1 in each list means that every task closes exactly one TCP pipe.
  EXPECT_EQ(closed(tcp[0]) + closed(tcp[1]) + closed(tcp[2]), 3);
  for (const auto& list : tcp)
    EXPECT_LE(closed(list), 1);
}

TEST_F(GlobalDispatcherTest, ReservePassKeepsTheBestTrackerPeers) {
  fake_task_dispatcher* task = add_task();
  std::vector<com_ptr<fake_control>> controls;
  // In rate order (primary rates fall); the secondary rates decide entries
  // 11 to 20.
  const uint32_t secondary[25] = {0, 0,     0,   0, 0,     0, 0, 0, 0,
                                  0, 20000, 100, 0, 30000, 0, 0, 0, 0,
                                  0, 0,     0,   0, 0,     0, 0};
  for (int i = 0; i < 25; ++i) {
    controls.push_back(make_com_object<fake_control>());
    // Primary rates fall in steps of 100000, more than the largest secondary rate of 30000, so the
    // secondary rates cannot change the ranking.
    controls.back()->primary = 10000000 - 100000 * i;
    controls.back()->secondary = secondary[i];
    task->tracker.push_back(pipe(600, 1, true, controls.back().get()));
  }
  // Shuffled, and the last ones marked before: the pass sorts and clears.
  std::swap(task->tracker[0], task->tracker[24]);
  std::swap(task->tracker[3], task->tracker[17]);
  for (data_pipe_wrapper* w : task->tracker)
    w->_is_reserved = true;
  global()->run_cycle();
  // Sorts a copy of its own, so that index k is a rank whatever order the list is in after the
  // pass.
  std::vector<data_pipe_wrapper*> by_rank = task->tracker;
  std::sort(by_rank.begin(), by_rank.end(),
            [](data_pipe_wrapper* a, data_pipe_wrapper* b) {
              return a->get_rate_sum() > b->get_rate_sum();
            });
  // The first ten stay reserved whatever their secondary rate, and the last five lose the mark. In
  // between, entries 12 and 13 are dropped while 11 and 14 to 20 are kept. A zero secondary rate
  // alone does not decide it: entry 13 is dropped, 15 is kept.
  const bool expected[25] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,
                             1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  for (int k = 0; k < 25; ++k)
    EXPECT_EQ(by_rank[k]->_is_reserved, expected[k]) << k;
  // Not again before 5 s.
  for (data_pipe_wrapper* w : task->tracker)
    w->_is_reserved = false;
  // The cycle at 4999 ms runs without a reserve pass and must not restart the interval, or the
  // pass would not happen 1 ms later. The boundary is inclusive: exactly 5000 ms is enough.
  clock_.advance(4999);
  global()->run_cycle();
  EXPECT_FALSE(by_rank[0]->_is_reserved);
  clock_.advance(1);
  global()->run_cycle();
  EXPECT_TRUE(by_rank[0]->_is_reserved);
}

TEST_F(GlobalDispatcherTest, NetworkConditionSamples) {
  optimise();
  // Raises the condition, waits the 2 s a sample needs, and checks that the cycle consumed the
  // value by setting it back to 0.
  auto sample = [&](int64_t value) {
    env_.stats->set("network_condition", "autonomous_lan", value);
    clock_.advance(2000);
    global()->run_cycle();
    EXPECT_EQ(env_.stats->get("network_condition", "autonomous_lan"), 0);
  };
  // The newest sample weighs 10 and each older one a step less, so the fourth gives 2 × (10 + 9 +
  // 8 + 7) = 68. Medium and bad exclude each other: at 68 bad replaces medium.
  sample(2);  // 20
  EXPECT_FALSE(global()->network_medium());
  EXPECT_EQ(global()->network_penalty(), 500u);
  sample(2);  // 38
  EXPECT_TRUE(global()->network_medium());
  sample(2);  // 2 × (10 + 9 + 8) = 54
  EXPECT_TRUE(global()->network_medium());
  EXPECT_FALSE(global()->network_bad());
  EXPECT_EQ(global()->network_penalty(), 1500u);
  sample(2);  // 68
  EXPECT_TRUE(global()->network_bad());
  EXPECT_FALSE(global()->network_medium());
  // Values other than 1 and 2 count as 0; samples are at least 2 s apart.
  env_.stats->set("network_condition", "autonomous_lan", 2);
  // One millisecond short of the spacing, the cycle leaves the value in the store for a later
  // sample. Reading it through read_autonomous_lan does not clear it either.
  clock_.advance(1999);
  global()->run_cycle();
  EXPECT_EQ(env_.stats->get("network_condition", "autonomous_lan"), 2);
  EXPECT_EQ(global()->read_autonomous_lan(), 2);
}

TEST_F(GlobalDispatcherTest, SpeedTrend) {
  // At 100000, a change of 10 % either way is steady and 16 % is a trend; at 500000, +10.4 % and
  // -12 % already count. A previous total of kNone or 0 gives no trend, whereas a recent total of
  // 0 is a real figure and means falling.
  struct row {
    uint32_t previous, recent, trend;
  } rows[] = {
      {100000, 0, 2},      {100000, 110000, 3}, {100000, 116000, 1},
      {500000, 552000, 1}, {100000, 100000, 3}, {100000, 84000, 2},
      {500000, 440000, 2}, {100000, 90000, 3},  {kNone, 50000, 0},
      {0, 50000, 0},
  };
  fake_task_dispatcher* task = add_task();
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.previous << " " << r.recent);
    task->previous = r.previous;
    task->recent = r.recent;
    clock_.advance(1800);
    EXPECT_EQ(global()->get_speed_trend(), r.trend);
  }
  // The gate is never re-armed: once open, every question recomputes.
  task->previous = 100000;
  task->recent = 0;
  EXPECT_EQ(global()->get_speed_trend(), 2u);
  EXPECT_EQ(global()->get_recent_window_speed_total(), 0u);
  EXPECT_EQ(global()->get_measured_speed_total(), kNone);
}

TEST_F(GlobalDispatcherTest, RequestedCyclesAreSpaced) {
  fake_task_dispatcher* task = add_task();
  uint32_t duration = 0;
  // Classifying moves the clock, so a cycle lasts exactly `duration` ms. The variable is captured
  // by reference, which lets each row change it.
  task->on_classify = [&] { clock_.advance(duration); };
  struct row {
    uint32_t duration;  // of the cycle before
    uint32_t after;     // ms after it ended
    // After a 100 ms cycle the wait is 19 × 100 = 1900 ms, so 1899 is dropped and 1900 runs. After
    // 500 ms it would be 9500, but the 2000 ms interval ends the wait first. After 1 ms it would
    // be 19, but requests up to 100 ms are dropped anyway.
    bool runs;
  } rows[] = {
      {1, 50, false},     {1, 100, false},    {1, 101, true},
      {10, 500, true},    {100, 1899, false}, {100, 1900, true},
      {500, 1999, false}, {500, 2000, true},
  };
  global()->request_cycle(false);  // the first request always runs
  EXPECT_EQ(task->classified, 1);
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.duration << " " << r.after);
    duration = r.duration;
    global()->run_cycle();
    duration = 0;
    const int before = task->classified;
    clock_.advance(r.after);
    global()->request_cycle(false);
    EXPECT_EQ(task->classified - before, r.runs ? 1 : 0);
    clock_.advance(5000);
  }
  // A forced request always runs.
  global()->run_cycle();
  // No time has passed since the last cycle ended, so an unforced request would be dropped here.
  const int before = task->classified;
  global()->request_cycle(true);
  EXPECT_EQ(task->classified, before + 1);
}

TEST_F(GlobalDispatcherTest, LimitsFromTheSettings) {
  env_.settings->set_number("env", "user_syn_connection_limit", 10);
  env_.settings->set_number("env", "user_global_tcp_connection_limit", 0);
  env_.settings->set_number("global_dispatcher", "connect_dispatch_interval",
                            500);
  env_.remake();
  // The stored 10 is lowered by "syn_num_for_others", which is 2 here. The TCP limit below stays
  // 0, where the setter would have stored 1.
  EXPECT_EQ(global_dispatcher::get_syn_connection_limit(), 8u);
  // Stored limits are taken as they are at construction.
  EXPECT_EQ(global_dispatcher::get_tcp_connection_limit(), 0u);
  EXPECT_EQ(global_dispatcher::get_udt_connection_limit(), kNone);
  EXPECT_EQ(env_.frame->period_of(global()->timer_sink(), 0), 500u);
  // The speed limit goes to every task, clamped.
  fake_task_dispatcher* task = add_task();
  global()->set_download_speed_limit(0);
  EXPECT_EQ(task->limit, 1u);
  global()->set_download_speed_limit(0x7FFFFFFF);
  EXPECT_EQ(task->limit, 1u << 30);
  // kNone is above 2^30 but must pass through unclamped, or "no limit" would turn into a real one.
  // The task receives each value at once, without a cycle.
  global()->set_download_speed_limit(kNone);
  EXPECT_EQ(task->limit, kNone);
}

// The limits and the total speed may be read and set from any thread while
// the frame thread runs cycles.
TEST_F(GlobalDispatcherTest, LimitsAndTotalFromAnotherThread) {
  fake_task_dispatcher* task = add_task();
  // Set up before the thread starts, since registration and tasks belong to the frame thread,
  // whose part this thread plays.
  task->speed = 1000;
  std::thread other([] {
    for (uint32_t i = 0; i < 2000; ++i) {
      global_dispatcher::set_udt_connection_limit(i);
      global_dispatcher::set_syn_connection_limit(i);
      EXPECT_NE(global_dispatcher::get_tcp_connection_limit(), 0u);
      const uint32_t total = global_dispatcher::get_total_speed();
      // Another thread may see the total from before the first cycle or the finished sum, and no
      // other value.
      EXPECT_TRUE(total == 0 || total == 1000) << total;
    }
  });
  for (int i = 0; i < 2000; ++i)
    global()->run_cycle();
  // Joined before the final check, so the last write, i = 1999, is certain to have happened.
  other.join();
  EXPECT_EQ(global_dispatcher::get_udt_connection_limit(), 1999u);
}

}  // namespace

}  // namespace dispatcher
