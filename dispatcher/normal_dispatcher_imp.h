// normal_dispatcher_imp: the newer range dispatcher, which a task runs when
// its new-dispatcher flag is set and its link rank is 51..254. One pass:
//
//   1. gathers the pipes: range pipes (they request ranges) and sequential
//      pipes (they read on from where their source starts); every range pipe
//      gets its expected length (what one assignment should carry: about
//      four seconds of data for a peer, the share of the rest for a server)
//      and counts as idle when it can take more work;
//   2. starts sequential pipes, one per start position and source, and
//      closes the surplus ones that read the same stream behind a leader;
//   3. when the file size is unknown, gives the open rest to one free pipe
//      per source;
//   4. otherwise cuts the file into segments by density (block spans,
//      mostly downloaded first, then those the fewest sources hold, ties
//      shuffled), then gives work: error ranges to the sources that did not
//      deliver them, priority ranges, the segment just ahead of an idle
//      server pipe that can read on into it, free segments by density, and
//      at last free segments, then divided or shared busy ones, to whatever
//      pipe is still idle;
//   5. hands every pipe whose work changed its new ranges.
//
// Work is given by taking a range over (the pipes that had it lose it from
// there on) or by overlapping (the pipe works beside them); near the end of
// the file more overlap is allowed.
//
// Thread-safety: frame thread only, one pass at a time (the bridge's guard).
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "dispatcher/density_calculator.h"
#include "dispatcher/dispatch_faces.h"
#include "dispatcher/segment_map.h"
#include "interfaces/peerfetch.h"
#include "platform/com/com.h"

namespace dispatcher {

class down_speed_calculator;
class resource_wrapper;
class stable_range_queue;
class wrapper_manager;

class normal_dispatcher_imp : public dispatch_dispatcher {
 public:
  normal_dispatcher_imp(IErrorCorrect* error_correct,
                        stable_range_queue* priority_ranges,
                        stable_range_queue* undownload_ranges,
                        uint64_t* file_size,
                        wrapper_manager* wrappers,
                        dispatch_set_info_getter* set_info,
                        down_speed_calculator* speed_meter,
                        uint32_t task_kind,
                        bool overlap_enabled);
  ~normal_dispatcher_imp() override;

  void dispatch_ranges(const range_queue& excluded) override;
  bool is_connect_flag_set() override { return false; }

  // Pieces of a pass (tests).
  static constexpr uint32_t kNever = 0xFFFFFFFFu;
  uint64_t wanted_length(data_pipe_wrapper* pipe, const range_queue& held);
  void update_expected_length(data_pipe_wrapper* pipe);
  const segment_map& segments() const { return _cur_map; }
  const normal_dispatcher_settings& settings() const { return _settings; }
  uint32_t server_overlap_limit() const { return _server_overlap_limit; }
  uint32_t peer_overlap_limit() const { return _peer_overlap_limit; }
  const std::vector<density_record>& density_entries() const {
    return _density_entries;
  }
  // Reseeds the shuffle of the density order.
  void seed(uint32_t value) { _shuffle.seed(value); }

  struct takeover_proposal {
    byte_range range;
    uint32_t kind;  // 1 share (overlap), 2 take over (divide)
    uint32_t pipe_count;
    uint64_t key;
  };
  // Largest first, every division comes before every share; divisions
  // longest first; shares in segments with fewer pipes first, then longer.
  static uint64_t proposal_key(const takeover_proposal& p);

 private:
  // The tests reach the single steps of a pass through it.
  friend struct newer_dispatcher_probe;

  // 23.130: the pass.
  void refresh_inputs(const range_queue& excluded);
  void gather_pipes();
  bool accepts_work(data_pipe_wrapper* pipe);
  // What the pipe may still take: wanted_length of its dispatched ranges.
  uint64_t wanted(data_pipe_wrapper* pipe);
  bool keeps_request(data_pipe_wrapper* pipe);
  bool is_server(data_pipe_wrapper* pipe) const;
  void dispatch_unknown_size();
  void commit_dispatched_ranges();

  // 23.131: the map.
  void build_segment_map();
  void compute_density();
  void enter_pipe_assignments();
  void split_at_marks();
  void split_segment_at(uint64_t position);
  void take_exclusive(const byte_range& r, data_pipe_wrapper* pipe);
  void add_overlapping(const byte_range& r, data_pipe_wrapper* pipe);
  void add_overlapping_set(const range_queue& set, data_pipe_wrapper* pipe);
  void cut_previous_owners(const std::vector<data_pipe_wrapper*>& list,
                           uint64_t at);
  void drop_from_segments(data_pipe_wrapper* pipe);
  uint32_t lacking_at(uint64_t position) const;
  uint64_t block_floor(segment_map::iterator s) const;
  uint32_t quickest_finish(segment_map::iterator s);
  uint32_t count_server_resource_pipes(const map_segment& s) const;
  uint32_t count_peer_resource_pipes(const map_segment& s) const;
  bool holds_resource_of(const map_segment& s, data_pipe_wrapper* pipe) const;
  uint64_t next_key(segment_map::iterator s) const;

  // 23.132: filling idle pipes.
  void serve_priority_ranges();
  void dispatch_by_density();
  bool try_fill(const byte_range& r, data_pipe_wrapper* pipe, bool priority);
  bool fill_server_pipe(const byte_range& r,
                        data_pipe_wrapper* pipe,
                        bool priority);
  bool fill_peer_pipe(const byte_range& r, data_pipe_wrapper* pipe);
  void fill_idle_pipes();
  void update_overlap_limits();
  void fill_pipe(data_pipe_wrapper* pipe);
  segment_map::iterator propose_takeover(segment_map::iterator s,
                                         data_pipe_wrapper* pipe,
                                         const byte_range& source,
                                         std::vector<takeover_proposal>* out);
  void forget_position(data_pipe_wrapper* pipe);

  // 23.133: error ranges.
  void correct_errors();
  void place_error_candidate(const byte_range& range, error_candidate& c);
  bool try_candidate_pipe(const byte_range& range,
                          error_candidate& c,
                          data_pipe_wrapper* pipe);
  bool find_correcting_pipe(error_group& group);
  bool serve_error_ranges(data_pipe_wrapper* pipe);
  void give_part(const range_queue& part, data_pipe_wrapper* pipe);

  // 23.134: sequential pipes and position takeovers.
  void dispatch_sequential_pipes();
  void take_over_positions();
  bool take_over_at_position(uint64_t position, data_pipe_wrapper* pipe);

  platform::com_ptr<IErrorCorrect> _error_correct;
  stable_range_queue* _undownload_ranges;
  stable_range_queue* _priority_ranges;
  uint64_t* _file_size;
  wrapper_manager* _wrapper_manager;
  dispatch_set_info_getter* _set_info_getter;
  bool _overlap_enabled;
  uint32_t _block_length = 1;
  range_queue _error_queue;
  std::vector<byte_range> _error_range_list;
  std::vector<error_group> _error_groups;
  range_queue _excluded_ranges;
  segment_map _cur_map;
  std::vector<data_pipe_wrapper*> _range_pipes;
  std::vector<data_pipe_wrapper*> _idle_pipes;
  std::vector<data_pipe_wrapper*> _sequential_pipes;
  std::map<uint64_t, data_pipe_wrapper*> _pipe_by_position;
  uint32_t _task_kind;
  bool _near_end = false;
  down_speed_calculator* _speed_meter;
  std::vector<density_record> _density_entries;
  uint32_t _max_lacking = 0;
  std::map<uint64_t, uint32_t> _lacking_by_position;
  normal_dispatcher_settings _settings;
  uint32_t _server_overlap_limit = 1;
  uint32_t _peer_overlap_limit = 1;
  // The shuffle of equal density records; its own generator, never the
  // process's.
  std::minstd_rand _shuffle;
};

}  // namespace dispatcher
