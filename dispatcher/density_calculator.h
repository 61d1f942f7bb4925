// How many of a task's sources can serve each part of the file: the two
// computations the range dispatchers weigh the ranges still to download by.
// A source here is one range set per pipe (the ranges that pipe can serve);
// the caller picks the pipes and the set.
//
// calc_block_density cuts a range set (the ranges still wanted) into spans
// aligned to the task's block size: a span starts at the block holding a
// range's start, or where the previous range's last span ended, and ends at
// the next block boundary or the file size. Ranges that fall in the last span
// of an earlier range are counted into that span, so every span appears once.
// For each span it reports the share of the span outside the cut set (in
// 1/1024) and how many sources do not hold the whole span.
//
// rank_by_coverage aligns every source to 128 KiB (starts rounded up, ends
// rounded down unless they are the file size), counts for each stretch of the
// file how many aligned sources cover it, keeps the parts that lie in the
// wanted set and sorts them rarest first (then shorter first, then by
// position). The counting is a sweep over the sources' boundaries, so its
// memory grows with the number of ranges, not with its square.
//
// Ranges are 16-byte (position, length) records; a length of all ones runs to
// the end of the file (its spans stop at the file size).
#pragma once

#include <cstdint>
#include <vector>

#include "common/values/range_queue.h"

namespace dispatcher {

struct density_record {
  uint64_t pos;
  uint64_t length;
  uint32_t lacking_sources;  // sources that do not hold the whole span
  uint32_t outside_share;    // part outside the cut set, in 1/1024
};

struct coverage_span {
  uint64_t pos;
  uint64_t length;
  uint32_t source_count;  // sources that cover the span
};

// Appends one record per span to `out`. Nothing for a file size of 0; a block
// size of 0 is a programming error (failed check "block_size != 0").
void calc_block_density(const std::vector<range_queue>& sources,
                        const range_queue& cut,
                        uint64_t file_size,
                        uint64_t block_size,
                        std::vector<density_record>* out);

// Replaces `out` with the covered parts of `wanted`, rarest first.
void rank_by_coverage(const range_queue& wanted,
                      const std::vector<range_queue>& sources,
                      std::vector<coverage_span>* out,
                      uint64_t file_size);

}  // namespace dispatcher
