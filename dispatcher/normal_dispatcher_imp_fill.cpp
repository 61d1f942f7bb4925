// Filling the idle pipes of the newer range dispatcher: priority ranges, then
// block spans in density order, then whatever is left (error ranges, free
// segments, and at last pieces of busy segments).
//
// A server pipe takes one stretch of consecutive free segments inside its
// first source range, as long as it wants (in density order it stops before
// a block that more sources hold than its first one). A peer pipe takes
// every free part inside the range that its source serves, up to what it
// wants. A busy segment is divided when it is longer than
// "min_block_len_to_cut": the split point leaves the pipe working there its
// speed's share of the span plus what it fetches while the new pipe
// connects; otherwise it may be shared, within the per-segment limits (which
// only a faster pipe may exceed, and which rise near the end of the file).
#include <algorithm>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/normal_dispatcher_imp.h"
#include "dispatcher/pipe_speed_sampler.h"
#include "dispatcher/pipe_time_estimates.h"
#include "dispatcher/resource_wrapper.h"

namespace dispatcher {

namespace {

constexpr const char* kImpFillSource = "normal_dispatcher_imp_new";

// Rounds down to a block boundary: with a block of 100, 250 becomes 200. The block must not be 0.
uint64_t floor_to(uint64_t value, uint64_t block) {
  return value / block * block;
}

}  // namespace

// Finds the entry by its pipe, not by its key, so it walks the whole map. It returns straight
// after the erase because the iterator is no longer valid.
void normal_dispatcher_imp::forget_position(data_pipe_wrapper* pipe) {
  if (!is_server(pipe))
    return;
  for (auto it = _pipe_by_position.begin(); it != _pipe_by_position.end();
       ++it) {
    if (it->second == pipe) {
      _pipe_by_position.erase(it);
      return;
    }
  }
}

void normal_dispatcher_imp::serve_priority_ranges() {
  if (_priority_ranges->empty())
    return;
  range_queue ranges;
  _priority_ranges->intersection(*_undownload_ranges, &ranges);
  // Error parts are left out here because fill_idle_pipes serves them through serve_error_ranges.
  ranges.subtract(_error_queue);
  for (const byte_range& r : ranges.ranges()) {
    for (size_t i = 0; i < _idle_pipes.size();) {
      data_pipe_wrapper* pipe = _idle_pipes[i];
      if (wanted(pipe) == 0) {
        _idle_pipes.erase(_idle_pipes.begin() + static_cast<long>(i));
        continue;
      }
      // With _task_kind 0 a single successful fill takes the pipe off the idle list. With other
      // kinds it stays until it wants nothing more, so later priority ranges can add to its work.
      if (try_fill(r, pipe, true) && (_task_kind == 0 || wanted(pipe) == 0)) {
        _idle_pipes.erase(_idle_pipes.begin() + static_cast<long>(i));
        forget_position(pipe);
        continue;
      }
      ++i;
    }
  }
}

// Walks the spans in the order _density_entries holds them. A pipe stays idle until it wants
// nothing more, so it can collect work from several spans. The index stands still after an erase,
// since the next pipe has moved into its place.
void normal_dispatcher_imp::dispatch_by_density() {
  for (const density_record& d : _density_entries) {
    if (_idle_pipes.empty())
      return;
    const byte_range r(d.pos, d.length);
    for (size_t i = 0; i < _idle_pipes.size();) {
      data_pipe_wrapper* pipe = _idle_pipes[i];
      if (wanted(pipe) == 0 ||
          (try_fill(r, pipe, false) && wanted(pipe) == 0)) {
        _idle_pipes.erase(_idle_pipes.begin() + static_cast<long>(i));
        continue;
      }
      ++i;
    }
  }
}

// The priority flag matters for server pipes only; peer pipes are filled the same way in both
// passes.
bool normal_dispatcher_imp::try_fill(const byte_range& r,
                                     data_pipe_wrapper* pipe,
                                     bool priority) {
  return is_server(pipe) ? fill_server_pipe(r, pipe, priority)
                         : fill_peer_pipe(r, pipe);
}

bool normal_dispatcher_imp::fill_server_pipe(const byte_range& r,
                                             data_pipe_wrapper* pipe,
                                             bool priority) {
  const uint64_t want = wanted(pipe);
  if (want == 0 || pipe->_can_download_ranges.empty())
    return false;
  // The range must begin exactly at a segment start, since the lookup is by key.
  auto s = _cur_map.find(r.position);
  SEGMENT_CHECK(s != _cur_map.end(), "i->first == r_r.pos()", kImpFillSource);
  const byte_range f = pipe->_can_download_ranges.ranges().front();
  const uint64_t f_end = range_end(f);
  const uint64_t r_end = range_end(r);
  bool started = false;
  uint64_t start = 0, len = 0;
  uint32_t first = 0;
  // Callers return at once after this, because taking the range can change the map that s and n
  // point into.
  auto give = [&](uint64_t a, uint64_t b) {
    take_exclusive(byte_range(a, b - a), pipe);
    return true;
  };
  // n supplies the end of segment s, so the last map entry serves only as an end mark.
  for (auto n = std::next(s); n != _cur_map.end(); s = n, ++n) {
    // A segment that begins before the source's first range ends the search, even when the two
    // overlap.
    if (s->first < f.position || s->first >= f_end)
      break;
    if (!started && s->first >= r_end)
      return false;
    const map_segment& seg = s->second;
    // Before the stretch has begun such segments are skipped; afterwards they end it, which keeps
    // the stretch contiguous.
    if (seg.is_finished || seg.is_error || !seg.pipes.empty()) {
      if (started)
        break;
      continue;
    }
    if (!started) {
      started = true;
      start = s->first;
      first = lacking_at(floor_to(start, _block_length));
    }
    SEGMENT_CHECK(n->first > s->first, "next->first > i->first",
                  kImpFillSource);
    // t is the stretch length including this segment, while len still excludes it.
    const uint64_t t = len + (n->first - s->first);
    if (f_end < start + t)
      return give(start, f_end);
    // Segments [0,100) and [100,300) with 250 wanted give [0,250), the second one only in part.
    if (t >= want)
      return give(start, start + want);
    // A priority stretch ends at the range's end. In density order the range only limits where the
    // stretch may start, and it may run on past r_end.
    if (priority) {
      if (n->first >= r_end)
        return give(start, r_end);
    } else if (s->first > start &&
               lacking_at(floor_to(s->first, _block_length)) < first) {
      // A smaller lacking_at than at the first block means more sources hold this one. Segments
      // within one block compare equal, so they never stop the stretch.
      return give(start, start + len);
    }
    len = t;
  }
  if (!started)
    return false;
  SEGMENT_CHECK(len < want, "assign_len < expect_len", kImpFillSource);
  if (len == 0)
    return false;
  return give(start, std::min(start + len, f_end));
}

// Moves two cursors together, q over the source ranges and s over the segments, advancing
// whichever ends first. If r does not begin at a segment start, the lookup fails and nothing is
// given.
bool normal_dispatcher_imp::fill_peer_pipe(const byte_range& r,
                                           data_pipe_wrapper* pipe) {
  const uint64_t want = wanted(pipe);
  if (want == 0)
    return false;
  uint64_t given = 0;
  const std::vector<byte_range> sources = pipe->_can_download_ranges.ranges();
  const uint64_t r_end = range_end(r);
  size_t q = 0;
  auto s = _cur_map.find(r.position);
  while (q < sources.size() && s != _cur_map.end() && s->first < r_end) {
    auto n = std::next(s);
    if (n == _cur_map.end())
      break;
    const byte_range& f = sources[q];
    if (s->second.is_finished || s->second.is_error || f.position >= n->first) {
      ++s;
      continue;
    }
    if (range_end(f) <= s->first) {
      ++q;
      continue;
    }
    // Kept before the take, which can split the segment and so put new keys in front of this
    // boundary.
    const uint64_t next_key_before = n->first;
    if (s->second.pipes.empty() && given < want) {
      const uint64_t a = std::max(f.position, s->first);
      const uint64_t b = std::min({range_end(f), n->first, r_end});
      // When r ends before the source range begins, b is below a and b - a wraps to a huge number.
      // The b > a test below rejects that case.
      const uint64_t length = std::min(b - a, want - given);
      if (b > a && length > 0) {
        take_exclusive(byte_range(a, length), pipe);
        given += length;
      }
    }
    // If the source range ended inside this segment, s stays so that the next source range can use
    // what remains of it.
    if (range_end(f) <= next_key_before) {
      ++q;
    } else {
      s = _cur_map.find(next_key_before);
    }
  }
  return given > 0;
}

// Sets the sharing limits and _near_end that propose_takeover reads. Seven server pipes over two
// open segments give 3, while one over two gives 0, so then only a faster pipe may share until the
// end is near.
void normal_dispatcher_imp::update_overlap_limits() {
  uint32_t servers = 0, peers = 0, open_segments = 0;
  for (data_pipe_wrapper* pipe : _range_pipes) {
    if (is_server(pipe))
      ++servers;
    else
      ++peers;
  }
  for (auto it = _cur_map.begin();
       it != _cur_map.end() && std::next(it) != _cur_map.end(); ++it)
    open_segments += !it->second.is_finished;
  _server_overlap_limit = open_segments ? servers / open_segments : 1;
  _peer_overlap_limit = open_segments ? peers / open_segments : 1;
  _server_overlap_limit = std::min<uint32_t>(_server_overlap_limit, 3);
  _peer_overlap_limit = std::min<uint32_t>(_peer_overlap_limit, 3);
  const uint64_t size = *_file_size;
  // Whole percent: with a size of 1000, 49 bytes left count as 4 and are near the end, 50 count as
  // 5 and are not. An unknown size of 0 is never near the end.
  _near_end = size != 0 && _undownload_ranges->cached_total() * 100 / size < 5;
  if (_near_end) {
    _server_overlap_limit = std::max<uint32_t>(_server_overlap_limit, 1);
    _peer_overlap_limit = std::max<uint32_t>(_peer_overlap_limit, 1);
  }
}

void normal_dispatcher_imp::fill_idle_pipes() {
  if (_idle_pipes.empty())
    return;
  // Has to run before any fill_pipe call, because takeovers are judged by these limits.
  update_overlap_limits();
  if (!_error_queue.empty()) {
    for (size_t i = 0; i < _idle_pipes.size();) {
      data_pipe_wrapper* pipe = _idle_pipes[i];
      if (pipe->_can_download_ranges.intersects_queue(_error_queue) &&
          serve_error_ranges(pipe)) {
        _idle_pipes.erase(_idle_pipes.begin() + static_cast<long>(i));
        continue;
      }
      ++i;
    }
  }
  // Iterates over a copy, so a change to _idle_pipes during filling cannot disturb the loop.
  const std::vector<data_pipe_wrapper*> idle = _idle_pipes;
  for (data_pipe_wrapper* pipe : idle)
    if (pipe->_can_download_ranges.intersects_queue(*_undownload_ranges))
      fill_pipe(pipe);
}

// Hands out free segments while walking the map and only collects proposals for busy ones, which
// are used if the pipe still wants more. A pipe that does not keep its request gets one piece at
// most. One that does, wanting 1000 with [0,400) and [600,2000) free, gets [0,400) and [600,1200).
void normal_dispatcher_imp::fill_pipe(data_pipe_wrapper* pipe) {
  uint64_t want = wanted(pipe);
  if (want == 0)
    return;
  const bool keeps = keeps_request(pipe);
  std::vector<takeover_proposal> proposals;
  const std::vector<byte_range> sources = pipe->_can_download_ranges.ranges();
  size_t q = 0;
  auto s = _cur_map.begin();
  while (want > 0 && q < sources.size() && s != _cur_map.end() &&
         std::next(s) != _cur_map.end()) {
    auto n = std::next(s);
    const byte_range& f = sources[q];
    if (f.position >= n->first) {
      ++s;
      continue;
    }
    if (range_end(f) <= s->first) {
      ++q;
      continue;
    }
    if (s->second.is_error || s->second.is_finished) {
      ++s;
      continue;
    }
    if (!s->second.pipes.empty()) {
      s = propose_takeover(s, pipe, f, &proposals);
      continue;
    }
    const uint64_t next = n->first;
    const uint64_t a = std::max(f.position, s->first);
    const uint64_t b = std::min(range_end(f), next);
    if (b > a) {
      if (b - a >= want) {
        take_exclusive(byte_range(a, want), pipe);
        return;
      }
      take_exclusive(byte_range(a, b - a), pipe);
      want -= b - a;
      if (!keeps)
        return;
    }
    s = _cur_map.find(next);
  }
  if (want == 0 || proposals.empty())
    return;
  for (takeover_proposal& p : proposals)
    p.key = proposal_key(p);
  // Stable, so proposals with equal keys stay in file order.
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const takeover_proposal& a, const takeover_proposal& b) {
                     return a.key > b.key;
                   });
  // Proposals hold byte ranges instead of iterators, so they stay usable after earlier pieces have
  // changed the map.
  for (const takeover_proposal& p : proposals) {
    if (want == 0)
      break;
    const uint64_t length = std::min(p.range.length, want);
    const byte_range piece(p.range.position, length);
    if (p.kind == 1)
      add_overlapping(piece, pipe);
    else
      take_exclusive(piece, pipe);
    if (p.range.length > want)
      return;
    want -= length;
    if (!keeps)
      return;
  }
}

// The kind sits above the low 32 bits, so cuts (2) rank before shares (1) for lengths under 4 GiB,
// and longer ranges come first within cuts. A share's key is divided by its pipe count, so a
// segment with one pipe beats one with two even if it is shorter.
uint64_t normal_dispatcher_imp::proposal_key(const takeover_proposal& p) {
  const uint64_t key = (uint64_t{p.kind} << 32) + p.range.length;
  if (p.kind != 1)
    return key;
  return p.pipe_count ? key / p.pipe_count : 0;
}

// Only appends to out and leaves the map alone. The segment must have at least one pipe, since the
// first is taken as owner. Returns the segment where the caller goes on.
segment_map::iterator normal_dispatcher_imp::propose_takeover(
    segment_map::iterator s,
    data_pipe_wrapper* pipe,
    const byte_range& source,
    std::vector<takeover_proposal>* out) {
  auto n = std::next(s);
  data_pipe_wrapper* owner = s->second.pipes.front();
  if (holds_pipe(s->second, pipe))
    return n;
  const uint64_t span_start = s->first;
  // One following segment of the same owner is judged together with this one, and the returned
  // iterator then lies behind both.
  if (n != _cur_map.end() && std::next(n) != _cur_map.end() &&
      !n->second.is_finished && holds_pipe(n->second, owner))
    ++n;
  const uint64_t span_end = n == _cur_map.end() ? *_file_size : n->first;
  const uint64_t l = span_end - span_start;
  const uint64_t r_o = owner->resource()->best_speed();
  const uint64_t r_p = pipe->resource()->best_speed();
  const uint32_t c_o = expected_connect_time(owner);
  const uint32_t c_p = keeps_request(pipe) ? 300 : expected_connect_time(pipe);
  const uint64_t min_cut = _settings.min_block_len_to_cut;
  if (l > min_cut) {
    uint64_t z;
    bool propose = true;
    if (r_o == kNever || r_p == kNever) {
      z = span_start + l / 2;
    } else if (r_o != 0 && r_p != 0) {
      // An unknown connect time adds nothing to the owner's share.
      const uint64_t while_connecting =
          c_p == kNever ? 0 : uint32_t(r_o * c_p) / 1000;
      // Example: a span of 1000000 from 0, owner at 300000 B/s, new pipe at 100000 B/s with 500 ms
      // to connect: 750000 + 150000 puts the split at 900000. A slow connect can push it past the
      // span's end, and then nothing is proposed.
      z = span_start + l * r_o / (r_o + r_p) + while_connecting;
    } else if (r_o == 0) {
      z = span_start;
    } else {
      // A pipe measured at speed 0 gets only the last min_cut bytes, and only if they lie in the
      // second half: with a min_cut of 100, a span of 200 qualifies and one of 150 does not.
      z = span_end - min_cut;
      propose = z >= span_start + l / 2;
    }
    if (propose && z < span_end) {
      z = std::max(z, source.position);
      const uint64_t e = std::min(span_end, range_end(source));
      if (z < e) {
        const uint64_t piece = e - z;
        // Drops a cut that gains a server owner nothing once its connect time is added. Quotients
        // are whole seconds: in the example above with 100 ms, 3000 + 100 is not below 3000, so
        // the cut is dropped.
        const bool not_worth =
            owner->resource()->is_server() && r_o != kNever && r_o != 0 &&
            c_o != kNever &&
            ((l - piece) / r_o) * 1000 + c_o >= (l / r_o) * 1000;
        if (!not_worth)
          out->push_back({byte_range(z, piece), 2, 0, 0});
      }
    }
  } else if (l > 0 && (_near_end || !holds_resource_of(s->second, pipe))) {
    bool propose = true;
    const bool peer = !is_server(pipe);
    if (peer
            ? count_peer_resource_pipes(s->second) >= _peer_overlap_limit
            : count_server_resource_pipes(s->second) >= _server_overlap_limit) {
      uint64_t fastest = 0;
      for (data_pipe_wrapper* p : s->second.pipes) {
        const uint32_t speed = p->resource()->best_speed();
        if (speed != kNever)
          fastest = std::max<uint64_t>(fastest, speed);
      }
      // At the limit the pipe must have a known speed above the fastest measured one here; fastest
      // stays 0 if none was measured. Near the end this condition is waived.
      if (!_near_end && (r_p == 0 || r_p == kNever || fastest >= r_p))
        propose = false;
    }
    if (propose) {
      const uint64_t a = std::max(span_start, source.position);
      const uint64_t b = std::min(span_end, range_end(source));
      if (b > a)
        out->push_back({byte_range(a, b - a), 1,
                        static_cast<uint32_t>(s->second.pipes.size()), 0});
    }
  }
  return n;
}

}  // namespace dispatcher
