/*
 * Builds and edits a map that cuts a file into segments, each running from its key to the next,
 * with the last key as the end marker. fill_segments lays down finished and unfinished stretches,
 * mark_error_segments splits out the damaged ones, and enter_assigned_range lists the pipes
 * working on each stretch. collect_error_groups then gathers, for each damaged range, the sources
 * that wrote it and the pipes on it; it needs the splits made by the marking step. The remaining
 * helpers hand ranges to pipes and decide which pipe may join a correction.
 */
#include "dispatcher/segment_map.h"

#include <algorithm>

#include "common/base/vexal_assert.h"
#include "dispatcher/correct_process_setter.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/setting.h"
#include "interfaces/peerfetch.h"

namespace dispatcher {

namespace {

constexpr const char* kSegmentMapSection = "normal_dispatcher";

uint32_t read_u32(const char* key, uint32_t fallback) {
  return static_cast<uint32_t>(read_setting(kSegmentMapSection, key, fallback));
}

// A pipe without a resource is not a server pipe, so the counts below treat it as a peer.
bool is_server_pipe(data_pipe_wrapper* pipe) {
  return pipe->resource() && pipe->resource()->is_server();
}

}  // namespace

// ---- error groups ----

bool error_group::is_covered() const {
  // One candidate has to cover the whole range alone. For a range 0 to 100, two candidates holding
  // 0 to 50 and 50 to 100 do not make it covered.
  for (const error_candidate& c : candidates)
    if (c.ranges.covers(range))
      return true;
  return false;
}

// Candidates known only as past writers have no pipe and count neither here nor among the peers,
// so the two counts can add up to less than the list.
uint32_t error_group::count_server_candidates() const {
  uint32_t n = 0;
  for (const error_candidate& c : candidates)
    n += c.pipe && is_server_pipe(c.pipe);
  return n;
}

uint32_t error_group::count_peer_candidates() const {
  uint32_t n = 0;
  for (const error_candidate& c : candidates)
    n += c.pipe && !is_server_pipe(c.pipe);
  return n;
}

// Compares the resource text, not the pipe pointer, so another pipe of the same source also
// counts.
bool error_group::has_pipe_of_resource(data_pipe_wrapper* pipe) const {
  const std::string text = pipe->get_resource_text();
  for (const error_candidate& c : candidates)
    if (c.pipe && c.pipe->get_resource_text() == text)
      return true;
  return false;
}

// The result points into the group's own list; do not hold it while candidates are added or
// removed.
error_candidate* error_group::find_candidate(const std::string& text) {
  for (error_candidate& c : candidates)
    if (c.resource_text == text)
      return &c;
  return nullptr;
}

// Keeps one candidate per resource text: a second pipe of a source replaces the first, while the
// ranges already recorded for that source stay. A source not yet listed starts with no ranges.
error_candidate* error_group::set_candidate_pipe(data_pipe_wrapper* pipe) {
  const std::string text = pipe->get_resource_text();
  for (error_candidate& c : candidates) {
    if (c.resource_text == text) {
      c.pipe = pipe;
      return &c;
    }
  }
  candidates.push_back({text, pipe, range_queue()});
  return &candidates.back();
}

// ---- settings ----

normal_dispatcher_settings read_normal_dispatcher_settings() {
  normal_dispatcher_settings s;
  s.multiplicator_for_expect_len = read_u32("multiplicator_for_expect_len", 2);
  s.max_pri_offset = read_u32("max_pri_offset", 131072);
  s.min_divide_len_busy = read_u32("min_divide_len", 32768);
  s.max_low_density_count = read_u32("max_low_density_count", 10);
  s.low_density_divisor = read_u32("low_density_divisor", 3);
  s.additional_connect_time = read_u32("additional_connect_time", 1000);
  s.max_overlap_server_pipes = read_u32("max_overlap_server_pipes", 3);
  s.max_overlap_p2p_pipes = read_u32("max_overlap_p2p_pipes", 5);
  s.thousandth_to_full_file = read_u32("thousandth_to_full_file", 50);
  s.min_divide_len_free = read_u32("min_divide_len", 8192);
  s.max_dispatch_server_pipe_count =
      read_u32("max_dispatch_server_pipe_count", 12);
  s.max_dispatch_p2p_pipe_count = read_u32("max_dispatch_p2p_pipe_count", 30);
  s.min_expect_len_factor = read_u32("min_expect_len_factor", 4);
  s.uad_min_expect_len_factor = read_u32("uad_min_expect_len_factor", 6);
  s.min_expect_len_max_factor = read_u32("min_expect_len_max_factor", 4);
  // The setting is in units of 1024 bytes, so the default of 32 becomes 32768.
  s.min_block_len_to_cut = read_u32("min_block_len_to_cut", 32) * 1024;
  s.cacl_density_period = read_u32("cacl_density_period", 30000);
  return s;
}

// ---- the map ----

void segment_check_failed(const char* expression, const char* source) {
  vexal_assert_fail(expression, "vexal_assert", source, 0);
}

// Both halves carry the same flags and pipe list. Splitting the segment 0 to 100 at 40 gives 0 to
// 40 and 40 to 100, and the result is the second. The position must lie strictly inside the
// segment, as an existing key would be left unchanged.
segment_map::iterator split_segment(segment_map* map,
                                    segment_map::iterator from,
                                    uint64_t position) {
  map_segment copy = from->second;
  return map->emplace_hint(std::next(from), position, std::move(copy));
}

void fill_segments(segment_map* map,
                   const range_queue& undownloaded,
                   uint64_t file_size,
                   const char* source) {
  // c is the end of what has been laid down so far. For one range 100 to 150 and a file size of
  // 150, key 0 is finished, 100 is not, and 150 closes the map.
  uint64_t c = 0;
  for (const byte_range& r : undownloaded.ranges()) {
    // Ranges must come in ascending order without overlap, or the walk would step backwards.
    SEGMENT_CHECK(c <= r.position, "cur_pos <= range_it->pos()", source);
    if (c < r.position)
      (*map)[c].is_finished = true;
    (*map)[r.position];
    c = range_end(r);
  }
  (*map)[c].is_finished = true;
  // Ranges that end before the file size leave a free segment up to it (a
  // smaller size, unknown, adds nothing).
  if (file_size > c)
    (*map)[file_size];
}

void mark_error_segments(segment_map* map,
                         const std::vector<byte_range>& errors,
                         const char* source) {
  for (const byte_range& e : errors) {
    // The segment holding the position is the one before the first greater key. The two checks
    // demand that the error starts inside the map, before its last key.
    auto next = map->upper_bound(e.position);
    SEGMENT_CHECK(next != map->begin(), "next_it != _cur_map.begin()", source);
    SEGMENT_CHECK(next != map->end(), "next_it != _cur_map.end()", source);
    auto s = std::prev(next);
    if (s->first < e.position)
      s = split_segment(map, s, e.position);
    const uint64_t end = range_end(e);
    for (;;) {
      // Reached while the error runs beyond this segment. With keys 0, 100 and 200 and an error
      // from 50 to 150, the segment at 50 is marked, then the one at 100 is marked and split at
      // 150.
      if (end > next->first) {
        s->second.is_error = true;
        s = next;
        ++next;
        SEGMENT_CHECK(next != map->end(), "next_it != _cur_map.end()", source);
        continue;
      }
      // The tail after the range keeps what its segment was: inside an
      // error range marked before, it is still an error segment.
      const bool was_error = s->second.is_error;
      // Set before the split, which copies it to the tail; the saved value is therefore put back
      // on the tail.
      s->second.is_error = true;
      if (end < next->first) {
        auto tail = split_segment(map, s, end);
        tail->second.is_error = was_error;
      }
      break;
    }
  }
}

void collect_error_groups(IErrorCorrect* error_correct,
                          const std::vector<byte_range>& errors,
                          const segment_map& map,
                          std::vector<error_group>* groups,
                          const char* source) {
  for (const byte_range& e : errors) {
    // A group is added for each error even without a corrector, in which case its candidates come
    // only from the pipes in the map.
    groups->push_back({e, {}});
    error_group& group = groups->back();
    if (error_correct) {
      std::vector<correct_process_item> items;
      {
        // The inner scope ends the holder before the collected items are read and moved from.
        correct_process_setter_holder holder(&items);
        if (holder.setter())
          error_correct->GetBlockWriters(e.position, e.length, holder.setter());
      }
      for (correct_process_item& item : items)
        group.candidates.push_back(
            {std::move(item.text), nullptr, std::move(item.ranges)});
    }
    // An error must start exactly on a key, which mark_error_segments ensures by splitting there.
    auto s = map.find(e.position);
    SEGMENT_CHECK(s != map.end(), "cur_map_it->first == error_it->pos()",
                  source);
    const uint64_t end = range_end(e);
    // Visits segments that end at or before the end of the error. With keys 50, 100 and 150 and an
    // error from 50 to 150, those at 50 and 100 are visited.
    for (auto next = std::next(s); next != map.end() && next->first <= end;
         s = next, ++next) {
      for (data_pipe_wrapper* pipe : s->second.pipes)
        group.set_candidate_pipe(pipe);
    }
  }
}

// With a limit of 100, an error from 80 to 150 is cut to 80 to 100, while one starting at 100 is
// dropped, as are empty ones.
void clip_error_ranges(std::vector<byte_range>* errors, uint64_t limit) {
  std::vector<byte_range> kept;
  for (const byte_range& e : *errors) {
    if (e.position >= limit || e.length == 0)
      continue;
    kept.emplace_back(e.position, std::min(range_end(e), limit) - e.position);
  }
  errors->swap(kept);
}

// ---- pipes ----

void hand_ranges(data_pipe_wrapper* pipe, const range_queue& ranges) {
  // An empty queue leaves the sampling flag as it was but is still assigned to the pipe.
  if (!ranges.empty())
    pipe->_is_sampling = true;
  range_array array = range_queue_to_array(ranges);
  pipe->get_pipe()->AssignRanges(array.ranges, array.count);
}

// Works out what a server pipe still has to fetch from the ranges it was handed. Leading ranges
// with nothing wanted are dropped, the first wanted one is cut to where the pipe stands, and later
// ones are copied whole. With 0 to 100 and 200 to 300 handed, the first 40 bytes delivered and no
// errors, the result is 40 to 100 and 200 to 300.
range_queue resume_server_ranges(const range_queue& handed,
                                 const range_queue& undownloaded,
                                 const range_queue& errors,
                                 const byte_range& delivered) {
  range_queue wanted;
  // Damaged blocks count as wanted although they may already have been downloaded.
  undownloaded.union_into(errors, &wanted);
  range_queue out;
  bool started = false;
  for (const byte_range& r : handed.ranges()) {
    if (started) {
      out.add_range(r);
      continue;
    }
    if (!wanted.intersects(r))
      continue;  // all of it is in the task already
    uint64_t start = r.position;
    if (delivered.length != 0 && delivered.position <= start &&
        start < delivered.end()) {
      // The pipe has read past the range's start: it goes on where it
      // stands, but for a block being corrected behind that.
      const byte_range behind(start, std::min(delivered.end(), r.end()) - start);
      byte_range error;
      // A damaged block behind the reading point pulls the start back to it: with 0 to 40
      // delivered and an error at 10, the range restarts at 10.
      if (errors.first_overlap(behind, &error))
        start = error.position;
      else if (behind.end() == r.end())
        continue;  // the pipe delivered all of it
      else
        start = behind.end();
    }
    // An open-ended range stays open-ended after its start has moved, instead of getting a
    // computed length.
    const uint64_t length = r.length == byte_range::open_length
                                ? byte_range::open_length
                                : r.end() - start;
    out.add_range(byte_range(start, length));
    started = true;
  }
  return out;
}

// A failed call or a unit of 0 becomes 65536, so the result is never 0.
uint32_t pipe_length_unit(data_pipe_wrapper* pipe) {
  uint32_t unit = 0;
  if (FAILED(pipe->get_pipe()->GetRequestUnit(&unit)) || unit == 0)
    unit = 65536;
  return unit;
}

uint32_t pipe_expected_length(data_pipe_wrapper* pipe) {
  // The call's status is not looked at; a pipe that writes nothing yields 0.
  uint32_t length = 0;
  pipe->get_pipe()->GetMinExpectedSumLength(&length);
  return length;
}

void set_pipe_expected_length(data_pipe_wrapper* pipe, uint32_t length) {
  pipe->get_pipe()->SetMinExpectedSumLength(length);
}

bool may_correct(IErrorCorrect* error_correct,
                 data_pipe_wrapper* pipe,
                 const byte_range& range) {
  if (!error_correct)
    return false;
  // Starts as a refusal, so a call that writes nothing permits nothing; only an answer of exactly
  // 1 does.
  int32_t allowed = 0;
  error_correct->CanFetchCorrection(range.position, range.length,
                                    pipe->get_pipe(), &allowed);
  return allowed == 1;
}

bool may_join_group(IErrorCorrect* error_correct,
                    const error_group& group,
                    data_pipe_wrapper* pipe,
                    bool peer,
                    uint32_t server_limit,
                    uint32_t peer_limit) {
  // The local tests come before the corrector is asked. A group that one candidate covers takes no
  // more pipes, and the limits for servers and peers are separate: with a server limit of 3, a
  // fourth server is refused while a peer may still join.
  if (group.is_covered())
    return false;
  if (peer ? group.count_peer_candidates() >= peer_limit
           : group.count_server_candidates() >= server_limit)
    return false;
  return may_correct(error_correct, pipe, group.range) &&
         pipe->_can_download_ranges.covers(group.range);
}

void enter_assigned_range(segment_map* map,
                          byte_range r,
                          data_pipe_wrapper* pipe,
                          const char* source) {
  // The last key is the end of the map. A range starting there or later is ignored, and one
  // running past it is cut, so the walk below stays inside. The map must not be empty.
  const uint64_t last_key = map->rbegin()->first;
  if (r.position >= last_key)
    return;
  r.length = std::min(range_end(r), last_key) - r.position;
  auto next = map->upper_bound(r.position);
  SEGMENT_CHECK(next != map->begin(), "next_it != _cur_map.begin()", source);
  auto s = std::prev(next);
  if (s->first < r.position)
    s = split_segment(map, s, r.position);
  const uint64_t end = range_end(r);
  // With keys 0, 100 and 200 and a range from 50 to 150, the pipe is listed at 50 and at 100, and
  // the split at 150 takes it off the tail again.
  while (end > std::next(s)->first) {
    s->second.pipes.push_back(pipe);
    ++s;
    SEGMENT_CHECK(std::next(s) != map->end(), "next_it != _cur_map.end()",
                  source);
  }
  s->second.pipes.push_back(pipe);
  // The tail copies the list, whose last entry is the pipe just listed.
  if (end < std::next(s)->first)
    split_segment(map, s, end)->second.pipes.pop_back();
}

// Takes out the first match and keeps the order of the rest; false means that the pipe was not
// listed.
bool remove_from_list(std::vector<data_pipe_wrapper*>* list,
                      data_pipe_wrapper* pipe) {
  auto it = std::find(list->begin(), list->end(), pipe);
  if (it == list->end())
    return false;
  list->erase(it);
  return true;
}

// Checks for the pipe first, unlike enter_assigned_range, which appends without looking.
void add_to_list(std::vector<data_pipe_wrapper*>* list,
                 data_pipe_wrapper* pipe) {
  if (!contains(*list, pipe))
    list->push_back(pipe);
}

bool contains(const std::vector<data_pipe_wrapper*>& list,
              data_pipe_wrapper* pipe) {
  return std::find(list.begin(), list.end(), pipe) != list.end();
}

}  // namespace dispatcher
