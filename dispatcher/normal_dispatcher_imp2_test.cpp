#include "dispatcher/normal_dispatcher_imp2.h"

#include <gtest/gtest.h>

#include <memory>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/test/range_fixture.h"
#include "dispatcher/test/range_text.h"

namespace dispatcher {

// Single steps of a pass of the older range dispatcher.
struct older_dispatcher_probe {
  static void read_inputs(normal_dispatcher_imp2& d) {
    d.refresh_inputs(range_queue());
  }
  // What a pass does before it places any pipe.
  static void begin(normal_dispatcher_imp2& d) {
    d.refresh_inputs(range_queue());
    d.build_segments();
    d.sort_pipes();
  }
  static std::vector<data_pipe_wrapper*>& servers(normal_dispatcher_imp2& d) {
    return d._server_pipes;
  }
  static std::vector<data_pipe_wrapper*>& idle_peers(
      normal_dispatcher_imp2& d) {
    return d._idle_peer_pipes;
  }
  static void take_over_segments(normal_dispatcher_imp2& d) {
    d.take_over_segments();
  }
  static void compute_overlap_limits(normal_dispatcher_imp2& d) {
    d.compute_overlap_limits();
  }
  static void hand_out(normal_dispatcher_imp2& d) { d.hand_out_ranges(); }
  static void dispatch_low_density(normal_dispatcher_imp2& d) {
    d.dispatch_low_density();
  }
};

namespace {

using dispatch_test::fake_pipe;
using dispatch_test::fake_resource;
using dispatch_test::map_text;
using dispatch_test::ranges;
using dispatch_test::ranges_text;
using probe = older_dispatcher_probe;

constexpr uint64_t kImp2MiB = 1024 * 1024;
constexpr uint32_t kServer = 1;  // an HTTP source
constexpr uint32_t kPeer = 600;  // a plain peer

class OlderDispatcherTest : public dispatch_test::range_fixture {
 protected:
  std::unique_ptr<normal_dispatcher_imp2> make(bool overlap = true) {
    return std::make_unique<normal_dispatcher_imp2>(
        task_.get(), task_.get(), task_.get(), &manager_, &owner_, nullptr, 0,
        overlap);
  }
  void left(std::vector<byte_range> list, uint64_t file_size) {
    task_->undownloaded = ranges(std::move(list));
    task_->file_size = file_size;
  }
  // A pipe of a source of its own, named after its host, that can serve
  // `can`; a peer keeps its request open.
  data_pipe_wrapper* pipe(const std::string& name,
                          uint32_t kind,
                          range_queue can,
                          uint32_t connect_ms = 100) {
    fake_resource* source = add_source(kind, name);
    data_pipe_wrapper* w = add_pipe(source, connect_ms);
    pipe_of(w)->requesting = std::move(can);
    pipe_of(w)->reusable = kind >= 100;
    names_[w] = name;
    return w;
  }
  // Every pipe's ranges as the bridge reads them for this dispatcher.
  void read_all() {
    for (data_pipe_wrapper* w : listed_pipes())
      refresh(w, task_->file_size, true);
  }
  std::string map(const normal_dispatcher_imp2& d) {
    return map_text(d.segments(), names_);
  }

  std::map<const data_pipe_wrapper*, std::string> names_;
};

TEST_F(OlderDispatcherTest, SegmentMapOfTheRangesLeft) {
  struct row {
    std::vector<byte_range> left;
    uint64_t size;
    std::vector<byte_range> errors;
    const char* map;
  } rows[] = {
      {{{100, 100}, {300, 100}}, 1000, {}, "0F 100 200F 300 400F 1000"},
      // Reaching the file end adds nothing beyond it.
      {{{100, 900}}, 1000, {}, "0F 100 1000F"},
      // An error range over parts of two segments: both ends split, only
      // the covered segments marked.
      {{{100, 100}, {300, 100}},
       1000,
       {{150, 200}},
       "0F 100 150E 200FE 300E 350 400F 1000"},
      // An error range the task reports beyond the file is cut at its end.
      {{{0, 1000}}, 1000, {{900, 500}}, "0 900E 1000F"},
      // Nested error ranges: what follows the inner one inside the outer one
      // stays an error segment.
      {{{0, 1000}}, 1000, {{100, 800}, {300, 100}}, "0 100E 300E 400E 900 1000F"},
      {{{0, 1000}}, 1000, {{300, 100}, {100, 800}}, "0 100E 300E 400E 900 1000F"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.map);
    left(r.left, r.size);
    task_->errors = r.errors;
    auto d = make();
    d->dispatch_ranges(range_queue());
    EXPECT_EQ(map(*d), r.map);
  }
}

TEST_F(OlderDispatcherTest, AssignedPipeListedOnlyWhereItWorks) {
  left({{100, 900}}, 1000);
  task_->errors = {{200, 800}};
  data_pipe_wrapper* p = pipe("P", kServer, ranges({{0, 1000}}));
  pipe_of(p)->assigned = ranges({{150, 100}});
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(map(*d), "0F 100 150P 200EP 250E 1000F");
  // Its work did not change: the pipe is not called.
  EXPECT_EQ(handed_count(p), 0u);
}

// A pipe reporting work beyond the file is listed up to its end only.
TEST_F(OlderDispatcherTest, WorkReportedBeyondTheFileIsCut) {
  left({{0, 1000}}, 1000);
  data_pipe_wrapper* p = pipe("P", kServer, ranges({{0, 1000}}));
  pipe_of(p)->assigned = ranges({{800, 400}});
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(map(*d), "0 800P 1000F");
  EXPECT_EQ(ranges_text(last_handed(p)), "[800,1000)");
}

TEST_F(OlderDispatcherTest, LoneServerPipeReadsOnIntoFreeSegments) {
  left({{100, 400}, {600, 400}}, 1000);
  data_pipe_wrapper* p = pipe("P", kServer, ranges({{100, 900}}));
  pipe_of(p)->assigned = ranges({{100, 100}});
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  // It absorbs [200, 500) and stops at the finished segment.
  EXPECT_EQ(map(*d), "0F 100P 500F 600 1000F");
  EXPECT_EQ(ranges_text(last_handed(p)), "[100,500)");
}

TEST_F(OlderDispatcherTest, TrimBusyPartsLeavesOnlyFreeSegments) {
  left({{0, 1000}}, 1000);
  data_pipe_wrapper* q = pipe("Q", kServer, ranges({{0, 1000}}));
  auto d = make();
  segment_map& m = d->segments();
  m[0];
  m[300].pipes = {q};
  m[400];
  m[500].is_finished = true;
  m[600];
  m[1000];
  std::vector<byte_range> list = {{0, 1000}};
  d->trim_busy_parts(&list);
  EXPECT_EQ(ranges_text(range_queue(list)), "[0,300) [400,500) [600,1000)");
}

TEST_F(OlderDispatcherTest, ExpectedLengthOfAPeerPipe) {
  struct row {
    uint32_t unit;
    uint32_t speed;  // 0: never measured
    uint32_t expected;
  } rows[] = {
      {65536, 0, 65536},
      {65536, 1048576, 4 * 65536},
      {65536, 10000, 65536},
      // A pipe that answers a unit of 0 counts as 65536.
      {0, 0, 65536},
      {0, 1048576, 4 * 65536},
  };
  left({{0, 10 * kImp2MiB}}, 10 * kImp2MiB);
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.unit << " " << r.speed);
    data_pipe_wrapper* w = pipe(std::string("p").append(std::to_string(n++)),
                                kPeer, ranges({{0, 10 * kImp2MiB}}));
    pipe_of(w)->unit = r.unit;
    if (r.speed)
      measure({{w, r.speed}});
    read_all();
    auto d = make();
    EXPECT_EQ(d->expected_length(w), r.expected);
    // A pass writes it into the pipe.
    d->dispatch_ranges(range_queue());
    EXPECT_EQ(pipe_of(w)->expected, r.expected);
    manager_.remove_resource(w->resource()->inner());
  }
}

TEST_F(OlderDispatcherTest, OneSourceRunsTheShortOrder) {
  left({{0, 1000}}, 1000);
  auto d = make();
  fake_resource* a = add_source(kServer, "a");
  add_pipe(a);
  add_pipe(a);
  probe::read_inputs(*d);
  EXPECT_TRUE(d->single_resource());
  // A second source, or any peer pipe, runs the long order.
  pipe("b", kServer, ranges({{0, 1000}}));
  read_all();
  probe::read_inputs(*d);
  EXPECT_FALSE(d->single_resource());
  manager_.remove_resource(sources_.back().get());
  pipe("p", kPeer, ranges({{0, 1000}}));
  read_all();
  probe::read_inputs(*d);
  EXPECT_FALSE(d->single_resource());
}

TEST_F(OlderDispatcherTest, WorkListsAreCapped) {
  left({{0, 100 * kImp2MiB}}, 100 * kImp2MiB);
  for (int i = 0; i < 13; ++i)
    pipe(std::string("s").append(std::to_string(i)), kServer,
         ranges({{0, 100 * kImp2MiB}}));
  for (int i = 0; i < 31; ++i)
    pipe(std::string("p").append(std::to_string(i)), kPeer,
         ranges({{0, 100 * kImp2MiB}}), 0);
  read_all();
  auto d = make();
  probe::begin(*d);
  EXPECT_EQ(probe::servers(*d).size(), 12u);
  EXPECT_EQ(probe::idle_peers(*d).size(), 30u);
}

// A connected server pipe at position 0 before a finished segment of `gap`
// bytes takes the free segment after it over when it reads the gap within
// its connect time plus "additional_connect_time" (1000 ms).
TEST_F(OlderDispatcherTest, ServerPipeReadsOnThroughAGap) {
  struct row {
    uint32_t speed;       // 0: never measured
    uint32_t connect_ms;  // kNoConnect: handed to the task connected
    uint64_t gap;
    bool takes;
  } rows[] = {
      {1000000, 1000, 500000, true},  // reads 2000000 bytes meanwhile
      {100000, 100, 500000, false},   // 110000 bytes only
      {0, 100, 524288, true},         // unknown speed: up to 512 KiB
      {0, 100, 524289, false},
      // Without a connect-time figure it cannot weigh a reconnect.
      {1000000, kNoConnect, 500000, false},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.speed << " " << r.gap);
    left({{r.gap, 2000000 - r.gap}}, 2000000);
    fake_resource* source =
        add_source(kServer, std::string("h").append(std::to_string(n++)));
    data_pipe_wrapper* p =
        add_pipe(source, r.connect_ms == kNoConnect ? 0 : r.connect_ms,
                 r.connect_ms == kNoConnect);
    pipe_of(p)->requesting = ranges({{0, 2000000}});
    pipe_of(p)->position = 0;
    if (r.speed)
      measure({{p, r.speed}});
    read_all();
    auto d = make();
    probe::begin(*d);
    probe::take_over_segments(*d);
    const auto& listed = d->segments().at(r.gap).pipes;
    EXPECT_EQ(contains(listed, p), r.takes);
    EXPECT_EQ(contains(probe::servers(*d), p), !r.takes);
    manager_.remove_resource(source);
  }
}

TEST_F(OlderDispatcherTest, DivideEvenly) {
  left({{0, 10000000}}, 10000000);
  data_pipe_wrapper* p = pipe("P", kServer, ranges({{0, 10000000}}));
  data_pipe_wrapper* q = pipe("Q", kServer, ranges({{0, 10000000}}));
  pipe("x", kServer, ranges({{0, 10000000}}));
  pipe("y", kServer, ranges({{0, 10000000}}));
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  // U = 10000000 / 4 pipes, G = 100000 / U = 0: half of the segment.
  segment_map& m = d->segments();
  m.clear();
  m[0].pipes = {q};
  m[100000];
  EXPECT_TRUE(d->divide_evenly(m.begin(), p));
  EXPECT_EQ(map(*d), "0Q 50000P 100000");
  // Below twice "min_divide_len" (8192) nothing is divided.
  m.clear();
  m[0].pipes = {q};
  m[16383];
  EXPECT_FALSE(d->divide_evenly(m.begin(), p));
}

TEST_F(OlderDispatcherTest, DivideBySpeed) {
  left({{0, 10000000}}, 10000000);
  data_pipe_wrapper* p = pipe("P", kServer, ranges({{0, 10000000}}), 500);
  data_pipe_wrapper* q = pipe("Q", kServer, ranges({{0, 10000000}}), 100);
  data_pipe_wrapper* u = pipe("U", kServer, ranges({{0, 10000000}}), 100);
  measure({{p, 200000}, {q, 800000}});
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  segment_map& m = d->segments();
  // W = 500 ms × 800000 B/s = 400000; E = 600000 × 200000 / 1000000.
  m[0].pipes = {q};
  m[1000000];
  EXPECT_TRUE(d->divide_by_speed(m.begin(), p));
  EXPECT_EQ(map(*d), "0Q 880000P 1000000");
  // A pipe of unknown speed gets half.
  m.clear();
  m[0].pipes = {q};
  m[1000000];
  EXPECT_TRUE(d->divide_by_speed(m.begin(), u));
  EXPECT_EQ(map(*d), "0Q 500000U 1000000");
}

TEST_F(OlderDispatcherTest, PieceInAFreeSegment) {
  struct row {
    byte_range source;
    byte_range piece;
  } rows[] = {
      // Head and tail score alike: the tail is taken.
      {{0, 1000000}, {868928, 131072}},
      // A source over the first half: the head leaves the longer rest.
      {{0, 500000}, {0, 131072}},
  };
  auto d = make();  // block length 1 before its first pass
  for (const row& r : rows) {
    byte_range piece;
    int64_t score = 0;
    ASSERT_TRUE(d->piece_in_free(byte_range(0, 1000000), r.source, 131072,
                                 &piece, &score));
    EXPECT_EQ(piece, r.piece);
  }
}

TEST_F(OlderDispatcherTest, FinishEstimateOfAPeerPipe) {
  left({{0, 10 * kImp2MiB}}, 10 * kImp2MiB);
  data_pipe_wrapper* p = pipe("P", kPeer, ranges({{0, 10 * kImp2MiB}}));
  data_pipe_wrapper* u = pipe("U", kPeer, ranges({{0, 10 * kImp2MiB}}));
  measure({{p, 524288}});
  read_all();
  auto d = make();
  EXPECT_EQ(d->finish_estimate(byte_range(0, kImp2MiB), p), 2000u);
  EXPECT_EQ(d->finish_estimate(byte_range(0, kImp2MiB), u),
            normal_dispatcher_imp2::kNever);
}

TEST_F(OlderDispatcherTest, OverlapLimits) {
  left({{0, 1000}}, 1000);
  for (int i = 0; i < 6; ++i)
    pipe(std::string("s").append(std::to_string(i)), kServer,
         ranges({{0, 1000}}));
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  segment_map& m = d->segments();
  // No unfinished segment: both limits are 2.
  m[0].is_finished = true;
  m[1000];
  probe::compute_overlap_limits(*d);
  EXPECT_EQ(d->server_overlap_limit(), 2u);
  EXPECT_EQ(d->peer_overlap_limit(), 2u);
  // Six server pipes over two open segments: three per segment.
  m.clear();
  m[0];
  m[500];
  m[1000];
  probe::compute_overlap_limits(*d);
  EXPECT_EQ(d->server_overlap_limit(), 3u);
  EXPECT_EQ(d->peer_overlap_limit(), 2u);
}

// An error range [1000, 2000) and one idle server pipe that can serve it.
TEST_F(OlderDispatcherTest, ErrorRangeGoesToAnAllowedPipe) {
  struct row {
    const char* name;
    std::vector<std::pair<std::string, std::vector<byte_range>>> writers;
    bool refused;
    const char* handed;
  } rows[] = {
      {"no source known", {}, false, "[1000,2000)"},
      // One source delivered all of it: the group is skipped.
      {"covered", {{"http://x/file", {{1000, 1000}}}}, false, "[2000,4000)"},
      {"refused", {}, true, "[2000,4000)"},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    left({{0, 4000}}, 4000);
    task_->errors = {{1000, 1000}};
    task_->writers = r.writers;
    data_pipe_wrapper* s = pipe(std::string("s").append(std::to_string(n++)),
                                kServer, ranges({{0, 4000}}));
    task_->refused.clear();
    if (r.refused)
      task_->refused.push_back(s->get_pipe());
    read_all();
    auto d = make();
    d->dispatch_ranges(range_queue());
    EXPECT_EQ(ranges_text(last_handed(s)), r.handed);
    manager_.remove_resource(s->resource()->inner());
  }
}

// Of an error range, A delivered [1000, 1500) and B [1500, 2000): each is
// sent to what the other delivered.
TEST_F(OlderDispatcherTest, EachSourceRefetchesWhatTheOthersDelivered) {
  left({{0, 4000}}, 4000);
  task_->errors = {{1000, 1000}};
  task_->writers = {{"http://a/file", {{1000, 500}}},
                    {"http://b/file", {{1500, 500}}}};
  data_pipe_wrapper* a = pipe("a", kServer, ranges({{0, 4000}}));
  data_pipe_wrapper* b = pipe("b", kServer, ranges({{0, 4000}}));
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(ranges_text(last_handed(a)), "[1500,2000)");
  EXPECT_EQ(ranges_text(last_handed(b)), "[1000,1500)");
}

TEST_F(OlderDispatcherTest, PartialBlocks) {
  struct row {
    byte_range left;
    uint64_t size;
    const char* pieces;
  } rows[] = {
      {{5000000, 8000000}, 20000000, "[5000000,8388608) [12582912,13000000)"},
      // The file's own end is no partial block.
      {{5000000, 8000000}, 13000000, "[5000000,8388608)"},
      {{5000000, 1000000}, 20000000, "[5000000,6000000)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pieces);
    left({r.left}, r.size);
    auto d = make();
    probe::read_inputs(*d);
    EXPECT_EQ(ranges_text(range_queue(d->partial_blocks())), r.pieces);
  }
}

// Spans each source count: A [0, 1 kImp2MiB), B [1 kImp2MiB, 3 kImp2MiB), C [2
// kImp2MiB, 3 kImp2MiB) make spans of 1, 1 and 2 sources; with the defaults n =
// min(10, 3 / 3).
TEST_F(OlderDispatcherTest, LowDensityRanges) {
  left({{0, 3 * kImp2MiB}}, 3 * kImp2MiB);
  pipe("a", kPeer, ranges({{0, kImp2MiB}}), 0);
  pipe("b", kPeer, ranges({{kImp2MiB, 2 * kImp2MiB}}), 0);
  pipe("c", kPeer, ranges({{2 * kImp2MiB, kImp2MiB}}), 0);
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  EXPECT_EQ(ranges_text(range_queue(d->compute_low_density_ranges())),
            "[0,1048576)");

  // Every 30 s at most; a change of the file size empties the list until
  // then.
  probe::begin(*d);
  probe::dispatch_low_density(*d);
  EXPECT_EQ(ranges_text(range_queue(d->low_density_ranges())), "[0,1048576)");
  clock_.advance(1000);
  left({{0, 3 * kImp2MiB}}, 3 * kImp2MiB + 1);
  probe::begin(*d);
  probe::dispatch_low_density(*d);
  EXPECT_TRUE(d->low_density_ranges().empty());
  clock_.advance(29001);
  probe::begin(*d);
  probe::dispatch_low_density(*d);
  EXPECT_FALSE(d->low_density_ranges().empty());

  // A stored "low_density_divisor" of 0 counts as 1: n = min(10, 3) and
  // the spans are taken until they pass all that is left.
  env_.settings->set_number("normal_dispatcher", "low_density_divisor", 0);
  auto undivided = make();
  probe::read_inputs(*undivided);
  EXPECT_EQ(ranges_text(range_queue(undivided->compute_low_density_ranges())),
            "[0,3145728)");

  // When every span has the same count there is nothing rare.
  for (data_pipe_wrapper* w : listed_pipes())
    pipe_of(w)->requesting = ranges({{0, 3 * kImp2MiB}});
  read_all();
  probe::read_inputs(*d);
  EXPECT_TRUE(d->compute_low_density_ranges().empty());
}

TEST_F(OlderDispatcherTest, WhatEachPipeIsHanded) {
  left({{0, 1000}}, 1000);
  data_pipe_wrapper* s = pipe("S", kServer, ranges({{0, 1000}}));
  data_pipe_wrapper* p = pipe("P", kPeer, ranges({{0, 1000}}));
  data_pipe_wrapper* u = pipe("U", kServer, ranges({{0, 1000}}));
  pipe_of(u)->assigned = ranges({{500, 100}});
  data_pipe_wrapper* n = pipe("N", kServer, ranges({{0, 1000}}));
  pipe_of(n)->range_supported = false;
  pipe_of(n)->cannot_request_ranges = true;
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  segment_map& m = d->segments();
  m[0].pipes = {s, p};
  m[100];
  m[200].pipes = {s, p};
  m[300];
  m[500].pipes = {u};
  m[600];
  m[1000];
  probe::hand_out(*d);
  // A server pipe gets its lowest range only, a peer pipe all of them.
  EXPECT_EQ(ranges_text(last_handed(s)), "[0,100)");
  EXPECT_EQ(ranges_text(last_handed(p)), "[0,100) [200,300)");
  // Unchanged work: not called.
  EXPECT_EQ(handed_count(u), 0u);
  // A pipe that cannot request ranges streams what it can serve.
  EXPECT_EQ(ranges_text(last_handed(n)), "[0,1000)");
}

// Where a server pipe goes on when its work changes: from the end of its own
// last run of delivered bytes when it has read past the range's start (they
// are held until their block is whole), never past a block being corrected;
// a range with nothing wanted goes; anything else as it was.
TEST(ResumeServerRanges, FromWhatIsStillWanted) {
  constexpr uint64_t kOpen = byte_range::open_length;
  struct row {
    const char* what;
    std::vector<byte_range> handed, undownloaded, errors;
    byte_range delivered;
    const char* expected;
  };
  const row rows[] = {
      {"nothing received: as it was",  //
       {{0, 700}}, {{0, 1000}}, {}, {}, "[0,700)"},
      {"received bytes ahead of a pipe that has not read them: as it was",
       {{0, 700}}, {{400, 600}}, {}, {}, "[0,700)"},
      {"the pipe read past the range's start: from where it stands",
       {{0, 700}}, {{400, 600}}, {}, {0, 450}, "[450,700)"},
      {"a run from the range's start to inside it",
       {{200, 500}}, {{400, 600}}, {}, {100, 300}, "[400,700)"},
      {"a run that begins inside the range: as it was",
       {{0, 700}}, {{400, 600}}, {}, {420, 30}, "[0,700)"},
      {"a run that ends where the range starts: as it was",
       {{450, 250}}, {{400, 600}}, {}, {0, 450}, "[450,700)"},
      {"a run elsewhere: as it was",
       {{0, 700}}, {{400, 600}}, {}, {800, 50}, "[0,700)"},
      {"a block being corrected behind the pipe is read again",
       {{0, 700}}, {{400, 600}}, {{300, 200}}, {0, 450}, "[300,700)"},
      {"also one that counts as received",
       {{0, 700}}, {{600, 400}}, {{100, 50}}, {0, 650}, "[100,700)"},
      {"all of it received: nothing",
       {{0, 300}}, {{400, 600}}, {}, {}, ""},
      {"all of it delivered by the pipe: nothing",
       {{0, 500}}, {{400, 600}}, {}, {0, 520}, ""},
      {"a first range with nothing wanted goes, the next is looked at",
       {{0, 100}, {200, 300}}, {{250, 750}}, {}, {200, 100}, "[300,500)"},
      {"ranges after the first kept one are handed whole",
       {{0, 100}, {200, 300}}, {{50, 950}}, {}, {0, 60}, "[60,100) [200,500)"},
      {"wanted bytes with a gap: from the run's end all the same",
       {{0, 1000}}, {{100, 100}, {500, 500}}, {}, {0, 150}, "[150,1000)"},
      {"an open range stays open",
       {{0, kOpen}}, {{300, kOpen - 300}}, {}, {0, 350}, "[350,...)"},
      {"nothing handed: nothing",  //
       {}, {{0, 1000}}, {}, {0, 10}, ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(ranges_text(resume_server_ranges(ranges(r.handed),
                                               ranges(r.undownloaded),
                                               ranges(r.errors), r.delivered)),
              r.expected)
        << r.what;
  }
}

// The pass hands a server pipe whose range was cut behind its read position
// the rest from where it reads; a peer pipe still gets every segment it is
// listed in.
TEST_F(OlderDispatcherTest, ACutRangeGoesOnFromWhereTheServerPipeReads) {
  left({{400, 600}}, 1000);
  data_pipe_wrapper* s = pipe("S", kServer, ranges({{0, 1000}}));
  pipe_of(s)->assigned = ranges({{0, 1000}});
  s->_delivered_run = byte_range(0, 450);
  data_pipe_wrapper* t = pipe("T", kServer, ranges({{0, 1000}}));
  data_pipe_wrapper* p = pipe("P", kPeer, ranges({{0, 1000}}));
  pipe_of(p)->assigned = ranges({{0, 1000}});
  read_all();
  auto d = make();
  probe::read_inputs(*d);
  segment_map& m = d->segments();
  m[0].pipes = {s, p};
  m[400].pipes = {s, p};
  m[700].pipes = {t, p};
  m[800].pipes = {t};
  m[1000];
  m[0].is_finished = true;
  probe::hand_out(*d);
  EXPECT_EQ(ranges_text(last_handed(s)), "[450,700)");
  EXPECT_EQ(ranges_text(last_handed(t)), "[700,1000)");
  EXPECT_EQ(ranges_text(last_handed(p)), "[0,800)");
}

TEST_F(OlderDispatcherTest, WithoutRangeRequestsOnlyTheFirstPipeStreams) {
  left({{0, 1000}}, 1000);
  pipe("a", kServer, ranges({{0, 1000}}));
  pipe("b", kServer, ranges({{0, 1000}}));
  for (data_pipe_wrapper* w : listed_pipes())
    pipe_of(w)->range_supported = false;
  read_all();
  auto d = make();
  d->dispatch_ranges(range_queue());
  const std::vector<data_pipe_wrapper*> list = listed_pipes();
  EXPECT_EQ(ranges_text(last_handed(list[0])), "[0,1000)");
  EXPECT_EQ(handed_count(list[1]), 0u);
  // Once it has work, nobody is handed anything.
  read_all();
  d->dispatch_ranges(range_queue());
  EXPECT_EQ(handed_count(list[0]), 1u);
  EXPECT_EQ(handed_count(list[1]), 0u);
}

TEST_F(OlderDispatcherTest, UnknownFileSize) {
  for (bool overlap : {true, false}) {
    SCOPED_TRACE(overlap);
    left({{0, byte_range::open_length}}, 0);
    fake_resource* a = add_source(kServer, overlap ? "a1" : "a2");
    fake_resource* b = add_source(kServer, overlap ? "b1" : "b2");
    data_pipe_wrapper* x = add_pipe(a);
    data_pipe_wrapper* y = add_pipe(b);
    for (data_pipe_wrapper* w : {x, y})
      pipe_of(w)->requesting = task_->undownloaded;
    read_all();
    auto d = make(overlap);
    d->dispatch_ranges(range_queue());
    const std::vector<data_pipe_wrapper*> list = listed_pipes();
    // With overlap every idle pipe streams the rest; without, the first.
    EXPECT_EQ(ranges_text(last_handed(list[0])), "[0,...)");
    EXPECT_EQ(handed_count(list[1]), overlap ? 1u : 0u);
    // Without overlap nothing more while a pipe has work.
    read_all();
    d->dispatch_ranges(range_queue());
    EXPECT_EQ(handed_count(list[0]), 1u);
    EXPECT_EQ(handed_count(list[1]), overlap ? 1u : 0u);
    manager_.remove_resource(a);
    manager_.remove_resource(b);
  }
}

TEST_F(OlderDispatcherTest, NothingLeftOrNoTaskFaces) {
  data_pipe_wrapper* p = pipe("P", kServer, ranges({{0, 1000}}));
  pipe_of(p)->assigned = ranges({{0, 100}});
  read_all();
  // Nothing left to download: the pipes keep what they have.
  left({}, 1000);
  make()->dispatch_ranges(range_queue());
  // A dispatcher given no task faces has nothing to download either.
  normal_dispatcher_imp2 bare(nullptr, nullptr, nullptr, &manager_, &owner_,
                              nullptr, 0, true);
  bare.dispatch_ranges(range_queue());
  EXPECT_EQ(handed_count(p), 0u);
}

}  // namespace

}  // namespace dispatcher
