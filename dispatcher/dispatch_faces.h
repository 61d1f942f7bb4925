// The three abstract faces that tie the dispatcher's classes of one task
// together.
//
// dispatch_dispatcher: dispatch passes and pipe events. The bridge implements
// it (the pipe wrappers call it with every event of their pipe) and so do the
// two range dispatchers the bridge hands the passes to. Ranges of events are
// 16-byte records. The defaults are those of a range dispatcher: dispatch()
// and on_pipe_ranges_done() run a pass with no excluded ranges, every other
// event is a hook that does nothing.
//
// task_dispatcher: the face the global dispatcher polls across tasks.
//
// dispatch_set_info_getter: the task's settings the bridge hands to its
// range dispatchers, its connection dispatch and its pipe wrappers.
//
// wrapper_owner: the two faces together with the task's statistics, as the
// resource and pipe wrappers see their bridge.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/values/range_queue.h"

namespace dispatcher {

class data_pipe_wrapper;

class dispatch_dispatcher {
 public:
  virtual ~dispatch_dispatcher() = default;
  // A pass in which a pipe whose assigned ranges touch `excluded` counts as
  // idle.
  virtual void dispatch_ranges(const range_queue& excluded) = 0;
  virtual void dispatch() { dispatch_ranges(range_queue()); }
  virtual void refresh() {}
  virtual void on_pipe_connect_begin(data_pipe_wrapper*) {}
  virtual void on_pipe_connected(data_pipe_wrapper*) {}
  virtual void on_pipe_open_begin(data_pipe_wrapper*) {}
  virtual void on_pipe_opened(data_pipe_wrapper*) {}
  virtual void on_pipe_disconnected(data_pipe_wrapper*) {}
  virtual void on_pipe_error(data_pipe_wrapper*, uint32_t /*code*/) {}
  virtual void on_pipe_open_requested(data_pipe_wrapper*) {}
  virtual void on_pipe_stopped(data_pipe_wrapper*) {}
  virtual void on_pipe_data(data_pipe_wrapper*, const byte_range*) {}
  virtual void on_pipe_range_event(data_pipe_wrapper*, const byte_range*) {}
  virtual void on_pipe_ranges_done(data_pipe_wrapper*) {
    dispatch_ranges(range_queue());
  }
  virtual void on_pipe_extra_data(data_pipe_wrapper*, const byte_range*) {}
  virtual bool is_connect_flag_set() { return false; }
  virtual void hook_before_release() {}
  virtual void hook_spare(uint32_t, uint32_t) {}
};

class task_dispatcher {
 public:
  virtual ~task_dispatcher() = default;
  virtual uint32_t get_pipe_count() = 0;
  virtual uint32_t get_task_weight() { return 20; }
  virtual void get_pipe_wrappers(std::vector<data_pipe_wrapper*>* list) = 0;
  virtual void hook_task(uint32_t value) = 0;
  virtual uint32_t get_current_speed() = 0;
  virtual uint32_t get_average_speed() = 0;
  virtual void set_download_speed_limit(uint32_t limit) = 0;
  virtual void dispatch() = 0;
  virtual void classify_pipes() = 0;
  virtual void collect_tracker_peers(std::vector<data_pipe_wrapper*>* list) = 0;
  virtual void get_connect_candidates(
      std::vector<data_pipe_wrapper*>* list) = 0;
  virtual void get_udt_pipes(std::vector<data_pipe_wrapper*>* list) = 0;
  virtual uint32_t count_udt_pipes() = 0;
  virtual void get_tcp_pipes(std::vector<data_pipe_wrapper*>* list) = 0;
  virtual uint32_t count_tcp_pipes() = 0;
  virtual uint32_t count_udt_candidates() = 0;
  virtual uint32_t count_connecting_udt() = 0;
  virtual uint32_t count_connected_udt() = 0;
  virtual uint32_t get_recent_window_speed() = 0;
  virtual uint32_t get_previous_window_speed() = 0;
  virtual uint32_t get_measured_speed() = 0;
};

class dispatch_set_info_getter {
 public:
  virtual ~dispatch_set_info_getter() = default;
  virtual void get_block_size(uint32_t* size) = 0;
  virtual void get_origin_retry(uint32_t* count, uint32_t* wait_seconds) = 0;
  virtual void get_origin_thread_count(uint32_t* count) = 0;
  virtual void get_link_rank(uint8_t* rank) = 0;
  virtual void get_option_flag(uint8_t* flag) = 0;
  virtual void get_speed_limit(uint32_t* limit) = 0;
};

class dispatch_stat_record;

// What the wrappers of one task reach of their bridge: its events and
// settings faces, and its statistics switches and record.
class wrapper_owner : public dispatch_dispatcher,
                      public dispatch_set_info_getter {
 public:
  // Either statistics switch is on for the task.
  virtual bool statistics_on() = 0;
  // The task's statistics record, made on first use.
  virtual dispatch_stat_record* get_stat_collector() = 0;
};

}  // namespace dispatcher
