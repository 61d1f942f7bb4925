// The older range dispatcher: its pass as a whole, the steps that begin and
// end it, and a peer pipe's expected length. The map is in
// normal_dispatcher_imp2_map.cpp, the placement of pipes in
// normal_dispatcher_imp2_placement.cpp, error groups, partial blocks and
// rare ranges in normal_dispatcher_imp2_errors.cpp.
#include "dispatcher/normal_dispatcher_imp2.h"

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_config.h"
#include "dispatcher/pipe_time_estimates.h"
#include "dispatcher/ranges_setter.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/wrapper_manager.h"
#include "platform/time/tick.h"

namespace dispatcher {

namespace {

// Runs one pass from start to end: it reads the task's ranges anew, refreshes the pipes, calls the
// placement steps in a fixed order and calls the pipes last. In between, work is recorded as pipe
// lists in the segments of _cur_map. At the end publish_segments turns the map into every pipe's
// _dispatched_ranges, and hand_out_ranges compares these with _assigned_ranges to decide what to
// send. An unknown file size takes a shorter way that hands out the open range directly, without a
// map.
constexpr const char* kImp2Source = "normal_dispatcher_imp_old";

}  // namespace

// The three task interfaces go into com_ptr members, while the wrapper manager and the set info
// getter stay plain pointers, so those two must outlive this object.
normal_dispatcher_imp2::normal_dispatcher_imp2(
    IErrorCorrect* error_correct,
    IPriorityRangesGetter* priority,
    IUndownloadRangesGetter* undownloaded,
    wrapper_manager* wrappers,
    dispatch_set_info_getter* set_info,
    down_speed_calculator* /*speed_meter*/,
    uint32_t /*task_kind*/,
    bool overlap_enabled)
    : _error_correct(error_correct),
      _priority_getter(priority),
      _undownload_getter(undownloaded),
      _wrapper_manager(wrappers),
      _set_info_getter(set_info),
      _overlap_enabled(overlap_enabled),
      _settings(read_normal_dispatcher_settings()) {}

normal_dispatcher_imp2::~normal_dispatcher_imp2() = default;

bool normal_dispatcher_imp2::counts_as_peer(data_pipe_wrapper* pipe) {
  return effective_keeps_request(pipe);
}

bool normal_dispatcher_imp2::takes_part(data_pipe_wrapper* pipe) const {
  return !pipe->_can_download_ranges.empty() && pipe->_use_range_request &&
         !pipe->_not_support_range;
}

void normal_dispatcher_imp2::dispatch_ranges(const range_queue& excluded) {
  refresh_inputs(excluded);
  // A single range ending at UINT64_MAX means the size is unknown; the pass ends here, before a
  // map is built.
  if (_undownload_ranges.size() == 1 &&
      range_end(_undownload_ranges.ranges()[0]) == UINT64_MAX) {
    dispatch_unknown_size();
    return;
  }
  if (_undownload_ranges.empty() && _error_range_list.empty())
    return;
  // The order matters: the error groups are collected from the finished map, and the error steps
  // take pipes out of the lists that sort_pipes fills. A pipe placed there is gone from the list
  // for the later steps.
  build_segments();
  sort_pipes();
  collect_error_groups(_error_correct.get(), _error_range_list, _cur_map,
                       &_error_groups, kImp2Source);
  place_error_candidates();
  find_correcting_pipes();
  if (_single_resource) {
    place_priority_ranges();
    take_over_segments();
    divide_for_server_pipes();
  } else {
    take_over_segments();
    dispatch_priority_ranges();
    dispatch_partial_blocks();
    dispatch_low_density();
    divide_for_server_pipes_by_speed();
    give_pieces_to_idle_peer_pipes();
    give_pieces_to_finishing_peer_pipes();
  }
  // Overlap comes last and only for pipes still left in one of the three lists.
  if (_overlap_enabled &&
      (!_server_pipes.empty() || !_idle_peer_pipes.empty() ||
       !_finishing_peer_pipes.empty())) {
    compute_overlap_limits();
    place_error_pipes();
    place_overlapping_pipes();
  }
  hand_out_ranges();
}

void normal_dispatcher_imp2::refresh_inputs(const range_queue& excluded) {
  _error_queue.clear();
  _error_range_list.clear();
  _error_groups.clear();
  _undownload_ranges.clear();
  _pipes.clear();
  _priority_ranges.clear();
  _cur_map.clear();
  _server_pipes.clear();
  _idle_peer_pipes.clear();
  _finishing_peer_pipes.clear();
  _pipe_by_position.clear();
  // The rare ranges and their tick are not cleared with the rest, because they are reused across
  // passes.
  _excluded_ranges = excluded;
  // A task face the bridge was given without counts as empty.
  _file_size = 0;
  if (_undownload_getter) {
    CRangesSetter setter(&_undownload_ranges);
    _undownload_getter->GetUndownloadRanges(&setter, &_file_size);
  }
  _wrapper_manager->collect_pipes(&_pipes);
  if (_error_correct) {
    CRangeListSetter setter(&_error_range_list);
    _error_correct->GetCorrectingRanges(&setter);
  }
  // With size 0 there is no known end to clip against, so the error ranges stay as reported.
  if (_file_size != 0)
    clip_error_ranges(&_error_range_list, _file_size);
  for (const byte_range& e : _error_range_list)
    _error_queue.add_range(e);
  if (_priority_getter) {
    CRangesSetter setter(&_priority_ranges);
    _priority_getter->GetPriorityRanges(&setter);
  }
  update_pipes();
  uint32_t block = 1;
  _set_info_getter->get_block_size(&block);
  _block_length = block ? block : 1;
}

void normal_dispatcher_imp2::update_pipes() {
  _single_resource = true;
  std::string first_text;
  const dispatch_config* config = dispatch_config::instance();
  const uint32_t now = platform::tick_count();
  for (data_pipe_wrapper* pipe : _pipes) {
    if (counts_as_peer(pipe)) {
      const uint32_t e = expected_length(pipe);
      if (pipe_expected_length(pipe) != e)
        set_pipe_expected_length(pipe, e);
    } else {
      bool running = false;
      uint32_t last = 0;
      pipe->get_last_data_tick(&running, &last);
      resource_wrapper* resource = pipe->resource();
      uint32_t limit = 0;
      if (resource->is_ftp_kind())
        limit = static_cast<uint32_t>(config->max_recv_data_internal_ftp);
      else if (resource->is_http_kind())
        limit = static_cast<uint32_t>(config->max_recv_data_internal_http);
      // The unsigned difference stays right when the tick counter wraps. A limit of 0, as for a
      // source neither FTP nor HTTP, turns the check off, and an origin source is not reconnected
      // here.
      if (running && limit != 0 && now - last >= limit &&
          !resource->is_origin()) {
        pipe->record_stall();
        pipe->connect();
      }
    }
    pipe->update_speed();
    // publish_segments only adds ranges, so the result of the last pass has to go first.
    pipe->_dispatched_ranges.clear();
    // Once false, the flag stays false for the pass. One peer pipe or two differing resource texts
    // are enough; several server pipes of the same resource keep it true.
    if (_single_resource) {
      if (counts_as_peer(pipe)) {
        _single_resource = false;
      } else {
        const std::string text = pipe->get_resource_text();
        if (!first_text.empty() && text != first_text)
          _single_resource = false;
        else if (first_text.empty())
          first_text = text;
      }
    }
  }
}

// Rounds the speed times the factor to whole units, at least one and at most the configured
// maximum. With unit 100, factor 4 and speed 60, 240 / 100 gives 2, plus 1 makes 3, so the length
// is 300, or 200 if the maximum is 2. A speed of kNever gives one unit.
uint32_t normal_dispatcher_imp2::expected_length(data_pipe_wrapper* pipe) {
  const uint32_t unit = pipe_length_unit(pipe);
  const uint32_t speed = pipe->get_speed();
  if (speed == kNever)
    return unit;
  uint32_t k = (_settings.min_expect_len_factor * speed) / unit + 1;
  k = std::min(k, _settings.min_expect_len_max_factor);
  return unit * k;
}

void normal_dispatcher_imp2::dispatch_unknown_size() {
  if (_overlap_enabled) {
    for (data_pipe_wrapper* pipe : _pipes) {
      if (!pipe->_can_download_ranges.empty() && pipe->_assigned_ranges.empty())
        hand_ranges(pipe, _undownload_ranges);
    }
    return;
  }
  // Without overlap one working pipe is enough to stop here; otherwise the first pipe that can
  // serve gets the whole rest.
  for (data_pipe_wrapper* pipe : _pipes)
    if (!pipe->_assigned_ranges.empty())
      return;
  for (data_pipe_wrapper* pipe : _pipes) {
    if (!pipe->_can_download_ranges.empty()) {
      hand_ranges(pipe, _undownload_ranges);
      return;
    }
  }
}

void normal_dispatcher_imp2::publish_segments() {
  // A segment ends where the next key begins, so the last entry only marks the end and its pipes
  // get nothing. Keys 0, 100 and 300 make the segments 0..100 and 100..300; fewer than two entries
  // make none.
  SEGMENT_CHECK(_cur_map.size() >= 2, "_cur_map.size() >=2", kImp2Source);
  for (auto it = _cur_map.begin(), next = std::next(it); next != _cur_map.end();
       it = next, ++next) {
    for (data_pipe_wrapper* pipe : it->second.pipes)
      pipe->_dispatched_ranges.add_range(
          byte_range(it->first, next->first - it->first));
  }
}

void normal_dispatcher_imp2::hand_out_ranges() {
  publish_segments();
  bool range_capable_seen = false;
  for (data_pipe_wrapper* pipe : _pipes) {
    // Pipes that cannot work by ranges bypass the map: one marked as not supporting them gets all
    // it can download.
    if (!pipe->_use_range_request || pipe->_not_support_range) {
      if (pipe->_not_support_range && !pipe->_can_download_ranges.empty())
        hand_ranges(pipe, pipe->_can_download_ranges);
      continue;
    }
    range_capable_seen = true;
    const range_queue& dispatched = pipe->_dispatched_ranges;
    // A pipe left without a segment is handed an empty set, even if it had no work before.
    if (dispatched.empty()) {
      if (!pipe->_can_download_ranges.empty())
        hand_ranges(pipe, range_queue());
    } else if (dispatched == pipe->_assigned_ranges) {
      // Unchanged: the pipe is not called.
    } else if (!pipe->_can_download_ranges.empty()) {
      if (counts_as_peer(pipe)) {
        hand_ranges(pipe, dispatched);
        continue;
      }
      // A server pipe goes on from what the task still wants, not from the
      // start of the range it was reading in (segment_map.h).
      const range_queue from = resume_server_ranges(
          dispatched, _undownload_ranges, _error_queue, pipe->_delivered_run);
      // A server pipe gets one contiguous range. If 100..200 and 400..500 remain, it is handed
      // 100..200 only, and a later pass decides about the rest.
      if (from.size() <= 1)
        hand_ranges(pipe, from);
      else
        hand_ranges(pipe, range_queue(from.ranges().front()));
    }
  }
  // Reached when no pipe works by ranges: the first one, if it has no work, is given everything it
  // can serve.
  if (!range_capable_seen && !_pipes.empty()) {
    data_pipe_wrapper* first = _pipes.front();
    if (first->_assigned_ranges.empty() &&
        (!_undownload_ranges.empty() || !_error_range_list.empty()) &&
        !first->_can_download_ranges.empty())
      hand_ranges(first, first->_can_download_ranges);
  }
}

}  // namespace dispatcher
