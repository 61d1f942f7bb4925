// What the two range dispatchers share: the segment map of a pass, the
// error groups, the "normal_dispatcher" settings section and the way a pipe
// is handed its ranges.
//
// The segment map cuts the download file into segments keyed by their start
// position; a segment runs to the next key and the last entry only marks the
// end of the last segment. A segment is finished (nothing to download), an
// error segment (inside a range that failed verification) or neither, and
// lists the pipes that work in it this pass, in the order they were entered.
// A split at X gives the new segment (from X) a copy of the flags and of the
// pipe list of the segment it comes from.
//
// An error group is one range that failed verification with its candidates:
// the sources that delivered data into it (their text and the ranges they
// delivered), each with the pipe sent to it in this pass, if any.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/values/range_queue.h"

struct IErrorCorrect;

namespace dispatcher {

class data_pipe_wrapper;

struct map_segment {
  bool is_error = false;     // inside an error range
  bool is_finished = false;  // needs no download
  std::vector<data_pipe_wrapper*> pipes;
};

typedef std::map<uint64_t, map_segment> segment_map;

struct error_candidate {
  std::string resource_text;
  data_pipe_wrapper* pipe = nullptr;  // sent this pass, borrowed
  range_queue ranges;                 // what the source delivered here
};

struct error_group {
  byte_range range;
  std::vector<error_candidate> candidates;

  // One candidate delivered all of the range.
  bool is_covered() const;
  // Candidates with a pipe of a server (peer) source.
  uint32_t count_server_candidates() const;
  uint32_t count_peer_candidates() const;
  bool has_pipe_of_resource(data_pipe_wrapper* pipe) const;
  // The candidate of a source text, or null.
  error_candidate* find_candidate(const std::string& text);
  // The first candidate of the pipe's source gets the pipe (one is appended
  // when there is none); answers it.
  error_candidate* set_candidate_pipe(data_pipe_wrapper* pipe);
};

// Section "normal_dispatcher", read once by each range dispatcher.
struct normal_dispatcher_settings {
  uint32_t multiplicator_for_expect_len;
  uint32_t max_pri_offset;
  uint32_t min_divide_len_busy;  // "min_divide_len", first reading
  uint32_t max_low_density_count;
  uint32_t low_density_divisor;
  uint32_t additional_connect_time;  // ms
  uint32_t max_overlap_server_pipes;
  uint32_t max_overlap_p2p_pipes;
  uint32_t thousandth_to_full_file;
  uint32_t min_divide_len_free;  // "min_divide_len", second reading
  uint32_t max_dispatch_server_pipe_count;
  uint32_t max_dispatch_p2p_pipe_count;
  uint32_t min_expect_len_factor;
  uint32_t uad_min_expect_len_factor;  // the newer dispatcher only
  uint32_t min_expect_len_max_factor;
  uint32_t min_block_len_to_cut;  // bytes; the newer dispatcher only
  uint32_t cacl_density_period;   // ms
};
normal_dispatcher_settings read_normal_dispatcher_settings();

// The end of a range; an open range ends at the last position.
inline uint64_t range_end(const byte_range& r) {
  return r.end();
}

// Raises the named check of `source` (a programming error).
[[noreturn]] void segment_check_failed(const char* expression,
                                       const char* source);
#define SEGMENT_CHECK(cond, text, source) \
  do {                                    \
    if (!(cond))                          \
      segment_check_failed(text, source); \
  } while (0)

// Inserts a segment at `position` inside the segment `from` (whose key is
// below it) with a copy of its flags and pipe list; answers it.
segment_map::iterator split_segment(segment_map* map,
                                    segment_map::iterator from,
                                    uint64_t position);

// Walks the segments `r` covers (it must start inside the map and end at or
// before its last key): piece(S, a, b) for each, with [a, b) the part of S
// inside `r`, in order. A piece may split S at a and b; the walk goes on from
// the segment at S's old next key.
template <class Piece>
void walk_range(segment_map* map,
                const byte_range& r,
                Piece piece,
                const char* source) {
  auto n = map->upper_bound(r.position);
  SEGMENT_CHECK(n != map->begin(), "end_of_range != _cur_map.begin()", source);
  SEGMENT_CHECK(n != map->end(), "end_of_range != _cur_map.end()", source);
  auto s = std::prev(n);
  uint64_t d = r.position;
  const uint64_t end = range_end(r);
  while (end > n->first) {
    const uint64_t n_key = n->first;
    piece(s, d, n_key);
    s = map->find(n_key);
    n = std::next(s);
    SEGMENT_CHECK(n != map->end(), "end_of_range != _cur_map.end()", source);
    d = s->first;
  }
  piece(s, d, end);
}

// Lists `pipe` in every segment of its assigned range `r` (split at its
// ends; the tail after its end keeps the list without the pipe). What lies
// at or beyond the map's last key is not looked at.
void enter_assigned_range(segment_map* map,
                          byte_range r,
                          data_pipe_wrapper* pipe,
                          const char* source);

// The map of the ranges still to download: a finished segment for every gap,
// one free segment per range, the end marker (and a free segment up to the
// file size when the ranges end before it).
void fill_segments(segment_map* map,
                   const range_queue& undownloaded,
                   uint64_t file_size,
                   const char* source);

// Splits the error ranges out and marks them.
void mark_error_segments(segment_map* map,
                         const std::vector<byte_range>& errors,
                         const char* source);

// One group per error range: its candidates from the error correction's
// writers of the range (none without an error correction), then every pipe
// the map lists inside the range set on its source's candidate.
void collect_error_groups(IErrorCorrect* error_correct,
                          const std::vector<byte_range>& errors,
                          const segment_map& map,
                          std::vector<error_group>* groups,
                          const char* source);

// The error ranges cut to [0, limit): a range the task reports beyond the
// file is not looked at.
void clip_error_ranges(std::vector<byte_range>* errors, uint64_t limit);

// Hands the pipe a range set (IDataPipe::AssignRanges); a set that is not
// empty starts the pipe's speed sampling.
void hand_ranges(data_pipe_wrapper* pipe, const range_queue& ranges);

// What a server pipe is handed when its work changed (the tail of the range
// it reads in went to another pipe, or more work was added). A range with
// nothing the task still wants (in `undownloaded`, or in a block being
// corrected, `errors`) goes. When the pipe's own last run of delivered
// bytes (`delivered`) holds the start of the first range left, the pipe has
// read past that start: the range goes on from the end of the run (or from
// the first block being corrected before it), and goes too when the run
// covers all of it. What a pipe delivered waits in its block's receiver
// until the block is whole and checked (the task counts a block as received
// only then), and a block that fails its check becomes an error range, so
// those bytes are not missing. The ranges after the first one kept are
// handed as they are, and so is a range whose start the pipe has not read
// past: a pipe may read on through received bytes ahead of it rather than
// connect again (the dispatchers' takeover). Without this, a pipe reading
// on in a range cut behind it was handed the range from its old start and
// read all of it again.
range_queue resume_server_ranges(const range_queue& handed,
                                 const range_queue& undownloaded,
                                 const range_queue& errors,
                                 const byte_range& delivered);

// The pipe's length unit; a pipe that answers 0 counts as 65536.
uint32_t pipe_length_unit(data_pipe_wrapper* pipe);
uint32_t pipe_expected_length(data_pipe_wrapper* pipe);
void set_pipe_expected_length(data_pipe_wrapper* pipe, uint32_t length);

// Whether the error correction lets `pipe` fetch `range` again; no for a
// task without an error correction.
bool may_correct(IErrorCorrect* error_correct,
                 data_pipe_wrapper* pipe,
                 const byte_range& range);

// Whether `pipe` may join the group as one more source: the group is not
// covered, has fewer candidates of the pipe's kind (peer or server) than
// its limit, and the pipe is allowed and can serve the whole range.
bool may_join_group(IErrorCorrect* error_correct,
                    const error_group& group,
                    data_pipe_wrapper* pipe,
                    bool peer,
                    uint32_t server_limit,
                    uint32_t peer_limit);

// The first occurrence of `pipe` removed; false when it was not listed.
bool remove_from_list(std::vector<data_pipe_wrapper*>* list,
                      data_pipe_wrapper* pipe);
// `pipe` appended unless it is listed already.
void add_to_list(std::vector<data_pipe_wrapper*>* list,
                 data_pipe_wrapper* pipe);
bool contains(const std::vector<data_pipe_wrapper*>& list,
              data_pipe_wrapper* pipe);
// The segment lists `pipe`; its first occurrence removed.
inline bool holds_pipe(const map_segment& s, data_pipe_wrapper* pipe) {
  return contains(s.pipes, pipe);
}
inline bool remove_pipe_from_segment(map_segment* s, data_pipe_wrapper* pipe) {
  return remove_from_list(&s->pipes, pipe);
}

}  // namespace dispatcher
