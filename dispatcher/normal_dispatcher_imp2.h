// normal_dispatcher_imp2: the older range dispatcher, the one a task runs by
// default. In one pass it decides which byte ranges each pipe of the task
// fetches next:
//
//   1. it gathers the task's ranges still to download, error ranges and
//      priority ranges, and refreshes every pipe (a peer pipe's expected
//      length; a server pipe whose receive has stalled is reconnected);
//   2. it cuts the file into segments (free, finished, error) and enters
//      where every pipe works; a lone server pipe reads on into the free
//      segments ahead of it;
//   3. it sorts the pipes into server pipes, idle peer pipes and peer pipes
//      about to finish, and places them: error ranges to the sources that
//      did not deliver them, server pipes reading on from where they stand,
//      priority ranges, the heads and tails of partly downloaded blocks and
//      the rarest ranges to peer pipes, free or divided segments to server
//      pipes, pieces of about their expected length to peer pipes, and, with
//      overlap, pipes beside or in place of slower ones;
//   4. it hands every pipe whose work changed its new ranges (a server pipe
//      only its lowest contiguous range).
//
// When the file size is unknown (one open range), every free pipe that can
// serve streams the whole rest (one pipe only without overlap).
//
// A peer pipe here is one that keeps its request open; server pipes never
// do while this dispatcher runs (the bridge refreshes them in single-range
// mode).
//
// Thread-safety: frame thread only, one pass at a time (the bridge's guard).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "dispatcher/dispatch_faces.h"
#include "dispatcher/segment_map.h"
#include "interfaces/peerfetch.h"
#include "platform/com/com.h"

namespace dispatcher {

class down_speed_calculator;
class wrapper_manager;

class normal_dispatcher_imp2 : public dispatch_dispatcher {
 public:
  normal_dispatcher_imp2(IErrorCorrect* error_correct,
                         IPriorityRangesGetter* priority,
                         IUndownloadRangesGetter* undownloaded,
                         wrapper_manager* wrappers,
                         dispatch_set_info_getter* set_info,
                         down_speed_calculator* speed_meter,
                         uint32_t task_kind,
                         bool overlap_enabled);
  ~normal_dispatcher_imp2() override;

  void dispatch_ranges(const range_queue& excluded) override;
  bool is_connect_flag_set() override { return true; }

  // The pieces of a pass (tests).
  static constexpr uint32_t kNever = 0xFFFFFFFFu;
  const segment_map& segments() const { return _cur_map; }
  segment_map& segments() { return _cur_map; }
  const normal_dispatcher_settings& settings() const { return _settings; }
  uint32_t expected_length(data_pipe_wrapper* pipe);
  void trim_busy_parts(std::vector<byte_range>* ranges);
  std::vector<byte_range> partial_blocks() const;
  std::vector<byte_range> compute_low_density_ranges();
  const std::vector<byte_range>& low_density_ranges() const {
    return _low_density_ranges;
  }
  bool piece_in_free(const byte_range& segment,
                     const byte_range& source,
                     uint64_t max_length,
                     byte_range* piece,
                     int64_t* score) const;
  uint32_t finish_estimate(const byte_range& r, data_pipe_wrapper* pipe);
  uint32_t finish_estimate_from_position(const byte_range& r,
                                         data_pipe_wrapper* pipe);
  bool divide_by_speed(segment_map::iterator s, data_pipe_wrapper* pipe);
  bool divide_evenly(segment_map::iterator s, data_pipe_wrapper* pipe);
  uint32_t server_overlap_limit() const { return _server_overlap_limit; }
  uint32_t peer_overlap_limit() const { return _peer_overlap_limit; }
  bool single_resource() const { return _single_resource; }

 private:
  // The tests reach the single steps of a pass through it.
  friend struct older_dispatcher_probe;

  // 23.145: the pass.
  void refresh_inputs(const range_queue& excluded);
  void update_pipes();
  void dispatch_unknown_size();
  void hand_out_ranges();
  void publish_segments();
  bool counts_as_peer(data_pipe_wrapper* pipe);
  bool takes_part(data_pipe_wrapper* pipe) const;

  // 23.146: the map.
  void build_segments();
  void enter_assigned_ranges();
  void extend_server_segments();
  enum class cut { exclusive, add, remove };
  void cut_range(const byte_range& r, data_pipe_wrapper* pipe, cut how);
  void give_range_exclusive(const byte_range& r, data_pipe_wrapper* pipe) {
    cut_range(r, pipe, cut::exclusive);
  }
  void add_pipe_to_range(const byte_range& r, data_pipe_wrapper* pipe) {
    cut_range(r, pipe, cut::add);
  }
  void add_pipe_to_ranges(const range_queue& set, data_pipe_wrapper* pipe);
  void remove_pipe_from_range(const byte_range& r, data_pipe_wrapper* pipe) {
    cut_range(r, pipe, cut::remove);
  }
  bool holds_resource_of(const map_segment& s, data_pipe_wrapper* pipe) const;
  bool has_peer_pipe(const map_segment& s);
  uint32_t count_server_pipes(const map_segment& s);
  uint32_t count_peer_pipes(const map_segment& s);
  data_pipe_wrapper* find_quickest_pipe(segment_map::iterator s);
  uint32_t quickest_finish(segment_map::iterator s);
  // The slowest pipe of a kind in the segment (by finish estimate from its
  // position; the later one of equals) with its estimate; null and 0 when
  // none.
  data_pipe_wrapper* find_slowest_server_pipe(segment_map::iterator s,
                                              uint32_t* estimate);
  data_pipe_wrapper* find_slowest_peer_pipe(segment_map::iterator s,
                                            uint32_t* estimate);
  data_pipe_wrapper* find_slowest_of_kind(segment_map::iterator s,
                                          bool peer,
                                          uint32_t* estimate);
  segment_map::iterator find_best_segment(const byte_range& r);
  void remove_pipe_from_segments(data_pipe_wrapper* pipe);
  uint64_t next_key(segment_map::iterator s) const;

  // 23.147: placement.
  void sort_pipes();
  void take_over_segments();
  void take_over(uint64_t position,
                 data_pipe_wrapper* pipe,
                 std::vector<data_pipe_wrapper*>* displaced);
  void place_priority_ranges();
  void dispatch_priority_ranges();
  // Short order: busy segments divided evenly; long order: by speed.
  void divide_for_server_pipes() { server_pipe_walk(false); }
  void divide_for_server_pipes_by_speed() { server_pipe_walk(true); }
  void server_pipe_walk(bool by_speed);
  void give_pieces_to_idle_peer_pipes();
  void give_pieces_to_finishing_peer_pipes();
  void give_ranges_to_peer_pipes(std::vector<byte_range>* ranges);
  uint64_t choose_piece_for_peer(data_pipe_wrapper* pipe, uint64_t max_length);
  uint64_t choose_piece_in_list(std::vector<byte_range>* ranges,
                                data_pipe_wrapper* pipe,
                                uint64_t max_length);
  bool piece_in_busy(const byte_range& segment,
                     const byte_range& source,
                     uint64_t max_length,
                     byte_range* piece,
                     int64_t* score) const;
  void compute_overlap_limits();
  void place_overlapping_pipes();
  bool place_with_room(data_pipe_wrapper* pipe, uint64_t max_length);
  bool place_by_takeover(data_pipe_wrapper* pipe, uint64_t max_length);
  // The walk of both: a segment inside one of the pipe's source ranges, open,
  // at most `max_length` long, without a pipe of the pipe's source, and with
  // room for its kind (or full, for a takeover).
  bool place_beside(data_pipe_wrapper* pipe,
                    uint64_t max_length,
                    bool takeover);
  uint64_t peer_piece_bound(data_pipe_wrapper* pipe, bool idle);

  // 23.148: errors, partial blocks, low density.
  void place_error_candidates();
  bool place_candidate(error_group& group,
                       error_candidate& candidate,
                       data_pipe_wrapper* pipe);
  void find_correcting_pipes();
  data_pipe_wrapper* choose_correcting_pipe(
      error_group& group,
      std::vector<data_pipe_wrapper*>* list);
  void place_error_pipes();
  bool join_error_group(data_pipe_wrapper* pipe);
  bool take_error_group(data_pipe_wrapper* pipe);
  void dispatch_partial_blocks();
  void dispatch_low_density();
  void forget_position(data_pipe_wrapper* pipe);

  platform::com_ptr<IErrorCorrect> _error_correct;
  platform::com_ptr<IPriorityRangesGetter> _priority_getter;
  platform::com_ptr<IUndownloadRangesGetter> _undownload_getter;
  wrapper_manager* _wrapper_manager;
  dispatch_set_info_getter* _set_info_getter;
  bool _overlap_enabled;
  uint64_t _file_size = 0;
  uint32_t _block_length = 1;
  uint32_t _last_density_tick = 0;
  uint64_t _density_file_size = 0;
  std::vector<byte_range> _low_density_ranges;
  range_queue _priority_ranges;
  range_queue _undownload_ranges;
  range_queue _error_queue;
  std::vector<byte_range> _error_range_list;
  std::vector<error_group> _error_groups;
  range_queue _excluded_ranges;
  segment_map _cur_map;
  std::vector<data_pipe_wrapper*> _server_pipes;
  std::vector<data_pipe_wrapper*> _idle_peer_pipes;
  std::vector<data_pipe_wrapper*> _finishing_peer_pipes;
  std::map<uint64_t, data_pipe_wrapper*> _pipe_by_position;
  std::vector<data_pipe_wrapper*> _pipes;
  bool _single_resource = true;
  normal_dispatcher_settings _settings;
  uint32_t _server_overlap_limit = 2;
  uint32_t _peer_overlap_limit = 2;
};

}  // namespace dispatcher
