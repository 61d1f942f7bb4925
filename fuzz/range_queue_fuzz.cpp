// range_queue against a bitmap: every update and every result of an input's
// operations is compared with the same operation on a bitmap of the bytes.
//
// The bitmap covers 64 positions at the bottom or at the top of the 64-bit
// space (the first byte chooses). At the bottom a 65th cell stands for all
// of [64, 2^64 - 1): ranges there start inside the 64 positions and end
// inside them, except open ones, which cover that whole tail. At the top any
// length is allowed, so ends saturate; the last position, 2^64 - 1, can never
// be covered (a range's end is at most 2^64 - 1).
//
// Besides the bytes, each result must be a proper set (sorted, no empty or
// touching ranges) and equal, as a value, to the queue built from its bitmap:
// two queues that hold the same bytes compare equal.
#include <bitset>
#include <cstdint>
#include <vector>

#include "common/values/range_queue.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr int kCells = 64;
constexpr uint64_t kMax = UINT64_MAX;
typedef std::bitset<kCells + 1> cells;  // bit 64: the tail at the bottom

struct space {
  bool top;
  uint64_t base;  // position of cell 0

  // A range whose position lies on a cell; its length from the input.
  byte_range range(fuzz_input& in) const {
    uint64_t cell = in.byte() % kCells;
    uint8_t l = in.byte();
    uint64_t pos = base + cell;
    uint64_t length;
    if (l >= 0xF8)
      length = byte_range::open_length;
    else if (l >= 0xF0 && top)
      length = kMax - (l & 7);  // saturates
    else if (l >= 0xE0)
      length = 0;
    else
      length = l % (kCells - cell + 1);
    return byte_range(pos, length);
  }

  cells bits(const byte_range& r) const {
    cells b;
    uint64_t end = r.end();
    for (uint64_t p = r.position; p < end && p - base < kCells; ++p)
      b.set(p - base);
    if (!top && end > base + kCells) {
      FUZZ_CHECK(end == kMax);  // only open ranges reach past the cells
      b.set(kCells);
    }
    return b;
  }

  cells bits(const range_queue& q) const {
    cells b;
    for (const byte_range& r : q.ranges())
      b |= bits(r);
    return b;
  }

  range_queue queue(const cells& b) const {
    range_queue q;
    for (int i = 0; i < kCells; ++i)
      if (b[i])
        q.add_range(byte_range(base + i, 1));
    if (b[kCells])
      q.add_range(byte_range(base + kCells, byte_range::open_length));
    return q;
  }

  uint64_t total(const cells& b) const {
    uint64_t n = 0;
    for (int i = 0; i < kCells; ++i)
      n += b[i];
    if (b[kCells])
      n += kMax - (base + kCells);
    return n;
  }

  // Sorted, no empty ranges, no two touching; and equal to the queue that
  // holds the same bytes.
  void check(const range_queue& q, const cells& want) const {
    const std::vector<byte_range>& v = q.ranges();
    for (size_t i = 0; i < v.size(); ++i) {
      FUZZ_CHECK(v[i].end() > v[i].position);
      if (i > 0)
        FUZZ_CHECK(v[i - 1].end() < v[i].position);
    }
    FUZZ_CHECK(bits(q) == want);
    FUZZ_CHECK(q == queue(want));
  }

  // Another queue: from a list or range by range.
  range_queue other(fuzz_input& in) const {
    std::vector<byte_range> list;
    for (int n = in.byte() % 5; n > 0; --n)
      list.push_back(range(in));
    if (in.flag())
      return range_queue(list);
    range_queue q;
    for (const byte_range& r : list)
      q.add_range(r);
    return q;
  }
};

bool any(const cells& b) {
  return b.any();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const bool top = in.flag();
  const space s{top, top ? kMax - (kCells - 1) : 0};
  range_queue q;
  cells model;
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint8_t op = in.byte() % 12;
    const byte_range r = s.range(in);
    const cells rb = s.bits(r);
    const range_queue o = s.other(in);
    const cells ob = s.bits(o);
    s.check(o, ob);
    const bool r_empty = r.end() <= r.position;
    range_queue res;
    range_queue res2;
    switch (op) {
      case 0:
        q.add_range(r);
        model |= rb;
        break;
      case 1:
        q.remove_range(r);
        model &= ~rb;
        break;
      case 2:
        q.add_queue(o);
        model |= ob;
        break;
      case 3:
        q.remove_queue(o);
        model &= ~ob;
        break;
      case 4:
        q.unite(o);
        model |= ob;
        break;
      case 5:
        q.subtract(o);
        model &= ~ob;
        break;
      case 6:
        q.intersection(o);
        model &= ob;
        break;
      case 7:
        q.intersection_with_range(r);
        model &= rb;
        break;
      case 8: {
        std::vector<byte_range> list(q.ranges());
        list.push_back(r);
        q.assign(list);
        model |= rb;
        break;
      }
      case 9:
        q.union_into(o, &res);
        s.check(res, model | ob);
        q.difference_into(o, &res2);
        s.check(res2, model & ~ob);
        break;
      case 10:
        q.split_by(o, &res, &res2);
        s.check(res, model & ~ob);
        s.check(res2, model & ob);
        q.merge_and_complement(o, &res, &res2);
        s.check(res, model | ob);
        s.check(res2, ob & ~model);
        break;
      default:
        q.gaps_in(r, &res);
        s.check(res, rb & ~model);
        q.intersection_min_length(o, in.byte(), &res);
        break;
    }
    s.check(q, model);
    FUZZ_CHECK(q.total_length() == s.total(model));
    FUZZ_CHECK(q.contains_queue(o) == ((ob & ~model).none()));
    FUZZ_CHECK(q.intersects_queue(o) == any(model & ob));
    if (!r_empty) {
      FUZZ_CHECK(q.intersects(r) == any(model & rb));
      byte_range first;
      FUZZ_CHECK(q.first_overlap(r, &first) == any(model & rb));
      // covers: one stored range holds all of r, so r's bytes are held
      // and, held bytes being merged, that is also sufficient.
      FUZZ_CHECK(q.covers(r) == (rb & ~model).none());
    }
  }
  return 0;
}
