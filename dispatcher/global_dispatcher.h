// global_dispatcher: the one object of the block dispatcher that looks across
// all download tasks. Every task's bridge registers its task_dispatcher face;
// on a repeating frame timer ("connect_dispatch_interval", 2000 ms), and when
// a task asks, it runs a cycle that
//
//   1. adds up the tasks' speeds (the total the service reports) and has
//      every task classify its pipes;
//   2. works out a process-wide budget of UDT and TCP peer connections when
//      "enable_connection_optimization" is 1 and the limits are set;
//   3. every 5 s marks the best tracker-peer pipes reserved (nobody closes
//      them);
//   4. connects each task's ready pipes, best open score first, up to a
//      per-task allowance ("max_open_count_each_task", raised by 10 for each
//      task fewer than three), within the UDT budget;
//   5. closes the weakest peer pipes where a budget is exceeded.
//
// It also samples a network condition that another user of the statistics
// store raises, keeps a speed trend over the tasks' 15 s windows (refreshed
// at most every 1800 ms), and holds the process-wide connection limits and
// the host's global speed limit service.
//
// Cycles never nest. A requested (not forced) cycle is dropped while less
// than "connect_dispatch_interval" has passed since the last one ended and
// either at most 100 ms have passed or fewer than 19 times the last cycle's
// duration, which keeps requested cycles to about 5 % of the time.
//
// Thread-safety: cycles, registration and the network figures belong to the
// frame thread. The connection limits and the total speed are read and
// written under global_dispatcher_lock (plugin_state.h), so the limit
// setters, their getters and get_total_speed may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "dispatcher/last_tick_wrapper.h"
#include "dispatcher/timeout_handler.h"
#include "interfaces/framework.h"

namespace dispatcher {

class data_pipe_wrapper;
class task_dispatcher;

class global_dispatcher : public timeout_handler {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // The process-wide object, made on first use; its timer starts when the
  // plugin holds a frame.
  static global_dispatcher* instance();
  // The object when it exists, else null (nothing is made).
  static global_dispatcher* existing();
  // Kills its timers and deletes it (not the tasks).
  static void release_instance();
  ~global_dispatcher() override;

  void on_timer(uintptr_t timer_id) override;

  void register_task(task_dispatcher* task);
  void unregister_task(task_dispatcher* task);
  size_t task_count() const { return tasks_.size(); }

  // Runs a cycle now unless one is running; answers its duration in ms.
  uint32_t run_cycle();
  void request_cycle(bool force);

  // Process-wide limits, each one short hold of the lock. A value of 0 or 1
  // is stored as 1; kNone means no limit.
  static void set_global_connection_limit(uint32_t limit);
  static void set_tcp_connection_limit(uint32_t limit);
  static void set_udt_connection_limit(uint32_t limit);
  // limit - "syn_num_for_others" when limit > that + 1, else 1 (unsigned).
  static void set_syn_connection_limit(uint32_t limit);
  static uint32_t get_global_connection_limit();
  static uint32_t get_tcp_connection_limit();
  static uint32_t get_udt_connection_limit();
  static uint32_t get_syn_connection_limit();

  // kNone, or clamped to 1..2^30; passed on to every task.
  void set_download_speed_limit(uint32_t limit);
  void set_connection_optimization(int32_t value);
  // The sum of the tasks' current speeds at the last cycle (0 before any, or
  // when there is no global dispatcher).
  static uint32_t get_total_speed();
  // Connected UDT peer pipes of all tasks as they last classified them.
  uint32_t count_all_udt_pipes();
  uint32_t get_recent_window_speed_total();
  uint32_t get_measured_speed_total();
  uint32_t get_previous_window_speed_total();
  // 0 none, 1 rising, 2 falling, 3 steady.
  uint32_t get_speed_trend();
  // "network_condition"/"autonomous_lan" of the statistics store, 0 when
  // absent; not cleared.
  int64_t read_autonomous_lan();

  bool network_medium() const { return network_medium_; }
  bool network_bad() const { return network_bad_; }
  uint32_t network_penalty() const { return network_penalty_; }
  uint32_t speed_sum() const { return speed_sum_; }
  uint32_t download_speed_limit() const { return download_speed_limit_; }
  uint32_t max_open_count_each_task() const {
    return max_open_count_each_task_;
  }
  uint32_t last_allowance() const { return last_allowance_; }

  // The host's global download speed limit service.
  static void hold_speed_limit(ISpeedLimit* service);
  static void release_speed_limit();
  // Its current limit in bytes per second; kNone for none or a failed call.
  static uint32_t get_global_speed_limit();

  // The budgets of the last cycle (tests and the open and close steps).
  struct budgets {
    uint32_t udt_room = kNone;
    uint32_t udt_excess = kNone;
    uint32_t udt_open_share = kNone;
    uint32_t udt_close_share = kNone;
    uint32_t tcp_close_share = kNone;
    uint32_t tcp_excess = kNone;
  };
  const budgets& last_budgets() const { return budgets_; }

 private:
  global_dispatcher();

  void sample_network();
  void compute_budgets(uint32_t waiting_tasks,
                       uint32_t udt_tasks,
                       uint32_t udt_pipes,
                       uint32_t tcp_tasks,
                       uint32_t tcp_pipes);
  void reserve_pass();
  void open_step(task_dispatcher* task, uint32_t allowance);
  void close_step(std::vector<data_pipe_wrapper*>* list,
                  uint32_t quota,
                  uint32_t* counter);

  std::vector<task_dispatcher*> tasks_;
  uint32_t max_open_count_each_task_;
  budgets budgets_;
  bool force_cycle = true;
  uint32_t last_cycle_end_tick = kNone;
  uint32_t last_cycle_duration = kNone;
  uint32_t connect_dispatch_interval_;
  uint32_t running_ = 0;
  uint32_t network_history = 0;
  uint32_t speed_sum_ = 0;
  uint32_t total_speed = 0;  // guarded by global_dispatcher_lock
  uint32_t last_network_sample_tick = kNone;
  uint32_t download_speed_limit_;
  int32_t connection_optimization;
  bool network_medium_ = false;
  bool network_bad_ = false;
  uint32_t network_penalty_ = 0;
  uint32_t last_reserve_tick = kNone;
  uint32_t reserve_tracker_peer_interval_;  // seconds
  uint32_t max_reserve_tracker_peer_;
  uint32_t min_reserve_tracker_peer_;
  uint32_t previous_window_speed_total = kNone;
  uint32_t recent_window_speed_total = kNone;
  uint32_t measured_speed_total = kNone;
  uint32_t speed_trend = 0;
  last_tick_wrapper trend_gate{1800};
  uint32_t last_allowance_ = 0;
  bool timer_set_ = false;
};

}  // namespace dispatcher
