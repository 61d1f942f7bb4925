/*
 * Drives pipe wrappers with a fake clock, fake pipes and an owner that records events, and checks
 * the states, failure counts, retry times, scores, speeds and statistics that result. The fixture
 * builds a source and a pipe, registers both with a wrapper_manager and hands back the wrapper the
 * manager holds for that pipe. A test then acts from two sides: it calls the wrapper as a
 * dispatcher would, and it raises events on the pipe, which pass through the wrapper to the
 * recording owner. Times come from the fake clock, so ticks can be compared exactly.
 */
#include "dispatcher/data_pipe_wrapper.h"

#include <gtest/gtest.h>

#include <functional>

#include "dispatcher/dispatch_stat_record.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "dispatcher/wrapper_manager.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;
using dispatch_test::fake_pipe;
using dispatch_test::fake_record;
using dispatch_test::fake_resource;
using dispatch_test::recording_owner;
using platform::com_ptr;
using platform::make_com_object;

constexpr uint32_t kUnknown = data_pipe_wrapper::kUnknown;

class PipeWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.make(); }
  // A pipe of a new source of `kind`, wrapped; the source's settings applied
  // first.
  data_pipe_wrapper* wrap(uint32_t kind,
                          std::function<void(fake_resource*)> prepare = {}) {
    // source_ and pipe_ name only the latest pair. After a second wrap() in one test,
    // pipe_->starts, pipe_->stops and the raise calls concern the new pipe, whose counters begin
    // at 0.
    source_ = make_com_object<fake_resource>(kind, "w.example");
    if (prepare)
      prepare(source_.get());
    manager_.add_resource(source_.get());
    pipe_ = source_->make_pipe();
    EXPECT_TRUE(manager_.add_pipe(pipe_.get(), false));
    return manager_.find_pipe(pipe_.get());
  }

  // The declaration order matters: manager_ is built with the address of owner_ and must be
  // destroyed before it, and clock_ comes first so that it outlives everything that may read the
  // time.
  test_kit::fake_clock clock_{100000};
  dispatch_env env_;
  recording_owner owner_;
  wrapper_manager manager_{&owner_};
  com_ptr<fake_resource> source_;
  com_ptr<fake_pipe> pipe_;
};

// What each sequence of pipe events leaves in the wrapper. Every row starts
// with the wrapper's own connect (the pipe told to open).
TEST_F(PipeWrapperTest, EventsMoveTheStateAndCountFailures) {
  enum step { begin, connected, open_begin, opened, error, disconnected, data };
  struct row {
    const char* name;
    std::vector<step> steps;
    // Written as the plain connect_state number: 1 is TL_CONNECTING, 2 AL_CONNECTING, 3 CONNECTED
    // and 4 IDLE. The cause column holds idle_cause numbers, so an error in state 1, 2 or 3 gives
    // cause 2, 3 or 4, one for each connection phase.
    int32_t state;
    uint32_t cause;
    uint32_t fails;
    const char* last_event;
  } rows[] = {
      {"connect begin", {begin}, 1, 0, 0, "connect_begin"},
      {"transport up", {begin, connected}, 1, 0, 0, "connected"},
      {"request sent", {begin, connected, open_begin}, 2, 0, 0, "open_begin"},
      {"answer accepted",
       {begin, connected, open_begin, opened},
       3,
       0,
       0,
       "opened"},
      {"transport failed", {begin, error}, 4, 2, 1, "error 1025"},
      {"request failed",
       {begin, connected, open_begin, error},
       4,
       3,
       1,
       "error 1025"},
      {"transfer failed",
       {begin, connected, open_begin, opened, error},
       4,
       4,
       1,
       "error 1025"},
      {"dropped to reconnect",
       {begin, connected, open_begin, opened, disconnected},
       3,
       0,
       0,
       "disconnected"},
      {"data",
       {begin, connected, open_begin, opened, data},
       3,
       0,
       0,
       "data 0+4096"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    data_pipe_wrapper* w = wrap(1);
    w->connect();
    EXPECT_EQ(pipe_->starts, 1);
    // connect() itself enters TL_CONNECTING, before the pipe reports anything. The state is still
    // 1 once the transport is up, and moves to 2 only when open_begin reports the request as sent.
    EXPECT_EQ(w->get_state(), data_pipe_wrapper::TL_CONNECTING);
    for (step s : r.steps) {
      clock_.advance(10);
      switch (s) {
        case begin:
          pipe_->raise_connect_begin();
          break;
        case connected:
          pipe_->raise_connected();
          break;
        case open_begin:
          pipe_->raise_open_begin();
          break;
        case opened:
          pipe_->raise_opened();
          break;
        case error:
          pipe_->raise_error();
          break;
        case disconnected:
          pipe_->raise_disconnected();
          break;
        case data:
          pipe_->raise_data(0, 4096);
          break;
      }
    }
    EXPECT_EQ(w->get_state(), r.state);
    EXPECT_EQ(w->get_pipe_idle_cause(), r.cause);
    EXPECT_EQ(w->get_fail_count(), r.fails);
    EXPECT_EQ(owner_.events.back(), r.last_event);
    if (r.state == 4) {
      EXPECT_EQ(pipe_->stops, 1);  // the error closed the pipe
    manager_.remove_resource(source_.get());
    }
    // Emptied so that the next row cannot pass on an event left over from this one.
    owner_.events.clear();
  }
}

// An error in CONNECT_WAITING belongs to no connection attempt, so no phase is charged with it and
// the pipe is not stopped. It still moves the retry time 5000 ms ahead and still reaches the
// owner.
TEST_F(PipeWrapperTest, ErrorWhileWaitingCountsNothingButReschedules) {
  data_pipe_wrapper* w = wrap(1);
  // A cause other than the initial 0 is set first, so that the check below can tell an untouched
  // cause from one that was reset.
  w->set_idle_cause(data_pipe_wrapper::DISPATCHER_CLOSED);
  pipe_->raise_error(7);
  EXPECT_EQ(w->get_state(), data_pipe_wrapper::CONNECT_WAITING);
  EXPECT_EQ(w->get_fail_count(), 0u);
  EXPECT_EQ(w->get_pipe_idle_cause(), data_pipe_wrapper::DISPATCHER_CLOSED);
  EXPECT_EQ(w->get_next_connect_tick(), clock_.now() + 5000);
  EXPECT_EQ(owner_.events.back(), "error 7");
  EXPECT_EQ(pipe_->stops, 0);
}

TEST_F(PipeWrapperTest, RetryBudgetStopsConnecting) {
  data_pipe_wrapper* w = wrap(1);
  // The clock stands still in this loop although each failure puts the retry time in the future:
  // connect() does not look at that time, so keeping to it is up to the caller.
  for (int i = 0; i < 15; ++i) {
    w->connect();
    pipe_->raise_connect_begin();
    pipe_->raise_error();
  }
  EXPECT_EQ(pipe_->starts, 15);
  EXPECT_EQ(w->get_fail_count(), 15u);
  // The 15th failure lowered the source's allowance.
  EXPECT_EQ(manager_.find_resource(source_.get())->pipe_limit(), 9u);
  // Cause and state are put back to their first values, so the checks below show what the refused
  // connect() does by itself: it moves the state to IDLE and leaves the cause alone.
  w->set_idle_cause(data_pipe_wrapper::PIPE_IDLE_INIT);
  w->set_state(data_pipe_wrapper::CONNECT_WAITING);
  w->connect();
  EXPECT_EQ(pipe_->starts, 15);  // not called
  EXPECT_EQ(w->get_state(), data_pipe_wrapper::IDLE);
  EXPECT_EQ(w->get_pipe_idle_cause(), data_pipe_wrapper::PIPE_IDLE_INIT);

  // An origin with a retry count of 0 never stops for failures.
  data_pipe_wrapper* o = wrap(1, [](fake_resource* r) { r->origin = true; });
  // Set after the wrapper was made, so the count has to be asked of the owner when it is needed
  // and not stored at creation. With 20 failures behind it, the connect after the loop must still
  // start the pipe, giving 21 starts.
  owner_.origin_retry_count = 0;
  for (int i = 0; i < 20; ++i) {
    o->connect();
    pipe_->raise_connect_begin();
    pipe_->raise_error();
  }
  o->connect();
  EXPECT_EQ(pipe_->starts, 21);
  // A barred source is not opened at all.
  data_pipe_wrapper* b = wrap(1, [](fake_resource* r) { r->barred = true; });
  // A barred source is refused differently from a spent retry budget: the pipe is not started
  // either, but the state stays CONNECT_WAITING instead of going to IDLE.
  b->connect();
  EXPECT_EQ(pipe_->starts, 0);
  EXPECT_EQ(b->get_state(), data_pipe_wrapper::CONNECT_WAITING);
}

// The rows without an own delay fit 5000 ms * (failures / 4 + 1) in whole numbers, capped at
// 60000: 4 failures give 10000, 8 give 15000, and 61 would give 80000 and are cut to 60000. An own
// delay is first brought into 5000 to 255000, then the larger of it and that base counts. With 12
// failures the base is 20000, so an own delay of 6000 changes nothing.
TEST_F(PipeWrapperTest, RetryDelays) {
  struct row {
    const char* name;
    uint32_t kind;
    bool origin;
    int32_t tag;
    // -1 stands for a source that sets no delay of its own.
    int32_t own_delay;
    uint32_t stalls;
    uint32_t expected;
  } rows[] = {
      {"first failure", 1, false, 0, -1, 0, 5000},
      {"four failures", 1, false, 0, -1, 3, 10000},
      {"eight failures", 1, false, 0, -1, 7, 15000},
      {"capped at 60 s", 1, false, 0, -1, 60, 60000},
      {"origin: its wait", 1, true, 0, -1, 20, 5000},
      {"same-NAT peer", 150, false, 1, -1, 20, 5000},
      {"own delay raised to 5 s", 1, false, 0, 1000, 0, 5000},
      {"own delay longer than the base", 1, false, 0, 30000, 0, 30000},
      {"own delay shorter than the base", 1, false, 0, 6000, 11, 20000},
      {"own delay lowered to 255 s, then capped", 1, false, 0, 900000, 0,
       60000},
      {"an eMule peer is not capped", 450, false, 0, 900000, 0, 255000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    data_pipe_wrapper* w = wrap(r.kind, [&](fake_resource* s) {
      s->origin = r.origin;
      s->tag = r.tag;
      s->retry_delay = r.own_delay;
    });
    // Each stall counts a failure and reschedules.
    uint32_t next = w->schedule_retry();
    // Runs once more than the column says, so a row has stalls + 1 failures: "four failures" is
    // written as 3. The value from schedule_retry() above is replaced on the first pass.
    for (uint32_t i = 0; i < r.stalls + 1; ++i)
      next = w->record_stall();
    EXPECT_EQ(next - clock_.now(), r.expected);
    EXPECT_EQ(w->get_next_connect_tick(), next);
    manager_.remove_resource(source_.get());
  }
}

TEST_F(PipeWrapperTest, OpenScore) {
  struct row {
    const char* name;
    uint32_t kind;
    // -1 stands for no speed figure.
    int32_t tag;
    int32_t speed_hint;
    uint32_t expected;
  } rows[] = {
      {"server without a speed figure", 1, 0, -1, 1800},
      {"server with a speed figure", 1, 0, 10240, 256},
      {"CDN", 150, 0, -1, 1050},
      {"same-NAT peer", 600, 1, -1, 3000},
      {"eMule peer", 450, 0, -1, 512},
      {"BT peer", 350, 0, -1, 512},
      {"plain peer", 600, 0, -1, 580},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    data_pipe_wrapper* w = wrap(r.kind, [&](fake_resource* s) {
      s->tag = r.tag;
      s->origin = true;  // its speed figure is read again
      s->speed_hint = r.speed_hint;
    });
    w->update_open_score();
    EXPECT_EQ(w->get_open_score(), r.expected);
    manager_.remove_resource(source_.get());
  }
  // Failures halve it: 1 transport, 2 request failures: >> 3.
  data_pipe_wrapper* w = wrap(1);
  w->connect();
  pipe_->raise_connect_begin();
  pipe_->raise_error();
  // Each round stops short of raise_opened(), because a successful opening would clear the
  // failures counted so far. The errors come after open_begin and therefore count as request
  // failures, next to the single transport failure above.
  for (int i = 0; i < 2; ++i) {
    w->connect();
    pipe_->raise_connect_begin();
    pipe_->raise_connected();
    pipe_->raise_open_begin();
    pipe_->raise_error();
  }
  w->update_open_score();
  // Three failures shift the server score of 1800 right by three bits: 1800 / 8 = 225.
  EXPECT_EQ(w->get_open_score(), 1800u / 8);
}

TEST_F(PipeWrapperTest, OpenScoreOfTheNewStrategy) {
  env_.settings->set_number("dispatch_config",
                            "use_new_global_dispatcher_strategy", 1);
  env_.remake();
  data_pipe_wrapper* w = wrap(1, [](fake_resource* s) {
    s->priority = 80;
    s->level = 3;
  });
  w->update_open_score();
  // Equals priority times level, 80 * 3 = 240, in place of the 1800 that a kind 1 source without a
  // speed figure scores under the default strategy.
  EXPECT_EQ(w->get_open_score(), 240u);
}

// Sampled speed: known once the ring is full, when its 50th slot (server) or
// 100th slot (peer) of 100 ms opens; the window speed after more than 5 s.
TEST_F(PipeWrapperTest, SpeedFiguresFillTheirWindows) {
  struct row {
    uint32_t kind;
    uint32_t slots;
  } rows[] = {{1, 50}, {600, 100}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.kind);
    data_pipe_wrapper* w = wrap(r.kind);
    w->connect();
    pipe_->raise_open_sequence();
    const uint32_t opened = clock_.now();
    w->_assigned_ranges.add_range(byte_range(0, 100000000));
    w->update_speed();  // sampling starts
    uint32_t elapsed = 0;
    // The bound of 20000 ms keeps a sampler that never fills from looping forever; the check on
    // elapsed after the loop then fails instead.
    while (!w->has_speed() && elapsed < 20000) {
      // No partial figure may appear while the ring is filling: the speed stays kUnknown until
      // has_speed() turns true.
      EXPECT_EQ(w->get_speed(), kUnknown);
      for (int i = 0; i < 10; ++i) {
        clock_.advance(10);
        // The same position is delivered again and again. The byte counters add up lengths and do
        // not look for repeats, which the check on get_bytes_since_connect() relies on.
        pipe_->raise_data(0, 1000);  // 100 000 bytes a second
      }
      elapsed += 100;
      w->update_speed();
      if (clock_.now() - opened <= 5000) {
        EXPECT_EQ(w->get_window_speed(), kUnknown);
      }
    }
    // The first slot opens at 0 ms, so the last one opens after slots - 1 steps: 4900 ms for a
    // server and 9900 ms for a peer.
    EXPECT_EQ(elapsed, (r.slots - 1) * 100);
    EXPECT_NEAR(w->get_speed(), 100000u, 3000u);
    EXPECT_EQ(w->get_bytes_since_connect(), elapsed * 100u);
    // A server's ring fills at 4900 ms, before the window speed may be known, so the clock is
    // moved just past 5000 ms. No data arrives in between: 490000 bytes over 5001 ms make about
    // 97980 a second, which the tolerance of 3000 has to admit. A peer is already past this point.
    if (elapsed < 5001) {
      clock_.set(opened + 5001);
      w->update_speed();
    }
    EXPECT_NEAR(w->get_window_speed(), 100000u, 3000u);
    manager_.remove_resource(source_.get());
  }
}

TEST_F(PipeWrapperTest, PeaksRotateEvery15Seconds) {
  const uint32_t start = clock_.now();  // the wrapper's first period begins
  data_pipe_wrapper* w = wrap(1);
  w->connect();
  pipe_->raise_open_sequence();
  w->_assigned_ranges.add_range(byte_range(0, 100000000));
  w->update_speed();
  // Feeds data every 10 ms and samples once per 100 ms slot, so per_10ms * 100 is the rate in
  // bytes per second.
  auto stream = [&](uint32_t ms, uint64_t per_10ms) {
    for (uint32_t t = 10; t <= ms; t += 10) {
      clock_.advance(10);
      pipe_->raise_data(0, per_10ms);
      if (t % 100 == 0)
        w->update_speed();
    }
  };
  stream(5000, 1000);  // 100 000 B/s
  const uint32_t first_peak = w->get_recent_peak_speed();
  EXPECT_NEAR(first_peak, 100000u, 2000u);
  EXPECT_EQ(w->get_peak_speed(), first_peak);
  // Ends between two samples: the last update_speed() falls at 14900 ms, so the call made at
  // exactly 15000 ms is the first one that can rotate the periods.
  stream(9990, 100);  // 10 000 B/s up to 14 990 ms
  EXPECT_EQ(w->get_recent_peak_speed(), first_peak);
  // At 15 000 ms the periods rotate: the previous one keeps the peak.
  clock_.set(start + 15000);
  w->update_speed();
  // The recent peak covers the previous period as well as the current one, which is why the fast
  // start outlives one rotation but not two.
  EXPECT_EQ(w->get_recent_peak_speed(), first_peak);
  // Another 15 s later the fast period is gone.
  clock_.set(start + 30000);
  w->update_speed();
  EXPECT_LT(w->get_recent_peak_speed(), first_peak / 2);
  // The highest speed ever sampled stays.
  EXPECT_EQ(w->update_peak_speed(), w->get_recent_peak_speed());
}

// For kind 1 the limit grows with the stalls as 5000 * (stalls + 1) and stops growing at 15000, so
// 2 and 5 stalls give the same limit. Kinds 0 and 5 start from 10000 instead. No data is raised
// here, so the receive clock must already run from the opening.
TEST_F(PipeWrapperTest, ReceiveTimeOuts) {
  struct row {
    uint32_t kind;
    uint32_t stalls;
    uint32_t limit_ms;  // 0: never times out
  } rows[] = {{1, 0, 5000},  {1, 1, 10000}, {1, 2, 15000},
              {1, 5, 15000}, {4, 0, 5000},  {0, 0, 10000},
              {5, 1, 20000}, {150, 0, 0},   {99, 0, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.kind << "/" << r.stalls);
    data_pipe_wrapper* w = wrap(r.kind);
    w->connect();
    pipe_->raise_open_sequence();
    // Stalls counted on this connection (opening clears them).
    for (uint32_t i = 0; i < r.stalls; ++i)
      w->record_stall();
    EXPECT_FALSE(w->is_receive_timed_out());
    if (r.limit_ms) {
      clock_.advance(r.limit_ms);
      // The limit itself is still in time; the time-out begins one millisecond later.
      EXPECT_FALSE(w->is_receive_timed_out());
      clock_.advance(1);
      EXPECT_TRUE(w->is_receive_timed_out());
    } else {
      clock_.advance(1000000);
      EXPECT_FALSE(w->is_receive_timed_out());
    }
    manager_.remove_resource(source_.get());
  }
  env_.settings->set_number("dispatch_config", "max_recv_data_internal_http",
                            0);
  env_.remake();
  data_pipe_wrapper* w = wrap(1);
  w->connect();
  pipe_->raise_open_sequence();
  clock_.advance(1000000);
  // A setting of 0 means no limit rather than an immediate time-out: the same kind timed out after
  // 5000 ms in the first row.
  EXPECT_FALSE(w->is_receive_timed_out());
}

// Three things decide what close() does: the wrapper's own reservation, the pipe's consent, and
// whether the pipe is open at all. Each refusal is tried alone, with the other condition allowing
// the close.
TEST_F(PipeWrapperTest, CloseLeavesReservedAndKeptOpenPipes) {
  data_pipe_wrapper* w = wrap(1);
  w->connect();
  pipe_->raise_open_sequence();
  w->_is_reserved = true;
  w->close();
  EXPECT_TRUE(w->is_connected());
  w->_is_reserved = false;
  pipe_->may_close = false;  // a server pipe asking to stay open
  w->close();
  EXPECT_TRUE(w->is_connected());
  pipe_->may_close = true;
  w->close();
  EXPECT_TRUE(w->is_idle());
  EXPECT_EQ(w->get_pipe_idle_cause(), data_pipe_wrapper::DISPATCHER_CLOSED);
  EXPECT_EQ(w->get_disconnect_tick(), clock_.now());
  // Closing a pipe that is not open only sets the cause.
  data_pipe_wrapper* idle = wrap(600);
  idle->close();
  EXPECT_EQ(idle->get_state(), data_pipe_wrapper::CONNECT_WAITING);
  EXPECT_EQ(idle->get_pipe_idle_cause(), data_pipe_wrapper::DISPATCHER_CLOSED);
  // pipe_ is the second pipe by now, so this shows that close() did not reach a pipe that was
  // never opened.
  EXPECT_EQ(pipe_->stops, 0);
}

// Each refresh replaces the wrapper's sets with what the pipe reports at that moment, so the same
// wrapper can be refreshed three times with different options without older ranges piling up.
TEST_F(PipeWrapperTest, RangeRefreshMirrorsThePipe) {
  data_pipe_wrapper* w = wrap(1);
  pipe_->requesting.add_range(byte_range(0, byte_range::open_length));
  pipe_->assigned.add_range(byte_range(100, 50));
  pipe_->assigned.add_range(byte_range(300, byte_range::open_length));
  pipe_->finished.add_range(byte_range(0, 100));
  pipe_->reusable = true;
  pipe_->position = 120;
  w->refresh_ranges(0, true, false);
  // A file size of 0 leaves open ranges open.
  EXPECT_EQ(w->_assigned_ranges.ranges().back().end(), UINT64_MAX);
  w->refresh_ranges(1000, true, false);
  EXPECT_EQ(w->_can_download_ranges.ranges().back(), byte_range(0, 1000));
  // The open range from 300 is cut at the file size: 1000 - 300 leaves 700 bytes.
  EXPECT_EQ(w->_assigned_ranges.ranges().back(), byte_range(300, 700));
  // The snapshot keeps the ranges as the pipe gave them, so its open end survives even when
  // _assigned_ranges is clipped.
  EXPECT_EQ(w->_assigned_snapshot.ranges().back().end(), UINT64_MAX);
  EXPECT_TRUE(w->_keeps_request);
  EXPECT_EQ(w->_cur_pos, 120u);
  EXPECT_TRUE(w->_use_range_request);
  EXPECT_FALSE(w->_not_support_range);
  // Single-range mode keeps a server pipe's first range only.
  w->refresh_ranges(1000, false, true);
  // The pipe still reports two assigned ranges; the one from 300 is dropped by the mode, not by
  // the pipe.
  ASSERT_EQ(w->_assigned_ranges.size(), 1u);
  EXPECT_EQ(w->_assigned_ranges.ranges()[0], byte_range(100, 50));
}

TEST_F(PipeWrapperTest, StatisticsOfAPipe) {
  data_pipe_wrapper* w = wrap(1);
  const uint32_t created = clock_.now();
  {
    ct_data record;
    // A report on a pipe that never connected must still write every key, with 0 for each figure
    // except the creation tick.
    w->report_statistics(&record);
    auto* r = static_cast<fake_record*>(record.record());
    for (const char* key :
         {"connect_cost", "connect_count", "connect_fail_count",
          "download_bytes", "idle_count", "time_before_transfer",
          "transfer_time", "ip"})
      EXPECT_EQ(r->integer(key), 0) << key;
    EXPECT_EQ(r->integer("create_time"), created);
  }
  pipe_->ip = 0x0100007F;
  w->connect();
  clock_.advance(30);
  pipe_->raise_connect_begin();
  clock_.advance(40);
  pipe_->raise_connected();
  pipe_->raise_open_begin();
  clock_.advance(60);
  pipe_->raise_opened();
  clock_.advance(200);
  pipe_->raise_data(0, 500);  // 200 ms before the first data
  clock_.advance(300);
  pipe_->raise_data(500, 500);  // then 300 ms of transfer
  ct_data record;
  w->report_statistics(&record);
  auto* r = static_cast<fake_record*>(record.record());
  // 40 ms of transport plus 60 ms of request. The 30 ms between connect() and connect_begin are
  // not counted, since the transport time starts with the pipe's own event.
  EXPECT_EQ(r->integer("connect_cost"), 100);
  EXPECT_EQ(r->integer("connect_count"), 1);
  EXPECT_EQ(r->integer("download_bytes"), 1000);
  EXPECT_EQ(r->integer("time_before_transfer"), 200);
  EXPECT_EQ(r->integer("transfer_time"), 300);
  EXPECT_EQ(r->integer("ip"), 0x0100007F);
}

// A pipe whose error leads to its close raises its stop from inside that
// close; a handler of the stop may even drop the pipe. Nothing freed is used
// and nothing more reaches the task from the dropped wrapper.
TEST_F(PipeWrapperTest, PipeMayCloseFromInsideItsOwnEvent) {
  data_pipe_wrapper* w = wrap(1);
  pipe_->raise_stop_on_stop = true;
  w->connect();
  pipe_->raise_open_sequence();
  // Removing the pipe here destroys the wrapper while two of its handlers are still running: the
  // error handler, and inside it the stop handler.
  owner_.on_event = [this](const std::string& name, data_pipe_wrapper*) {
    if (name == "stopped")
      manager_.remove_pipe(pipe_.get());
  };
  // w must not be used after this line, because the manager has dropped the wrapper; the checks go
  // through the manager, the pipe and the source instead.
  pipe_->raise_error();
  EXPECT_EQ(owner_.events.back(), "stopped");  // the error was not forwarded
  EXPECT_EQ(manager_.total_pipes(), 0u);
  EXPECT_EQ(pipe_->sink_count(), 0u);
  EXPECT_EQ(source_->released.size(), 1u);
  // Cleared so that a stop raised while the fixture is taken down does not call back into the
  // manager.
  owner_.on_event = nullptr;
}

// EXPECT_DEATH runs its statement in a child process, so the wrapper here is unchanged by it and
// can be used for the next case. The expected texts contain the checked expressions, so renaming a
// member such as _is_tl_begin_notified breaks this test.
TEST_F(PipeWrapperTest, ContractViolationsFailTheCheck) {
  data_pipe_wrapper* w = wrap(1);
  EXPECT_DEATH(pipe_->raise_connected(),
               "_connect_state == TL_CONNECTING not true, detail: "
               "vexal_assert file: data_pipe_wrapper");
  w->connect();
  // connect() has set the state that the first check wants, but connect_begin was not raised, so
  // the second check fails this time.
  EXPECT_DEATH(pipe_->raise_connected(),
               "_is_tl_begin_notified not true, detail: vexal_assert");
  EXPECT_DEATH(w->set_idle_cause(6),
               "idle_cause >= PIPE_IDLE_INIT && idle_cause <= "
               "LONGTIME_NO_DATA not true");
}

}  // namespace

}  // namespace dispatcher
