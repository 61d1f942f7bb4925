/*
 * Measures how a set of sources covers a file, in two forms. One function cuts wanted ranges into
 * block-aligned spans and counts, for each span, the sources that do not hold it whole; the other
 * finds the stretches covered by at least one source and orders them with the rarest first. Both
 * walk sorted range lists side by side in one pass, so they depend on the ranges of a range_queue
 * being in ascending order and not overlapping. They share no state.
 */
#include "dispatcher/density_calculator.h"

#include <algorithm>
#include <utility>

#include "common/base/vexal_assert.h"

namespace dispatcher {

namespace {

constexpr const char* kDensitySource = "density_calculator";
constexpr uint64_t kCoverageUnit = 131072;

// Callers go on as if the checked condition held, for example by dividing by block_size, so
// vexal_assert_fail must not return.
[[noreturn]] void check_failed(const char* expression, int line) {
  vexal_assert_fail(expression, "vexal_assert", kDensitySource, line);
}

// The part of a span outside the wanted ranges, in 1024ths rounded down: 0 is fully wanted, and 60
// of 100 bytes inside give 40 * 1024 / 100 = 409. span_length must not be 0 and inside must not
// exceed it, or the unsigned subtraction wraps.
uint32_t outside_share(uint64_t span_length, uint64_t inside) {
  return static_cast<uint32_t>((span_length - inside) * 1024 / span_length);
}

}  // namespace

// Appends to out and leaves earlier records alone. With blocks of 100, a file of 250 and the
// ranges 30-80 and 90-110, the first span is 0-100 with 50 bytes inside. The second range adds 10
// more, for a share of 409, and runs past the span, so cutting resumes at 100 with the span
// 100-200, which has 10 bytes inside and a share of 921.
void calc_block_density(const std::vector<range_queue>& sources,
                        const range_queue& cut,
                        uint64_t file_size,
                        uint64_t block_size,
                        std::vector<density_record>* out) {
  if (file_size == 0)
    return;
  if (block_size == 0)
    check_failed("block_size != 0", 133);
  const size_t first = out->size();
  const std::vector<byte_range>& ranges = cut.ranges();
  bool cut_pending = false;
  uint64_t cut_rang_pos = 0;
  size_t index = 0;
  while (index < ranges.size()) {
    const byte_range& i = ranges[index];
    // Spans run to the file size at most (an open range ends there).
    const uint64_t i_end = std::min(i.end(), file_size);
    if (i.position >= i_end) {
      ++index;
      continue;
    }
    uint64_t blk_start_pos;
    if (!cut_pending) {
      blk_start_pos = i.position / block_size * block_size;
    } else {
      // Holds because a span that ends off a block boundary ends at the file size, and no clipped
      // range runs past that.
      if (cut_rang_pos % block_size != 0)
        check_failed("cut_rang_pos%block_size == 0", 31);
      if (!(cut_rang_pos > i.position))
        check_failed("cut_rang_pos > i->pos()", 32);
      if (!(cut_rang_pos < i_end))
        check_failed("cut_rang_pos < i->end()", 33);
      blk_start_pos = cut_rang_pos;
    }
    cut_pending = false;
    uint64_t last_end = 0;
    uint64_t last_inside = 0;
    while (i_end > blk_start_pos) {
      const uint64_t room = file_size - blk_start_pos;
      const uint64_t blk_end_pos =
          blk_start_pos + std::min<uint64_t>(block_size, room);
      if (!(blk_end_pos > blk_start_pos))
        check_failed("blk_end_pos > blk_start_pos", 47);
      const uint64_t length = blk_end_pos - blk_start_pos;
      const uint64_t inside =
          std::min(i_end, blk_end_pos) - std::max(i.position, blk_start_pos);
      out->push_back({blk_start_pos, length, 0, outside_share(length, inside)});
      last_end = blk_end_pos;
      last_inside = inside;
      blk_start_pos = blk_end_pos;
    }
    // The last span may hold further ranges: they are counted into it, and
    // one that runs past it is cut next from the span's end.
    ++index;
    while (index < ranges.size() && ranges[index].position < last_end) {
      const byte_range& j = ranges[index];
      const uint64_t j_end = std::min(j.end(), file_size);
      if (j_end > last_end) {
        cut_pending = true;
        cut_rang_pos = last_end;
        last_inside += last_end - j.position;
        break;
      }
      last_inside += j_end - j.position;
      ++index;
    }
    density_record& last = out->back();
    last.outside_share = outside_share(last.length, last_inside);
  }

  // Records and held ranges both ascend, so a range that ends at or before a record's start is of
  // no use to later records and is skipped for good. Holding only part of a span counts as lacking
  // it, as does holding it in two separate ranges.
  for (const range_queue& source : sources) {
    const std::vector<byte_range>& held = source.ranges();
    size_t q = 0;
    size_t p = first;
    while (p < out->size()) {
      density_record& record = (*out)[p];
      if (q >= held.size()) {
        ++record.lacking_sources;
        ++p;
        continue;
      }
      const byte_range& range = held[q];
      if (range.end() <= record.pos) {
        ++q;
        continue;
      }
      if (!(range.position <= record.pos &&
            range.end() >= record.pos + record.length))
        ++record.lacking_sources;
      ++p;
    }
  }
}

void rank_by_coverage(const range_queue& wanted,
                      const std::vector<range_queue>& sources,
                      std::vector<coverage_span>* out,
                      uint64_t file_size) {
  out->clear();
  // Every aligned range as a start (+1) and an end (-1) event.
  std::vector<std::pair<uint64_t, int32_t>> events;
  size_t total = 0;
  for (const range_queue& source : sources)
    total += source.size();
  events.reserve(2 * total);
  for (const range_queue& source : sources) {
    for (const byte_range& r : source.ranges()) {
      // Rounding such a position up would overflow 64 bits.
      if (r.position > UINT64_MAX - (kCoverageUnit - 1))
        continue;
      const uint64_t start =
          (r.position + kCoverageUnit - 1) / kCoverageUnit * kCoverageUnit;
      uint64_t end = r.end();
      // Starts round up and ends round down, so only whole units count, but an end at the file
      // size is kept because the last unit may be short. A range 1000-200000 shrinks to
      // 131072-131072 and is dropped.
      if (end != file_size)
        end = end / kCoverageUnit * kCoverageUnit;
      if (start < end) {
        events.emplace_back(start, 1);
        events.emplace_back(end, -1);
      }
    }
  }
  std::sort(events.begin(), events.end());

  // Covered stretches, split at every boundary, with their counts.
  std::vector<coverage_span> covered;
  covered.reserve(events.size());
  int64_t count = 0;
  uint64_t previous = 0;
  for (size_t e = 0; e < events.size();) {
    const uint64_t pos = events[e].first;
    if (count > 0 && pos > previous)
      covered.push_back(
          {previous, pos - previous, static_cast<uint32_t>(count)});
    // All events at one position are applied before the next stretch is written, so a range ending
    // where another starts leaves no gap and no false overlap.
    for (; e < events.size() && events[e].first == pos; ++e)
      count += events[e].second;
    previous = pos;
  }

  // The parts of the stretches inside the wanted ranges.
  const std::vector<byte_range>& want = wanted.ranges();
  size_t w = 0;
  size_t c = 0;
  while (w < want.size() && c < covered.size()) {
    const uint64_t w_start = want[w].position;
    const uint64_t w_end = want[w].end();
    const uint64_t c_start = covered[c].pos;
    const uint64_t c_end = covered[c].pos + covered[c].length;
    const uint64_t start = std::max(w_start, c_start);
    const uint64_t end = std::min(w_end, c_end);
    if (start < end)
      out->push_back({start, end - start, covered[c].source_count});
    // Moves past whichever ends first. On equal ends the stretch moves on, and the used-up wanted
    // range then overlaps nothing and is passed in the next round.
    if (w_end < c_end)
      ++w;
    else
      ++c;
  }
  // Fewest sources first, then the shorter span, then the lower position, which makes the order
  // independent of how std::sort treats equal elements.
  std::sort(out->begin(), out->end(),
            [](const coverage_span& a, const coverage_span& b) {
              if (a.source_count != b.source_count)
                return a.source_count < b.source_count;
              if (a.length != b.length)
                return a.length < b.length;
              return a.pos < b.pos;
            });
}

}  // namespace dispatcher
