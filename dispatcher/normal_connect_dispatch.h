// normal_connect_dispatch: how many connections one download task keeps
// open, and which. The task's bridge makes it on first use and runs its pass
// after each range dispatch and refresh; the pass runs at most once per
// 1800 ms (a last_tick_wrapper gate). In one pass it:
//
//   1. refreshes the process-wide picture: the global dispatcher's total
//      speed (and its peak), window sums, speed trend and network flags, the
//      host's global speed limit (at least 5120 B/s) and the task's link rank;
//   2. maintains the pipes: a pipe whose HTTP or FTP receive has timed out is
//      stalled and disconnected; a pipe that failed too often is dropped (a
//      source whose pipes all failed, or that bars opening with a failed
//      pipe, is retired with its pipes); an idle pipe whose retry time has
//      come is put back to waiting;
//   3. measures and sorts the pipes (weakest first) and ranks the sources
//      (origin first, then by peak speed or by level, each times its use
//      priority);
//   4. works out how many pipes to add: a base in tenths of a pipe that grows
//      while the total speed rises and shrinks while it is steady, capped by
//      the bandwidth class of the speed limit; more for a new task; fewer
//      when little is left, near the speed limit, when very fast, or while
//      the network is poor; a drop from the peak speed switches to reopening
//      pipes on shorter waits;
//   5. opens them, reopening pipes the dispatcher closed before creating new
//      ones (a non-origin server with pipes gets up to a target of its own);
//   6. when the speed is near its peak, closes pipes too slow to matter
//      (recovery, LAN and normal close), and trims the BT and eMule pipes to
//      "max_non_p2sp_pipes_count".
//
// Everything it opens or closes goes through the wrappers. Its settings come
// from the statistics store, section "normal_connect_dispatch", clamped to
// their bounds when stored.
//
// Thread-safety: frame thread only; no lock (the global dispatcher's flags
// and sums are read without its lock, as they live on the same thread).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dispatcher/last_tick_wrapper.h"

namespace dispatcher {

class data_pipe_wrapper;
class dispatch_set_info_getter;
class down_speed_calculator;
class resource_wrapper;
class stable_range_queue;
class wrapper_manager;

class normal_connect_dispatch {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  normal_connect_dispatch(stable_range_queue* remaining_ranges,
                          uint64_t* file_size,
                          wrapper_manager* wrappers,
                          dispatch_set_info_getter* set_info,
                          down_speed_calculator* speed,
                          uint32_t task_kind,
                          uint8_t new_dispatcher_enabled);
  virtual ~normal_connect_dispatch();

  // One pass when the 1800 ms gate allows.
  void connect_pass();
  // One pass now, whatever the gate says (the gate is armed from now).
  void connect_pass_now();
  // The passes run so far.
  uint32_t passes() const { return passes_; }
  bool wants_more_resources() const { return wants_more_resources_; }

  // Figures of the last pass (tests).
  uint32_t pipe_base() const { return pipe_base_; }
  uint32_t open_count() const { return open_count_; }
  bool drop_mode() const { return drop_mode_; }
  uint32_t drop_open_count() const { return drop_open_count_; }
  bool strict_reopen() const { return strict_reopen_; }
  bool close_pass() const { return close_pass_; }
  uint32_t size_class() const { return size_class_; }
  uint32_t peak_total_speed() const { return peak_total_speed_; }
  uint32_t lowest_acceptable_speed() const { return lowest_acceptable_speed_; }
  uint32_t server_open_limit() const { return server_open_limit_; }
  uint32_t peer_idle_timeout() const { return peer_idle_timeout_; }
  // The open-once limit and step deltas of the current bandwidth class.
  uint32_t open_once_limit() const;
  // The wait before a dispatcher-closed pipe may be reopened.
  uint32_t reopen_wait(data_pipe_wrapper* pipe, bool drop_timing) const;
  // The number of pipes a non-origin server resource may reach.
  uint32_t server_target(resource_wrapper* resource) const;
  const std::vector<resource_wrapper*>& usable_resources() const {
    return usable_resources_;
  }

 private:
  struct settings {
    uint32_t small_middle_divide;
    uint32_t middle_large_divide;
    uint32_t open_once_large;
    uint32_t open_once_middle;
    uint32_t open_once_small;
    uint32_t start_open_count;
    uint32_t inc_fast;
    uint32_t inc_slow;
    uint32_t dec_fast;
    uint32_t dec_slow;
    uint32_t reopen_interval;
    uint32_t max_reopen_interval;
    uint32_t no_range_reopen_interval;
    uint32_t fail_budget;
    uint32_t very_fast_speed;
    uint32_t lowest_speed_floor;
    uint32_t lowest_speed_ceiling;
    uint32_t strong_link_percent;
    uint32_t dead_link_percent;
    uint32_t recovery_keep_count;
  };

  void refresh_inputs();
  void maintain_pipes();
  void classify_pipes();
  void rank_resources();
  void compute_counts();
  void open();
  void close_stage();
  uint32_t reopen(uint32_t count, bool drop_timing);
  uint32_t open_new_pipes(uint32_t count);
  void open_waiting_resources();
  void set_peer_idle_timeout();
  void close_idle_peers(std::vector<data_pipe_wrapper*>* list);
  void recovery_close();
  void lan_close();
  void normal_close();
  void trim_other_peers();
  // The bandwidth class: its open-once limit and step deltas.
  void bandwidth_class(uint32_t* open_once, uint32_t* inc, uint32_t* dec) const;

  stable_range_queue* remaining_ranges_;
  uint64_t* file_size_;
  wrapper_manager* wrappers_;
  dispatch_set_info_getter* set_info_;
  down_speed_calculator* speed_;
  uint32_t task_kind_;

  uint32_t origin_retry_count_ = 0;
  uint8_t link_rank_;
  bool wants_more_resources_ = true;
  std::vector<resource_wrapper*> usable_resources_;
  std::vector<resource_wrapper*> waiting_resources;
  last_tick_wrapper gate_{1800};
  uint32_t passes_ = 0;

  uint32_t peak_total_speed_ = kNone;
  uint32_t total_speed = 0;
  uint32_t recent_total = kNone;
  uint32_t measured_total = kNone;
  uint32_t global_speed_limit = kNone;
  uint32_t speed_trend = 0;
  bool network_medium_ = false;
  bool network_bad_ = false;
  uint32_t network_penalty_ = 0;
  bool lan_mode = false;

  uint32_t pipe_base_ = 0;
  uint32_t open_count_ = 0;
  bool drop_mode_ = false;
  uint32_t drop_open_count_ = 0;
  bool strict_reopen_ = false;
  bool close_pass_ = false;
  bool include_other_peers = false;
  bool recovery_mode = false;
  uint32_t size_class_ = 5;
  uint32_t steady_since_tick = kNone;
  uint32_t last_limit_step_tick = kNone;
  uint32_t very_fast_tick = kNone;
  uint32_t network_step_tick = kNone;
  uint32_t server_open_limit_ = 3;
  uint32_t lowest_acceptable_speed_ = 0;
  uint32_t peer_idle_timeout_ = 180000;
  uint32_t fastest_pipe_speed = 0;
  uint32_t fastest_resource_speed = 0;
  uint64_t ranged_speed_sum = 0;
  uint64_t window_max_sum = 0;

  std::vector<data_pipe_wrapper*> speed_pipes;
  std::vector<data_pipe_wrapper*> unsettled_pipes;
  std::vector<data_pipe_wrapper*> other_peer_pipes;
  std::vector<data_pipe_wrapper*> close_candidates;
  std::vector<data_pipe_wrapper*> reopen_candidates;

  settings settings_;
};

}  // namespace dispatcher
