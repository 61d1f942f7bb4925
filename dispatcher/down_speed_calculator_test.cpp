#include "dispatcher/down_speed_calculator.h"

#include <gtest/gtest.h>

#include "dispatcher/test/dispatch_fakes.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;

class SpeedMeterTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.make(); }
  test_kit::fake_clock clock_{50000};
  dispatch_test::dispatch_env env_;
};

TEST_F(SpeedMeterTest, FirstFeedOnlyRecordsTheTotal) {
  down_speed_calculator meter;
  meter.feed(1000000);
  EXPECT_EQ(meter.get_current_speed(), kUnknown);  // nothing sampled yet
  meter.update();
  EXPECT_EQ(meter.get_downloaded_bytes(), 0u);
  EXPECT_EQ(meter.get_current_speed(), 0u);  // sampled: nothing counted
  clock_.advance(1000);
  meter.feed(900000);
  EXPECT_EQ(meter.get_downloaded_bytes(), 100000u);
  // A total that grew (ranges were added) counts nothing and stays put.
  meter.feed(950000);
  EXPECT_EQ(meter.get_downloaded_bytes(), 100000u);
  meter.feed(850000);
  EXPECT_EQ(meter.get_downloaded_bytes(), 150000u);
}

TEST_F(SpeedMeterTest, ShrinkageAbove4GiBCountsItsLow32Bits) {
  down_speed_calculator meter;
  meter.feed(0x100001000ull);
  meter.feed(0x800);
  EXPECT_EQ(meter.get_downloaded_bytes(), 0x800u);
}

TEST_F(SpeedMeterTest, SamplesAtMostEveryCycle) {
  down_speed_calculator meter;
  meter.feed(10000000);
  meter.update();  // the first update samples
  EXPECT_EQ(meter.get_current_speed(), 0u);
  clock_.advance(1000);
  meter.feed(10000000 - 50000);
  meter.update();  // 1000 ms later: no sample yet
  EXPECT_EQ(meter.get_current_speed(), 0u);
  clock_.advance(500);
  meter.update();  // 1500 ms after the first
  EXPECT_NE(meter.get_current_speed(), 0u);
  EXPECT_NE(meter.get_current_speed(), kUnknown);
}

TEST_F(SpeedMeterTest, WindowSpeedsWaitForTheirWindows) {
  down_speed_calculator meter;
  EXPECT_EQ(meter.get_recent_window_speed(), kUnknown);
  uint64_t left = 100000000;
  meter.feed(left);
  // 10 000 bytes a second for 31 s.
  for (int s = 1; s <= 31; ++s) {
    clock_.advance(1000);
    left -= 10000;
    meter.feed(left);
    meter.update();
    if (s == 15) {
      EXPECT_EQ(meter.get_recent_window_speed(), kUnknown);
    }
    if (s == 16) {
      EXPECT_NE(meter.get_recent_window_speed(), kUnknown);
      EXPECT_EQ(meter.get_previous_window_speed(), kUnknown);
    }
  }
  EXPECT_NE(meter.get_previous_window_speed(), kUnknown);
  // The older window at a steady rate is as fast as the recent one, give or
  // take the slots the window has not filled.
  EXPECT_NEAR(meter.get_previous_window_speed(),
              meter.get_recent_window_speed(), 1000);
}

TEST_F(SpeedMeterTest, MeasuredSpeedAfterTheSampleWindow) {
  down_speed_calculator meter;
  meter.feed(1000000);
  clock_.advance(5000);
  meter.feed(1000000 - 50000);
  meter.update();
  EXPECT_EQ(meter.get_measured_speed(), kUnknown);  // not more than 5 s
  clock_.advance(1);
  meter.update();
  EXPECT_EQ(meter.get_measured_speed(), 50000u * 1000 / 5001);
  meter.restart_measure();
  EXPECT_EQ(meter.get_measured_speed(), kUnknown);
  clock_.advance(5000);
  meter.update();
  EXPECT_EQ(meter.get_measured_speed(), kUnknown);
  clock_.advance(1);
  meter.update();
  EXPECT_EQ(meter.get_measured_speed(), 0u);
}

}  // namespace

}  // namespace dispatcher
