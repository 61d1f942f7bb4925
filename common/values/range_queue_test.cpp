/*
 * Checks range_queue, a list of byte ranges used as a set, in two ways. One test sends a queue and
 * a bitmap through the same random operations and compares them after each step; bits_of turns
 * ranges into a bitmap, and from_bits turns a bitmap back into the queue that is expected. The
 * other tests run small hand-written cases for what a bitmap of 160 positions cannot show: open
 * ranges near the top of the 64-bit space, list input, results that are appended, text output and
 * flat arrays. The last test covers the free functions that intersect and subtract single ranges.
 */
#include "common/values/range_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

typedef std::vector<byte_range> ranges;
// Serves in these tests both as a length that means "to the end" and as the end position that such
// a range reports.
constexpr uint64_t kOpen = byte_range::open_length;

// The bytes a set holds, as a bitmap over a small universe.
constexpr uint64_t kUniverse = 160;
typedef std::vector<bool> bitmap;

bitmap bits_of(const range_queue& q) {
  // Ranges must stay below position 160: at() throws for a larger index, so a stray range stops
  // the test instead of writing outside the bitmap. Overlapping or unsorted ranges leave no trace
  // in the bits, which is why expect_proper looks at the form separately.
  bitmap b(kUniverse, false);
  for (const byte_range& r : q.ranges())
    for (uint64_t i = r.position; i < r.end(); ++i)
      b.at(i) = true;
  return b;
}

bitmap bits_of(const byte_range& r) {
  return bits_of(range_queue(r));
}

// Sorted, no empty ranges, no two overlapping or touching.
void expect_proper(const range_queue& q, const char* what) {
  const ranges& v = q.ranges();
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_NE(v[i].length, 0u) << what << ": " << q.to_short_string();
    if (i > 0) {
      // The comparison is strict so that touching ranges fail too: [0, 10) followed by [10, 15)
      // gives 10 < 10, which means that a merge was missed.
      EXPECT_LT(v[i - 1].end(), v[i].position)
          << what << ": " << q.to_short_string();
    }
  }
}

range_queue from_bits(const bitmap& b) {
  range_queue q;
  // Each pass consumes one whole run of set bits, so the ranges come out ascending with at least
  // one clear bit between them. With bits 3 to 6 set, i is 3, j stops at 7 and the range added is
  // (3, 4).
  for (uint64_t i = 0; i < kUniverse;) {
    if (!b[i]) {
      ++i;
      continue;
    }
    uint64_t j = i;
    while (j < kUniverse && b[j])
      ++j;
    q.add_range(byte_range(i, j - i));
    i = j;
  }
  return q;
}

bitmap op(const bitmap& a, const bitmap& b, char how) {
  bitmap r(kUniverse);
  for (uint64_t i = 0; i < kUniverse; ++i) {
    switch (how) {
      case '|':
        r[i] = a[i] || b[i];
        break;
      case '&':
        r[i] = a[i] && b[i];
        break;
      // Any other character means difference, the bits of a that are not in b; the callers write
      // it as '-'. Swapping the operands matters here, unlike in the two cases above.
      default:
        r[i] = a[i] && !b[i];
        break;
    }
  }
  return r;
}

// Draws come from one generator in a fixed order, so adding, removing or reordering a call changes
// all the values after it. The plain remainder is used because mt19937 output is fixed by the
// standard, while the results of the standard distributions may differ between libraries.
class random_ranges {
 public:
  explicit random_ranges(uint32_t seed) : gen_(seed) {}
  // Gives 0 to n - 1; n must not be zero, as it is the divisor.
  uint64_t below(uint64_t n) { return gen_() % n; }
  byte_range range() {
    uint64_t pos = below(kUniverse - 1);
    // The length is at least 1 and is capped so that the range ends inside the universe. The
    // highest position is 158, where the cap is 2, so the end is at most 160.
    uint64_t len = 1 + below(std::min<uint64_t>(24, kUniverse - pos));
    return byte_range(pos, len);
  }
  range_queue queue() {
    range_queue q;
    // Takes 0 to 5 ranges, which may overlap; add_range merges them, so the queue can end up with
    // fewer. The empty queue is a wanted input as well.
    for (uint64_t n = below(6); n > 0; --n)
      q.add_range(range());
    return q;
  }

 private:
  std::mt19937 gen_;
};

// Every operation against the bitmap model, over a fixed random sequence.
TEST(RangeQueue, MatchesBitmapModelOverRandomOperations) {
  random_ranges rnd(20261214);
  range_queue q;
  bitmap model(kUniverse, false);
  for (int step = 0; step < 4000; ++step) {
    byte_range r = rnd.range();
    // Both operands are drawn before the operation is chosen, because the checks below use r and
    // other whichever case ran.
    range_queue other = rnd.queue();
    bitmap rb = bits_of(r), ob = bits_of(other);
    // The draw is 0 to 7, so default stands for 7 alone. Four of the eight values add bytes and
    // four remove them, which keeps the queue from simply filling up or staying empty.
    switch (rnd.below(8)) {
      case 0:
      case 1:
        q.add_range(r);
        model = op(model, rb, '|');
        break;
      case 2:
      case 3:
        q.remove_range(r);
        model = op(model, rb, '-');
        break;
      case 4:
        q.add_queue(other);
        model = op(model, ob, '|');
        break;
      case 5:
        q.remove_queue(other);
        model = op(model, ob, '-');
        break;
      case 6:
        q.unite(other);
        model = op(model, ob, '|');
        break;
      default:
        q.subtract(other);
        model = op(model, ob, '-');
        break;
    }
    expect_proper(q, "update");
    // This must be a fatal check: once q and the model differ, each later step would report the
    // same fault again. The form is checked first because equal bits can hide unmerged ranges.
    ASSERT_EQ(bits_of(q), model) << "step " << step << " " << q.to_string();

    // Results that do not change q.
    range_queue res;
    q.union_into(other, &res);
    EXPECT_EQ(res, from_bits(op(model, ob, '|')));
    // The union and difference forms append to their result, so it has to be emptied between them.
    // The intersection forms and gaps_in below clear it themselves and are deliberately handed the
    // old content.
    res.clear();
    q.difference_into(other, &res);
    EXPECT_EQ(res, from_bits(op(model, ob, '-')));
    q.intersection(other, &res);
    EXPECT_EQ(res, from_bits(op(model, ob, '&')));
    q.intersection_with_range(r, &res);
    EXPECT_EQ(res, from_bits(op(model, rb, '&')));
    // The gaps are the bytes of r that q lacks, so the operands are the other way round from a
    // removal.
    q.gaps_in(r, &res);
    EXPECT_EQ(res, from_bits(op(rb, model, '-')));
    range_queue a, b;
    q.split_by(other, &a, &b);
    EXPECT_EQ(a, from_bits(op(model, ob, '-')));
    EXPECT_EQ(b, from_bits(op(model, ob, '&')));
    // Here a and b still hold the results of split_by, so the checks also fail if old content
    // survives. The second result is what other would newly bring in, not what q has beyond it.
    q.merge_and_complement(other, &a, &b);
    EXPECT_EQ(a, from_bits(op(model, ob, '|')));
    EXPECT_EQ(b, from_bits(op(ob, model, '-')));

    uint32_t min_len = static_cast<uint32_t>(rnd.below(10));
    // The minimum applies to the ranges of other before they are cut, not to the overlaps. With a
    // minimum of 5, a range of 8 that shares one byte with q still yields that byte. A minimum of
    // 0 lets all of them through.
    range_queue long_only;
    for (const byte_range& o : other.ranges())
      if (o.length >= min_len)
        long_only.add_range(o);
    q.intersection_min_length(other, min_len, &res);
    EXPECT_EQ(res, from_bits(op(model, bits_of(long_only), '&')));

    // Queries.
    bitmap both = op(model, rb, '&');
    bool any = std::find(both.begin(), both.end(), true) != both.end();
    EXPECT_EQ(q.intersects(r), any);
    // Covered means that no byte of r lies outside the model, so the difference must be all clear.
    EXPECT_EQ(q.covers(r), op(rb, model, '-') == bitmap(kUniverse, false));
    byte_range first;
    EXPECT_EQ(q.first_overlap(r, &first), any);
    if (any) {
      // The expected first overlap is the lowest run of common bits, and it is compared only when
      // there is one.
      range_queue part = from_bits(both);
      EXPECT_EQ(first, part.ranges().front());
    }
    EXPECT_EQ(q.intersects_queue(other),
              op(model, ob, '&') != bitmap(kUniverse, false));
    EXPECT_EQ(q.contains_queue(other),
              op(ob, model, '-') == bitmap(kUniverse, false));
    uint64_t count = std::count(model.begin(), model.end(), true);
    EXPECT_EQ(q.total_length(), count);
  }
}

TEST(RangeQueue, AddAndRemoveCases) {
  struct step {
    char op;  // '+' add, '-' remove
    byte_range r;
  };
  // Each case is a list of steps and the exact ranges left at the end. Adding (5, 20) to (0, 10)
  // and (20, 10) bridges the gap and gives (0, 30); removing it from the same pair leaves (0, 5)
  // and (25, 5). Lengths of open ranges are stored as the marker less the position, so joining
  // (50, 50) with an open range at 100 gives kOpen - 50.
  struct {
    std::vector<step> steps;
    ranges want;
  } cases[] = {
      {{{'+', {0, 10}}, {'+', {10, 10}}}, {{0, 20}}},
      {{{'+', {10, 10}}, {'+', {0, 10}}}, {{0, 20}}},
      {{{'+', {0, 10}}, {'+', {20, 10}}, {'+', {5, 20}}}, {{0, 30}}},
      {{{'+', {0, 10}}, {'+', {20, 10}}, {'+', {40, 5}}, {'+', {10, 10}}},
       {{0, 30}, {40, 5}}},
      {{{'+', {0, 10}}, {'+', {2, 3}}}, {{0, 10}}},
      {{{'+', {0, 10}}, {'+', {0, 12}}}, {{0, 12}}},
      {{{'+', {5, 10}}, {'+', {0, 3}}, {'+', {20, 1}}},
       {{0, 3}, {5, 10}, {20, 1}}},
      {{{'+', {0, 10}}, {'-', {3, 2}}}, {{0, 3}, {5, 5}}},
      {{{'+', {0, 10}}, {'-', {0, 10}}}, {}},
      {{{'+', {0, 10}}, {'-', {0, 3}}}, {{3, 7}}},
      {{{'+', {0, 10}}, {'-', {7, 10}}}, {{0, 7}}},
      {{{'+', {0, 10}}, {'+', {20, 10}}, {'-', {5, 20}}}, {{0, 5}, {25, 5}}},
      {{{'+', {0, 10}}, {'+', {20, 10}}, {'+', {40, 10}}, {'-', {0, 45}}},
       {{45, 5}}},
      {{{'+', {0, 10}}, {'-', {10, 5}}}, {{0, 10}}},
      {{{'+', {0, 10}}, {'+', {5, 0}}, {'-', {5, 0}}}, {{0, 10}}},
      {{{'+', {50, 50}}, {'+', {100, kOpen}}}, {{50, kOpen - 50}}},
      {{{'+', {100, kOpen}}, {'-', {200, 10}}},
       {{100, 100}, {210, kOpen - 210}}},
      {{{'+', {0, kOpen}}, {'+', {100, 5}}}, {{0, kOpen}}},
      // The last position holds no byte: its saturated end is itself.
      {{{'+', {kOpen, 1}}}, {}},
      {{{'+', {kOpen, kOpen}}}, {}},
      {{{'+', {0, 10}}, {'+', {kOpen, 1}}, {'-', {kOpen, 1}}}, {{0, 10}}},
      {{{'+', {kOpen - 1, 1}}}, {{kOpen - 1, 1}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    range_queue q;
    for (const step& s : cases[i].steps) {
      if (s.op == '+')
        q.add_range(s.r);
      else
        q.remove_range(s.r);
    }
    EXPECT_EQ(q.ranges(), cases[i].want)
        << "case " << i << ": " << q.to_short_string();
  }
}

TEST(RangeQueue, OpenRangeEndsAtMarker) {
  range_queue q;
  q.add_range(byte_range(50, 50));
  q.add_range(byte_range(100, kOpen));
  // Fatal, because the lines below index the first range.
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.ranges()[0].position, 50u);
  EXPECT_EQ(q.ranges()[0].end(), kOpen);
  EXPECT_EQ(byte_range(100, kOpen).end(), kOpen);
  // A length that would carry past 2^64 - 1 ends at the marker instead of
  // wrapping below the position.
  EXPECT_EQ(byte_range(kOpen - 5, 10).end(), kOpen);
  EXPECT_TRUE(q.covers(byte_range(1000, 1000000)));
}

// A list, read by the constructor or assign(), gives the same queue as its
// ranges added one by one: no empty ranges, open ranges in computed form.
TEST(RangeQueue, ListFormMatchesAddedRanges) {
  struct {
    ranges list;
    ranges want;
  } cases[] = {
      {{{3, 0}, {5, 2}, {9, 0}}, {{5, 2}}},
      {{{7, 0}}, {}},
      {{{5, 0}, {5, 3}}, {{5, 3}}},
      {{{10, kOpen}}, {{10, kOpen - 10}}},
      {{{10, kOpen}, {0, 10}}, {{0, kOpen}}},
      {{{kOpen - 5, 10}}, {{kOpen - 5, 5}}},
      {{{kOpen, 1}, {0, 4}}, {{0, 4}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    range_queue added;
    for (const byte_range& r : cases[i].list)
      added.add_range(r);
    range_queue listed(cases[i].list);
    EXPECT_EQ(listed.ranges(), cases[i].want) << "case " << i;
    EXPECT_EQ(listed, added) << "case " << i << ": " << added.to_short_string();
    // Starts with a range that is in none of the lists, so assign() has to replace the content,
    // not add to it.
    range_queue assigned(ranges{{1, 1}});
    assigned.assign(cases[i].list);
    EXPECT_EQ(assigned, listed) << "case " << i;
    // A queue without bytes lies inside any queue, the empty one too.
    EXPECT_TRUE(listed.contains_queue(added)) << "case " << i;
    EXPECT_EQ(range_queue().contains_queue(listed), cases[i].want.empty())
        << "case " << i;
  }
}

TEST(RangeQueue, ConstructionAndAssignment) {
  // Built from one range, a queue keeps it as given, even when it is empty; the list form drops
  // such ranges.
  range_queue zero(byte_range(7, 0));
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero.ranges()[0], byte_range(7, 0));

  // The input is unsorted on purpose: (8, 4) overlaps (0, 10) and gives (0, 12), while (25, 1)
  // only touches (20, 5) and gives (20, 6).
  range_queue list(ranges{{20, 5}, {0, 10}, {8, 4}, {25, 1}, {40, 2}});
  EXPECT_EQ(list.ranges(), (ranges{{0, 12}, {20, 6}, {40, 2}}));

  range_queue q;
  q.assign(ranges{{5, 5}, {0, 5}});
  EXPECT_EQ(q.ranges(), (ranges{{0, 10}}));
  q.assign(byte_range(3, 4));
  EXPECT_EQ(q.ranges(), (ranges{{3, 4}}));
  q.assign(list);
  EXPECT_EQ(q, list);
  range_queue other;
  q.swap(other);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(other, list);

  q.assign(ranges{{10, 5}, {30, 5}});
  q.shift_up(100);
  EXPECT_EQ(q.ranges(), (ranges{{110, 5}, {130, 5}}));
  // The shift stays below the lowest position, 110, so no position passes under zero.
  q.shift_down(105);
  EXPECT_EQ(q.ranges(), (ranges{{5, 5}, {25, 5}}));
  q.shift_up(0);
  EXPECT_EQ(q.ranges(), (ranges{{5, 5}, {25, 5}}));
}

TEST(RangeQueue, Queries) {
  range_queue q(ranges{{0, 10}, {20, 5}, {40, 10}});
  EXPECT_FALSE(q.intersects(byte_range(10, 10)));  // touches only
  EXPECT_TRUE(q.intersects(byte_range(9, 2)));
  EXPECT_TRUE(q.covers(byte_range(2, 3)));
  EXPECT_FALSE(q.covers(byte_range(5, 10)));
  EXPECT_FALSE(q.covers(byte_range(15, 6)));
  byte_range part;
  // The range [5, 45) meets all three stored ranges; the result is the part inside the first one,
  // [5, 10).
  ASSERT_TRUE(q.first_overlap(byte_range(5, 40), &part));
  EXPECT_EQ(part, byte_range(5, 5));
  EXPECT_FALSE(q.first_overlap(byte_range(10, 10), &part));

  EXPECT_EQ(q.total_length(), 25u);
  EXPECT_EQ(q.bounds(), byte_range(0, 50));
  EXPECT_EQ(q.longest_range(), byte_range(0, 10));  // first of a tie
  EXPECT_EQ(q.shortest_range(), byte_range(20, 5));
  range_queue empty;
  EXPECT_EQ(empty.bounds(), byte_range(0, 0));
  EXPECT_EQ(empty.longest_range(), byte_range(0, 0));
  // Without ranges the shortest is an open range, not an empty one, so a caller has to ask empty()
  // before using it as a real range.
  EXPECT_EQ(empty.shortest_range(), byte_range(0, kOpen));

  EXPECT_TRUE(q.contains_queue(empty));
  EXPECT_FALSE(q.intersects_queue(empty));
  range_queue inner(ranges{{1, 2}, {41, 9}, {20, 1}});
  byte_range longest;
  EXPECT_TRUE(q.contains_queue(inner, &longest));
  EXPECT_EQ(longest, byte_range(41, 9));
  // [9, 11) passes the end of the first stored range at 10, so the inner queue is no longer
  // contained.
  inner.add_range(byte_range(9, 2));
  EXPECT_FALSE(q.contains_queue(inner, &longest));
  EXPECT_EQ(longest, byte_range(41, 9));
}

TEST(RangeQueue, AppendingFormsKeepResultContent) {
  range_queue a(ranges{{0, 10}}), b(ranges{{5, 10}});
  range_queue res(byte_range(100, 1));
  a.union_into(b, &res);
  // Appended ranges are neither sorted nor merged with what was there: (100, 1) stays in front of
  // (0, 15).
  EXPECT_EQ(res.ranges(), (ranges{{100, 1}, {0, 15}}));
  range_queue diff(byte_range(100, 1));
  a.difference_into(b, &diff);
  EXPECT_EQ(diff.ranges(), (ranges{{100, 1}, {0, 5}}));
  // The clearing forms do clear, and a result may be an input.
  a.intersection(b, &a);
  EXPECT_EQ(a.ranges(), (ranges{{5, 5}}));
  // Without a result argument the queue itself is cut: [5, 15) within [0, 7) leaves (5, 2).
  b.intersection_with_range(byte_range(0, 7));
  EXPECT_EQ(b.ranges(), (ranges{{5, 2}}));
}

TEST(RangeQueue, DebugTexts) {
  range_queue q(ranges{{0, 10}, {20, 5}});
  EXPECT_EQ(q.to_string(), "(1)[0, 10, 10)\r\n(2)[20, 5, 25)");
  // On one line each piece is followed by a space, the last one included, whereas to_string puts
  // its separator only between pieces.
  EXPECT_EQ(q.to_single_line_string(), "(1)[0, 10, 10) (2)[20, 5, 25) ");
  EXPECT_EQ(q.to_short_string(), "[0,10],[20,5]");
  range_queue empty;
  EXPECT_EQ(empty.to_string(), "");
  EXPECT_EQ(empty.to_short_string(), "");
  // A piece longer than 63 characters is cut there, separator and all.
  range_queue big(ranges{{1, 18446744073709551614ull}});
  EXPECT_EQ(big.to_string(),
            "(1)[1, 18446744073709551614, 18446744073709551615)");
  // 62 characters before the separator: only its "\r" fits.
  range_queue two(ranges{{10000000000000000000ull, 1000000000000ull},
                         {18446744073709551000ull, 10}});
  EXPECT_EQ(two.to_string(),
            "(1)[10000000000000000000, 1000000000000, 10000001000000000000)\r"
            "(2)[18446744073709551000, 10, 18446744073709551010)");
}

TEST(RangeQueue, FlatArray) {
  range_queue empty;
  range_array a = range_queue_to_array(empty);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.ranges, nullptr);

  range_queue q(ranges{{0, 10}, {20, 5}});
  a = range_queue_to_array(q);
  ASSERT_EQ(a.count, 2u);
  // The array borrows the queue's storage and copies nothing, so it must not be used after the
  // queue is changed or destroyed.
  EXPECT_EQ(a.ranges, q.ranges().data());
  EXPECT_EQ(a.ranges[1], byte_range(20, 5));

  // Taken as sent: neither sorted nor merged.
  byte_range raw[] = {{30, 5}, {0, 10}, {10, 2}};
  range_queue got(byte_range(99, 1));
  range_array_to_range_queue(range_array{3, raw}, &got);
  // (0, 10) and (10, 2) touch and yet stay apart, so a queue filled this way need not have the
  // form that expect_proper asks for.
  EXPECT_EQ(got.ranges(), (ranges{{30, 5}, {0, 10}, {10, 2}}));
  range_array_to_range_queue(range_array{0, nullptr}, &got);
  EXPECT_TRUE(got.empty());
}

TEST(ByteRange, IntersectAndSubtract) {
  struct {
    byte_range a, b;
    bool hit;
    byte_range want;
  } isect[] = {
      {{0, 10}, {10, 10}, false, {0, 0}},
      {{10, 10}, {0, 10}, false, {0, 0}},
      {{0, 10}, {5, 15}, true, {5, 5}},
      {{5, 3}, {0, 100}, true, {5, 3}},
      {{0, 100}, {5, 3}, true, {5, 3}},
      {{0, kOpen}, {50, 10}, true, {50, 10}},
  };
  for (const auto& c : isect) {
    // Prefilled with a range that no case expects, so a hit that fails to write its result is
    // noticed. After a miss the content is not checked; only the form that returns a range
    // promises (0, 0).
    byte_range out(1, 1);
    EXPECT_EQ(byte_range_intersect(c.a, c.b, &out), c.hit);
    if (c.hit) {
      EXPECT_EQ(out, c.want);
    }
    EXPECT_EQ(byte_range_intersect(c.a, c.b), c.want);
  }

  struct {
    byte_range a, b;
    ranges want;
  } sub[] = {
      {{0, 10}, {3, 2}, {{0, 3}, {5, 5}}}, {{0, 10}, {0, 10}, {}},
      {{0, 10}, {20, 10}, {{0, 10}}},      {{0, 10}, {10, 10}, {{0, 10}}},
      {{0, 10}, {5, 10}, {{0, 5}}},        {{5, 10}, {0, 10}, {{10, 5}}},
  };
  // One queue serves all the cases and starts with a foreign range, so each call has to clear it
  // first.
  range_queue out(byte_range(99, 1));
  for (const auto& c : sub) {
    byte_range_subtract(c.a, c.b, &out);
    EXPECT_EQ(out.ranges(), c.want);
  }

  range_queue list(ranges{{0, 10}, {20, 10}});
  range_list_subtract(list, byte_range(5, 20), &out);
  EXPECT_EQ(out.ranges(), (ranges{{0, 5}, {25, 5}}));
  // Input and result are the same queue here, so the ranges must not be overwritten before they
  // have been read.
  range_list_subtract(list, byte_range(3, 2), &list);  // in place
  EXPECT_EQ(list.ranges(), (ranges{{0, 3}, {5, 5}, {20, 10}}));
}

}  // namespace
