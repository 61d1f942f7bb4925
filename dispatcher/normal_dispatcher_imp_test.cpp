#include "dispatcher/normal_dispatcher_imp.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/down_speed_calculator.h"
#include "dispatcher/pipe_speed_sampler.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/test/range_fixture.h"
#include "dispatcher/test/range_text.h"

namespace dispatcher {

// Single steps of a pass of the newer range dispatcher.
struct newer_dispatcher_probe {
  using proposal = normal_dispatcher_imp::takeover_proposal;

  static void read_inputs(normal_dispatcher_imp& d) {
    d.refresh_inputs(range_queue());
  }
  static void build(normal_dispatcher_imp& d) { d.build_segment_map(); }
  static void compute_density(normal_dispatcher_imp& d) { d.compute_density(); }
  static segment_map& map(normal_dispatcher_imp& d) { return d._cur_map; }
  static std::vector<data_pipe_wrapper*>& idle(normal_dispatcher_imp& d) {
    return d._idle_pipes;
  }
  static void take_exclusive(normal_dispatcher_imp& d,
                             const byte_range& r,
                             data_pipe_wrapper* p) {
    d.take_exclusive(r, p);
  }
  static void add_overlapping(normal_dispatcher_imp& d,
                              const byte_range& r,
                              data_pipe_wrapper* p) {
    d.add_overlapping(r, p);
  }
  static void update_overlap_limits(normal_dispatcher_imp& d) {
    d.update_overlap_limits();
  }
  static std::vector<proposal> propose(normal_dispatcher_imp& d,
                                       uint64_t key,
                                       data_pipe_wrapper* p,
                                       const byte_range& source) {
    std::vector<proposal> out;
    d.propose_takeover(d._cur_map.find(key), p, source, &out);
    return out;
  }
  static void correct_errors(normal_dispatcher_imp& d) { d.correct_errors(); }
  static bool serve_error_ranges(normal_dispatcher_imp& d,
                                 data_pipe_wrapper* p,
                                 uint32_t server_limit) {
    d._server_overlap_limit = server_limit;
    return d.serve_error_ranges(p);
  }
};

namespace {

using dispatch_test::fake_pipe;
using dispatch_test::fake_resource;
using dispatch_test::map_text;
using dispatch_test::ranges;
using dispatch_test::ranges_text;
using probe = newer_dispatcher_probe;

constexpr uint64_t kImpMiB = 1024 * 1024;
constexpr uint32_t kServer = 1;  // an HTTP source
constexpr uint32_t kPeer = 600;  // a plain peer
constexpr uint32_t kBtPeer = 300;

class NewerDispatcherTest : public dispatch_test::range_fixture {
 protected:
  std::unique_ptr<normal_dispatcher_imp> make(bool with_error_correct = true) {
    auto d = std::make_unique<normal_dispatcher_imp>(
        with_error_correct ? static_cast<IErrorCorrect*>(task_.get()) : nullptr,
        &priority_, &left_, &file_size_, &manager_, &owner_, &meter_, 0, true);
    d->seed(7);
    return d;
  }
  void left(std::vector<byte_range> list, uint64_t file_size) {
    left_.assign(ranges(list));
    left_.recompute_total();
    task_->undownloaded = ranges(std::move(list));
    file_size_ = task_->file_size = file_size;
  }
  // A pipe of a source of its own, named after its host, that can serve
  // `can`; `keeps` makes it keep its request open.
  data_pipe_wrapper* pipe(const std::string& name,
                          uint32_t kind,
                          range_queue can,
                          bool keeps,
                          uint32_t connect_ms = 100) {
    fake_resource* source = add_source(kind, name);
    data_pipe_wrapper* w = add_pipe(source, connect_ms);
    pipe_of(w)->requesting = std::move(can);
    pipe_of(w)->reusable = keeps;
    names_[w] = name;
    return w;
  }
  void read_all() {
    for (data_pipe_wrapper* w : listed_pipes())
      refresh(w, file_size_);
  }
  // The task's speed meter at `speed` bytes per second.
  void task_runs_at(uint32_t speed) {
    uint64_t remaining = 1ull << 40;
    meter_.feed(remaining);
    for (int s = 0; s < 5; ++s) {
      clock_.advance(1000);
      remaining -= speed;
      meter_.feed(remaining);
      meter_.update();
    }
  }
  std::string map(normal_dispatcher_imp& d) {
    return map_text(probe::map(d), names_);
  }

  stable_range_queue left_;
  stable_range_queue priority_;
  uint64_t file_size_ = 0;
  down_speed_calculator meter_;
  std::map<const data_pipe_wrapper*, std::string> names_;
};

TEST_F(NewerDispatcherTest, WantedLength) {
  struct row {
    const char* name;
    uint32_t kind;
    bool keeps;
    std::vector<byte_range> held;
    uint64_t wanted;
  } rows[] = {
      {"peer below 4/3 E", kPeer, true, {{0, 349524}}, 262144},
      {"peer at 4/3 E", kPeer, true, {{0, 349525}}, 0},
      {"server with four ranges",
       kServer,
       true,
       {{0, 1}, {10, 1}, {20, 1}, {30, 1}},
       0},
      {"server with three short ranges",
       kServer,
       true,
       {{0, 1}, {10, 1}, {20, 1}},
       262144},
      {"server at E/4", kServer, true, {{0, 65536}}, 0},
      {"request not kept, idle", kServer, false, {}, 262144},
      {"request not kept, busy", kServer, false, {{0, 1}}, 0},
  };
  left({{0, 10 * kImpMiB}}, 10 * kImpMiB);
  int n = 0;
  auto d = make();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    data_pipe_wrapper* w = pipe(std::string("h").append(std::to_string(n++)),
                                r.kind, ranges({{0, 10 * kImpMiB}}), r.keeps);
    pipe_of(w)->expected = 262144;
    refresh(w, file_size_);
    EXPECT_EQ(d->wanted_length(w, ranges(r.held)), r.wanted);
  }
}

TEST_F(NewerDispatcherTest, ExpectedLength) {
  struct row {
    const char* name;
    uint32_t kind;
    uint32_t speed;  // 0: never measured
    uint32_t expected;
  } rows[] = {
      {"BT peer", kBtPeer, 100000, 458752},
      {"BT peer at the limit", kBtPeer, 200000, 524288},
      {"BT peer, unknown speed", kBtPeer, 0, 65536},
      {"eMule peer", 400, 100000, 458752},
      // A plain peer by its recent peak and factor 6.
      {"plain peer", kPeer, 50000, 327680},
      // A server: the task's time left × the source's speed, at most
      // 5 kImpMiB; without a task speed, four seconds of the source.
      {"server", kServer, 512000, 2097152},
  };
  left({{0, 100 * kImpMiB}}, 100 * kImpMiB);
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    data_pipe_wrapper* w =
        pipe(std::string("h").append(std::to_string(n++)), r.kind,
             ranges({{0, 100 * kImpMiB}}), r.kind >= 100);
    if (r.speed)
      measure({{w, r.speed}});
    refresh(w, file_size_);
    auto d = make();
    d->update_expected_length(w);
    EXPECT_EQ(pipe_of(w)->expected, r.expected);
    if (r.kind == kServer) {
      task_runs_at(1048576);
      d->update_expected_length(w);
      EXPECT_EQ(pipe_of(w)->expected, 5242880u);
      // 100 kImpMiB left at 1 kImpMiB/s: 100 × 20000 bytes lies below the
      // limit.
      measure({{w, 20000}}, 5);
      d->update_expected_length(w);
      EXPECT_EQ(pipe_of(w)->expected, 2000000u);
    }
  }
}

TEST_F(NewerDispatcherTest, UnknownServerSpeedFirstConnect) {
  left({{0, 100 * kImpMiB}}, 100 * kImpMiB);
  data_pipe_wrapper* w =
      pipe("s", kServer, ranges({{0, 100 * kImpMiB}}), false, 1000);
  refresh(w, file_size_);
  auto d = make();
  // Unknown source speed, no work, no position, no speed figure of the
  // source: the pipe keeps what it has.
  pipe_of(w)->expected = 300000;
  d->update_expected_length(w);
  EXPECT_EQ(pipe_of(w)->expected, 300000u);
}

// Q lists [200, 500) and holds it as dispatched work.
TEST_F(NewerDispatcherTest, TakingAndSharingARange) {
  struct row {
    bool exclusive;
    byte_range r;
    const char* map;
    const char* q_left;
  } rows[] = {
      {true, {300, 100}, "0F 200Q 300P 400 500 1000", "[200,300)"},
      {true, {200, 100}, "0F 200P 300Q 500 1000", ""},
      {false, {300, 100}, "0F 200Q 300QP 400Q 500 1000", "[200,500)"},
  };
  left({{200, 800}}, 1000);
  data_pipe_wrapper* p = pipe("P", kServer, ranges({{0, 1000}}), false);
  data_pipe_wrapper* q = pipe("Q", kServer, ranges({{0, 1000}}), false);
  for (const row& r : rows) {
    SCOPED_TRACE(r.map);
    auto d = make();
    segment_map& m = probe::map(*d);
    m[0].is_finished = true;
    m[200].pipes = {q};
    m[500];
    m[1000];
    q->_dispatched_ranges.assign(byte_range(200, 300));
    p->_dispatched_ranges.clear();
    if (r.exclusive)
      probe::take_exclusive(*d, r.r, p);
    else
      probe::add_overlapping(*d, r.r, p);
    EXPECT_EQ(map(*d), r.map);
    EXPECT_EQ(ranges_text(q->_dispatched_ranges), r.q_left);
    EXPECT_EQ(ranges_text(p->_dispatched_ranges),
              ranges_text(range_queue(r.r)));
  }
}

// O (a server at 100000 B/s) works on [0, 1000000); P keeps its request
// and fetches 300000 B/s.
TEST_F(NewerDispatcherTest, DividingOrSharingABusySegment) {
  left({{0, 2000000}}, 2000000);
  data_pipe_wrapper* o = pipe("O", kServer, ranges({{0, 2000000}}), false);
  data_pipe_wrapper* p = pipe("P", kPeer, ranges({{0, 2000000}}), true);
  // R does not keep its request and has no connect time.
  fake_resource* r_source = add_source(kServer, "R");
  data_pipe_wrapper* r = add_pipe(r_source, 0, true);
  pipe_of(r)->requesting = ranges({{0, 2000000}});
  measure({{o, 100000}, {p, 300000}, {r, 300000}});
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  segment_map& m = probe::map(*d);
  // The split leaves O its speed's share plus what it fetches in P's
  // 300 ms connect: 250000 + 30000.
  m[0].pipes = {o};
  m[1000000];
  m[2000000];
  auto out = probe::propose(*d, 0, p, byte_range(0, 2000000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, 2u);
  EXPECT_EQ(out[0].range, byte_range(280000, 720000));
  // An unknown connect time adds nothing to O's share.
  out = probe::propose(*d, 0, r, byte_range(0, 2000000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].range, byte_range(250000, 750000));
  // A segment of exactly "min_block_len_to_cut" (32 KiB) is only shared.
  m.clear();
  m[0].pipes = {o};
  m[32768];
  m[2000000];
  out = probe::propose(*d, 0, p, byte_range(0, 2000000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, 1u);
  EXPECT_EQ(out[0].range, byte_range(0, 32768));
  // A pipe listed there already gets no proposal.
  m[0].pipes = {o, p};
  EXPECT_TRUE(probe::propose(*d, 0, p, byte_range(0, 2000000)).empty());
}

TEST_F(NewerDispatcherTest, OverlapLimits) {
  struct row {
    uint64_t left;
    uint32_t server_limit;
    uint32_t peer_limit;
  } rows[] = {
      {100 * kImpMiB, 0, 0},
      {5 * kImpMiB, 0, 0},  // 5 %: not yet the end
      {5 * kImpMiB - 1, 1, 1},
  };
  for (int i = 0; i < 5; ++i)
    pipe(std::string("s").append(std::to_string(i)), kServer,
         ranges({{0, 100 * kImpMiB}}), false);
  for (int i = 0; i < 2; ++i)
    pipe(std::string("p").append(std::to_string(i)), kPeer,
         ranges({{0, 100 * kImpMiB}}), true);
  for (const row& r : rows) {
    SCOPED_TRACE(r.left);
    left({{100 * kImpMiB - r.left, r.left}}, 100 * kImpMiB);
    read_all();
    auto d = make();
    probe::read_inputs(*d);
    // Five server and two peer pipes over ten unfinished segments.
    segment_map& m = probe::map(*d);
    for (uint64_t k = 0; k <= 10; ++k)
      m[k * 100];
    probe::update_overlap_limits(*d);
    EXPECT_EQ(d->server_overlap_limit(), r.server_limit);
    EXPECT_EQ(d->peer_overlap_limit(), r.peer_limit);
  }
}

// Of the error range [0, 2 kImpMiB), A delivered [0, 1 kImpMiB) and B the rest.
TEST_F(NewerDispatcherTest, EachSourceRefetchesWhatTheOthersDelivered) {
  left({{0, 4 * kImpMiB}}, 4 * kImpMiB);
  task_->errors = {{0, 2 * kImpMiB}};
  task_->writers = {{"http://a/file", {{0, kImpMiB}}},
                    {"http://b/file", {{kImpMiB, kImpMiB}}}};
  data_pipe_wrapper* a = pipe("a", kServer, ranges({{0, 4 * kImpMiB}}), false);
  data_pipe_wrapper* b = pipe("b", kServer, ranges({{0, 4 * kImpMiB}}), false);
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(ranges_text(last_handed(a)), "[1048576,2097152)");
  EXPECT_EQ(ranges_text(last_handed(b)), "[0,1048576)");
}

// Others delivered [0, 1 kImpMiB) and [3 kImpMiB, 4 kImpMiB) of the error range
// [0, 4 kImpMiB): a pipe of A, which delivered the middle, gets those two, or
// their bounds when it does not keep its request.
TEST_F(NewerDispatcherTest, ErrorPartsByRequestKind) {
  for (bool keeps : {true, false}) {
    SCOPED_TRACE(keeps);
    left({{0, 8 * kImpMiB}}, 8 * kImpMiB);
    task_->errors = {{0, 4 * kImpMiB}};
    task_->writers = {
        {"http://a/file", {{kImpMiB, 2 * kImpMiB}}},
        {"http://b/file", {{0, kImpMiB}, {3 * kImpMiB, kImpMiB}}}};
    data_pipe_wrapper* a =
        pipe("a", keeps ? kPeer : kServer, ranges({{0, 8 * kImpMiB}}), keeps);
    read_all();
    auto d = make();
    probe::read_inputs(*d);
    probe::build(*d);
    probe::correct_errors(*d);
    EXPECT_EQ(ranges_text(a->_dispatched_ranges),
              keeps ? "[0,1048576) [3145728,4194304)" : "[0,4194304)");
    manager_.remove_resource(a->resource()->inner());
  }
}

// An error range no source is known for goes to the allowed idle pipe that
// would finish it first; equal estimates leave it to the first.
TEST_F(NewerDispatcherTest, ErrorRangeWithoutSourcesGoesToTheQuickest) {
  struct row {
    uint32_t x_speed, y_speed;  // estimates 1500000 / speed seconds
    uint8_t x_priority, y_priority;
    const char* winner;
  } rows[] = {
      {500000, 750000, 3, 1, "Y"},  // 3000 ms against 2000 ms
      {750000, 750000, 2, 1, "X"},  // equal: X comes first
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.winner);
    left({{0, 1500000}}, 1500000);
    task_->errors = {{0, 1500000}};
    const std::string suffix = std::to_string(n++);
    data_pipe_wrapper* x =
        pipe("x" + suffix, kPeer, ranges({{0, 1500000}}), true);
    data_pipe_wrapper* y =
        pipe("y" + suffix, kPeer, ranges({{0, 1500000}}), true);
    names_[x] = "X";
    names_[y] = "Y";
    sources_[sources_.size() - 2]->priority = r.x_priority;
    sources_.back()->priority = r.y_priority;
    measure({{x, r.x_speed}, {y, r.y_speed}});
    read_all();
    auto d = make();
    probe::read_inputs(*d);
    ASSERT_EQ(probe::idle(*d).front(), x);  // X first by speed × priority
    probe::build(*d);
    probe::correct_errors(*d);
    data_pipe_wrapper* winner = r.winner[0] == 'X' ? x : y;
    data_pipe_wrapper* loser = winner == x ? y : x;
    EXPECT_EQ(ranges_text(winner->_dispatched_ranges), "[0,1500000)");
    EXPECT_FALSE(contains(probe::idle(*d), winner));
    EXPECT_TRUE(contains(probe::idle(*d), loser));
    manager_.remove_resource(x->resource()->inner());
    manager_.remove_resource(y->resource()->inner());
  }
}

TEST_F(NewerDispatcherTest, NoServerPipeJoinsAnErrorGroupAtLimitZero) {
  left({{0, 4 * kImpMiB}}, 4 * kImpMiB);
  task_->errors = {{0, kImpMiB}};
  data_pipe_wrapper* s = pipe("s", kServer, ranges({{0, 4 * kImpMiB}}), false);
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  probe::build(*d);
  probe::correct_errors(*d);  // no candidates: one group left open
  // The group took s already; a second server pipe is refused at limit 0
  // and taken at limit 2.
  data_pipe_wrapper* t = pipe("t", kServer, ranges({{0, 4 * kImpMiB}}), false);
  read_all();
  EXPECT_FALSE(probe::serve_error_ranges(*d, t, 0));
  EXPECT_TRUE(probe::serve_error_ranges(*d, t, 2));
  EXPECT_TRUE(contains(probe::map(*d).at(0).pipes, s));
  EXPECT_TRUE(contains(probe::map(*d).at(0).pipes, t));
}

TEST_F(NewerDispatcherTest, SequentialPipesStartOncePerSourceAndPosition) {
  left({{0, 1000}}, 1000);
  fake_resource* a = add_source(kServer, "a");
  fake_resource* b = add_source(kServer, "b");
  data_pipe_wrapper* a1 = add_pipe(a);
  data_pipe_wrapper* a2 = add_pipe(a);
  data_pipe_wrapper* b1 = add_pipe(b);
  for (data_pipe_wrapper* w : {a1, a2, b1}) {
    pipe_of(w)->requesting = ranges({{0, 1000}});
    pipe_of(w)->range_supported = false;
  }
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  // One of a's two pipes, and b's.
  EXPECT_EQ(handed_count(a1) + handed_count(a2), 1u);
  EXPECT_EQ(ranges_text(last_handed(b1)), "[0,1000)");
}

// Four busy sequential pipes reading the same stream from 0; the leader L
// has the most bytes × √speed. Behind it a pipe is closed once it has
// 102400 bytes, 10000 ms of connection and a speed other than 0.
TEST_F(NewerDispatcherTest, SurplusSequentialPipesAreClosed) {
  left({{0, 100 * kImpMiB}}, 100 * kImpMiB);
  auto sequential = [&](const char* name) {
    data_pipe_wrapper* w =
        pipe(name, kServer, ranges({{0, 100 * kImpMiB}}), false, 0);
    pipe_of(w)->range_supported = false;
    pipe_of(w)->assigned = ranges({{0, 100 * kImpMiB}});
    return w;
  };
  data_pipe_wrapper* l = sequential("L");
  data_pipe_wrapper* a = sequential("A");  // 200000 bytes in 10000 ms
  data_pipe_wrapper* c = sequential("C");  // 50000 bytes only
  clock_.advance(1);
  data_pipe_wrapper* b = sequential("B");  // 9999 ms
  clock_.advance(4999);
  measure({{l, 100000}, {a, 40000}, {b, 40000}, {c, 10000}}, 5);
  ASSERT_EQ(a->get_connected_ms(), 10000u);
  ASSERT_EQ(b->get_connected_ms(), 9999u);
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(pipe_of(a)->stops, 1);
  EXPECT_EQ(pipe_of(b)->stops, 0);
  EXPECT_EQ(pipe_of(c)->stops, 0);
  EXPECT_EQ(pipe_of(l)->stops, 0);
}

// An idle server pipe at position 0 before a finished stretch takes the
// segment after it over when it reads the gap within its connect time
// (500 ms) plus "additional_connect_time" (1000 ms) at 1 kImpMiB/s.
TEST_F(NewerDispatcherTest, PositionTakeover) {
  struct row {
    uint64_t gap;
    uint32_t speed;         // 0: never measured
    bool handed_connected;  // no connect time
    bool takes;
  } rows[] = {
      {1572864, 1048576, false, true},
      {1572865, 1048576, false, false},
      // An unknown speed only at the segment's very start.
      {1, 0, false, false},
      {1000, 1048576, true, false},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.gap << " " << r.speed);
    left({{r.gap, 16 * kImpMiB - r.gap}}, 16 * kImpMiB);
    fake_resource* source =
        add_source(kServer, std::string("h").append(std::to_string(n++)));
    data_pipe_wrapper* p = add_pipe(source, 500, r.handed_connected);
    pipe_of(p)->requesting = ranges({{0, 16 * kImpMiB}});
    pipe_of(p)->position = 0;
    if (r.speed)
      measure({{p, r.speed}}, 5);
    read_all();
    auto d = make();
    d->dispatch_ranges(range_queue());
    const range_queue handed = last_handed(p);
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(handed.ranges().front().position, r.takes ? 0u : r.gap);
    manager_.remove_resource(source);
  }
}

// The same takeover by a pipe that has itself delivered the bytes up to
// the gap's end (its data events, one run from 0): it is handed the
// segment from where it stands, not from 0; a pipe that delivered part of
// the gap only reads on from there.
TEST_F(NewerDispatcherTest, ATakeoverGoesOnFromWhatThePipeDelivered) {
  constexpr uint64_t kGap = 1572864;
  const std::pair<uint64_t, uint64_t> rows[] = {{kGap, kGap}, {1000, 1000}};
  int n = 0;
  for (const auto& [delivered, from] : rows) {
    SCOPED_TRACE(delivered);
    left({{kGap, 16 * kImpMiB - kGap}}, 16 * kImpMiB);
    fake_resource* source =
        add_source(kServer, std::string("d").append(std::to_string(n++)));
    data_pipe_wrapper* p = add_pipe(source, 500, false);
    pipe_of(p)->requesting = ranges({{0, 16 * kImpMiB}});
    pipe_of(p)->position = 0;
    measure({{p, 1048576}}, 5);
    p->_delivered_run = byte_range(0, delivered);
    read_all();
    auto d = make();
    d->dispatch_ranges(range_queue());
    const range_queue handed = last_handed(p);
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(handed.ranges().front().position, from);
    manager_.remove_resource(source);
  }
}

TEST_F(NewerDispatcherTest, CommitCallsOnlyChangedPipes) {
  left({{0, 10 * kImpMiB}}, 10 * kImpMiB);
  // Busy with what it holds: its work is unchanged.
  data_pipe_wrapper* p = pipe("P", kPeer, ranges({{0, 10 * kImpMiB}}), true);
  pipe_of(p)->assigned = ranges({{0, 100000}});
  // A server pipe whose work touches an excluded range counts as idle.
  data_pipe_wrapper* s = pipe("S", kServer, ranges({{0, 10 * kImpMiB}}), false);
  pipe_of(s)->assigned = ranges({{5 * kImpMiB, kImpMiB}});
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(handed_count(p), 0u);
  EXPECT_EQ(handed_count(s), 0u);
  read_all();
  d->dispatch_ranges(range_queue(byte_range(5 * kImpMiB, 1)));
  EXPECT_EQ(handed_count(p), 0u);
  EXPECT_EQ(handed_count(s), 1u);
  EXPECT_FALSE(last_handed(s).intersects(byte_range(5 * kImpMiB, 1)));
}

TEST_F(NewerDispatcherTest, NothingLeftEmptiesTheRangePipes) {
  data_pipe_wrapper* p = pipe("P", kServer, ranges({{0, 1000}}), false);
  pipe_of(p)->assigned = ranges({{0, 100}});
  data_pipe_wrapper* q = pipe("Q", kServer, ranges({{0, 1000}}), false);
  pipe_of(q)->range_supported = false;
  pipe_of(q)->assigned = ranges({{0, 1000}});
  data_pipe_wrapper* idle = pipe("I", kServer, ranges({{0, 1000}}), false);
  left({}, 1000);
  read_all();
  make()->dispatch_ranges(range_queue());
  EXPECT_EQ(handed_count(p), 1u);
  EXPECT_TRUE(last_handed(p).empty());
  EXPECT_EQ(handed_count(q), 0u);  // a sequential pipe is not touched
  EXPECT_EQ(handed_count(idle), 0u);
}

TEST_F(NewerDispatcherTest, UnknownSizeStreamsOnePipePerSource) {
  left({{0, byte_range::open_length}}, 0);
  fake_resource* r = add_source(kServer, "r");
  fake_resource* s = add_source(kServer, "s");
  data_pipe_wrapper* r1 = add_pipe(r);
  data_pipe_wrapper* r2 = add_pipe(r);
  data_pipe_wrapper* s1 = add_pipe(s);
  for (data_pipe_wrapper* w : {r1, r2, s1})
    pipe_of(w)->requesting = task_->undownloaded;
  read_all();
  auto d = make(false);  // no error correction either
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(handed_count(r1) + handed_count(r2), 1u);
  EXPECT_EQ(ranges_text(last_handed(s1)), "[0,...)");
  // The second waits while the first has work.
  read_all();
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(handed_count(r1) + handed_count(r2), 1u);
}

// Before the task has set its block size there are no density spans (one
// per byte would not fit), and a pass still hands out work.
TEST_F(NewerDispatcherTest, NoBlockSizeYet) {
  owner_.block_size = 0;
  left({{0, 10240 * kImpMiB}}, 10240 * kImpMiB);
  data_pipe_wrapper* s =
      pipe("S", kServer, ranges({{0, 10240 * kImpMiB}}), false);
  pipe("part", kPeer, ranges({{0, kImpMiB}}), true);
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  EXPECT_TRUE(d->density_entries().empty());
  EXPECT_FALSE(last_handed(s).empty());
}

// A server pipe holding all that is left has its last range cut to its
// expected length before the map is built.
TEST_F(NewerDispatcherTest, AServerPipeHoldingEverythingIsCut) {
  left({{0, 10 * kImpMiB}}, 10 * kImpMiB);
  data_pipe_wrapper* s = pipe("S", kServer, ranges({{0, 10 * kImpMiB}}), false);
  pipe_of(s)->assigned = ranges({{0, 10 * kImpMiB}});
  pipe_of(s)->expected = 524288;
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  probe::build(*d);
  EXPECT_EQ(map(*d), "0S 524288 4194304 8388608 10485760F");
}

// With 1 kImpMiB blocks, a partial source over [0, 2 kImpMiB) of [0, 4
// kImpMiB): the two blocks it lacks come first, in either order from pass to
// pass.
TEST_F(NewerDispatcherTest, DensityOrder) {
  owner_.block_size = kImpMiB;
  left({{0, 4 * kImpMiB}}, 4 * kImpMiB);
  pipe("full", kServer, ranges({{0, 4 * kImpMiB}}), false);
  pipe("part", kPeer, ranges({{0, 2 * kImpMiB}}), true);
  read_all();
  auto d = make();
  std::set<std::vector<uint64_t>> orders;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    d->seed(seed);
    probe::read_inputs(*d);
    probe::compute_density(*d);
    std::vector<uint64_t> order;
    for (const density_record& r : d->density_entries())
      order.push_back(r.pos / kImpMiB);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(std::set<uint64_t>(order.begin(), order.begin() + 2),
              (std::set<uint64_t>{2, 3}));
    EXPECT_EQ(std::set<uint64_t>(order.begin() + 2, order.end()),
              (std::set<uint64_t>{0, 1}));
    orders.insert(order);
  }
  EXPECT_GT(orders.size(), 1u);
  // With full sources only, file order.
  manager_.remove_resource(sources_.back().get());
  probe::read_inputs(*d);
  probe::compute_density(*d);
  std::vector<uint64_t> order;
  for (const density_record& r : d->density_entries())
    order.push_back(r.pos / kImpMiB);
  EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 2, 3}));
}

}  // namespace

}  // namespace dispatcher
