/*
 * Drives normal_connect_dispatch through whole passes on a fake clock, with fake tasks, sources
 * and pipes, and checks the counts it works out and the pipes it opens, closes or retires. Speed
 * reaches it by three separate paths: the global total from the fake task through a global cycle,
 * the task's own speed from a meter fed with the bytes left, and pipe speeds from data raised on
 * the pipes. These must be set up before the pass that is to see them. The peak speed and the pipe
 * base carry over between passes, so table tests with independent rows tear the dispatcher down
 * and rebuild it for each row.
 */
#include "dispatcher/normal_connect_dispatch.h"

#include <gtest/gtest.h>

#include <memory>

#include "dispatcher/bandwidth_history.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/down_speed_calculator.h"
#include "dispatcher/global_dispatcher.h"
#include "dispatcher/resource_wrapper.h"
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

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t KiB = 1024;
constexpr uint64_t kConnectMiB = 1024 * 1024;

// The host's global download speed limit.
class fake_speed_limit : public platform::com_object_root<ISpeedLimit> {
 public:
  // kNone means no limit and leads to the large bandwidth class. make() creates a new object, so a
  // test has to write its limit after make().
  uint32_t limit = kNone;
  HRESULT SetLimit(uint32_t l) override {
    limit = l;
    return S_OK;
  }
  HRESULT GetLimit(uint32_t* l) override {
    *l = limit;
    return S_OK;
  }
  // The pass needs the limit alone; these return E_NOTIMPL so that a new dependency on them shows
  // as a failure code and not as an invented figure.
  HRESULT Request(uint32_t, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT Report(uint32_t) override { return E_NOTIMPL; }
  HRESULT GetSpeed(uint32_t*) override { return E_NOTIMPL; }
  HRESULT SetParent(ISpeedLimit*) override { return E_NOTIMPL; }
  HRESULT GetParent(ISpeedLimit**) override { return E_NOTIMPL; }
};

// reset() and make() rebuild the dispatcher, the meter and the speed limit, but not manager_,
// task_, owner_ or left_. Sources, pipes and the values set on the fake task therefore survive a
// rebuild, which some tests rely on and others have to undo by hand.
class ConnectDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { reset(); }
  // Reads kind_, so a test sets that first. The full 1024 MiB is added to remaining_ again on each
  // call, so a test that wants less cuts it down afterwards.
  void make() {
    env_.make();
    limit_ = make_com_object<fake_speed_limit>();
    global_dispatcher::hold_speed_limit(limit_.get());
    global_dispatcher::instance()->register_task(&task_);
    meter_ = std::make_unique<down_speed_calculator>();
    remaining_.add_range(byte_range(0, 1024 * kConnectMiB));
    remaining_.recompute_total();
    connect_ = std::make_unique<normal_connect_dispatch>(
        &remaining_, &file_size_, &manager_, &owner_, meter_.get(), kind_, 1);
  }
  // connect_ goes first because it was built on a raw pointer to the meter, which the next make()
  // replaces. The task and the speed limit are withdrawn here since make() registers both again.
  void reset() {
    connect_.reset();
    if (global_dispatcher* g = global_dispatcher::existing())
      g->unregister_task(&task_);
    global_dispatcher::release_speed_limit();
  }
  // The next pass: 1800 ms later, after a global cycle (the total speed).
  void pass() {
    // The step equals the gate interval, so the pass is not turned away. The global cycle has to
    // come before it: the pass reads the totals from the global dispatcher, and a speed just set
    // on task_ would otherwise be missed.
    clock_.advance(1800);
    global_dispatcher::instance()->run_cycle();
    connect_->connect_pass();
  }
  // The task's current speed becomes `speed` (5 s at that rate); with
  // `established`, 16 s, so that its recent window is known too.
  void run_at(uint32_t speed, bool established) {
    const int seconds = established ? 16 : 5;
    // Hands the meter its starting figure before the clock moves, so the first second already
    // counts as a difference.
    meter_->feed(left_);
    for (int s = 0; s < seconds; ++s) {
      clock_.advance(1000);
      // The meter sees bytes left, so a speed is a fall by that amount per 1000 ms. left_ is
      // unsigned and is not restored between rows; all runs of one test together must stay below
      // 1024 MiB.
      left_ -= speed;
      meter_->feed(left_);
      meter_->update();
    }
  }
  // A connected pipe of `source` with work assigned.
  data_pipe_wrapper* open_pipe(fake_resource* source) {
    com_ptr<fake_pipe> pipe = source->make_pipe();
    pipes_.push_back(pipe);
    EXPECT_TRUE(manager_.add_pipe(pipe.get(), false));
    data_pipe_wrapper* w = manager_.find_pipe(pipe.get());
    w->connect();
    pipe->raise_open_sequence();
    // 1 TiB, far more than stream() delivers, so the pipe does not run out of assigned work while
    // its speed is being measured.
    w->_assigned_ranges.add_range(byte_range(0, 1ull << 40));
    w->update_speed();
    return w;
  }
  // 10 s of data on each pipe at its speed (B/s), all at once.
  void stream(const std::vector<std::pair<data_pipe_wrapper*, uint32_t>>& to) {
    // Time is the outer loop, so all the pipes share the same 100 slots of 100 ms instead of
    // running one after another. At 25000 B/s a pipe gets 2500 bytes a slot, 250000 in all; the
    // division drops any remainder below 10 B/s.
    for (int slot = 0; slot < 100; ++slot) {
      clock_.advance(100);
      for (const auto& [w, speed] : to) {
        static_cast<fake_pipe*>(w->get_pipe())->raise_data(0, speed / 10);
        w->update_speed();
      }
    }
  }
  com_ptr<fake_resource> source(uint32_t kind, const char* host) {
    auto r = make_com_object<fake_resource>(kind, host);
    sources_.push_back(r);
    manager_.add_resource(r.get());
    return r;
  }

  // Declared first, so the fake time is in place before the other members are built and lasts
  // until they are gone.
  test_kit::fake_clock clock_{100000};
  dispatch_env env_;
  com_ptr<fake_speed_limit> limit_;
  fake_task_dispatcher task_;
  recording_owner owner_;
  // Takes the address of owner_, which therefore has to be declared above it.
  wrapper_manager manager_{&owner_};
  std::unique_ptr<down_speed_calculator> meter_;
  stable_range_queue remaining_;
  uint64_t file_size_ = 1024 * kConnectMiB;
  uint32_t kind_ = 0;
  uint64_t left_ = 1024 * kConnectMiB;
  std::unique_ptr<normal_connect_dispatch> connect_;
  std::vector<com_ptr<fake_resource>> sources_;
  std::vector<com_ptr<fake_pipe>> pipes_;
};

// Calls connect_pass() directly, as pass() would move the clock by a full interval. The call at
// 1000 ms is refused and the one at 1000 + 800 = 1800 ms runs, so the bound is inclusive and a
// refused call does not arm the gate again.
TEST_F(ConnectDispatchTest, PassesAreAtLeast1800MsApart) {
  auto peer = source(600, "p");
  peer->marked = true;  // usable without a pipe
  connect_->connect_pass();
  const size_t first = peer->created.size();
  EXPECT_GT(first, 0u);
  clock_.advance(1000);
  connect_->connect_pass();
  EXPECT_EQ(peer->created.size(), first);
  clock_.advance(800);
  connect_->connect_pass();
  EXPECT_GT(peer->created.size(), first);
}

TEST_F(ConnectDispatchTest, PipeBaseFollowsTheTrend) {
  struct step {
    uint32_t previous, recent;  // the tasks' window totals: the trend
    // In tenths of a pipe.
    uint32_t base;
  };
  // The steps of a row run on one dispatcher, so each base starts from the one before. In the
  // small class six steady passes take 5 each from 50, down to 20, before the rising one.
  struct row {
    const char* name;
    uint32_t limit;
    std::vector<step> steps;
  } rows[] = {
      {"no limit: large class",
       kNone,
       {{kNone, 60000, 150},
        {100000, 100000, 147},   // steady: - dec_slow 3
        {100000, 120000, 150},   // rising: + inc_fast 8, capped at 150
        {100000, 80000, 150}}},  // falling: unchanged
      {"200 KiB/s: small class",
       200 * KiB,
       {{kNone, 60000, 50},
        {60000, 60000, 45},
        {60000, 60000, 40},
        {60000, 60000, 35},
        {60000, 60000, 30},
        {60000, 60000, 25},
        {60000, 60000, 20},
        {60000, 80000, 28}}},  // max(20 + 8, 25)
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reset();
    env_.remake();
    make();
    limit_->limit = r.limit;
    // A new task would be lifted to the start count, a base of 100 in the small class, and hide
    // the steps checked here.
    run_at(50000, true);  // an established task
    task_.speed = 50000;  // steady total: no drop
    for (const step& s : r.steps) {
      task_.previous = s.previous;
      task_.recent = s.recent;
      pass();
      EXPECT_EQ(connect_->pipe_base(), s.base);
    }
    // The tenths are cut off, not rounded: a base of 28 opens 2 pipes, 150 opens 15.
    EXPECT_EQ(connect_->open_count(), r.steps.back().base / 10);
  }
}

// Nothing is fed to the meter, so the task counts as new. The small class alone would give a base
// of 50, or 5 pipes; the start count raises both figures.
TEST_F(ConnectDispatchTest, NewTaskOpensAtLeastTheStartCount) {
  limit_->limit = 200 * KiB;  // small class: O = 5
  pass();
  EXPECT_EQ(connect_->open_count(), 10u);
  EXPECT_EQ(connect_->pipe_base(), 100u);
}

TEST_F(ConnectDispatchTest, LittleLeftOpensFewer) {
  // 10 is the uncut count of the middle class. At 200 KiB/s, 512 KiB is under 3 s of work and
  // opens nothing, 2 MiB is about 10 s and opens one pipe, 25 MiB is 128 s and is not cut. With
  // 512 KiB left and no measured speed, link rank 60 or kind 1 lifts the cut, while rank 40 does
  // not.
  struct row {
    uint64_t left;
    uint32_t current;  // 0: not measured
    uint8_t link_rank;
    uint32_t kind;
    uint32_t open;
  } rows[] = {
      {512 * KiB, 0, 255, 0, 2},
      {512 * KiB, 200 * KiB, 255, 0, 0},
      {3 * kConnectMiB, 0, 255, 0, 2},
      {8 * kConnectMiB, 0, 255, 0, 3},
      {15 * kConnectMiB, 0, 255, 0, 5},
      {25 * kConnectMiB, 0, 255, 0, 10},
      {2 * kConnectMiB, 200 * KiB, 255, 0, 1},
      {25 * kConnectMiB, 200 * KiB, 255, 0, 10},
      {512 * KiB, 0, 60, 0, 10},
      {512 * KiB, 0, 40, 0, 2},
      {512 * KiB, 0, 255, 1, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.left << " " << r.current << " "
                                    << int(r.link_rank) << " " << r.kind);
    reset();
    env_.remake();
    kind_ = r.kind;
    make();
    limit_->limit = 500 * KiB;  // middle class: O = 10
    owner_.link_rank = r.link_rank;
    // Has to follow make(), which has just put the full range back. The total is a stored figure,
    // so it is recomputed after the ranges change.
    remaining_.clear();
    remaining_.add_range(byte_range(0, r.left));
    remaining_.recompute_total();
    if (r.current)
      run_at(r.current, false);
    pass();
    EXPECT_EQ(connect_->open_count(), r.open);
  }
}

TEST_F(ConnectDispatchTest, DropCheck) {
  // percent is the second pass's total speed against the peak set by the first. Kind 1 reacts to a
  // smaller loss than kind 0: at 45 % it opens 10 pipes against 5, and at 85 % it no longer runs
  // the close stage, which kind 0 still does at 75 %.
  struct row {
    uint32_t kind;
    uint32_t percent;
    bool drop;
    uint32_t drop_open;
    // Set in one row, kind 0 at 45 %; at 35 % the same 5 pipes are opened without it.
    bool strict;
    bool close;
  } rows[] = {
      {0, 35, true, 5, false, false},  {0, 45, true, 5, true, false},
      {0, 25, true, 10, false, false}, {0, 15, true, 20, false, false},
      {0, 5, true, 30, false, false},  {0, 75, false, 0, false, true},
      {1, 95, false, 0, false, true},  {1, 85, false, 0, false, false},
      {1, 65, true, 5, false, false},  {1, 45, true, 10, false, false},
      {1, 25, true, 20, false, false}, {1, 10, true, 30, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.kind << " " << r.percent);
    reset();
    env_.remake();
    kind_ = r.kind;
    make();
    task_.recent = 500000;
    task_.speed = 1000 * KiB;  // the peak
    pass();
    // For 35 % this is 358400 of 1024000 B/s. The peak must keep the first pass's value, or the
    // ratio would always come out as 100 %.
    task_.speed = static_cast<uint32_t>(1000 * KiB * r.percent / 100);
    pass();
    EXPECT_EQ(connect_->peak_total_speed(), 1000 * KiB);
    EXPECT_EQ(connect_->drop_mode(), r.drop);
    if (r.drop) {
      EXPECT_EQ(connect_->drop_open_count(), r.drop_open);
      EXPECT_EQ(connect_->strict_reopen(), r.strict);
    }
    EXPECT_EQ(connect_->close_pass(), r.close);
  }
}

// Nothing to compare with while the total speed has never been above 0.
TEST_F(ConnectDispatchTest, DropCheckWaitsForAPeak) {
  // The second pass matters: by then the peak is stored as 0 and no longer kNone, and a peak of 0
  // still gives no ratio to judge a drop or a close by.
  task_.recent = 0;
  task_.speed = 0;
  pass();
  pass();
  EXPECT_EQ(connect_->peak_total_speed(), 0u);
  EXPECT_FALSE(connect_->drop_mode());
  EXPECT_FALSE(connect_->close_pass());
}

TEST_F(ConnectDispatchTest, ServerTargetLimitsNewPipes) {
  auto fast = source(600, "f");
  auto full = source(1, "s.example");
  auto room = source(1, "t.example");
  // Both servers run at 25 % of the fastest source: a target of 4.
  stream({{open_pipe(fast.get()), 100000},
          {open_pipe(full.get()), 25000},
          {open_pipe(room.get()), 25000}});
  for (int i = 0; i < 5; ++i)
    manager_.add_pipe(full->make_pipe().get(), false);
  manager_.add_pipe(room->make_pipe().get(), false);
  pass();
  // Shows that the pass had pipes to give, so that the full server getting none is due to its
  // target.
  EXPECT_GT(connect_->open_count(), 0u);
  EXPECT_EQ(connect_->server_target(manager_.find_resource(full.get())), 4u);
  // A non-origin server at 6 pipes gets none; one at 2 is brought to 4.
  EXPECT_EQ(manager_.pipes_of_resource(full.get()), 6u);
  // created holds what the dispatcher asked for; the six pipes the test made itself with
  // make_pipe() are not in it.
  EXPECT_TRUE(full->created.empty());
  EXPECT_EQ(manager_.pipes_of_resource(room.get()), 4u);
}

TEST_F(ConnectDispatchTest, FailedPipesAreDroppedOrTheirSourceRetired) {
  auto lone = source(1, "a.example");
  auto pair = source(1, "b.example");
  // Keeps the pass from opening replacements, which would blur the pipe counts below. Direct calls
  // of make_pipe() still work.
  lone->make_pipes = pair->make_pipes = false;
  // Uses up a pipe's failure allowance with 15 errors. An error leaves the pipe idle, so each
  // round has to connect again. pipes_ keeps the object alive, which lets the test compare the
  // returned pointer after the source has released it.
  auto fail_15 = [&](fake_resource* r) {
    com_ptr<fake_pipe> pipe = r->make_pipe();
    pipes_.push_back(pipe);
    EXPECT_TRUE(manager_.add_pipe(pipe.get(), false));
    data_pipe_wrapper* w = manager_.find_pipe(pipe.get());
    for (int i = 0; i < 15; ++i) {
      w->connect();
      pipe->raise_connect_begin();
      pipe->raise_error();
    }
    return pipe.get();
  };
  fake_pipe* lone_pipe = fail_15(lone.get());
  fake_pipe* failed = fail_15(pair.get());
  // Never connected, so never failed: with it, not all pipes of this source have failed and the
  // source must stay.
  com_ptr<fake_pipe> healthy = pair->make_pipe();
  manager_.add_pipe(healthy.get(), false);
  pass();
  // The lone source went with its pipe.
  EXPECT_EQ(manager_.find_resource(lone.get()), nullptr);
  EXPECT_EQ(lone->invalidations, 1);
  ASSERT_EQ(lone->released.size(), 1u);
  EXPECT_EQ(lone->released[0], lone_pipe);
  // The other lost only the failed pipe.
  ASSERT_NE(manager_.find_resource(pair.get()), nullptr);
  EXPECT_EQ(pair->invalidations, 0);
  ASSERT_EQ(pair->released.size(), 1u);
  EXPECT_EQ(pair->released[0], failed);
  EXPECT_EQ(manager_.pipes_of_resource(pair.get()), 1u);
}

TEST_F(ConnectDispatchTest, IdlePipesComeBackWhenTheirRetryIsDue) {
  auto server = source(1, "a.example");
  // With no new pipes to be had, a change can only come from the pipe under test.
  server->make_pipes = false;
  com_ptr<fake_pipe> pipe = server->make_pipe();
  manager_.add_pipe(pipe.get(), false);
  data_pipe_wrapper* w = manager_.find_pipe(pipe.get());
  w->connect();
  pipe->raise_connect_begin();
  pipe->raise_error();  // retry in 5000 ms
  ASSERT_TRUE(w->is_idle());
  pass();  // 1800 ms
  EXPECT_TRUE(w->is_idle());
  pass();  // 3600
  EXPECT_TRUE(w->is_idle());
  pass();  // 5400
  // 5400 ms is the first pass past the 5000 ms retry time; the idle cause is set back to its
  // initial value together with the state.
  EXPECT_EQ(w->get_state(), data_pipe_wrapper::CONNECT_WAITING);
  EXPECT_EQ(w->get_pipe_idle_cause(), data_pipe_wrapper::PIPE_IDLE_INIT);
}

TEST_F(ConnectDispatchTest, ReopenWaits) {
  auto peer = source(600, "p");
  peer->make_pipes = false;
  com_ptr<fake_pipe> pipe = peer->make_pipe();
  manager_.add_pipe(pipe.get(), false);
  data_pipe_wrapper* w = manager_.find_pipe(pipe.get());
  w->_use_range_request = true;
  // The normal waits fit 180000 ms plus 30000 per earlier reopen, held at 300000: three give
  // 270000, five would give 330000. With drop timing there is no base wait, and the step depends
  // on the peak: 20000 per reopen at 2000 or 500 KiB/s, 30000 at 100 KiB/s.
  struct row {
    int reopens;
    bool drop;
    uint32_t peak;
    uint32_t wait;
  } rows[] = {
      {0, false, 0, 180000},        {3, false, 0, 270000},
      {5, false, 0, 300000},        {0, true, 2000 * KiB, 0},
      {2, true, 2000 * KiB, 40000}, {1, true, 500 * KiB, 20000},
      {1, true, 100 * KiB, 30000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.reopens << " " << r.drop << " " << r.peak);
    w->clear_reopen();
    for (int i = 0; i < r.reopens; ++i)
      w->add_reopen();
    // The peak does not fall within one dispatcher, and these rows go from high to low, so each
    // needs a new one. The pipe wrapper belongs to manager_ and lives on with its reopen count.
    if (r.peak) {
      task_.speed = r.peak;
      task_.recent = 100;
      reset();
      env_.remake();
      make();
      pass();
    }
    EXPECT_EQ(connect_->reopen_wait(w, r.drop), r.wait);
  }
  // The last row left one reopen, which would make 210000 ms with range requests; without them the
  // wait is the full 300000.
  w->_use_range_request = false;
  EXPECT_EQ(connect_->reopen_wait(w, false), 300000u);

  // A pipe the dispatcher closed comes back once its wait is over.
  reset();
  env_.remake();
  make();
  w->clear_reopen();
  w->_use_range_request = true;
  w->connect();
  pipe->raise_open_sequence();
  w->close();
  ASSERT_EQ(w->get_pipe_idle_cause(), data_pipe_wrapper::DISPATCHER_CLOSED);
  const uint32_t closed_at = clock_.now();
  // Stops while the next pass would land exactly on the wait: 99 passes make 178200 ms and the
  // pipe is still idle, the 100th makes 180000 and brings it back.
  while (clock_.now() - closed_at + 1800 < 180000)
    pass();
  EXPECT_TRUE(w->is_idle());
  pass();
  EXPECT_EQ(w->get_state(), data_pipe_wrapper::CONNECT_WAITING);
  EXPECT_EQ(w->get_reopen_count(), 1);
}

TEST_F(ConnectDispatchTest, PeerIdleTimeOuts) {
  // The bounds on the ratio of speed to bandwidth depend on the bandwidth. At 300 KiB/s a speed of
  // 100 % gives 120000 ms and 200 % gives 60000; at 100 KiB/s, 60 % and 90 % are enough for these;
  // at 20 KiB/s, 75 % still leaves 180000.
  struct row {
    uint32_t bandwidth_kib;
    uint32_t speed_kib;  // 0: not measured
    uint32_t timeout;
  } rows[] = {
      {300, 0, 180000},   {300, 600, 60000}, {300, 100, 180000},
      {300, 300, 120000}, {20, 15, 180000},  {100, 90, 60000},
      {100, 40, 180000},  {100, 60, 120000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bandwidth_kib << " " << r.speed_kib);
    reset();
    // Stored by the history of the last row when it goes: gone first.
    bandwidth_history::release_instance();
    // Written before the environment is remade, so that the next history instance starts from it.
    env_.stats->set("bandwidth_detector", "local_history_bandwidth",
                    r.bandwidth_kib * 1024);
    env_.remake();
    make();
    if (r.speed_kib)
      run_at(r.speed_kib * 1024, false);
    task_.recent = 1000;
    task_.speed = 1000;  // the peak: the close stage runs
    pass();
    // Without the close stage the timeout would stay at its initial 180000, and the rows that
    // expect this value would prove nothing.
    ASSERT_TRUE(connect_->close_pass());
    EXPECT_EQ(connect_->peer_idle_timeout(), r.timeout);
  }
}

// Of 205 connected BT and eMule pipes the 5 weakest are closed; 199 are
// left alone.
TEST_F(ConnectDispatchTest, OtherPeersAreTrimmed) {
  // One count on either side of the limit of 200 pipes.
  for (size_t count : {199u, 205u}) {
    SCOPED_TRACE(count);
    reset();
    env_.remake();
    make();
    std::vector<data_pipe_wrapper*> list;
    for (size_t i = 0; i < count; ++i) {
      auto peer = source(i % 2 ? 350 : 450, "o");
      peer->make_pipes = false;
      com_ptr<fake_pipe> pipe = peer->make_pipe();
      pipes_.push_back(pipe);
      manager_.add_pipe(pipe.get(), true);
      list.push_back(manager_.find_pipe(pipe.get()));
    }
    pass();
    // The wrappers are looked at before their sources are removed below, as the list holds raw
    // pointers.
    size_t closed = 0;
    for (data_pipe_wrapper* w : list)
      closed += w->is_idle();
    EXPECT_EQ(closed, count > 200 ? count - 200 : 0);
    // manager_ outlives reset(), so the first round's 199 sources have to go; otherwise the second
    // round would start with 404 pipes.
    for (auto& s : sources_)
      manager_.remove_resource(s.get());
    sources_.clear();
  }
}

}  // namespace

}  // namespace dispatcher
