/*
 * Exercises the sampler and the range queue through their public calls. Ticks are passed in
 * explicitly through add_sample and advance_to, not read from the platform clock, so each expected
 * tick and byte count is exact. Each sampler is sized with init before use, because add_sample
 * drops its input while the ring has fewer than two slots. The last test checks that the cached
 * total changes only on request.
 */
#include "dispatcher/pipe_speed_sampler.h"

#include <gtest/gtest.h>

namespace dispatcher {

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;

TEST(PipeSpeedSampler, FillsItsRingOverItsWindow) {
  struct row {
    uint32_t seconds;
    // Ten per second of window: 5 seconds gives 51 slots, and one stays free so that a full ring
    // differs from an empty one.
    uint32_t samples_to_fill;
  } rows[] = {{5, 50}, {10, 100}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.seconds);
    pipe_speed_sampler s;
    s.init(r.seconds);
    EXPECT_EQ(s.speed(), kUnknown);
    EXPECT_FALSE(s.is_full());
    uint32_t tick = 1000;
    // The step must exceed 100, since with the flag set a sample exactly 100 ms later would merge
    // and the ring would never fill.
    for (uint32_t i = 0; i < r.samples_to_fill; ++i, tick += 101) {
      EXPECT_FALSE(s.is_full()) << i;
      s.add_sample(100, tick, true);
    }
    EXPECT_TRUE(s.is_full());
    EXPECT_EQ(s.sample_count(), r.samples_to_fill);
    // One more drops the oldest; the ring stays full.
    s.add_sample(100, tick, true);
    EXPECT_TRUE(s.is_full());
    EXPECT_EQ(s.sample_count(), r.samples_to_fill);
    EXPECT_EQ(s.sample_tick(0), 1000u + 101);
  }
}

TEST(PipeSpeedSampler, AddMergesSplitsAndFillsGaps) {
  struct row {
    const char* name;
    uint32_t gap;  // after a first sample {1000, 500}
    bool first;
    std::vector<std::pair<uint32_t, uint64_t>> samples;
  } rows[] = {
      {"50 ms later merges", 50, false, {{1000, 700}}},
      {"100 ms later opens the next sample",
       100,
       false,
       {{1000, 500}, {1100, 200}}},
      {"350 ms later adds three empty samples first",
       350,
       false,
       {{1000, 500}, {1100, 0}, {1200, 0}, {1300, 0}, {1350, 200}}},
      {"fresh, exactly 100 ms later merges", 100, true, {{1000, 700}}},
      {"fresh, 101 ms later opens a sample, gap not counted",
       101,
       true,
       {{1000, 500}, {1101, 200}}},
      {"fresh, a long gap opens one sample",
       5000,
       true,
       {{1000, 500}, {6000, 200}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    pipe_speed_sampler s;
    s.init(5);
    s.add_sample(500, 1000, true);
    // For the 350 ms row, 350 / 100 gives three gaps; 1000 + 300 is not 1350, so all three become
    // empty samples. At 100 ms the single gap lands on the new tick and adds none.
    s.add_sample(200, 1000 + r.gap, r.first);
    ASSERT_EQ(s.sample_count(), r.samples.size());
    for (uint32_t k = 0; k < r.samples.size(); ++k) {
      EXPECT_EQ(s.sample_tick(k), r.samples[k].first) << k;
      EXPECT_EQ(s.sample_bytes(k), r.samples[k].second) << k;
    }
  }
}

TEST(PipeSpeedSampler, AdvanceStartsAtTheLastSamplesTick) {
  pipe_speed_sampler s;
  s.init(5);
  s.advance_to(5000);  // empty ring: nothing
  EXPECT_EQ(s.sample_count(), 0u);
  s.add_sample(300, 1000, true);
  s.advance_to(1250);
  ASSERT_EQ(s.sample_count(), 3u);
  EXPECT_EQ(s.sample_tick(1), 1000u);
  EXPECT_EQ(s.sample_tick(2), 1100u);
  EXPECT_EQ(s.sample_bytes(1), 0u);
}

TEST(PipeSpeedSampler, SpeedOverTheHeldSamples) {
  pipe_speed_sampler s;
  s.init(5);
  for (uint32_t i = 0; i < 10; ++i)
    s.add_sample(1000, 1000 + i * 101, true);
  EXPECT_EQ(s.sample_count(), 10u);
  // 10 samples of 1000 bytes: 10000 * 1000 / (10 * 100). The real 101 ms spacing does not enter
  // the result.
  EXPECT_EQ(s.speed(), 10000u);
  // A steady stream (a chunk every 10 ms, flag clear) measures its own
  // speed: no empty twin for the sample that starts on a whole 100 ms.
  pipe_speed_sampler steady;
  steady.init(5);
  steady.add_sample(0, 5000, true);
  // Runs long enough to open 51 samples, so the first, which holds only 900 bytes, is dropped and
  // the 50 left hold 1000 each.
  for (uint32_t t = 5010; t <= 10090; t += 10)
    steady.add_sample(100, t, false);
  EXPECT_TRUE(steady.is_full());
  EXPECT_EQ(steady.speed(), 10000u);
  // Across the 32-bit wrap of the tick count.
  pipe_speed_sampler w;
  w.init(5);
  w.add_sample(1000, 0xFFFFFFA0u, true);
  w.add_sample(1000, 0x00000040u, false);  // 160 ms later: one empty sample
  EXPECT_EQ(w.sample_count(), 3u);
  // Unsigned arithmetic wraps: 0xFFFFFFA0 + 100 is 0x4.
  EXPECT_EQ(w.sample_tick(1), 0x4u);
}

TEST(StableRangeQueue, IsARangeQueueWithACachedTotal) {
  stable_range_queue q;
  q.add_range(byte_range(0, 100));
  q.add_range(byte_range(100, 50));
  q.remove_range(byte_range(20, 10));
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.cached_total(), 0u);
  q.recompute_total();
  // Bytes 0 to 149 less the 10 removed.
  EXPECT_EQ(q.cached_total(), 140u);
}

}  // namespace

}  // namespace dispatcher
