// Error ranges, sequential pipes and position takeovers of the newer range
// dispatcher.
//
// Every error range becomes a group of the sources that delivered into it; a
// pipe of each is sent, beside whatever works there, to the parts the other
// sources delivered, so each part is fetched again from a different source.
// A range no source is known for goes to the allowed idle pipe that would
// finish it soonest.
//
// A sequential pipe (its requests carry no range, or it cannot request
// ranges) can only read on from where its source starts: one is started per
// start position and source, and behind the best of several busy ones that
// read the same stream the others are closed once the leader is clearly
// ahead.
//
// An idle server pipe standing at a known read position may take over the
// first unfinished segment ahead of it when it can read through the gap
// within its connect time plus "additional_connect_time" and would finish the
// segment sooner than the pipes there; it reads on through the blocks the
// most sources lack.
#include <algorithm>
#include <cmath>
#include <set>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/normal_dispatcher_imp.h"
#include "dispatcher/pipe_time_estimates.h"
#include "dispatcher/resource_wrapper.h"

namespace dispatcher {

namespace {

constexpr const char* kImpPositionsSource = "normal_dispatcher_imp_new";

range_queue minus(const byte_range& range, const range_queue& delivered) {
  range_queue left(range);
  left.subtract(delivered);
  return left;
}

}  // namespace

void normal_dispatcher_imp::give_part(const range_queue& part,
                                      data_pipe_wrapper* pipe) {
  if (part.empty())
    return;
  if (keeps_request(pipe))
    add_overlapping_set(part, pipe);
  else
    add_overlapping(part.bounds(), pipe);
}

void normal_dispatcher_imp::correct_errors() {
  collect_error_groups(_error_correct.get(), _error_range_list, _cur_map,
                       &_error_groups, kImpPositionsSource);
  for (error_group& group : _error_groups) {
    if (group.is_covered())
      continue;
    if (group.candidates.empty()) {
      find_correcting_pipe(group);
      continue;
    }
    for (error_candidate& c : group.candidates)
      place_error_candidate(group.range, c);
  }
}

void normal_dispatcher_imp::place_error_candidate(const byte_range& range,
                                                  error_candidate& c) {
  if (c.pipe)
    return;
  for (data_pipe_wrapper* pipe : _idle_pipes) {
    if (try_candidate_pipe(range, c, pipe)) {
      forget_position(pipe);
      remove_from_list(&_idle_pipes, pipe);
      return;
    }
  }
}

bool normal_dispatcher_imp::try_candidate_pipe(const byte_range& range,
                                               error_candidate& c,
                                               data_pipe_wrapper* pipe) {
  if (pipe->get_resource_text() != c.resource_text || c.pipe ||
      !pipe->_can_download_ranges.covers(range))
    return false;
  give_part(minus(range, c.ranges), pipe);
  c.pipe = pipe;
  return true;
}

bool normal_dispatcher_imp::find_correcting_pipe(error_group& group) {
  data_pipe_wrapper* best = nullptr;
  uint32_t best_time = 0;
  for (data_pipe_wrapper* pipe : _idle_pipes) {
    if (!may_correct(_error_correct.get(), pipe, group.range) ||
        !pipe->_can_download_ranges.covers(group.range))
      continue;
    const uint32_t t = estimate_range_time(group.range, pipe);
    if (!best || t < best_time) {
      best = pipe;
      best_time = t;
    }
  }
  if (!best)
    return false;
  add_overlapping(group.range, best);
  group.candidates.push_back({best->get_resource_text(), best, range_queue()});
  forget_position(best);
  remove_from_list(&_idle_pipes, best);
  return true;
}

bool normal_dispatcher_imp::serve_error_ranges(data_pipe_wrapper* pipe) {
  const std::string text = pipe->get_resource_text();
  for (error_group& group : _error_groups) {
    if (!may_join_group(_error_correct.get(), group, pipe, !is_server(pipe),
                        _server_overlap_limit, _peer_overlap_limit))
      continue;
    if (error_candidate* same = group.find_candidate(text)) {
      if (same->pipe)
        continue;
      give_part(minus(group.range, same->ranges), pipe);
      same->pipe = pipe;
      return true;
    }
    group.candidates.push_back({text, pipe, range_queue()});
    add_overlapping(group.range, pipe);
    return true;
  }
  return false;
}

// ---- sequential pipes ----

void normal_dispatcher_imp::dispatch_sequential_pipes() {
  std::map<uint64_t, std::set<resource_wrapper*>> started_at;
  std::map<uint64_t, std::vector<data_pipe_wrapper*>> busy;
  for (data_pipe_wrapper* pipe : _sequential_pipes) {
    if (pipe->_assigned_ranges.empty())
      continue;
    const uint64_t k = pipe->_can_download_ranges.ranges().front().position;
    started_at[k].insert(pipe->resource());
    const uint32_t speed = pipe->resource()->best_speed();
    if (speed != 0 && speed != kNever)
      busy[k].push_back(pipe);
  }
  for (data_pipe_wrapper* pipe : _sequential_pipes) {
    if (!pipe->_assigned_ranges.empty())
      continue;
    byte_range first = pipe->_can_download_ranges.ranges().front();
    const uint64_t k = first.position;
    if (started_at[k].count(pipe->resource()))
      continue;
    if (pipe->_cur_pos != UINT64_MAX)
      first.position = pipe->_cur_pos;
    hand_ranges(pipe, range_queue(first));
    started_at[k].insert(pipe->resource());
  }
  for (auto& [position, pipes] : busy) {
    if (pipes.size() < 2)
      continue;
    std::stable_sort(
        pipes.begin(), pipes.end(),
        [](data_pipe_wrapper* a, data_pipe_wrapper* b) {
          auto weight = [](data_pipe_wrapper* p) {
            return static_cast<double>(p->get_bytes_since_connect()) *
                   std::sqrt(static_cast<double>(p->get_speed()));
          };
          return weight(a) > weight(b);
        });
    for (size_t i = 1; i < pipes.size(); ++i) {
      data_pipe_wrapper* pipe = pipes[i];
      const uint32_t connected = pipe->get_connected_ms();
      if (pipe->get_bytes_since_connect() >= 102400 && connected != kNever &&
          connected >= 10000 && pipe->get_speed() != 0)
        pipe->close();
    }
  }
}

// ---- position takeovers ----

void normal_dispatcher_imp::take_over_positions() {
  for (auto it = _pipe_by_position.begin(); it != _pipe_by_position.end();) {
    if (take_over_at_position(it->first, it->second))
      it = _pipe_by_position.erase(it);
    else
      ++it;
  }
}

bool normal_dispatcher_imp::take_over_at_position(uint64_t position,
                                                  data_pipe_wrapper* pipe) {
  auto c = _cur_map.find(position);
  if (c == _cur_map.end() || pipe->_can_download_ranges.empty())
    return false;
  const uint64_t f_end = range_end(pipe->_can_download_ranges.ranges().front());
  auto n = std::next(c);
  for (;;) {
    if (n == _cur_map.end() || f_end < n->first || c->second.is_error)
      return false;
    if (!c->second.is_finished)
      break;
    c = n;
    ++n;
  }
  const uint32_t speed = pipe->resource()->best_speed();
  // A pipe without a connect-time figure (never connected, or handed to the
  // task already connected) cannot tell what a reconnect costs: it does not
  // take over.
  const uint32_t connect = expected_connect_time(pipe);
  if (connect == kNever)
    return false;
  const uint64_t gap = c->first - position;
  if (speed != kNever && speed != 0) {
    if ((uint64_t{_settings.additional_connect_time} + connect) * speed / 1000 <
        gap)
      return false;
    const uint64_t t = (n->first - position) * 1000 / speed;
    const uint32_t q = quickest_finish(c);
    if ((q == kNever || t >= q) && !c->second.pipes.empty())
      return false;
  } else if (!c->second.pipes.empty() || gap > 0) {
    return false;
  }
  uint64_t z = block_floor(c);
  const uint64_t u = block_floor(n);
  if (z >= u)
    return false;
  const uint64_t z0 = z;
  do {
    const uint32_t v = lacking_at(z);
    if (v != kNever && v < _max_lacking)
      break;
    z = std::min<uint64_t>(z + _block_length, *_file_size);
  } while (z < u);
  if (z <= z0)
    return false;
  z = std::min(z, n->first);
  const byte_range piece(c->first, z - c->first);
  std::vector<data_pipe_wrapper*> remembered;
  const std::vector<data_pipe_wrapper*> listed = c->second.pipes;
  for (data_pipe_wrapper* q : listed) {
    if (!keeps_request(q)) {
      remembered.push_back(q);
    } else if (!overlaps_finished(q, piece)) {
      remove_pipe_from_segment(&c->second, q);
      q->_dispatched_ranges.remove_range(piece);
      add_to_list(&_idle_pipes, q);
    }
  }
  for (data_pipe_wrapper* q : remembered)
    drop_from_segments(q);
  add_overlapping(byte_range(position, z - position), pipe);
  remove_from_list(&_idle_pipes, pipe);
  return true;
}

}  // namespace dispatcher
