// The segment map and density order of the newer range dispatcher.
//
// The map is rebuilt every pass: finished segments for the gaps between the
// ranges still to download, the error ranges split out, every pipe entered
// where it works, and splits at every density span and priority range, so
// each of those positions can be looked up exactly.
//
// The density records (block spans of the ranges still wanted, see
// density_calculator.h) are taken in this order: mostly downloaded spans
// first, then the spans the fewest sources hold; records equal in both are
// shuffled each pass, so that tasks sharing sources do not all start on the
// same block. Only partial sources (pipes that cannot serve the whole rest of
// the file) count; with none, the records keep file order.
//
// Work is recorded in two ways: take_exclusive gives a range to one pipe
// (the pipes that had it lose their dispatched work from its start on),
// add_overlapping adds a pipe beside those already there.
#include <algorithm>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/normal_dispatcher_imp.h"
#include "dispatcher/pipe_speed_sampler.h"
#include "dispatcher/pipe_time_estimates.h"
#include "dispatcher/resource_wrapper.h"

namespace dispatcher {

namespace {

constexpr const char* kImpMapSource = "normal_dispatcher_imp_new";

}  // namespace

uint64_t normal_dispatcher_imp::next_key(segment_map::iterator s) const {
  auto next = std::next(s);
  return next == _cur_map.end() ? s->first : next->first;
}

void normal_dispatcher_imp::build_segment_map() {
  _cur_map.clear();
  compute_density();
  fill_segments(&_cur_map, *_undownload_ranges, *_file_size, kImpMapSource);
  mark_error_segments(&_cur_map, _error_range_list, kImpMapSource);
  enter_pipe_assignments();
  split_at_marks();
}

void normal_dispatcher_imp::compute_density() {
  _density_entries.clear();
  _density_entries.reserve(1024);
  const uint64_t size = *_file_size;
  std::vector<range_queue> partial;
  partial.reserve(512);
  for (data_pipe_wrapper* pipe : _range_pipes) {
    const range_queue& can = pipe->_can_download_ranges;
    const bool full =
        can.size() == 1 && (range_end(can.ranges()[0]) == size ||
                            range_end(can.ranges()[0]) == UINT64_MAX);
    if (!full)
      partial.push_back(can);
  }
  // Spans of one byte would not fit in memory: a task that has not set its
  // block length yet has no density order.
  if (_block_length > 1)
    calc_block_density(partial, *_undownload_ranges, size, _block_length,
                       &_density_entries);
  _max_lacking = 0;
  if (partial.empty())
    return;
  std::shuffle(_density_entries.begin(), _density_entries.end(), _shuffle);
  std::stable_sort(_density_entries.begin(), _density_entries.end(),
                   [](const density_record& a, const density_record& b) {
                     if (a.outside_share != b.outside_share)
                       return a.outside_share > b.outside_share;
                     return a.lacking_sources > b.lacking_sources;
                   });
  _lacking_by_position.clear();
  for (const density_record& d : _density_entries) {
    _max_lacking = std::max(_max_lacking, d.lacking_sources);
    _lacking_by_position.emplace(d.pos, d.lacking_sources);
  }
}

void normal_dispatcher_imp::enter_pipe_assignments() {
  for (data_pipe_wrapper* pipe : _range_pipes) {
    range_queue& a = pipe->_assigned_ranges;
    if (!_excluded_ranges.empty() && a.intersects_queue(_excluded_ranges)) {
      a.clear();
      pipe->_dispatched_ranges.clear();
      continue;
    }
    if (a.intersects_queue(_error_queue)) {
      pipe->_dispatched_ranges = a;
    } else if (!a.intersects_queue(*_undownload_ranges)) {
      a.clear();
      pipe->_dispatched_ranges.clear();
      continue;
    } else {
      if (is_server(pipe) && !a.empty() &&
          a.contains_queue(*_undownload_ranges)) {
        const uint64_t e = pipe_expected_length(pipe);
        const byte_range last = a.ranges().back();
        if (last.length > e) {
          a.remove_range(last);
          a.add_range(byte_range(last.position, e));
        }
      }
      for (const byte_range& r : a.ranges())
        if (_undownload_ranges->intersects(r))
          pipe->_dispatched_ranges.add_range(r);
      a = pipe->_dispatched_ranges;
      if (_task_kind == 0 && a.intersects_queue(*_priority_ranges))
        remove_from_list(&_idle_pipes, pipe);
    }
    for (const byte_range& r : a.ranges())
      enter_assigned_range(&_cur_map, r, pipe, kImpMapSource);
  }
}

void normal_dispatcher_imp::split_segment_at(uint64_t position) {
  // Positions at or beyond the end of the map are not segment starts.
  if (_cur_map.empty() || position >= _cur_map.rbegin()->first)
    return;
  auto s = std::prev(_cur_map.upper_bound(position));
  if (s->first != position)
    split_segment(&_cur_map, s, position);
}

void normal_dispatcher_imp::split_at_marks() {
  for (const density_record& d : _density_entries) {
    split_segment_at(d.pos);
    split_segment_at(range_end(byte_range(d.pos, d.length)));
  }
  for (const byte_range& r : _priority_ranges->ranges()) {
    split_segment_at(r.position);
    split_segment_at(range_end(r));
  }
}

void normal_dispatcher_imp::cut_previous_owners(
    const std::vector<data_pipe_wrapper*>& list,
    uint64_t at) {
  for (data_pipe_wrapper* q : list) {
    for (const byte_range& r : q->_dispatched_ranges.ranges()) {
      if (r.position <= at && at <= range_end(r)) {
        q->_dispatched_ranges.remove_range(byte_range(at, range_end(r) - at));
        break;
      }
    }
  }
}

void normal_dispatcher_imp::take_exclusive(const byte_range& r,
                                           data_pipe_wrapper* pipe) {
  auto piece = [&](segment_map::iterator seg, uint64_t a, uint64_t b) {
    const uint64_t e = next_key(seg);
    if (a == seg->first) {
      if (b < e)
        split_segment(&_cur_map, seg, b);
      const std::vector<data_pipe_wrapper*> owners = seg->second.pipes;
      cut_previous_owners(owners, a);
      seg->second.pipes.clear();
      seg->second.pipes.push_back(pipe);
    } else {
      map_segment taken;
      taken.is_error = seg->second.is_error;
      taken.is_finished = seg->second.is_finished;
      auto t = _cur_map.emplace_hint(std::next(seg), a, taken);
      cut_previous_owners(seg->second.pipes, a);
      t->second.pipes.push_back(pipe);
      if (b < e) {
        map_segment rest;
        rest.is_error = seg->second.is_error;
        rest.is_finished = seg->second.is_finished;
        _cur_map.emplace_hint(std::next(t), b, rest);
      }
    }
  };
  walk_range(&_cur_map, r, piece, kImpMapSource);
  pipe->_dispatched_ranges.add_range(r);
}

void normal_dispatcher_imp::add_overlapping(const byte_range& r,
                                            data_pipe_wrapper* pipe) {
  auto piece = [&](segment_map::iterator seg, uint64_t a, uint64_t b) {
    if (a > seg->first)
      seg = split_segment(&_cur_map, seg, a);
    if (b < next_key(seg))
      split_segment(&_cur_map, seg, b);
    seg->second.pipes.push_back(pipe);
  };
  walk_range(&_cur_map, r, piece, kImpMapSource);
  pipe->_dispatched_ranges.add_range(r);
}

void normal_dispatcher_imp::add_overlapping_set(const range_queue& set,
                                                data_pipe_wrapper* pipe) {
  for (const byte_range& r : set.ranges())
    add_overlapping(r, pipe);
}

void normal_dispatcher_imp::drop_from_segments(data_pipe_wrapper* pipe) {
  // A pipe without dispatched work is listed nowhere it could be dropped
  // from.
  if (pipe->_dispatched_ranges.empty())
    return;
  const byte_range r = pipe->_dispatched_ranges.ranges().front();
  auto s = _cur_map.upper_bound(r.position);
  if (s != _cur_map.begin())
    --s;
  const uint64_t end = range_end(r);
  for (; s != _cur_map.end() && s->first < end; ++s)
    remove_from_list(&s->second.pipes, pipe);
}

uint32_t normal_dispatcher_imp::lacking_at(uint64_t position) const {
  auto it = _lacking_by_position.find(position);
  return it == _lacking_by_position.end() ? kNever : it->second;
}

uint64_t normal_dispatcher_imp::block_floor(segment_map::iterator s) const {
  if (s->first == *_file_size)
    return s->first;
  return s->first / _block_length * _block_length;
}

uint32_t normal_dispatcher_imp::quickest_finish(segment_map::iterator s) {
  const byte_range r(s->first, next_key(s) - s->first);
  uint32_t best = kNever;
  for (data_pipe_wrapper* p : s->second.pipes)
    best = std::min(best, estimate_finish_time(r, p));
  return best;
}

uint32_t normal_dispatcher_imp::count_server_resource_pipes(
    const map_segment& s) const {
  uint32_t n = 0;
  for (data_pipe_wrapper* p : s.pipes)
    n += is_server(p);
  return n;
}

uint32_t normal_dispatcher_imp::count_peer_resource_pipes(
    const map_segment& s) const {
  uint32_t n = 0;
  for (data_pipe_wrapper* p : s.pipes)
    n += !is_server(p);
  return n;
}

bool normal_dispatcher_imp::holds_resource_of(const map_segment& s,
                                              data_pipe_wrapper* pipe) const {
  const std::string text = pipe->get_resource_text();
  for (data_pipe_wrapper* p : s.pipes)
    if (p->get_resource_text() == text)
      return true;
  return false;
}

}  // namespace dispatcher
