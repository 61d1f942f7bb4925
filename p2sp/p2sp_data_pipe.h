// p2sp_data_pipe: the root of every pipe of the download manager, one
// connection of one task to one source. It holds what all pipes share: the
// ranges the pipe's source can serve, the ranges the block dispatcher
// assigned, the ranges finished, the read position and the task controller's
// message handler (the owner), to which the pipe posts its messages.
//
//   p2sp_data_pipe            ranges, position, owner; the dispatcher's view
//     server_data_pipe        the protocol-free half of a server connection
//       (HTTP pipe)           the transport
//   CServerDataPipeRoot<I>    the COM face (IDataPipe ... IHttpDataPipe2,
//                             IStatObject) and the event sinks
//
// A concrete pipe derives from its pipe class and from the COM face; the face
// forwards every IDataPipe slot to one virtual operation here and raises the
// pipe's events (pipe_events_raiser) to the sinks the dispatcher advised.
//
// Positions: the dispatcher speaks absolute file positions. A pipe works in
// a window of the file (`_dispatch_info`): its positions are relative to the
// window's offset. Server pipes keep offset 0, so their positions are the
// file's.
//
// Thread-safety: frame thread only (socket completions, timers, messages and
// the dispatcher's calls all come there). The face's sink list has a lock of
// its own.
#pragma once

#include <cstdint>
#include <vector>

#include "common/values/range_queue.h"
#include "interfaces/peerfetch.h"
#include "p2sp/asyn_io_handler.h"
#include "p2sp/timeout_handler.h"

namespace p2sp {

class asyn_message_handler;

// The events a pipe raises, one operation per IDataPipeEvents slot (the
// names are the slots'). The pipe's COM face implements them over its sink
// list. Ranges are absolute file positions.
class pipe_events_raiser {
 public:
  virtual ~pipe_events_raiser() = default;
  virtual void OnConnectBegin() = 0;
  virtual void OnConnected() = 0;
  virtual void OnOpenBegin() = 0;
  virtual void OnOpened() = 0;
  virtual void OnDisconnected() = 0;
  virtual void OnPipeError(int32_t code) = 0;
  virtual void OnOpenRequested() = 0;
  virtual void OnStopped() = 0;
  virtual void OnDataReceived(const byte_range& range) = 0;
  virtual void OnRangeReported(const byte_range& range) = 0;
  virtual void OnRangesDone() = 0;
  virtual void OnExtraDataReceived(const byte_range& range) = 0;
};

// The error code every pipe of the download manager reports.
constexpr int32_t kPipeErrorCode = 1025;

class p2sp_data_pipe : public asyn_io_handler,
                       public timeout_handler,
                       public IDataOutputEvents {
 public:
  // The window of the file the pipe works in; a length of 0 is unbounded.
  struct dispatch_info {
    uint64_t length = 0;
    uint64_t offset = 0;
  };

  // `owner` hears the pipe's messages (not owned; may be null in tests).
  explicit p2sp_data_pipe(asyn_message_handler* owner);
  ~p2sp_data_pipe() override;

  // asyn_io_handler: a socket operation of the pipe finished.
  void on_operation_complete(asyn_io_operation* operation) override = 0;
  virtual bool use_range_request() { return _use_range_request; }
  virtual range_queue get_can_download_ranges() { return _can_download_ranges; }
  virtual range_queue get_assigned_ranges() { return _assigned_ranges; }
  virtual bool get_aux_flag() { return _aux_flag; }
  virtual uint64_t get_cur_pos() { return _cur_pos; }
  virtual bool not_support_range() { return _not_support_range; }
  virtual uint32_t get_min_expected_sum_length() {
    return _min_expected_sum_length;
  }
  virtual void set_min_expected_sum_length(uint32_t value) {
    _min_expected_sum_length = value;
  }
  virtual uint32_t get_aux_value() { return 0; }
  // The dispatcher's assignment (absolute positions): converted to the
  // pipe's positions and handed to change_ranges.
  virtual void set_dispatch_ranges(const std::vector<byte_range>& ranges);
  virtual range_queue get_finished_ranges() { return _finished_ranges; }
  virtual uint32_t get_unit_size() { return 65536; }
  virtual void set_option(int32_t) {}
  virtual bool get_support_flag() { return _support_flag; }
  virtual void set_support_flag(bool value) { _support_flag = value; }
  virtual bool connection_reused() { return _connection_reused; }
  virtual void on_transport_flag() {}
  virtual void open() = 0;
  virtual void close() = 0;
  // The source's COM face (IResource2 and IResource), without a reference;
  // null when the pipe has no source.
  virtual IUnknown* get_resource_part() = 0;
  virtual void* get_resource() = 0;
  virtual void resume_read() = 0;
  virtual bool is_html() = 0;
  virtual void resume_read_unchecked() = 0;
  virtual void on_transport_event(int32_t, int32_t) {}
  virtual int32_t set_resource_value(int32_t value) { return value; }
  // The pipe's reaction to a new assignment, in pipe positions.
  virtual void change_ranges(const std::vector<byte_range>& ranges) = 0;

  asyn_message_handler* owner() const { return owner_; }
  const dispatch_info& window() const { return _dispatch_info; }

 protected:
  asyn_message_handler* owner_;
  bool _use_range_request = true;
  range_queue _can_download_ranges;
  range_queue _assigned_ranges;
  range_queue _finished_ranges;
  bool _aux_flag = false;
  uint32_t _min_expected_sum_length = 524288;
  uint64_t _cur_pos = UINT64_MAX;
  dispatch_info _dispatch_info;
  bool _not_support_range = false;
  bool _support_flag = true;
  uint32_t _connect_info = 0;
  uint64_t _stream_offset = 0;
  bool _connection_reused = false;
};

}  // namespace p2sp
