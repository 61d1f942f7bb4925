// The segment map of the older range dispatcher: how it is built each pass,
// the cuts that give a range to a pipe, the filter of busy parts, and the
// queries and time estimates the placement steps use.
//
// After build_segments the first key is 0, keys strictly increase and the
// last one is the larger of the file size and the end of the last range
// still to download. A lone server pipe in a segment reads on into the free
// segments after it, as far as its first source range reaches
// (extend_server_segments).
#include <algorithm>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/normal_dispatcher_imp2.h"
#include "dispatcher/resource_wrapper.h"

namespace dispatcher {

namespace {

constexpr const char* kImp2MapSource = "normal_dispatcher_imp_old";
constexpr uint32_t kImp2MapNever = normal_dispatcher_imp2::kNever;

// The cap one below kNever keeps a very long but finite time from being read as "no estimate".
uint32_t to_ms(uint64_t ms) {
  return ms >= kImp2MapNever ? kImp2MapNever - 1 : static_cast<uint32_t>(ms);
}

// The sum is formed in 64 bits, so two large times cannot wrap round to a short one before to_ms
// caps them.
uint32_t plus(uint32_t a, uint32_t b) {
  return to_ms(uint64_t{a} + b);
}

}  // namespace

// The last entry only closes the map. For it this gives its own key, so a length worked out from
// it is 0.
uint64_t normal_dispatcher_imp2::next_key(segment_map::iterator s) const {
  auto next = std::next(s);
  return next == _cur_map.end() ? s->first : next->first;
}

// The order matters: pipes are entered into segments that already exist, and the last step reads
// the error marks and pipe lists that the steps before it left.
void normal_dispatcher_imp2::build_segments() {
  fill_segments(&_cur_map, _undownload_ranges, _file_size, kImp2MapSource);
  mark_error_segments(&_cur_map, _error_range_list, kImp2MapSource);
  enter_assigned_ranges();
  extend_server_segments();
}

void normal_dispatcher_imp2::enter_assigned_ranges() {
  for (data_pipe_wrapper* pipe : _pipes) {
    const range_queue& assigned = pipe->_assigned_ranges;
    // A pipe is entered only while its ranges touch missing or error data and nothing excluded,
    // and only if it works with range requests.
    if (!(assigned.intersects_queue(_undownload_ranges) ||
          assigned.intersects_queue(_error_queue)) ||
        assigned.intersects_queue(_excluded_ranges) ||
        !pipe->_use_range_request || pipe->_not_support_range)
      continue;
    // Each range is copied, so clipping an open-ended one to the file size leaves the pipe's own
    // queue as it was.
    for (byte_range r : assigned.ranges()) {
      if (range_end(r) == UINT64_MAX && r.position < _file_size)
        r.length = _file_size - r.position;
      enter_assigned_range(&_cur_map, r, pipe, kImp2MapSource);
    }
  }
}

// A segment grows by erasing the key of its free neighbour. The walk then stays where it is and
// tests the new neighbour, so one pipe can absorb several free segments in turn; it steps on only
// when nothing was merged.
void normal_dispatcher_imp2::extend_server_segments() {
  SEGMENT_CHECK(_cur_map.size() > 1, "_cur_map.size() > 1", kImp2MapSource);
  auto s = _cur_map.begin();
  while (true) {
    auto n = std::next(s);
    if (n == _cur_map.end())
      break;
    // Without a key after n, n is the closing key of the map and must not be erased.
    auto n2 = std::next(n);
    if (n2 == _cur_map.end())
      break;
    const map_segment& seg = s->second;
    bool grown = false;
    if (!seg.is_error && !seg.is_finished && seg.pipes.size() == 1 &&
        !n->second.is_finished && !n->second.is_error &&
        n->second.pipes.empty()) {
      data_pipe_wrapper* pipe = seg.pipes[0];
      if (!counts_as_peer(pipe) && !pipe->_can_download_ranges.empty()) {
        const uint64_t f_end =
            range_end(pipe->_can_download_ranges.ranges().front());
        // With keys 0, 100 and 300 and a source range ending at 200, key 200 is put in and 100
        // erased: the pipe's segment becomes 0 to 200, and 200 to 300 stays free.
        if (f_end > n->first) {
          if (f_end < n2->first)
            _cur_map.emplace_hint(n2, f_end, map_segment());
          _cur_map.erase(n);
          grown = true;
        }
      }
    }
    if (!grown)
      ++s;
  }
}

// Applies one change to the part of each segment that r overlaps. The segment is first split at
// the part's two ends, so bytes outside r keep their pipes: a cut of 20 to 60 in a segment 0 to
// 100 changes only the middle of three segments.
void normal_dispatcher_imp2::cut_range(const byte_range& r,
                                       data_pipe_wrapper* pipe,
                                       cut how) {
  auto piece = [&](segment_map::iterator seg, uint64_t a, uint64_t b) {
    // Checked before splitting, so a removal leaves no new keys in segments that never held the
    // pipe.
    if (how == cut::remove && !holds_pipe(seg->second, pipe))
      return;
    if (a > seg->first)
      seg = split_segment(&_cur_map, seg, a);
    if (b < next_key(seg))
      split_segment(&_cur_map, seg, b);
    std::vector<data_pipe_wrapper*>& list = seg->second.pipes;
    switch (how) {
      case cut::exclusive:
        list.clear();
        list.push_back(pipe);
        break;
      case cut::add:
        list.push_back(pipe);
        break;
      case cut::remove:
        remove_from_list(&list, pipe);
        break;
    }
  };
  walk_range(&_cur_map, r, piece, kImp2MapSource);
}

void normal_dispatcher_imp2::add_pipe_to_ranges(const range_queue& set,
                                                data_pipe_wrapper* pipe) {
  for (const byte_range& r : set.ranges())
    add_pipe_to_range(r, pipe);
}

// Replaces the list with what no pipe holds and is not finished. A range can vanish or fall into
// several: 0 to 100 with 40 to 60 busy becomes 0 to 40 and 60 to 100.
void normal_dispatcher_imp2::trim_busy_parts(std::vector<byte_range>* ranges) {
  SEGMENT_CHECK(!_cur_map.empty(), "_cur_map.size() > 0", kImp2MapSource);
  range_queue busy;
  for (auto it = _cur_map.begin(), next = std::next(it); next != _cur_map.end();
       it = next, ++next) {
    if (it->second.is_finished || !it->second.pipes.empty())
      busy.add_range(byte_range(it->first, next->first - it->first));
  }
  std::vector<byte_range> kept;
  for (const byte_range& r : *ranges) {
    range_queue left(r);
    left.subtract(busy);
    for (const byte_range& piece : left.ranges())
      kept.push_back(piece);
  }
  ranges->swap(kept);
}

// Compares the resource texts, not the pipes, so a second pipe to the same resource is found as
// well.
bool normal_dispatcher_imp2::holds_resource_of(const map_segment& s,
                                               data_pipe_wrapper* pipe) const {
  const std::string text = pipe->get_resource_text();
  for (data_pipe_wrapper* p : s.pipes)
    if (p->get_resource_text() == text)
      return true;
  return false;
}

bool normal_dispatcher_imp2::has_peer_pipe(const map_segment& s) {
  for (data_pipe_wrapper* p : s.pipes)
    if (counts_as_peer(p))
      return true;
  return false;
}

uint32_t normal_dispatcher_imp2::count_server_pipes(const map_segment& s) {
  uint32_t n = 0;
  for (data_pipe_wrapper* p : s.pipes)
    n += !counts_as_peer(p);
  return n;
}

uint32_t normal_dispatcher_imp2::count_peer_pipes(const map_segment& s) {
  uint32_t n = 0;
  for (data_pipe_wrapper* p : s.pipes)
    n += counts_as_peer(p);
  return n;
}

// On equal times the later pipe wins. The result is null only for an empty list; a pipe with no
// usable estimate is still returned if there is no better one.
data_pipe_wrapper* normal_dispatcher_imp2::find_quickest_pipe(
    segment_map::iterator s) {
  const byte_range r(s->first, next_key(s) - s->first);
  data_pipe_wrapper* best = nullptr;
  uint32_t best_time = 0;
  for (data_pipe_wrapper* p : s->second.pipes) {
    const uint32_t t = finish_estimate(r, p);
    if (!best || t <= best_time) {
      best = p;
      best_time = t;
    }
  }
  return best;
}

// A segment without pipes gives kNever, so any finite estimate beats it.
uint32_t normal_dispatcher_imp2::quickest_finish(segment_map::iterator s) {
  const byte_range r(s->first, next_key(s) - s->first);
  uint32_t best = kImp2MapNever;
  for (data_pipe_wrapper* p : s->second.pipes)
    best = std::min(best, finish_estimate_from_position(r, p));
  return best;
}

data_pipe_wrapper* normal_dispatcher_imp2::find_slowest_server_pipe(
    segment_map::iterator s,
    uint32_t* estimate) {
  return find_slowest_of_kind(s, false, estimate);
}

data_pipe_wrapper* normal_dispatcher_imp2::find_slowest_peer_pipe(
    segment_map::iterator s,
    uint32_t* estimate) {
  return find_slowest_of_kind(s, true, estimate);
}

// Ties go to the later pipe, and kNever ranks as slowest. If the segment has no pipe of the wanted
// kind, the result is null and the estimate 0.
data_pipe_wrapper* normal_dispatcher_imp2::find_slowest_of_kind(
    segment_map::iterator s,
    bool peer,
    uint32_t* estimate) {
  const byte_range r(s->first, next_key(s) - s->first);
  data_pipe_wrapper* slowest = nullptr;
  *estimate = 0;
  for (data_pipe_wrapper* p : s->second.pipes) {
    if (counts_as_peer(p) != peer)
      continue;
    const uint32_t t = finish_estimate_from_position(r, p);
    if (!slowest || t >= *estimate) {
      slowest = p;
      *estimate = t;
    }
  }
  return slowest;
}

segment_map::iterator normal_dispatcher_imp2::find_best_segment(
    const byte_range& r) {
  // Stepping back from upper_bound lands on the segment that contains r.position, so the overlap
  // computed below cannot wrap.
  auto s = _cur_map.upper_bound(r.position);
  if (s != _cur_map.begin())
    --s;
  const uint64_t end = range_end(r);
  auto best = _cur_map.end();
  uint64_t best_value = 0;
  bool found = false;
  for (; s != _cur_map.end() && std::next(s) != _cur_map.end(); ++s) {
    if (s->second.is_error || s->second.is_finished)
      continue;
    if (s->first >= end)
      break;
    // The value is the overlap in bytes, doubled for a free segment: 60 free bytes count as 120
    // and beat 100 busy ones. On a tie the earlier segment stays.
    uint64_t value =
        std::min(next_key(s), end) - std::max(s->first, r.position);
    if (s->second.pipes.empty())
      value *= 2;
    if (!found || value > best_value) {
      found = true;
      best = s;
      best_value = value;
    }
  }
  return best;
}

// A server pipe is taken out of the first segment that lists it and the walk ends there; a peer
// pipe is taken out of every segment.
void normal_dispatcher_imp2::remove_pipe_from_segments(
    data_pipe_wrapper* pipe) {
  const bool peer = counts_as_peer(pipe);
  for (auto& [key, seg] : _cur_map) {
    if (remove_from_list(&seg.pipes, pipe) && !peer)
      return;
  }
}

// Transfer time plus connect time, the latter left out for a connected peer or a connected pipe
// already standing at the start of r. For 1000000 bytes at speed 500000 that is 2000 ms, or 2300
// with 300 ms to connect.
uint32_t normal_dispatcher_imp2::finish_estimate(const byte_range& r,
                                                 data_pipe_wrapper* pipe) {
  const uint32_t speed = pipe->get_speed();
  if (speed == 0 || speed == kImp2MapNever)
    return kImp2MapNever;
  const uint32_t t = to_ms(r.length * 1000 / speed);
  if (pipe->is_connected() &&
      (counts_as_peer(pipe) || pipe->_cur_pos == r.position))
    return t;
  const uint32_t c = pipe->get_connect_time();
  return c == kImp2MapNever ? kImp2MapNever : plus(t, c);
}

// Unlike finish_estimate, this lets a connected server pipe that stands before r read on through
// the gap when that is quicker than reconnecting.
uint32_t normal_dispatcher_imp2::finish_estimate_from_position(
    const byte_range& r,
    data_pipe_wrapper* pipe) {
  const uint32_t speed = pipe->get_speed();
  if (speed == 0)
    return kImp2MapNever;
  const uint32_t c = pipe->get_connect_time();
  if (!pipe->is_connected()) {
    if (c == kImp2MapNever || speed == kImp2MapNever)
      return kImp2MapNever;
    return plus(to_ms(r.length * 1000 / speed), c);
  }
  if (speed == kImp2MapNever)
    return kImp2MapNever;
  const uint32_t t = to_ms(r.length * 1000 / speed);
  if (counts_as_peer(pipe) || pipe->_cur_pos == r.position)
    return t;
  if (c == kImp2MapNever)
    return kImp2MapNever;
  const uint32_t reconnect = plus(t, c);
  // At speed 400000 with 500 ms to connect, a pipe at 100000 needs 750 ms for 200000 to 300000 by
  // reconnecting, but 500 ms by reading on, so 500 is the estimate.
  if (pipe->_cur_pos < r.position)
    return std::min(reconnect,
                    to_ms((range_end(r) - pipe->_cur_pos) * 1000 / speed));
  return reconnect;
}

}  // namespace dispatcher
