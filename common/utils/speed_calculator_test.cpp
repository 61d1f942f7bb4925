#include "common/utils/speed_calculator.h"

#include <gtest/gtest.h>

#include "tests/kit/fake_clock.h"

namespace {

class SpeedCalculatorTest : public ::testing::Test {
 protected:
  test_kit::fake_clock clock_;
};

TEST_F(SpeedCalculatorTest, FirstSecondThenSilence) {
  clock_.set(50000);
  speed_calculator meter(10, 1000);
  clock_.advance(400);
  meter.add_bytes(5000);
  clock_.advance(500);
  EXPECT_EQ(5000u, meter.get_speed());
  clock_.advance(10000);
  EXPECT_EQ(0u, meter.get_speed());
}

// One script of readings, played from several starting ticks. The last start
// crosses the wrap of the 32-bit tick between the second and third reading;
// the meter must read exactly as it does elsewhere.
TEST_F(SpeedCalculatorTest, WindowGrowsSlidesAndCrossesTheTickWrap) {
  struct step {
    uint32_t at;     // ms after the start
    uint32_t bytes;  // added at that tick (0: only read)
    uint64_t speed;  // bytes per second read then
  };
  // 4 slots of 256 ms.
  const step script[] = {
      {0, 1000, 1000000 / 256},     // window of 1 slot
      {256, 1000, 2000000 / 512},   // 2 slots
      {600, 0, 2000000 / 768},      // 3 slots, the newest empty
      {768, 2000, 4000000 / 1024},  // 4 slots
      {1024, 0, 3000000 / 1024},    // the first slot left the window
      {1100, 24, 3024000 / 1024},   // same slot again
      {1024 + 4 * 256, 0, 0},       // all slots aged out
      {1024 + 4 * 256 + 10, 512, 512000 / 1024},
  };
  for (uint32_t start : {256u * 100, 0u - 256u * 2, 0u - 256u * 2 - 100}) {
    SCOPED_TRACE(start);
    clock_.set(start);
    speed_calculator meter(4, 256);
    for (const step& s : script) {
      clock_.set(start + s.at);
      if (s.bytes)
        meter.add_bytes(s.bytes);
      EXPECT_EQ(s.speed, meter.get_speed()) << "at +" << s.at;
    }
  }
}

TEST_F(SpeedCalculatorTest, ResetForgetsAndCopiesCarryCounts) {
  clock_.set(7);
  speed_calculator meter(5, 100);
  meter.add_bytes(300);
  speed_calculator copy(meter);
  meter.reset();
  EXPECT_EQ(0u, meter.get_speed());
  EXPECT_EQ(3000u, copy.get_speed());
  clock_.advance(100);
  meter.add_bytes(100);  // window [reset slot, now]: two slots
  EXPECT_EQ(500u, meter.get_speed());
}

TEST_F(SpeedCalculatorTest, LongPauseAcrossTheWrapClearsTheWindow) {
  clock_.set(0xFFFFFF00u);
  speed_calculator meter(3, 1000);
  meter.add_bytes(9000);
  EXPECT_EQ(9000u, meter.get_speed());
  clock_.set(0x00010000u);  // about 65 s later, past the wrap
  EXPECT_EQ(0u, meter.get_speed());
  meter.add_bytes(3000);
  EXPECT_EQ(1000u, meter.get_speed());  // a full window of 3 slots
}

TEST(SpeedCalculatorDeathTest, RejectsEmptyGeometry) {
  EXPECT_DEATH(speed_calculator(0, 1000), "slot_count > 0");
  EXPECT_DEATH(speed_calculator(10, 0), "slot_count > 0");
}

// The settled speed leaves out the slot still filling: a steady 1000 bytes a
// slot reads as that right after a slot begins, where get_speed reads the
// empty new slot as a whole one.
TEST(SpeedCalculatorSettled, LeavesOutTheCurrentSlot) {
  test_kit::fake_clock clock(250 * 40);
  speed_calculator meter(10, 250);
  EXPECT_EQ(0u, meter.get_settled_speed());  // the current slot alone
  meter.add_bytes(1000);
  EXPECT_EQ(0u, meter.get_settled_speed());
  for (int i = 0; i < 12; ++i) {
    clock.advance(250);
    meter.add_bytes(1000);
  }
  clock.advance(250);  // a new slot, nothing in it yet
  EXPECT_EQ(4000u, meter.get_settled_speed());
  EXPECT_EQ(3600u, meter.get_speed());
  meter.add_bytes(500);  // counted once its slot is over
  EXPECT_EQ(4000u, meter.get_settled_speed());
}

}  // namespace
