/*
 * Checks both computations from tables: each row gives the range sets, the file size and the exact
 * records expected, in order, so span boundaries and sorting are tested along with the numbers.
 * The density rows run with 4 MiB blocks, the coverage rows rest on the 128 KiB alignment. A death
 * test covers a block size of 0, and a last test feeds thousands of sources to the coverage count
 * and checks totals and end spans instead of a table.
 */
#include "dispatcher/density_calculator.h"

#include <gtest/gtest.h>

#include <vector>

namespace dispatcher {

namespace {

constexpr uint64_t kDensityMiB = 1024 * 1024;

range_queue set_of(std::initializer_list<byte_range> ranges) {
  range_queue q;
  for (const byte_range& r : ranges)
    q.add_range(r);
  return q;
}

// Expected record in short form; a row reads as {position, length, sources lacking the span,
// outside share}, the member order of density_record.
struct span {
  uint64_t pos, length;
  uint32_t lacking, outside;
};

// In the row with two ranges, [1, 2) and [3, 5) MiB put 2 MiB of the span [0, 4) inside the cut,
// so 2/4 outside gives 512; the rest of the second range fills 1 MiB of [4, 8), so 3/4 gives 768.
// A source that holds a span only in part lacks it: the one with [0, 6 MiB) is counted for [4, 8)
// just like the empty one, which makes 2.
TEST(BlockDensity, SpansSharesAndLackingSources) {
  struct row {
    const char* name;
    range_queue cut;
    std::vector<range_queue> sources;
    uint64_t file_size;
    std::vector<span> expected;
  } rows[] = {
      {"whole file in 4 MiB blocks",
       set_of({{0, 10 * kDensityMiB}}),
       {},
       10 * kDensityMiB,
       {{0, 4 * kDensityMiB, 0, 0},
        {4 * kDensityMiB, 4 * kDensityMiB, 0, 0},
        {8 * kDensityMiB, 2 * kDensityMiB, 0, 0}}},
      {"two ranges share a block",
       set_of({{1 * kDensityMiB, 1 * kDensityMiB},
               {3 * kDensityMiB, 2 * kDensityMiB}}),
       {},
       10 * kDensityMiB,
       {{0, 4 * kDensityMiB, 0, 512},
        {4 * kDensityMiB, 4 * kDensityMiB, 0, 768}}},
      {"a source holding [0, 6 MiB) and one holding nothing",
       set_of({{0, 10 * kDensityMiB}}),
       {set_of({{0, 6 * kDensityMiB}}), range_queue()},
       10 * kDensityMiB,
       {{0, 4 * kDensityMiB, 1, 0},
        {4 * kDensityMiB, 4 * kDensityMiB, 2, 0},
        {8 * kDensityMiB, 2 * kDensityMiB, 2, 0}}},
      {"an open range runs to the file size",
       set_of({{5 * kDensityMiB, byte_range::open_length}}),
       {},
       9 * kDensityMiB,
       {{4 * kDensityMiB, 4 * kDensityMiB, 0, 256},
        {8 * kDensityMiB, 1 * kDensityMiB, 0, 0}}},
      {"nothing for a file size of 0", set_of({{0, 100}}), {}, 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<density_record> out;
    calc_block_density(r.sources, r.cut, r.file_size, 4 * kDensityMiB, &out);
    // ASSERT rather than EXPECT: the loop below indexes both lists with the same i, so a size
    // mismatch has to end the test first. The remaining rows are then not run.
    ASSERT_EQ(out.size(), r.expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].pos, r.expected[i].pos) << i;
      EXPECT_EQ(out[i].length, r.expected[i].length) << i;
      EXPECT_EQ(out[i].lacking_sources, r.expected[i].lacking) << i;
      EXPECT_EQ(out[i].outside_share, r.expected[i].outside) << i;
    }
  }
}

TEST(BlockDensityDeathTest, BlockSizeZeroFailsTheCheck) {
  std::vector<density_record> out;
  // The expected text includes the file name and line number the failed check prints, so moving
  // the check within its source changes what must be matched here. The call dies in a child
  // process, which leaves `out` untouched in this one.
  EXPECT_DEATH(calc_block_density({}, set_of({{0, 10}}), 100, 0, &out),
               "block_size != 0 not true, detail: vexal_assert file: "
               "density_calculator line: 133");
  // The file size is tested before the block size: with both 0 the call returns instead of failing
  // the check.
  calc_block_density({}, set_of({{0, 10}}), 0, 0, &out);  // size 0: nothing
  EXPECT_TRUE(out.empty());
}

// The first source, [100000, 400000), shrinks to [131072, 393216), that is 1 × 131072 to 3 ×
// 131072. In the ranking row the two sources overlap in the middle block, giving counts 1, 2, 1;
// the blocks with count 1 are equally long, so position decides between them. The last row shows
// that only sources are aligned: the wanted range [200000, 300000) keeps its own bounds.
TEST(SourceCoverage, AlignsCountsAndRanksRarestFirst) {
  struct row {
    const char* name;
    range_queue wanted;
    std::vector<range_queue> sources;
    uint64_t file_size;
    std::vector<coverage_span> expected;
  } rows[] = {
      {"one source aligned inwards to 128 KiB",
       set_of({{0, 1000000}}),
       {set_of({{100000, 300000}})},
       1000000,
       {{131072, 262144, 1}}},
      {"an end at the file size is kept",
       set_of({{0, 1000000}}),
       {set_of({{900000, 100000}})},
       1000000,
       {{917504, 82496, 1}}},
      {"rarest, then shortest, then first",
       set_of({{0, 393216}}),
       {set_of({{0, 262144}}), set_of({{131072, 262144}})},
       1000000,
       {{0, 131072, 1}, {262144, 131072, 1}, {131072, 131072, 2}}},
      {"only the wanted parts",
       set_of({{200000, 100000}}),
       {set_of({{0, 524288}})},
       1000000,
       {{200000, 100000, 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<coverage_span> out = {{1, 1, 1}};  // replaced
    rank_by_coverage(r.wanted, r.sources, &out, r.file_size);
    ASSERT_EQ(out.size(), r.expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].pos, r.expected[i].pos) << i;
      EXPECT_EQ(out[i].length, r.expected[i].length) << i;
      EXPECT_EQ(out[i].source_count, r.expected[i].source_count) << i;
    }
  }
}

// 5000 sources each covering most of a 1 GiB file: the count is linear in
// the ranges, and the spans add up to what is wanted.
TEST(SourceCoverage, ManySourcesStayInStepWithTheirRanges) {
  const uint64_t size = 1024 * kDensityMiB;
  std::vector<range_queue> sources;
  // Source i starts at (i mod 64) MiB and runs to the end of the file, so there are just 64
  // distinct starts. The count steps up at each, giving 63 spans of 1 MiB and a last one from 63
  // MiB to the end.
  for (uint64_t i = 0; i < 5000; ++i)
    sources.push_back(
        set_of({{(i % 64) * kDensityMiB, size - (i % 64) * kDensityMiB}}));
  std::vector<coverage_span> out;
  rank_by_coverage(set_of({{0, size}}), sources, &out, size);
  ASSERT_EQ(out.size(), 64u);
  uint64_t total = 0;
  for (const coverage_span& s : out)
    total += s.length;
  EXPECT_EQ(total, size);
  // The first kDensityMiB is held only by the sources starting at 0.
  EXPECT_EQ(out.front().pos, 0u);
  // The start 0 belongs to i = 0, 64, ..., 4992, which is 79 sources. The next MiB adds those
  // starting at 1 MiB, 158 in all, so rarest first is also file order here.
  EXPECT_EQ(out.front().source_count, 79u);  // 5000 / 64 rounded up
  EXPECT_EQ(out.back().source_count, 5000u);
}

}  // namespace

}  // namespace dispatcher
