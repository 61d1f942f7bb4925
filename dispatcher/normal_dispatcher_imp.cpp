// The newer range dispatcher: its pass as a whole, the steps that begin and
// end it, and the three per-pipe length rules (expected length, wanted
// length, work acceptance). The segment map is in
// normal_dispatcher_imp_map.cpp, the filling of idle pipes in
// normal_dispatcher_imp_fill.cpp, error ranges, sequential pipes and
// position takeovers in normal_dispatcher_imp_positions.cpp.
#include "dispatcher/normal_dispatcher_imp.h"

#include <algorithm>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_config.h"
#include "dispatcher/down_speed_calculator.h"
#include "dispatcher/pipe_speed_sampler.h"
#include "dispatcher/pipe_time_estimates.h"
#include "dispatcher/ranges_setter.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/wrapper_manager.h"

namespace dispatcher {

namespace {

// The next multiple strictly above a: 0 gives one unit, and an exact multiple moves up a whole
// unit (200 with unit 100 gives 300). The result is thus never 0; unit must not be 0.
uint64_t next_multiple(uint64_t a, uint64_t unit) {
  return (a / unit + 1) * unit;
}

}  // namespace

normal_dispatcher_imp::normal_dispatcher_imp(
    IErrorCorrect* error_correct,
    stable_range_queue* priority_ranges,
    stable_range_queue* undownload_ranges,
    uint64_t* file_size,
    wrapper_manager* wrappers,
    dispatch_set_info_getter* set_info,
    down_speed_calculator* speed_meter,
    uint32_t task_kind,
    bool overlap_enabled)
    : _error_correct(error_correct),
      _undownload_ranges(undownload_ranges),
      _priority_ranges(priority_ranges),
      _file_size(file_size),
      _wrapper_manager(wrappers),
      _set_info_getter(set_info),
      _overlap_enabled(overlap_enabled),
      _task_kind(task_kind),
      _speed_meter(speed_meter),
      _settings(read_normal_dispatcher_settings()),
      _shuffle(std::random_device()()) {}

normal_dispatcher_imp::~normal_dispatcher_imp() = default;

bool normal_dispatcher_imp::keeps_request(data_pipe_wrapper* pipe) {
  return effective_keeps_request(pipe);
}

bool normal_dispatcher_imp::is_server(data_pipe_wrapper* pipe) const {
  return pipe->resource()->is_server();
}

// Measures against what this pass has dispatched so far, whereas accepts_work() measures against
// what the pipe already holds.
uint64_t normal_dispatcher_imp::wanted(data_pipe_wrapper* pipe) {
  return wanted_length(pipe, pipe->_dispatched_ranges);
}

void normal_dispatcher_imp::dispatch_ranges(const range_queue& excluded) {
  refresh_inputs(excluded);
  // Sequential pipes are served without the idle list, so they alone are reason enough to go on.
  if ((_range_pipes.empty() || _idle_pipes.empty()) &&
      _sequential_pipes.empty())
    return;
  if (_undownload_ranges->empty() && _error_range_list.empty()) {
    // accepts_work has emptied the wrapper's copy of every assignment that
    // is no longer needed; what the pipe itself still works on is the
    // snapshot read before the pass.
    for (data_pipe_wrapper* pipe : _range_pipes)
      if (!pipe->_assigned_snapshot.empty())
        hand_ranges(pipe, range_queue());
    return;
  }
  dispatch_sequential_pipes();
  if (_idle_pipes.empty())
    return;
  // A single range that ends at UINT64_MAX means that the file size is not known yet. There is no
  // end to spread pipes over, so the segment map is skipped.
  if (_undownload_ranges->size() == 1 &&
      range_end(_undownload_ranges->ranges()[0]) == UINT64_MAX) {
    dispatch_unknown_size();
    return;
  }
  // Errors, priority ranges and position takeovers get their turn before the spread by density and
  // the final filling. The commit has to be last, as it compares each pipe's finished
  // _dispatched_ranges with what the pipe had before the pass.
  build_segment_map();
  correct_errors();
  serve_priority_ranges();
  take_over_positions();
  dispatch_by_density();
  fill_idle_pipes();
  commit_dispatched_ranges();
}

void normal_dispatcher_imp::refresh_inputs(const range_queue& excluded) {
  uint32_t block = 1;
  _set_info_getter->get_block_size(&block);
  // Stays at least 1, also when the getter leaves the value alone or reports 0.
  _block_length = block ? block : 1;
  _error_queue.clear();
  _error_range_list.clear();
  _error_groups.clear();
  _excluded_ranges = excluded;
  // A task without an error correction has no error ranges.
  if (_error_correct) {
    CRangeListSetter setter(&_error_range_list);
    _error_correct->GetCorrectingRanges(&setter);
  }
  // A size of 0 means not known; clipping at 0 would leave no error range.
  if (*_file_size != 0)
    clip_error_ranges(&_error_range_list, *_file_size);
  for (const byte_range& e : _error_range_list)
    _error_queue.add_range(e);
  // Comes last because accepts_work() tests against the error queue and the excluded ranges filled
  // above.
  gather_pipes();
}

// Sorts the pipes into range and sequential ones and finds those that can take work. The order of
// the speed updates matters: pipes first, then the resources that draw on them, then the expected
// lengths, which read both and which accepts_work() in turn compares with.
void normal_dispatcher_imp::gather_pipes() {
  _range_pipes.clear();
  _range_pipes.reserve(256);
  std::vector<data_pipe_wrapper*> all;
  _wrapper_manager->collect_pipes(&all);
  _sequential_pipes.clear();
  _sequential_pipes.reserve(32);
  _idle_pipes.clear();
  _idle_pipes.reserve(64);
  _pipe_by_position.clear();
  for (data_pipe_wrapper* pipe : all) {
    if (pipe->_can_download_ranges.empty())
      continue;
    pipe->update_speed();
    if (pipe->_use_range_request && !pipe->_not_support_range)
      _range_pipes.push_back(pipe);
    else
      _sequential_pipes.push_back(pipe);
  }
  std::vector<resource_wrapper*> resources;
  _wrapper_manager->collect_resources(&resources);
  for (resource_wrapper* resource : resources)
    resource->refresh_pipe_speeds();
  for (data_pipe_wrapper* pipe : _range_pipes) {
    update_expected_length(pipe);
    // Cleared for busy pipes too, so that nothing from the last pass is left when this one
    // commits.
    pipe->_dispatched_ranges.clear();
    if (!accepts_work(pipe))
      continue;
    // A position of UINT64_MAX means that the pipe has none, so it cannot be looked up by
    // position.
    if (is_server(pipe) && !keeps_request(pipe) && pipe->_cur_pos != UINT64_MAX)
      _pipe_by_position.emplace(pipe->_cur_pos, pipe);
    _idle_pipes.push_back(pipe);
  }
  sort_by_resource_speed(&_idle_pipes);
}

// More than a query: an assignment that the task no longer needs, or that touches an excluded
// range, is emptied in the wrapper's copy and the pipe counts as free. _assigned_snapshot is left
// as it was, so later steps can still tell what the pipe is working on.
bool normal_dispatcher_imp::accepts_work(data_pipe_wrapper* pipe) {
  range_queue& assigned = pipe->_assigned_ranges;
  if (assigned.empty())
    return true;
  if ((assigned.intersects_queue(*_undownload_ranges) ||
       assigned.intersects_queue(_error_queue)) &&
      !assigned.intersects_queue(_excluded_ranges))
    return wanted_length(pipe, assigned) != 0;
  assigned.clear();
  return true;
}

// Returns 0 when the pipe holds enough, otherwise the full expected length and not just the
// shortfall. With an expected length of 30000, a peer that keeps its request is topped up until it
// holds 40000; a server needs less than 7500 held and at most 3 ranges. A pipe that does not keep
// its request gets work only when it holds none.
uint64_t normal_dispatcher_imp::wanted_length(data_pipe_wrapper* pipe,
                                              const range_queue& held) {
  const uint64_t l = held.total_length();
  if (!keeps_request(pipe))
    return l > 0 ? 0 : pipe_expected_length(pipe);
  const uint64_t e = pipe_expected_length(pipe);
  if (!is_server(pipe))
    return l >= e * 4 / 3 ? 0 : e;
  return held.size() > 3 || l >= e / 4 ? 0 : e;
}

// Sets how much work the pipe should hold, from speed. Servers are capped at 5 MiB; peers with a
// known speed at 512 KiB.
void normal_dispatcher_imp::update_expected_length(data_pipe_wrapper* pipe) {
  const uint64_t unit = pipe_length_unit(pipe);
  resource_wrapper* resource = pipe->resource();
  uint64_t x;
  if (resource->is_server()) {
    const uint32_t r = resource->best_speed();
    const uint32_t t =
        _speed_meter ? _speed_meter->get_current_speed() : kNever;
    // No best speed is known for the server yet, so the length comes from weaker evidence, or
    // stays as it is while the pipe has work.
    if (r == kNever) {
      const uint64_t e = pipe_expected_length(pipe);
      if (!pipe->_assigned_ranges.empty()) {
        x = e;
      } else if (pipe->_cur_pos == UINT64_MAX) {
        const uint32_t s = resource->get_resource_speed();
        const uint32_t usable = static_cast<uint32_t>(
            dispatch_config::instance()->server_usable_score_define);
        if (s == kNever || resource->usable_score() < usable)
          x = e;
        else
          x = std::max<uint64_t>(
              e, next_multiple(
                     uint32_t(_settings.min_expect_len_factor * s) / 10, unit));
      } else {
        const uint64_t b = pipe->get_bytes_since_connect();
        uint64_t time = pipe->get_connected_ms();
        // Avoids a division by zero just after connecting.
        if (time < 2)
          time = 1;
        // About 10 s of data at the average rate since connecting, in whole units: 300000 bytes in
        // 3000 ms are 100 per ms, and with a unit of 16384 that makes 61 units. Below 1 byte per
        // ms the rate is cut to 0, and k is raised to 1.
        uint64_t k = (b / time) * 10000 / unit;
        if (k < 2)
          k = 1;
        x = uint32_t(k * unit);
        // In the first 3 s the average is still low from the start, so it may not shorten the
        // length.
        if (x < e && time <= 3000)
          x = e;
      }
    } else if (t == 0 || t == kNever) {
      x = next_multiple(uint32_t(_settings.min_expect_len_factor * r), unit);
    } else {
      // The seconds the task still needs times this server's speed: with 100 s left and 20000 B/s
      // it gets 2000000 bytes, about what it can deliver before the task ends. Less than one
      // second left gives 0, hence the minimum of one unit.
      x = (_undownload_ranges->cached_total() / t) * r;
      if (x < unit)
        x = unit;
    }
    x = std::min<uint64_t>(x, 5242880);
  } else {
    uint32_t s;
    uint32_t factor;
    if (pipe->peer_pipe_flag() || !resource->is_plain_peer()) {
      s = pipe->get_speed();
      factor = _settings.min_expect_len_factor;
    } else {
      // The recent peak is brought up to date before it is read. Plain peers are sized by it
      // instead of the current speed, with a factor of their own.
      pipe->update_peak_speed();
      s = pipe->get_recent_peak_speed();
      factor = _settings.uad_min_expect_len_factor;
    }
    // kNever is tested first, as it is a marker and must not be multiplied like a speed.
    x = s == kNever ? unit
                    : std::min<uint64_t>(
                          next_multiple(uint32_t(factor * s), unit), 524288);
  }
  set_pipe_expected_length(pipe, static_cast<uint32_t>(x));
}

// The open-ended range goes out whole, and a pipe is passed over while a sibling of the same
// resource holds work. Pipes of different resources may be given the same range.
void normal_dispatcher_imp::dispatch_unknown_size() {
  for (data_pipe_wrapper* pipe : _range_pipes) {
    if (!pipe->_assigned_ranges.empty())
      continue;
    bool sibling_busy = false;
    const std::vector<data_pipe_wrapper*>& siblings = pipe->resource()->pipes();
    if (siblings.size() >= 2) {
      for (data_pipe_wrapper* other : siblings)
        if (other != pipe && !other->_assigned_ranges.empty())
          sibling_busy = true;
    }
    if (!sibling_busy) {
      hand_ranges(pipe, *_undownload_ranges);
      // The wrapper's copy follows, so a sibling later in this pass waits.
      pipe->_assigned_ranges = *_undownload_ranges;
    }
  }
}

void normal_dispatcher_imp::commit_dispatched_ranges() {
  for (data_pipe_wrapper* pipe : _range_pipes) {
    const range_queue& dispatched = pipe->_dispatched_ranges;
    if (!keeps_request(pipe) &&
        (dispatched.empty() || dispatched.ranges().front().length == 0)) {
      if (is_server(pipe))
        hand_ranges(pipe, range_queue());
      continue;
    }
    // An unchanged assignment is not handed over again, so the pipe goes on undisturbed.
    if (dispatched == pipe->_assigned_snapshot)
      continue;
    if (is_server(pipe)) {
      // A server pipe goes on from what the task still wants, not from the
      // start of the range it was reading in (segment_map.h).
      hand_ranges(pipe,
                  resume_server_ranges(dispatched, *_undownload_ranges,
                                       _error_queue, pipe->_delivered_run));
    } else {
      hand_ranges(pipe, dispatched);
    }
  }
}

}  // namespace dispatcher
