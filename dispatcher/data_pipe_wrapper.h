// data_pipe_wrapper: the block dispatcher's record of one pipe of one task.
//
// It subscribes to the pipe's events (IDataPipeEvents), keeps the pipe's
// connection state as the dispatcher sees it and forwards every event to the
// task's bridge (the wrapper_owner). Of its own it decides only three things:
// whether and when the pipe may be opened again (the retry schedule), the
// pipe's open score (by which the global dispatcher picks what to connect),
// and whether a connect may go ahead. Everything else it measures: failures
// by connection phase, a sampled speed over a ring of 100 ms slots (with
// window, period, peak and average figures), the pipe's range sets as the
// pipe last reported them, and the statistics reported when its source goes.
//
// Connection states:  CONNECT_WAITING -> TL_CONNECTING (transport connect)
//   -> AL_CONNECTING (request sent) -> CONNECTED; an error, disconnect or
//   close leaves IDLE, from which the connection dispatch puts the pipe back
//   to CONNECT_WAITING when its retry time has come.
//
// Lifetime: the resource wrapper holds the one lasting reference and drops a
// pipe with destroy(), which cuts the wrapper loose from the pipe and the
// task at once and releases that reference. An event the pipe is delivering
// at that moment keeps the object alive until it returns, and does nothing
// more: every handler keeps a reference to itself and stops forwarding once
// the wrapper is cut loose, so a handler may even lead to its own pipe's
// removal.
//
// Thread-safety: frame thread only (the pipes raise their events there); no
// lock. The process-wide byte total is an atomic counter (plugin_state.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "dispatcher/pipe_speed_sampler.h"
#include "interfaces/dorvin.h"
#include "interfaces/peerfetch.h"
#include "platform/com/com.h"

namespace dispatcher {

class ct_data;
class resource_wrapper;
class wrapper_owner;

class data_pipe_wrapper : public IDataPipeEvents, public CUnknownSingleThread {
 public:
  enum connect_state : int32_t {
    CONNECT_WAITING = 0,
    TL_CONNECTING = 1,
    AL_CONNECTING = 2,
    CONNECTED = 3,
    IDLE = 4,
  };
  enum idle_cause : uint32_t {
    PIPE_IDLE_INIT = 0,
    DISPATCHER_CLOSED = 1,
    TL_CONNECT_FAILED = 2,
    AL_CONNECT_FAILED = 3,
    TRANSFER_FAILED = 4,
    LONGTIME_NO_DATA = 5,
  };
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;

  // A peer_data_pipe when the pipe answers IPeerDataPipe, else a
  // dispatch_server_data_pipe; one reference for the caller.
  static data_pipe_wrapper* create(IDataPipe* pipe,
                                   resource_wrapper* resource,
                                   wrapper_owner* owner);
  // Cuts the wrapper loose (unsubscribes, forgets pipe owner and resource)
  // and releases the caller's reference.
  void destroy();

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }

  // IDataPipeEvents: each answers S_OK.
  HRESULT OnOpenRequested() override;
  HRESULT OnStopped() override;
  HRESULT OnConnectBegin() override;
  HRESULT OnConnected() override;
  HRESULT OnOpenBegin() override;
  HRESULT OnOpened() override;
  HRESULT OnDisconnected() override;
  HRESULT OnPipeError(int32_t code) override;
  HRESULT OnDataReceived(uint64_t position, uint64_t length) override;
  HRESULT OnRangeReported(uint64_t position, uint64_t length) override;
  HRESULT OnRangesDone() override;
  HRESULT OnExtraDataReceived(uint64_t position, uint64_t length) override;

  // State.
  int32_t get_state() const { return _connect_state; }
  void set_state(int32_t state) { _connect_state = state; }
  bool is_connected() const { return _connect_state == CONNECTED; }
  bool is_idle() const { return _connect_state == IDLE; }
  IDataPipe* get_pipe() const { return _pipe.get(); }
  resource_wrapper* resource() const { return _resource; }
  uint32_t get_next_connect_tick() const { return _next_connect_tick; }
  uint32_t get_pipe_idle_cause() const { return _idle_cause; }
  // Causes above LONGTIME_NO_DATA fail the check.
  void set_idle_cause(uint32_t cause);
  uint32_t get_disconnect_tick() const { return _disconnect_tick; }
  int32_t get_reopen_count() const { return _reopen_count; }
  void add_reopen() { ++_reopen_count; }
  void clear_reopen() { _reopen_count = 0; }
  uint32_t get_fail_count() const;
  bool has_no_range() const { return _assigned_ranges.empty(); }
  // The pipe's transport is TCP (its transport value is 0).
  bool is_tcp() const;
  // With the peer engine's control face: its status answers 0.
  bool peer_pipe_flag() const;
  // running := the receive clock runs; tick := the last data's tick (written
  // only while running).
  void get_last_data_tick(bool* running, uint32_t* tick) const;
  bool is_receive_timed_out() const;
  // Transport plus request time of the last connect; kUnknown when either is
  // unknown or the source is barred.
  uint32_t get_connect_time() const;
  std::string get_resource_text() const;
  range_queue& get_dispatched_ranges() { return _dispatched_ranges; }
  // The peer engine's control face of the pipe, or null.
  IPeerPipeControl* peer_control() const { return _peer_control.get(); }

  // Speeds (bytes per second, kUnknown while unknown).
  uint32_t get_speed() const { return _speed; }
  bool has_speed() const { return _is_speed_valid; }
  uint32_t get_average_speed() const { return _average_speed; }
  uint32_t get_peak_speed() const { return _peak_speed; }
  uint32_t update_peak_speed();
  uint32_t get_recent_peak_speed() const;
  uint32_t get_window_speed() const { return _window_speed; }
  uint32_t get_window_max_speed() const { return _window_max_speed; }
  uint32_t get_window_min_speed() const { return _window_min_speed; }
  void restart_speed_window();
  void update_speed();
  uint64_t get_bytes_since_connect() const { return _bytes_since_connect; }
  // Milliseconds since the connection opened; kUnknown unless CONNECTED.
  uint32_t get_connected_ms() const;
  // Connected longer than the speed window of the pipe's kind.
  bool is_speed_settled() const;

  // Scores and rates.
  uint32_t get_open_score() const { return _open_score; }
  void update_open_score();
  void refresh_rates();
  uint64_t get_rate_sum() const { return _rate_sum; }
  uint32_t get_secondary_rate() const { return _secondary_rate; }

  // Actions.
  void connect();
  void disconnect();
  void close();
  uint32_t record_stall();
  uint32_t schedule_retry();
  void refresh_ranges(uint64_t file_size, bool clip, bool single_range_mode);
  // Writes the pipe's statistics into a pipe entry.
  void report_statistics(ct_data* record);

  // Read and written directly by the dispatchers.
  range_queue _dispatched_ranges;
  bool _is_reserved = false;
  bool _is_sampling = false;
  range_queue _can_download_ranges;
  range_queue _assigned_ranges;
  range_queue _assigned_snapshot;
  range_queue _finished_ranges;
  bool _not_support_range = false;
  bool _use_range_request = false;
  bool _keeps_request = false;
  uint64_t _cur_pos = UINT64_MAX;
  bool _single_range_mode = false;
  uint32_t _connected_tick = 0;
  uint64_t _bytes_received = 0;
  // The pipe's last run of delivered bytes (its data events one after
  // another without a gap), in file positions; what a server pipe reads on
  // from when its work changes (resume_server_ranges).
  byte_range _delivered_run;
  int32_t _tl_connect_ms = -1;
  int32_t _al_connect_ms = -1;
  bool _is_opened = false;

 protected:
  data_pipe_wrapper(IDataPipe* pipe,
                    resource_wrapper* resource,
                    wrapper_owner* owner);
  ~data_pipe_wrapper() override;

 private:
  void detach();
  void request_global_cycle();
  bool is_origin() const;

  platform::com_ptr<IDataPipe> _pipe;
  platform::com_ptr<IPeerPipeControl> _peer_control;
  wrapper_owner* _owner;
  resource_wrapper* _resource;
  bool _advised = false;
  int32_t _connect_state = CONNECT_WAITING;
  uint32_t _tl_begin_tick = 0;
  uint32_t _al_begin_tick = 0;
  uint32_t _tl_failures = 0;
  uint32_t _al_failures = 0;
  uint32_t _transfer_failures = 0;
  uint32_t _stall_failures = 0;
  uint32_t _next_connect_tick;
  bool _is_tl_begin_notified = false;
  uint32_t _open_score = kUnknown;
  uint32_t _speed = kUnknown;
  pipe_speed_sampler _sampler;
  bool _is_speed_valid = false;
  uint32_t _last_data_tick = 0;
  bool _is_data_clock_running = false;
  uint32_t _idle_cause = PIPE_IDLE_INIT;
  uint64_t _bytes_since_connect = 0;
  uint32_t _peak_speed = kUnknown;
  uint32_t _window_start_tick = 0;
  uint64_t _window_bytes = 0;
  uint32_t _window_speed = kUnknown;
  uint32_t _window_max_speed = kUnknown;
  uint32_t _window_min_speed = kUnknown;
  uint32_t _previous_period_peak = kUnknown;
  uint32_t _current_period_peak = kUnknown;
  uint32_t _period_start_tick;
  uint32_t _disconnect_tick = kUnknown;
  int32_t _reopen_count = 0;
  uint32_t _average_speed = kUnknown;
  uint32_t _primary_rate = 0;
  uint32_t _secondary_rate = 0;
  uint64_t _rate_sum = 0;
  uint32_t _created_tick;
  int32_t _connect_count = 0;
  int32_t _connect_fail_count = 0;
  int32_t _idle_count = 0;
  int32_t _total_connect_ms = 0;
  uint32_t _total_before_transfer_ms = 0;
  uint32_t _total_transfer_ms = 0;
  bool _is_awaiting_first_data = false;
};

// The weakness order of the close steps: a pipe whose recent peak is unknown
// comes before any measured one (two unknown are equal), then the smaller
// recent peak × its source's use priority.
bool is_weaker(data_pipe_wrapper* a, data_pipe_wrapper* b);

// The two kinds of wrapper: the type records whether the pipe answered
// IPeerDataPipe when it was wrapped.
class peer_data_pipe : public data_pipe_wrapper {
 public:
  peer_data_pipe(IDataPipe* pipe,
                 resource_wrapper* resource,
                 wrapper_owner* owner)
      : data_pipe_wrapper(pipe, resource, owner) {}
};

class dispatch_server_data_pipe : public data_pipe_wrapper {
 public:
  dispatch_server_data_pipe(IDataPipe* pipe,
                            resource_wrapper* resource,
                            wrapper_owner* owner)
      : data_pipe_wrapper(pipe, resource, owner) {}
};

}  // namespace dispatcher
