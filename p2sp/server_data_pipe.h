// server_data_pipe: the protocol-free half of one connection of a task to one
// server source. The HTTP pipes derive from it and supply the transport
// (connecting, sending a request, parsing the answer, reading the body)
// through the transport operations below; this class owns the decisions:
// the connection's state, which queued range to fetch next and whether the
// connection can carry it, how every connect, open and read result is judged
// (retry, give up, follow a redirect, wait for the anti-link hint), the file
// size checks against what the source knows, and what goes to the source
// (server_pipe_source.h), to the task controller (messages) and to the block
// dispatcher (events).
//
// States: 0 init, 1 connecting, 2 opening (request sent), 3 receiving,
// 4 retry waiting, 5 idle.
//
// Transport results. Connect and open: 0 nothing, 1 success, 2 redirect,
// 3 not found, 4 name resolution, 5 proxy, 6 socks, 7 server denied, open
// only: 8 success without range support, 9 range out of the file, 10 not
// modified, 11 cheat; -1 unknown. Read: 0 more to come, 1 range read whole,
// 2 read failure, 3 the server ended the transfer, -1 unknown.
//
// Messages to the owner (the task controller's message handler):
//   2   pipe_size_record*  (owner frees) the first answer gave the size
//   3   0                  the server ended the transfer
//   4   pipe_redirect_record* (owner frees) a redirect to follow
//   5   the pipe           an assignment beyond the file's size
//   6   the pipe           the pipe gave up for good
//   108 the pipe           an answer without ranges on a one-pipe source
//
// Redirects are refused (reason 4) when the target's port is 0, its host is
// empty, its scheme is neither http:// nor https://, it leaves https for
// http, or it names a loopback, private, link-local or unspecified address
// (or "localhost") while the origin is not on such an address itself; a
// connection that a followed redirect brought to such an address is refused
// the same way.
//
// Trace texts are kept (last_trace) and written nowhere.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/values/url.h"
#include "p2sp/p2sp_data_pipe.h"
#include "p2sp/server_pipe_source.h"

namespace p2sp {

class server_data_pipe;

struct pipe_size_record {
  server_data_pipe* pipe;
  uint64_t file_size;  // 0: unknown
};

struct pipe_redirect_record {
  server_data_pipe* pipe;
  url_parts url;
  std::vector<std::string> items;
};

enum server_pipe_message : uint32_t {
  kPipeSizeMessage = 2,
  kPipeEndedMessage = 3,
  kPipeRedirectMessage = 4,
  kPipeOutOfFileMessage = 5,
  kPipeFailedMessage = 6,
  kPipeNoRangeMessage = 108,
};

// The anti-link wait of an origin that answered "not found".
constexpr uintptr_t kAntiLinkTimerId = 0x41EEFA2B;
constexpr uint32_t kAntiLinkWaitMs = 2000;

// True for "localhost" and for loopback, private, link-local and
// unspecified IPv4 and IPv6 address texts (brackets allowed).
bool is_local_network_host(const std::string& host);

class server_data_pipe : public p2sp_data_pipe {
 public:
  enum pipe_state : int32_t {
    kInit = 0,
    kConnecting = 1,
    kOpening = 2,
    kReceiving = 3,
    kRetryWaiting = 4,
    kIdle = 5,
  };

  // `source` is the source fetched from (not owned); `raiser` the pipe's
  // COM face, which raises its events.
  server_data_pipe(asyn_message_handler* owner,
                   server_pipe_source* source,
                   pipe_events_raiser* raiser);
  ~server_data_pipe() override;

  // p2sp_data_pipe.
  void on_operation_complete(asyn_io_operation* operation) override;
  bool use_range_request() override;
  range_queue get_assigned_ranges() override { return _assigned_ranges; }
  void open() override;
  void close() override;
  IUnknown* get_resource_part() override;
  void* get_resource() override { return resource_; }
  void resume_read() override;
  bool is_html() override { return _is_html; }
  void resume_read_unchecked() override;
  void change_ranges(const std::vector<byte_range>& ranges) override;
  // timeout_handler.
  void on_timer(uintptr_t timer_id) override;
  // IDataOutputEvents: the file writer takes data again.
  HRESULT OnWritable() override;

  server_pipe_source* server_resource_ptr() const { return resource_; }
  int32_t state() const { return _state; }
  bool closed() const { return _closed; }
  int32_t idle_cause() const { return _idle_cause; }
  const std::deque<byte_range>& range_deque() const { return _range_deque; }
  const byte_range& cur_range() const { return _cur_range; }
  const std::string& last_trace() const { return last_trace_; }
  // The size is known, from a cached value or the running answer.
  bool file_size_known() { return check_file_size(); }

 protected:
  // Transport operations (the HTTP pipe's); the defaults do nothing.
  virtual void stop_io() {}
  virtual void close_connection() {}
  virtual bool do_connect() { return false; }
  virtual int32_t handle_connect_notify(asyn_io_operation*) { return 0; }
  virtual bool do_sub_open() { return false; }
  // Low 32 bits the result, high 32 bits a value for on_answer_accepted.
  virtual uint64_t handle_open_notify(asyn_io_operation*) { return 0; }
  virtual int32_t read_notify_value() { return 0; }
  // Whether the transport still holds the running answer's reader. One it
  // dropped (its range read, more of an open answer on the wire, or the
  // peer closed) cannot be read on.
  virtual bool answer_held() { return true; }
  virtual int32_t handle_read_notify(asyn_io_operation*) { return 0; }
  virtual void on_busy_timer(uintptr_t) {}
  virtual int32_t pending_read_value() { return 0; }
  virtual void get_request_items(std::vector<std::string>&) {}
  virtual std::string answer_text_1() { return {}; }
  virtual std::string answer_text_2() { return {}; }
  virtual std::string answer_text_3() { return {}; }
  virtual void get_redirect_url(url_parts&) {}
  virtual uint64_t get_read_pos() { return 0; }
  virtual uint64_t get_answer_file_size() { return 0; }
  virtual bool answer_has_file_size() { return false; }
  virtual int32_t get_answer_value() { return 0; }
  virtual bool can_reuse_for_range() { return true; }
  // Whether the connection is open and idle after an answer read to its
  // last byte, so that it can carry the next request (HTTP keep-alive).
  virtual bool connection_idle_reusable() { return false; }
  virtual void on_answer_accepted(int32_t value);
  // The address the connection reached (text), empty when not known.
  virtual std::string remote_address() { return {}; }
  // The scheme of the URL the pipe fetches now ("http://" or "https://").
  virtual std::string current_scheme() { return {}; }

  // The results' handling, for the transport.
  void connect();
  void sub_open();
  void handle_connect_result(int32_t code);
  void handle_open_result(int32_t code, int32_t value);
  void handle_read_result(int32_t code);
  bool check_file_size();
  void trace(const std::string& text);

  server_pipe_source* resource_;
  byte_range _cur_range;
  std::deque<byte_range> _range_deque;
  byte_range _answer_range;
  int32_t _state = kInit;
  client_identifier _client_id;
  int32_t _resource_value_a = 0;
  int32_t _resource_value_b = 0;
  int32_t _protocol_value = 2;
  uint32_t _transport_count_a = 0;
  uint32_t _transport_count_b = 0;
  uint32_t _active_time = 0;
  uint32_t _open_time = 0;
  uint32_t _open_count = 0;
  uint32_t _range_index = 0;
  byte_range _request_range;
  bool _answer_active = false;
  bool _connection_fresh = false;
  bool _answered_before = false;
  bool _range_answered = false;
  bool _transport_flag_a = false;
  bool _transport_flag_b = false;
  bool _answer_continues = false;
  bool _request_bounded = false;
  bool _read_done = false;
  int32_t _idle_cause = -1;
  bool _redirected = false;
  bool _clock_stopped = true;
  bool _closed = false;
  bool _redirect_posted = false;
  bool _range_out_of_file = false;
  bool _cheat_seen = false;
  bool _file_size_known = false;
  uint32_t _connect_tick;
  uint64_t _file_size = 0;
  uint32_t _clock_tick;
  pipe_events_raiser* raiser_;
  bool _is_html = false;

 private:
  void stop_clock();
  void start_clock();
  void disconnect();
  void stop();
  void fail_and_retry();
  void fail_for_good(int32_t reason);
  void range_out_of_file();
  void accept_without_range();
  void redirect();
  void not_found_for_good();
  void post(uint32_t message, uintptr_t value);
  std::string range_text(const byte_range& r) const;

  std::string last_trace_;
};

}  // namespace p2sp
