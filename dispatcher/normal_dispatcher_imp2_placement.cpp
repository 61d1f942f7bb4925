// Which pipe works where, in the older range dispatcher. sort_pipes puts the
// task's pipes into three work lists (server pipes, idle peer pipes, peer
// pipes about to finish); each later step takes pipes off a list as it gives
// them work, so a pipe gets at most one new piece per step.
//
// Server pipes get long stretches: they read on from where they stand
// (take_over_segments), take a whole free segment, or the tail of a busy one
// (divided evenly, or by the two pipes' speeds so that both finish together).
// Peer pipes get pieces of about their expected length, placed by a score
// that prefers pieces at a segment's ends. With overlap, a pipe that found
// nothing joins a segment that has room for its kind, or replaces the
// slowest pipe of its kind in a full one when it would finish sooner.
#include <algorithm>

#include "common/base/vexal_assert.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/normal_dispatcher_imp2.h"
#include "dispatcher/resource_wrapper.h"

namespace dispatcher {

namespace {

constexpr const char* kImp2PlacementSource = "normal_dispatcher_imp_old";
constexpr uint32_t kImp2PlacementNever = normal_dispatcher_imp2::kNever;
constexpr uint64_t kUnlimited = UINT64_MAX;

// Scores are computed modulo 2^64, as they are defined, and read as signed.
uint64_t square(uint64_t v) {
  return v * v;
}

}  // namespace

// The map is keyed by position, so the pipe has to be searched for by value; the first entry that
// holds it is erased.
void normal_dispatcher_imp2::forget_position(data_pipe_wrapper* pipe) {
  for (auto it = _pipe_by_position.begin(); it != _pipe_by_position.end();
       ++it) {
    if (it->second == pipe) {
      _pipe_by_position.erase(it);
      return;
    }
  }
}

// Pipes whose ranges are still needed keep their work and enter no list, except a connected peer
// pipe with no more than its expected length assigned, which counts as about to finish. The two
// peer lists share one cap.
void normal_dispatcher_imp2::sort_pipes() {
  const uint32_t peer_cap = _settings.max_dispatch_p2p_pipe_count;
  for (data_pipe_wrapper* pipe : _pipes) {
    if (!takes_part(pipe))
      continue;
    const range_queue& assigned = pipe->_assigned_ranges;
    const bool needed = !assigned.empty() &&
                        (assigned.intersects_queue(_undownload_ranges) ||
                         assigned.intersects_queue(_error_queue)) &&
                        !assigned.intersects_queue(_excluded_ranges);
    const bool peer = counts_as_peer(pipe);
    if (needed) {
      if (peer && assigned.total_length() <= pipe_expected_length(pipe) &&
          pipe->is_connected() &&
          _idle_peer_pipes.size() + _finishing_peer_pipes.size() < peer_cap)
        _finishing_peer_pipes.push_back(pipe);
    } else if (peer && pipe->is_connected()) {
      // The cap is tested inside the branch, so a connected peer pipe beyond it ends in no list
      // instead of falling through to the server test.
      if (_idle_peer_pipes.size() + _finishing_peer_pipes.size() < peer_cap)
        _idle_peer_pipes.push_back(pipe);
    } else if (_server_pipes.size() <
                   _settings.max_dispatch_server_pipe_count &&
               pipe->resource()->is_server()) {
      _server_pipes.push_back(pipe);
      // Only connected pipes with a known position can read on. If two stand at the same position,
      // the later one replaces the earlier in this map.
      if (pipe->is_connected() && pipe->_cur_pos != UINT64_MAX)
        _pipe_by_position[pipe->_cur_pos] = pipe;
    }
  }
}

// ---- server pipes read on ----

void normal_dispatcher_imp2::take_over_segments() {
  // Displaced pipes are collected first and judged after all takeovers, because a pipe pushed out
  // of one segment may still hold another. Those left with none go back to the server list, once
  // each, for the later steps.
  std::vector<data_pipe_wrapper*> displaced;
  for (const auto& [position, pipe] : _pipe_by_position)
    take_over(position, pipe, &displaced);
  for (data_pipe_wrapper* pipe : displaced) {
    bool listed = false;
    for (const auto& [key, seg] : _cur_map)
      listed = listed || holds_pipe(seg, pipe);
    if (!listed && !contains(_server_pipes, pipe))
      _server_pipes.push_back(pipe);
  }
}

// Lets a connected pipe continue from its position into the first unfinished segment, provided its
// first source range reaches that segment's end and reading on beats both a reconnect and the
// pipes already there. Each failed test leaves the map untouched.
void normal_dispatcher_imp2::take_over(
    uint64_t position,
    data_pipe_wrapper* pipe,
    std::vector<data_pipe_wrapper*>* displaced) {
  if (pipe->_can_download_ranges.empty())
    return;
  const byte_range f = pipe->_can_download_ranges.ranges().front();
  // An exact match is needed: a pipe standing inside a segment, not at its first byte, takes
  // nothing over.
  auto s = _cur_map.find(position);
  if (s == _cur_map.end())
    return;
  // Finished segments are stepped over as long as the source range covers each to its end; an
  // error segment ends the attempt.
  for (;;) {
    auto next = std::next(s);
    if (next == _cur_map.end() || range_end(f) < next->first)
      return;
    if (s->second.is_error)
      return;
    if (!s->second.is_finished)
      break;
    s = next;
  }
  // Past this test the pipe may have to read finished data again to reach its segment, which is
  // accepted only when overlap is enabled.
  if (s->first != position && !_overlap_enabled)
    return;
  // A pipe without a connect-time figure (never connected, or handed to the
  // task already connected) cannot tell what a reconnect costs: it does not
  // take over.
  const uint32_t connect_time = pipe->get_connect_time();
  if (connect_time == kImp2PlacementNever)
    return;
  const uint64_t gap = s->first - position;
  const uint64_t speed = pipe->get_speed();
  if (speed == kImp2PlacementNever && gap > 524288)
    return;
  // The bytes the pipe could read in the time a reconnect would cost. With 400 ms to connect, 100
  // ms added and speed 1000000, reach is 500000, so a gap of 600000 is not worth reading through.
  const uint64_t reach =
      (uint64_t{connect_time} + _settings.additional_connect_time) * speed /
      1000;
  if (reach < gap)
    return;
  // The time runs from position, so it includes the gap. Speed 0 gives the largest value, which
  // can never win the comparison below.
  const uint64_t t =
      speed == 0 ? UINT64_MAX : (next_key(s) - position) * 1000 / speed;
  if (!(t < quickest_finish(s)))
    return;
  // A segment with only server pipes changes hands, and its old pipes are recorded as displaced.
  // If a peer pipe works there, all of them stay and this pipe joins.
  if (!has_peer_pipe(s->second)) {
    for (data_pipe_wrapper* p : s->second.pipes)
      displaced->push_back(p);
    s->second.pipes.clear();
  }
  // The range starts at position, not at the segment, so that the finished gap the pipe reads
  // through is covered too.
  add_pipe_to_range(byte_range(position, next_key(s) - position), pipe);
  // Off the list, the pipe cannot be given a second stretch by the later server steps.
  remove_from_list(&_server_pipes, pipe);
}

// ---- priority ranges ----

void normal_dispatcher_imp2::place_priority_ranges() {
  // Places the priority data that is still missing and not in error. Ranges already being served
  // are dropped first, then waiting server pipes are tried, and only then are working pipes pulled
  // off their present work.
  range_queue wanted;
  _priority_ranges.intersection(_undownload_ranges, &wanted);
  wanted.subtract(_error_queue);
  std::vector<byte_range> h = wanted.ranges();
  if (h.empty())
    return;
  std::vector<data_pipe_wrapper*> busy;
  for (data_pipe_wrapper* pipe : _pipes) {
    if (pipe->_assigned_ranges.empty())
      continue;
    const uint64_t first = pipe->_assigned_ranges.ranges().front().position;
    // A range counts as served when a pipe's first assigned range starts at the same byte; lengths
    // are not compared. Each range is struck off once, so a second pipe with the same start is
    // listed as busy.
    auto it = std::find_if(h.begin(), h.end(), [&](const byte_range& r) {
      return r.position == first;
    });
    if (it != h.end())
      h.erase(it);
    else
      busy.push_back(pipe);
  }
  // After a placement the range is erased and i stays, since the next range has moved into its
  // slot. x is a copy because the erase shifts the elements.
  for (size_t i = 0; i < h.size() && !_server_pipes.empty();) {
    const byte_range x = h[i];
    data_pipe_wrapper* found = nullptr;
    for (data_pipe_wrapper* p : _server_pipes) {
      // A waiting server pipe needs x inside its first source range, whereas the busy pipes below
      // may cover it with any of their ranges.
      if (!p->_can_download_ranges.empty() &&
          p->_can_download_ranges.ranges().front().contains(x) &&
          p->_use_range_request) {
        found = p;
        break;
      }
    }
    if (found) {
      give_range_exclusive(x, found);
      remove_from_list(&_server_pipes, found);
      h.erase(h.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  for (size_t i = 0; i < h.size() && !busy.empty();) {
    const byte_range x = h[i];
    data_pipe_wrapper* found = nullptr;
    for (data_pipe_wrapper* q : busy) {
      if (q->_can_download_ranges.covers(x) && q->_use_range_request) {
        found = q;
        break;
      }
    }
    if (found) {
      // The pipe must leave its old segments before it gets the new range; afterwards the removal
      // could strike the range just given.
      remove_pipe_from_segments(found);
      give_range_exclusive(x, found);
      remove_from_list(&busy, found);
      h.erase(h.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

// Works on the priority parts that no pipe holds yet. As soon as one peer pipe is listed, the peer
// pipes alone are tried; server pipes get their turn only without peers and in files above
// 20971520 bytes.
void normal_dispatcher_imp2::dispatch_priority_ranges() {
  range_queue wanted;
  _priority_ranges.intersection(_undownload_ranges, &wanted);
  wanted.subtract(_error_queue);
  std::vector<byte_range> h = wanted.ranges();
  trim_busy_parts(&h);
  if (h.empty())
    return;
  if (!_idle_peer_pipes.empty() || !_finishing_peer_pipes.empty()) {
    give_ranges_to_peer_pipes(&h);
    return;
  }
  if (_file_size <= 20971520)
    return;
  for (const byte_range& x : h) {
    if (_server_pipes.empty())
      break;
    for (data_pipe_wrapper* p : _server_pipes) {
      if (!p->_can_download_ranges.empty() &&
          p->_can_download_ranges.ranges().front().contains(x)) {
        give_range_exclusive(x, p);
        // The removal changes the list this loop runs over, so the loop has to be left at once.
        remove_from_list(&_server_pipes, p);
        break;
      }
    }
  }
}

// ---- server pipes in free and busy segments ----

void normal_dispatcher_imp2::server_pipe_walk(bool by_speed) {
  // Each pipe is tried once, on the best segment for its first source range. A placed pipe is
  // erased and i stays; one that found nothing remains listed for later steps.
  for (size_t i = 0; i < _server_pipes.size();) {
    data_pipe_wrapper* pipe = _server_pipes[i];
    bool placed = false;
    if (!pipe->_can_download_ranges.empty()) {
      const byte_range f = pipe->_can_download_ranges.ranges().front();
      auto s = find_best_segment(f);
      if (s != _cur_map.end()) {
        const uint64_t key = s->first;
        const uint64_t next = next_key(s);
        if (s->second.pipes.empty()) {
          // A free segment is given only as far as the source range reaches, so the rest stays
          // free.
          const uint64_t a = std::max(key, f.position);
          const uint64_t b = std::min(next, range_end(f));
          give_range_exclusive(byte_range(a, b - a), pipe);
          placed = true;
        } else if (f.position <= key && next <= range_end(f)) {
          // A busy segment is divided only when the source range covers all of it, because the
          // tail handed over is sized from the whole segment.
          placed = by_speed ? divide_by_speed(s, pipe) : divide_evenly(s, pipe);
        }
      }
    }
    if (placed)
      _server_pipes.erase(_server_pipes.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

// Gives the pipe a tail measured in units of the average missing bytes per pipe, at least n each.
// It takes half of the whole units in the segment, but no more than half its bytes, and refuses
// segments under 2 * n.
bool normal_dispatcher_imp2::divide_evenly(segment_map::iterator s,
                                           data_pipe_wrapper* pipe) {
  const uint64_t n = _settings.min_divide_len_free;
  const uint64_t next = next_key(s);
  const uint64_t l = next - s->first;
  if (l < 2 * n)
    return false;
  uint64_t u =
      _pipes.empty() ? n : _undownload_ranges.total_length() / _pipes.size();
  u = std::max(u, n);
  const uint64_t g = l / u;
  // With a segment of 1000 and a unit of 300 there are 3 whole units, so the piece is 1 unit: the
  // last 300 bytes. With a segment of 250 the cap applies and the piece is 125.
  const uint64_t piece = std::min((g < 2 ? 1 : g / 2) * u, l / 2);
  give_range_exclusive(byte_range(next - piece, piece), pipe);
  return true;
}

// Cuts the segment so that its quickest pipe and the new one finish together, counting what the
// first reads while the second connects. Both parts keep at least n bytes.
bool normal_dispatcher_imp2::divide_by_speed(segment_map::iterator s,
                                             data_pipe_wrapper* pipe) {
  const uint64_t n = _settings.min_divide_len_busy;
  const uint64_t next = next_key(s);
  const uint64_t l = next - s->first;
  if (l < 2 * n)
    return false;
  data_pipe_wrapper* quickest = find_quickest_pipe(s);
  if (!quickest)
    vexal_assert_fail("been_divide_ptr != NULL", "vexal_assert",
                      kImp2PlacementSource, 0);
  const uint64_t p_speed = pipe->get_speed();
  const uint64_t q_speed = quickest->get_speed();
  const uint64_t p_connect = pipe->get_connect_time();
  const uint64_t q_connect = quickest->get_connect_time();
  uint64_t e;
  // Without all four figures no fair share can be worked out, so the segment is halved.
  if (p_speed == kImp2PlacementNever || q_speed == kImp2PlacementNever ||
      p_connect == kImp2PlacementNever || q_connect == kImp2PlacementNever) {
    e = l / 2;
  } else {
    // w is what the working pipe reads during the connect. If it would be through the segment by
    // then, or the new pipe has speed 0, the new pipe gets only the minimum.
    const uint64_t w = p_connect * q_speed / 1000;
    if (l < w || p_speed == 0) {
      e = n;
    } else if (q_speed == 0) {
      e = l - n;
    } else {
      // Take l 1000000, new speed 300000, old speed 100000 and 1000 ms to connect: w is 100000 and
      // e is 675000. The new pipe needs 1 + 2.25 seconds, the old one 3.25 for its 325000 bytes.
      e = (l - w) * p_speed / (p_speed + q_speed);
      // The 2 * n test above keeps the lower bound from passing the upper one, which std::clamp
      // requires.
      e = std::clamp<uint64_t>(e, n, l - n);
    }
  }
  give_range_exclusive(byte_range(next - e, e), pipe);
  return true;
}

// ---- peer pipes ----

uint64_t normal_dispatcher_imp2::peer_piece_bound(data_pipe_wrapper* pipe,
                                                  bool idle) {
  const uint32_t expected = pipe_expected_length(pipe);
  // A 32-bit product, as the bound is defined.
  return idle ? uint32_t(_settings.multiplicator_for_expect_len * expected)
              : expected;
}

// A pipe whose piece is no longer than its expected length moves to the finishing list, so it can
// get a further piece there. A result of 0 means nothing suited it, and it stays idle.
void normal_dispatcher_imp2::give_pieces_to_idle_peer_pipes() {
  for (size_t i = 0; i < _idle_peer_pipes.size();) {
    data_pipe_wrapper* pipe = _idle_peer_pipes[i];
    const uint64_t l =
        choose_piece_for_peer(pipe, peer_piece_bound(pipe, true));
    if (l == 0) {
      ++i;
      continue;
    }
    if (l <= pipe_expected_length(pipe))
      _finishing_peer_pipes.push_back(pipe);
    _idle_peer_pipes.erase(_idle_peer_pipes.begin() + static_cast<long>(i));
  }
}

void normal_dispatcher_imp2::give_pieces_to_finishing_peer_pipes() {
  for (size_t i = 0; i < _finishing_peer_pipes.size();) {
    data_pipe_wrapper* pipe = _finishing_peer_pipes[i];
    if (choose_piece_for_peer(pipe, peer_piece_bound(pipe, false)) != 0)
      _finishing_peer_pipes.erase(_finishing_peer_pipes.begin() +
                                  static_cast<long>(i));
    else
      ++i;
  }
}

// The finishing loop runs second and sees the pipes the idle loop has just added, so a pipe with a
// short first piece may get another in the same call.
void normal_dispatcher_imp2::give_ranges_to_peer_pipes(
    std::vector<byte_range>* ranges) {
  for (size_t i = 0; i < _idle_peer_pipes.size();) {
    data_pipe_wrapper* pipe = _idle_peer_pipes[i];
    const uint64_t l =
        choose_piece_in_list(ranges, pipe, peer_piece_bound(pipe, true));
    if (l == 0) {
      ++i;
      continue;
    }
    if (l <= pipe_expected_length(pipe))
      _finishing_peer_pipes.push_back(pipe);
    _idle_peer_pipes.erase(_idle_peer_pipes.begin() + static_cast<long>(i));
  }
  for (size_t i = 0; i < _finishing_peer_pipes.size();) {
    data_pipe_wrapper* pipe = _finishing_peer_pipes[i];
    if (choose_piece_in_list(ranges, pipe, peer_piece_bound(pipe, false)) != 0)
      _finishing_peer_pipes.erase(_finishing_peer_pipes.begin() +
                                  static_cast<long>(i));
    else
      ++i;
  }
}

// Walks the source ranges and the segments side by side, so both must be in ascending order, and
// keeps the piece with the highest score, the later one on a tie. Segments that already have a
// peer pipe are passed over. Returns the length given, or 0.
uint64_t normal_dispatcher_imp2::choose_piece_for_peer(data_pipe_wrapper* pipe,
                                                       uint64_t max_length) {
  const std::vector<byte_range>& sources = pipe->_can_download_ranges.ranges();
  size_t q = 0;
  auto s = _cur_map.begin();
  bool found = false;
  byte_range kept;
  int64_t best = 0;
  while (q < sources.size() && s != _cur_map.end() &&
         std::next(s) != _cur_map.end()) {
    const map_segment& seg = s->second;
    if (seg.is_finished || seg.is_error || has_peer_pipe(seg)) {
      ++s;
      continue;
    }
    const byte_range& source = sources[q];
    const uint64_t next = next_key(s);
    if (source.position >= next) {
      ++s;
      continue;
    }
    if (range_end(source) <= s->first) {
      ++q;
      continue;
    }
    const byte_range segment(s->first, next - s->first);
    byte_range piece;
    int64_t score = 0;
    const bool candidate =
        seg.pipes.empty()
            ? piece_in_free(segment, source, max_length, &piece, &score)
            : piece_in_busy(segment, source, max_length, &piece, &score);
    if (candidate && (!found || score >= best)) {
      found = true;
      kept = piece;
      best = score;
    }
    // Whichever ends first is used up and steps on; the other may still overlap the next one.
    if (range_end(source) <= next)
      ++q;
    else
      ++s;
  }
  if (!found)
    return 0;
  // The map is cut only after the walk, since splitting segments during it would change what is
  // being compared.
  give_range_exclusive(kept, pipe);
  return kept.length;
}

// The same walk over a list of free ranges instead of the map. The caller's list shrinks by the
// piece given, so the next pipe cannot be offered the same bytes.
uint64_t normal_dispatcher_imp2::choose_piece_in_list(
    std::vector<byte_range>* ranges,
    data_pipe_wrapper* pipe,
    uint64_t max_length) {
  const std::vector<byte_range>& sources = pipe->_can_download_ranges.ranges();
  size_t q = 0;
  size_t x = 0;
  bool found = false;
  size_t kept_index = 0;
  byte_range kept;
  int64_t best = 0;
  while (q < sources.size() && x < ranges->size()) {
    const byte_range& source = sources[q];
    const byte_range& range = (*ranges)[x];
    if (source.position >= range_end(range)) {
      ++x;
      continue;
    }
    if (range_end(source) <= range.position) {
      ++q;
      continue;
    }
    byte_range piece;
    int64_t score = 0;
    if (piece_in_free(range, source, max_length, &piece, &score) &&
        (!found || score >= best)) {
      found = true;
      kept = piece;
      kept_index = x;
      best = score;
    }
    if (range_end(source) <= range_end(range))
      ++q;
    else
      ++x;
  }
  if (!found)
    return 0;
  give_range_exclusive(kept, pipe);
  // What is left of the range the piece came from takes its place.
  const byte_range from = (*ranges)[kept_index];
  // A piece 300 to 600 out of 0 to 1000 leaves 0 to 300 and 600 to 1000; a piece as long as its
  // range leaves nothing. Inserting at the old index keeps the list in the order the walk relies
  // on.
  std::vector<byte_range> left;
  if (kept.position > from.position)
    left.emplace_back(from.position, kept.position - from.position);
  if (range_end(from) > range_end(kept))
    left.emplace_back(range_end(kept), range_end(from) - range_end(kept));
  ranges->erase(ranges->begin() + static_cast<long>(kept_index));
  ranges->insert(ranges->begin() + static_cast<long>(kept_index), left.begin(),
                 left.end());
  return kept.length;
}

// Offers two pieces of up to max_length, one at each end of the overlap between segment and
// source, and returns the better one. On equal scores the tail is taken. The only failure is an
// empty overlap.
bool normal_dispatcher_imp2::piece_in_free(const byte_range& segment,
                                           const byte_range& source,
                                           uint64_t max_length,
                                           byte_range* piece,
                                           int64_t* score) const {
  const uint64_t n = _settings.min_divide_len_busy;
  const uint64_t block = _block_length;
  const uint64_t x_start = segment.position;
  const uint64_t x_end = range_end(segment);
  const uint64_t a = std::max(x_start, source.position);
  const uint64_t b = std::min(x_end, range_end(source));
  if (b <= a)
    return false;
  const uint64_t k = std::min(b - a, max_length);
  // Head [a, a + k): its end lowered to a block boundary when both ends lie
  // off boundaries in different blocks and the head stays at least n long.
  uint64_t head_end = a + k;
  if (a % block != 0 && head_end % block != 0 &&
      a / block != head_end / block) {
    // With blocks of 100, a head of 30 to 280 is shortened to 30 to 200, provided the 170 bytes
    // left are at least n.
    const uint64_t lowered = head_end / block * block;
    if (lowered - a >= n)
      head_end = lowered;
  }
  // Tail [b - k, b): its start raised likewise.
  uint64_t tail_start = b - k;
  if (tail_start % block != 0 && b % block != 0 &&
      tail_start / block != b / block) {
    const uint64_t raised = (tail_start / block + 1) * block;
    if (b - raised >= n)
      tail_start = raised;
  }
  const uint64_t length = x_end - x_start;
  // Squares reward one large remainder over two small ones. In a segment of 100, a piece of 40 at
  // an end scores 3200 + 3600 - 10000 = -3200, but in the middle 900 + 3200 + 900 - 10000 = -5000.
  auto score_of = [&](uint64_t c, uint64_t d) {
    return static_cast<int64_t>(square(c - x_start) + 2 * square(d - c) +
                                square(x_end - d) - square(length));
  };
  const int64_t head_score = score_of(a, head_end);
  const int64_t tail_score = score_of(tail_start, b);
  if (head_score > tail_score) {
    *piece = byte_range(a, head_end - a);
    *score = head_score;
  } else {
    *piece = byte_range(tail_start, b - tail_start);
    *score = tail_score;
  }
  return true;
}

// The piece ends where the overlap ends and takes at most half of the bytes from the segment's
// start to there, which leaves the front to the pipe at work. The overlap must hold n bytes and
// that stretch 2 * n.
bool normal_dispatcher_imp2::piece_in_busy(const byte_range& segment,
                                           const byte_range& source,
                                           uint64_t max_length,
                                           byte_range* piece,
                                           int64_t* score) const {
  const uint64_t n = _settings.min_divide_len_busy;
  const uint64_t x_start = segment.position;
  const uint64_t a = std::max(x_start, source.position);
  const uint64_t b = std::min(range_end(segment), range_end(source));
  if (b < a + n || b - x_start < 2 * n)
    return false;
  // The start only ever moves towards b, so the piece stays inside the source. For 0 to 1000 with
  // max_length 700 it goes to 300 and then, by the half rule, to 500.
  uint64_t start = a;
  if (b - start > max_length)
    start = b - max_length;
  const uint64_t half = (b - x_start) / 2;
  if (b - start > half)
    start = b - half;
  *piece = byte_range(start, b - start);
  *score = static_cast<int64_t>(square(start - x_start) + square(b - start) -
                                square(range_end(segment) - x_start));
  return true;
}

// ---- overlap ----

void normal_dispatcher_imp2::compute_overlap_limits() {
  // Shares the pipes of each kind among the unfinished segments, with 2 as the least limit: 10
  // server pipes over 3 segments give 3, and 4 peer pipes give 2. place_beside reads the limits,
  // so they must be set before it runs.
  uint32_t servers = 0, peers = 0, open_segments = 0;
  for (data_pipe_wrapper* pipe : _pipes) {
    if (!takes_part(pipe))
      continue;
    if (counts_as_peer(pipe))
      ++peers;
    else
      ++servers;
  }
  for (auto it = _cur_map.begin();
       it != _cur_map.end() && std::next(it) != _cur_map.end(); ++it)
    open_segments += !it->second.is_finished;
  _server_overlap_limit = _peer_overlap_limit = 2;
  // Guards the divisions; with every segment finished the limits stay at 2.
  if (open_segments > 0) {
    _server_overlap_limit = std::max<uint32_t>(2, servers / open_segments);
    _peer_overlap_limit = std::max<uint32_t>(2, peers / open_segments);
  }
}

// Room is used up before anyone is replaced: each list makes its joining pass ahead of its
// takeover pass, and both peer lists join before either takes over.
void normal_dispatcher_imp2::place_overlapping_pipes() {
  auto pass = [this](std::vector<data_pipe_wrapper*>* list, bool takeover,
                     int bound) {
    for (size_t i = 0; i < list->size();) {
      data_pipe_wrapper* pipe = (*list)[i];
      // Server pipes have no length limit here, while peer pipes keep the same bounds as for
      // ordinary pieces.
      const uint64_t m = bound == 0   ? kUnlimited
                         : bound == 1 ? peer_piece_bound(pipe, true)
                                      : peer_piece_bound(pipe, false);
      const bool placed =
          takeover ? place_by_takeover(pipe, m) : place_with_room(pipe, m);
      if (placed)
        list->erase(list->begin() + static_cast<long>(i));
      else
        ++i;
    }
  };
  pass(&_server_pipes, false, 0);
  pass(&_server_pipes, true, 0);
  pass(&_idle_peer_pipes, false, 1);
  pass(&_finishing_peer_pipes, false, 2);
  pass(&_idle_peer_pipes, true, 1);
  pass(&_finishing_peer_pipes, true, 2);
}

bool normal_dispatcher_imp2::place_with_room(data_pipe_wrapper* pipe,
                                             uint64_t max_length) {
  return place_beside(pipe, max_length, false);
}

bool normal_dispatcher_imp2::place_by_takeover(data_pipe_wrapper* pipe,
                                               uint64_t max_length) {
  return place_beside(pipe, max_length, true);
}

// Segments are not split here, so one must lie wholly inside a single source range and within
// max_length. The first that fits is used, without looking for a better one.
bool normal_dispatcher_imp2::place_beside(data_pipe_wrapper* pipe,
                                          uint64_t max_length,
                                          bool takeover) {
  const bool peer = counts_as_peer(pipe);
  const std::vector<byte_range>& sources = pipe->_can_download_ranges.ranges();
  size_t q = 0;
  auto s = _cur_map.begin();
  while (q < sources.size() && s != _cur_map.end() &&
         std::next(s) != _cur_map.end()) {
    const byte_range& source = sources[q];
    const uint64_t next = next_key(s);
    if (source.position >= next) {
      ++s;
      continue;
    }
    if (range_end(source) <= s->first) {
      ++q;
      continue;
    }
    map_segment& seg = s->second;
    const bool inside =
        source.position <= s->first && next <= range_end(source);
    // With room for the pipe's kind it joins; a full segment it may enter
    // in place of the slowest pipe of its kind.
    const bool full = peer ? count_peer_pipes(seg) >= _peer_overlap_limit
                           : count_server_pipes(seg) >= _server_overlap_limit;
    // full == takeover picks segments with room on a joining pass and full ones on a takeover
    // pass. A segment already served from the same resource is refused.
    if (inside && !seg.is_finished && !seg.is_error && full == takeover &&
        next - s->first <= max_length && !holds_resource_of(seg, pipe)) {
      if (!takeover) {
        seg.pipes.push_back(pipe);
        return true;
      }
      uint32_t slowest_time = 0;
      data_pipe_wrapper* slowest =
          peer ? find_slowest_peer_pipe(s, &slowest_time)
               : find_slowest_server_pipe(s, &slowest_time);
      const byte_range r(s->first, next - s->first);
      // The comparison is strict, so an equal estimate replaces nobody. A slowest pipe at kNever
      // gives way to any finite time.
      if (slowest && finish_estimate_from_position(r, pipe) < slowest_time) {
        remove_pipe_from_segment(&seg, slowest);
        seg.pipes.push_back(pipe);
        return true;
      }
    }
    if (range_end(source) <= next)
      ++q;
    else
      ++s;
  }
  return false;
}

}  // namespace dispatcher
