/*
 * Checks the time estimates and the source ordering against pipes whose speed and connect time are
 * produced by events under a fake clock. Each test builds its pipe through measured_pipe, then
 * sets flags or the read position directly on the wrapper and compares exact milliseconds. The
 * expected values rest on the measured speed coming out as asked, so the tests that compute with
 * it assert it first.
 */
#include "dispatcher/pipe_time_estimates.h"

#include <gtest/gtest.h>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "dispatcher/wrapper_manager.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;
using dispatch_test::fake_pipe;
using dispatch_test::fake_resource;
using dispatch_test::recording_owner;
using platform::com_ptr;
using platform::make_com_object;

class EstimatesTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.make(); }
  // A pipe of a source of `kind` whose best speed is about `speed` (measured
  // through the pipe itself) and whose connect took `connect_ms`.
  data_pipe_wrapper* measured_pipe(uint32_t kind,
                                   uint32_t speed,
                                   uint32_t connect_ms) {
    // Each call replaces source_ and pipe_, so resource() then means the newest source.
    source_ = make_com_object<fake_resource>(kind, "e.example");
    manager_.add_resource(source_.get());
    pipe_ = source_->make_pipe();
    EXPECT_TRUE(manager_.add_pipe(pipe_.get(), false));
    data_pipe_wrapper* w = manager_.find_pipe(pipe_.get());
    w->connect();
    pipe_->raise_connect_begin();
    clock_.advance(connect_ms / 2);
    pipe_->raise_connected();
    pipe_->raise_open_begin();
    // The second part is the remainder, so an odd connect_ms still adds up to the full time.
    clock_.advance(connect_ms - connect_ms / 2);
    pipe_->raise_opened();
    // A speed of 0 skips the measurement and leaves the source's best speed unknown.
    if (speed) {
      w->_assigned_ranges.add_range(byte_range(0, 1ull << 40));
      w->update_speed();
      // Fifty slots of 100 ms give five seconds at a steady rate: for 102400, each slot brings
      // 10240 bytes.
      for (int slot = 0; slot < 50; ++slot) {
        clock_.advance(100);
        pipe_->raise_data(0, speed / 10);
        w->update_speed();
      }
    }
    resource()->refresh_pipe_speeds();
    return w;
  }
  resource_wrapper* resource() { return manager_.find_resource(source_.get()); }

  test_kit::fake_clock clock_{100000};
  dispatch_env env_;
  // Declared before manager_, which is given its address, so it is built earlier and destroyed
  // later.
  recording_owner owner_;
  wrapper_manager manager_{&owner_};
  com_ptr<fake_resource> source_;
  com_ptr<fake_pipe> pipe_;
};

TEST_F(EstimatesTest, UnknownWithoutASpeed) {
  data_pipe_wrapper* w = measured_pipe(1, 0, 100);
  EXPECT_EQ(resource()->best_speed(), kNoEstimate);
  const byte_range r(0, 1000);
  EXPECT_EQ(estimate_range_time(r, w), kNoEstimate);
  EXPECT_EQ(estimate_finish_time(r, w), kNoEstimate);
  EXPECT_EQ(estimate_length_time(1000, w), kNoEstimate);
}

TEST_F(EstimatesTest, KeptRequestCostsTheTransferOnly) {
  data_pipe_wrapper* w = measured_pipe(1, 102400, 300);
  ASSERT_EQ(resource()->best_speed(), 102400u);
  w->_keeps_request = true;
  const byte_range r(5000000, 1048576);
  // 1048576 × 1000 / 102400 = 10240 ms, with no connect added.
  EXPECT_EQ(estimate_range_time(r, w), 10240u);
  EXPECT_EQ(estimate_finish_time(r, w), 10240u);
  EXPECT_EQ(estimate_length_time(1048576, w), 10240u);
  // In single-range mode a server pipe keeps no request, for good.
  w->_single_range_mode = true;
  // This call itself clears the flag, which is why the kept-request checks come before it and the
  // flag is read after it.
  EXPECT_EQ(estimate_range_time(r, w), 300u + 10240u);
  EXPECT_FALSE(w->_keeps_request);
}

TEST_F(EstimatesTest, ReadingOnThroughTheGap) {
  data_pipe_wrapper* w = measured_pipe(0, 1000, 2500);
  ASSERT_EQ(resource()->best_speed(), 1000u);
  w->_keeps_request = false;
  w->_cur_pos = 1000;
  const uint32_t c = w->get_connect_time();
  EXPECT_EQ(c, 2500u);
  // Reading on from 1000 to 1700 takes 700 ms, less than reconnecting.
  EXPECT_EQ(estimate_finish_time(byte_range(1200, 500), w),
            std::min(c + 500, 700u));
  // The range starts behind the read position, so reading on cannot reach it: 2500 + 500 ms.
  EXPECT_EQ(estimate_finish_time(byte_range(800, 500), w), c + 500);
  EXPECT_EQ(estimate_finish_time(byte_range(1000, 500), w), 500u);
  EXPECT_EQ(estimate_range_time(byte_range(1000, 500), w), 500u);
  // estimate_range_time does not consider the gap: it charges 3000 ms, although reading on from
  // 1000 to 2500 would take 1500.
  EXPECT_EQ(estimate_range_time(byte_range(2000, 500), w), c + 500);
}

TEST_F(EstimatesTest, ConnectTimeOfHttpSourcesIsCapped) {
  struct row {
    uint32_t kind;
    uint32_t expected;
  } rows[] = {{1, 1000}, {4, 1000}, {0, 2500}, {600, 2500}};
  // No speed is needed here, since the connect time is worked out without one. Kinds 1 and 4 are
  // capped; the other two keep the full 2500 ms.
  for (const row& r : rows) {
    SCOPED_TRACE(r.kind);
    data_pipe_wrapper* w = measured_pipe(r.kind, 0, 2500);
    EXPECT_EQ(expected_connect_time(w), r.expected);
    manager_.remove_resource(source_.get());
  }
}

TEST_F(EstimatesTest, FinishedRangesAndOrderBySource) {
  data_pipe_wrapper* fast = measured_pipe(0, 50000, 100);
  fast->_finished_ranges.add_range(byte_range(100, 100));
  EXPECT_TRUE(overlaps_finished(fast, byte_range(150, 10)));
  // The finished range covers 100 up to but not including 200, so a range starting at 200 only
  // touches it.
  EXPECT_FALSE(overlaps_finished(fast, byte_range(200, 10)));
  // The next measured_pipe call overwrites both members; these copies keep the first source and
  // pipe referenced while `fast` is still in use.
  com_ptr<fake_resource> fast_source = source_;
  com_ptr<fake_pipe> fast_pipe = pipe_;
  data_pipe_wrapper* slow = measured_pipe(0, 10000, 100);
  EXPECT_TRUE(by_resource_speed(fast, slow));
  EXPECT_FALSE(by_resource_speed(slow, fast));
  // With a speed unknown, the use priority alone decides.
  source_->priority = 90;
  data_pipe_wrapper* unknown = measured_pipe(0, 0, 100);
  // measured_pipe has just made a new source, so the priority has to be set again on that one.
  source_->priority = 90;
  EXPECT_TRUE(by_resource_speed(unknown, fast));
}

}  // namespace

}  // namespace dispatcher
