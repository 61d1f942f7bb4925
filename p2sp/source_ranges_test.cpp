/*
 * Checks how the per-source entries and all_ranges change together. Most tests start from three(),
 * whose overlapping sources and uncredited range make a mix-up of the two records visible, and
 * compare whole queues afterwards.
 */
#include "p2sp/source_ranges.h"

#include <gtest/gtest.h>

namespace p2sp {

namespace {

// Each pair is a position and a length, not a start and an end: {50, 100} means [50,150).
range_queue queue_of(std::initializer_list<byte_range> ranges) {
  range_queue out;
  for (const byte_range& r : ranges)
    out.add_range(r);
  return out;
}

// Three sources that overlap: "a" [0,100), "b" [50,150), "c" [300,400);
// all_ranges also holds [500,600), credited to nobody.
ranges_by_source three() {
  ranges_by_source r;
  r.ranges_for("a") = queue_of({{0, 100}});
  r.ranges_for("b") = queue_of({{50, 100}});
  r.ranges_for("c") = queue_of({{300, 100}});
  r.all_ranges = queue_of({{0, 150}, {300, 100}, {500, 100}});
  return r;
}

TEST(RangesBySource, LengthsAndNewEntries) {
  ranges_by_source r;
  EXPECT_EQ(r.source_length("never"), 0u);
  EXPECT_TRUE(r.empty()) << "source_length makes no entry";
  r.ranges_for("new");
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r.source_length("new"), 0u);
  r = three();
  EXPECT_EQ(r.source_length("b"), 100u);
  std::string names;
  for (const auto& [name, ranges] : r)
    names += name;
  EXPECT_EQ(names, "abc") << "name order";
}

// keep_only("a") returns what the others delivered, leaves "a" alone in the
// map and takes the returned ranges out of all_ranges, also where "a" holds
// them too.
TEST(RangesBySource, KeepOnlyTakesTheOthers) {
  ranges_by_source r = three();
  const range_queue taken = r.keep_only("a");
  // The union of "b" and "c" is taken, so all_ranges loses [50,150) and [300,400). Of [0,150) only
  // [0,50) remains, although "a" still lists [0,100).
  EXPECT_EQ(taken, queue_of({{50, 100}, {300, 100}}));
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r.ranges_for("a"), queue_of({{0, 100}}));
  EXPECT_EQ(r.all_ranges, queue_of({{0, 50}, {500, 100}}));
}

TEST(RangesBySource, TakeSourcesSkipsUnknownNames) {
  ranges_by_source r = three();
  EXPECT_TRUE(r.take_sources({}).empty());
  EXPECT_TRUE(r.take_sources({"x", "y"}).empty());
  EXPECT_EQ(r.size(), 3u);
  EXPECT_EQ(r.all_ranges, three().all_ranges);
  EXPECT_EQ(r.take_sources({"c", "x"}), queue_of({{300, 100}}));
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r.all_ranges, queue_of({{0, 150}, {500, 100}}));
}

TEST(RangesBySource, RemoveEverywhereAndClearing) {
  ranges_by_source r = three();
  // The first range empties "a" and cuts "b" to [100,150). The second lies inside the uncredited
  // [500,600) and splits it into [500,550) and [560,600).
  r.remove_everywhere(queue_of({{0, 100}, {550, 10}}));
  EXPECT_TRUE(r.ranges_for("a").empty());
  EXPECT_EQ(r.size(), 3u) << "emptied entries stay";
  EXPECT_EQ(r.ranges_for("b"), queue_of({{100, 50}}));
  EXPECT_EQ(r.all_ranges,
            queue_of({{100, 50}, {300, 100}, {500, 50}, {560, 40}}))
      << "a range in no entry leaves all_ranges too";

  ranges_by_source s = three();
  // Only the entries go here; clear() below is what empties all_ranges as well.
  s.erase_all();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.all_ranges, three().all_ranges);
  s.clear();
  EXPECT_TRUE(s.all_ranges.empty());
}

}  // namespace

}  // namespace p2sp
