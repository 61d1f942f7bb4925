// Error ranges, partly downloaded blocks and rare ranges in the older range
// dispatcher.
//
// An error range is fetched again by the sources that did not deliver each
// part of it: a pipe of a delivering source is sent to the parts the other
// sources delivered, so the error correction can tell a faulty source from
// the good ones. A range no source is known for goes to the allowed pipe
// that would finish it soonest. With overlap, more pipes join an error range
// up to the per-kind limit, or replace its slowest pipe of their kind.
//
// Peer pipes are sent first to the unaligned heads and tails of the ranges
// still to download (so that blocks complete) and to the rarest ranges
// (those the fewest pipes' sources can serve), which are recomputed at most
// every "cacl_density_period".
#include <algorithm>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/density_calculator.h"
#include "dispatcher/normal_dispatcher_imp2.h"
#include "dispatcher/pipe_time_estimates.h"
#include "dispatcher/resource_wrapper.h"
#include "platform/time/tick.h"

namespace dispatcher {

namespace {

// Places pipes on error ranges and picks the partial blocks and rare ranges that peer pipes should
// fetch first. An error group holds one candidate per source, with the parts that source delivered
// and the pipe now working for it. Known candidates get pipes first, then groups without a
// candidate get a correcting pipe, and with overlap the pipes left over join a group or replace a
// slower pipe. The work itself is entered in the segment map, so each step must keep three things
// in agreement: the map, the candidate's pipe and the lists of unplaced pipes.
range_queue group_minus(const error_group& group,
                        const error_candidate& candidate) {
  range_queue left(group.range);
  left.subtract(candidate.ranges);
  return left;
}

}  // namespace

// Binds the pipe to the candidate of its own resource and enters it in the map. It refuses a
// candidate that already has a pipe, and the pipe must cover the whole group range, not just the
// part it would fetch. The caller takes the pipe off its list.
bool normal_dispatcher_imp2::place_candidate(error_group& group,
                                             error_candidate& candidate,
                                             data_pipe_wrapper* pipe) {
  if (pipe->get_resource_text() != candidate.resource_text || candidate.pipe ||
      !pipe->_can_download_ranges.covers(group.range))
    return false;
  const range_queue left = group_minus(group, candidate);
  // For group 0..300 and a source that delivered 100..200, a peer pipe gets 0..100 and 200..300,
  // while a server pipe gets the bounds 0..300, since it reads one contiguous range. If the source
  // delivered everything, nothing is entered, but the pipe still counts as placed.
  if (!left.empty()) {
    if (counts_as_peer(pipe))
      add_pipe_to_ranges(left, pipe);
    else
      add_pipe_to_range(left.bounds(), pipe);
  }
  candidate.pipe = pipe;
  return true;
}

void normal_dispatcher_imp2::place_error_candidates() {
  for (error_group& group : _error_groups) {
    if (group.is_covered())
      continue;
    for (error_candidate& candidate : group.candidates) {
      if (candidate.pipe)
        continue;
      for (data_pipe_wrapper* pipe : _server_pipes) {
        if (place_candidate(group, candidate, pipe)) {
          // The loop must end right after the removal, because changing the list invalidates the
          // iteration over it. Only server pipes also have a position to forget.
          forget_position(pipe);
          remove_from_list(&_server_pipes, pipe);
          break;
        }
      }
      if (candidate.pipe)
        continue;
      for (data_pipe_wrapper* pipe : _idle_peer_pipes) {
        if (place_candidate(group, candidate, pipe)) {
          remove_from_list(&_idle_peer_pipes, pipe);
          break;
        }
      }
    }
  }
}

// Picks the allowed pipe with the lowest finish estimate; the earlier one wins a tie. The new
// candidate has no delivered ranges, so the pipe fetches the whole group. The caller must remove
// the pipe from the list.
data_pipe_wrapper* normal_dispatcher_imp2::choose_correcting_pipe(
    error_group& group,
    std::vector<data_pipe_wrapper*>* list) {
  data_pipe_wrapper* kept = nullptr;
  uint32_t kept_time = 0;
  for (data_pipe_wrapper* pipe : *list) {
    if (!may_correct(_error_correct.get(), pipe, group.range) ||
        !pipe->_can_download_ranges.covers(group.range))
      continue;
    const uint32_t d = finish_estimate(group.range, pipe);
    if (!kept || d < kept_time) {
      kept = pipe;
      kept_time = d;
    }
  }
  if (kept) {
    add_pipe_to_range(group.range, kept);
    group.candidates.push_back(
        {kept->get_resource_text(), kept, range_queue()});
  }
  return kept;
}

// Serves only groups for which no source is known. The lists are tried in order, so a slower
// server pipe is preferred to a quicker peer pipe, and a finishing peer pipe is the last choice.
void normal_dispatcher_imp2::find_correcting_pipes() {
  for (error_group& group : _error_groups) {
    if (!group.candidates.empty())
      continue;
    if (data_pipe_wrapper* p = choose_correcting_pipe(group, &_server_pipes)) {
      remove_from_list(&_server_pipes, p);
      forget_position(p);
    } else if (data_pipe_wrapper* p =
                   choose_correcting_pipe(group, &_idle_peer_pipes)) {
      remove_from_list(&_idle_peer_pipes, p);
    } else if (data_pipe_wrapper* p =
                   choose_correcting_pipe(group, &_finishing_peer_pipes)) {
      remove_from_list(&_finishing_peer_pipes, p);
    }
  }
}

// For each kind, joining comes before taking over, so open places are filled before a working pipe
// is displaced. Idle peer pipes go ahead of finishing ones in both rounds.
void normal_dispatcher_imp2::place_error_pipes() {
  auto pass = [](std::vector<data_pipe_wrapper*>* list, auto step) {
    for (size_t i = 0; i < list->size();) {
      // After an erase the next pipe moves into slot i, so the index advances only when nothing
      // was removed.
      if (step((*list)[i]))
        list->erase(list->begin() + static_cast<long>(i));
      else
        ++i;
    }
  };
  auto join = [this](data_pipe_wrapper* p) { return join_error_group(p); };
  auto take = [this](data_pipe_wrapper* p) { return take_error_group(p); };
  pass(&_server_pipes, join);
  pass(&_server_pipes, take);
  pass(&_idle_peer_pipes, join);
  pass(&_finishing_peer_pipes, join);
  pass(&_idle_peer_pipes, take);
  pass(&_finishing_peer_pipes, take);
}

bool normal_dispatcher_imp2::join_error_group(data_pipe_wrapper* pipe) {
  const bool peer = counts_as_peer(pipe);
  const std::string text = pipe->get_resource_text();
  for (error_group& group : _error_groups) {
    if (!may_join_group(_error_correct.get(), group, pipe, peer,
                        _server_overlap_limit, _peer_overlap_limit))
      continue;
    if (error_candidate* same = group.find_candidate(text)) {
      // Another pipe of this resource already works on the group, so a second one would add no new
      // source; the next group is tried.
      if (same->pipe)
        continue;
      place_candidate(group, *same, pipe);
      return true;
    }
    group.candidates.push_back({text, pipe, range_queue()});
    add_pipe_to_range(group.range, pipe);
    return true;
  }
  return false;
}

bool normal_dispatcher_imp2::take_error_group(data_pipe_wrapper* pipe) {
  const bool peer = counts_as_peer(pipe);
  for (error_group& group : _error_groups) {
    if (group.is_covered())
      continue;
    // A takeover is only for groups already full for this kind of pipe; below the limit the pipe
    // could join instead.
    if (peer ? group.count_peer_candidates() < _peer_overlap_limit
             : group.count_server_candidates() < _server_overlap_limit)
      continue;
    if (group.has_pipe_of_resource(pipe) ||
        !may_correct(_error_correct.get(), pipe, group.range) ||
        !pipe->_can_download_ranges.covers(group.range))
      continue;
    error_candidate* slowest = nullptr;
    uint32_t v = 0;
    for (error_candidate& c : group.candidates) {
      if (!c.pipe || counts_as_peer(c.pipe) != peer)
        continue;
      // The estimates follow how each kind reads. With 0..100 and 200..300 left, a server pipe is
      // timed over the bounds, 300 bytes, and a peer pipe over the 200 bytes it really fetches.
      const range_queue left = group_minus(group, c);
      const uint32_t e =
          !peer ? estimate_finish_time(left.bounds(), c.pipe)
                : estimate_length_time(left.total_length(), c.pipe);
      // Starting from 0 with >= lets a candidate with estimate 0 be chosen, and the later of
      // equals wins.
      if (e >= v) {
        slowest = &c;
        v = e;
      }
    }
    // The newcomer must be strictly quicker; on a tie the working pipe stays.
    const uint32_t x = finish_estimate_from_position(group.range, pipe);
    if (!slowest || x >= v)
      continue;
    // The displaced pipe leaves the map, but its candidate stays in the group with its delivered
    // ranges, so what that source delivered is still known.
    remove_pipe_from_range(group.range, slowest->pipe);
    slowest->pipe = nullptr;
    // The candidate list may grow: the slot is found again.
    error_candidate* mine = group.set_candidate_pipe(pipe);
    // place_candidate refuses a candidate that has a pipe, so the slot is emptied first and filled
    // again by that call.
    mine->pipe = nullptr;
    place_candidate(group, *mine, pipe);
    return true;
  }
  return false;
}

// ---- partial blocks and rare ranges ----

std::vector<byte_range> normal_dispatcher_imp2::partial_blocks() const {
  std::vector<byte_range> pieces;
  const uint64_t block = _block_length;
  if (block <= 1)
    return pieces;
  // With block 100 and file size 1000, 130..350 gives the head 130..200 and the tail 300..350.
  // 130..160 gives only itself as a head, since the end bounds it.
  for (const byte_range& r : _undownload_ranges.ranges()) {
    const uint64_t end = range_end(r);
    uint64_t head_end = r.position;
    if (r.position % block != 0) {
      head_end = std::min((r.position / block + 1) * block, end);
      pieces.emplace_back(r.position, head_end - r.position);
    }
    // The first test keeps a range that ends inside its head from being listed twice. A range
    // ending at the file size has no tail, because the last block may be short.
    if (end > head_end && end != _file_size && end % block != 0) {
      const uint64_t tail_start = end / block * block;
      pieces.emplace_back(tail_start, end - tail_start);
    }
  }
  std::vector<byte_range> kept;
  // A piece that touches an error range is dropped whole, not trimmed.
  for (const byte_range& p : pieces)
    if (!_error_queue.intersects(p))
      kept.push_back(p);
  return kept;
}

void normal_dispatcher_imp2::dispatch_partial_blocks() {
  if (_idle_peer_pipes.empty() && _finishing_peer_pipes.empty())
    return;
  std::vector<byte_range> pieces = partial_blocks();
  trim_busy_parts(&pieces);
  if (!pieces.empty())
    give_ranges_to_peer_pipes(&pieces);
}

std::vector<byte_range> normal_dispatcher_imp2::compute_low_density_ranges() {
  // Every pipe that can serve something adds its own entry, so two pipes with the same ranges
  // count twice.
  std::vector<range_queue> sources;
  for (data_pipe_wrapper* pipe : _pipes)
    if (!pipe->_can_download_ranges.empty())
      sources.push_back(pipe->_can_download_ranges);
  std::vector<coverage_span> spans;
  if (!sources.empty())
    rank_by_coverage(_undownload_ranges, sources, &spans, _file_size);
  // The spans are ranked by source count; if the first and last counts are equal, no range is
  // rarer than another.
  if (spans.empty() || spans.front().source_count == spans.back().source_count)
    return {};
  // A divisor stored as 0 counts as 1.
  const uint64_t divisor = std::max<uint32_t>(_settings.low_density_divisor, 1);
  // With divisor 4, 12 spans and 1000 bytes left, at most 3 spans are taken and the threshold is
  // 250. Lengths 200 and 100 add up to 300, so the loop stops after two; the span that crosses the
  // threshold is kept.
  const uint64_t n = std::min<uint64_t>(_settings.max_low_density_count,
                                        spans.size() / divisor);
  const uint64_t threshold = _undownload_ranges.total_length() / divisor;
  range_queue taken;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) {
    taken.add_range(byte_range(spans[i].pos, spans[i].length));
    sum += spans[i].length;
    if (sum > threshold)
      break;
  }
  taken.subtract(_error_queue);
  return taken.ranges();
}

void normal_dispatcher_imp2::dispatch_low_density() {
  if (_idle_peer_pipes.empty() && _finishing_peer_pipes.empty())
    return;
  const uint32_t now = platform::tick_count();
  // Within the period the stored list is reused. A changed file size empties it until the next
  // computation, and error ranges found since are cut out, as they are placed separately.
  if (now - _last_density_tick > _settings.cacl_density_period) {
    _last_density_tick = now;
    _density_file_size = _file_size;
    _low_density_ranges = compute_low_density_ranges();
  } else {
    if (_file_size != _density_file_size)
      _low_density_ranges.clear();
    if (!_error_queue.empty()) {
      range_queue left(_low_density_ranges);
      left.subtract(_error_queue);
      _low_density_ranges = left.ranges();
    }
  }
  // The trimming works on a copy, because which parts are busy changes from pass to pass while the
  // stored list must last the period.
  std::vector<byte_range> ranges = _low_density_ranges;
  trim_busy_parts(&ranges);
  if (!ranges.empty())
    give_ranges_to_peer_pipes(&ranges);
}

}  // namespace dispatcher
