// cmd_tcp_handler: carries one binary command to the sync server and hands
// back its reply frame. The command goes as a raw frame over TCP or TLS, or
// wrapped as the single "upload" part of a multipart POST to
// "/?protocoltype=0&type=1": always through a proxy, otherwise when the
// command asks for it. The reply is a raw frame (12-byte header, body length
// in bytes 8-11, little-endian, at most 1 MB in all) or an HTTP 200 response
// whose body is the frame, with a Content-Length within the same bound.
//
// A connection whose HTTP reply allows another request (HTTP/1.1 without
// "Connection: close", or "keep-alive") outlives the exchange when the
// derived class ends it with end_exchange: the next command goes on it, as
// long as it still goes where the setting says (TLS or not, the same proxy).
// A command sent on such a kept connection that fails in sending, or in
// receiving before any byte of its reply came (the server closed the idle
// connection meanwhile), is sent once more on a new connection.
//
// One operation serves sending and receiving; progress is reported while a
// reply body arrives; the reply reaches handle_response in a buffer from
// heap_alloc that the derived class owns (heap_free). TLS through an HTTP
// proxy goes through a CONNECT tunnel, never in clear.
//
// Error codes as http_data_handler's (101, 102, 103, 104, 255); a failed
// completion in any other state reports 0.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/request_handler_base.h"

class cmd;

namespace frame_client {

// The state, the connection and the completion's first steps are
// request_handler_base's; the single operation and the framing are this
// handler's own.
class cmd_tcp_handler : public request_handler_base {
 public:
  enum phase_value : int32_t {
    phase_none = 0,
    phase_connecting = 1,
    phase_sending = 2,
    phase_receiving = 3,
    phase_delivered = 4,
  };

  cmd_tcp_handler() : request_handler_base("cmd_tcp_handler") {}
  ~cmd_tcp_handler() override;

  void on_operation_complete(asyn_io_operation* operation) override;
  // Ends the exchange and closes the connection.
  void reset() override;
  // Ends the exchange; the connection stays for the next command when the
  // reply just handed over allowed it, else it closes as with reset.
  void end_exchange();
  // A new operation holding the HTTP request that wraps `data`.
  virtual asyn_io_operation* build_request(const uint8_t* data,
                                           uint32_t length);
  // `data` comes from heap_alloc; the derived class frees it.
  virtual void handle_response(uint8_t* data, uint32_t length) = 0;
  virtual void on_progress();

  // Ignored while a command is in flight.
  void send_command(cmd& command);
  // TLS (to the "plexa"/"https_port" port) for the next connection whatever
  // the engine-wide switch says: for commands that carry credentials.
  void set_force_https(bool v) { force_https_ = v; }

  int32_t phase() const { return phase_; }
  uint64_t received_bytes() const { return received_reply_bytes_; }
  // The command in flight went out on a connection kept from the last one.
  bool reused_connection() const { return reused_; }

 private:
  void after_network_error() final;
  bool retry_on_new_connection(int32_t code) final;
  // The exchange's state back to none, the connection left alone.
  void clear_exchange();
  // Where a new connection would go now: TLS or not, the port, the proxy.
  std::string connection_target() const;
  void on_tracked_read(uint32_t bytes) final;
  bool prepare_operation(cmd& command);
  void connect();
  void send();
  void send_tunnel_request();
  void start_receiving();
  bool wrapped() const;
  void dispatch(uint32_t bytes);
  void parse_http(uint32_t bytes);
  void parse_raw();
  void deliver(const uint8_t* data, uint32_t length);
  bool replace_operation(uint32_t size);
  void read_op(uint32_t length, uint32_t offset, bool tracked);
  void release_op();

  int32_t phase_ = phase_none;
  uint64_t received_reply_bytes_ = 0;
  bool wrap_with_http_ = false;
  bool tls_ = false;
  bool force_https_ = false;
  asyn_io_operation* _operation_ptr = nullptr;
  uint32_t request_length_ = 0;
  uint32_t received_header_bytes_ = 0;
  bool http_reply_ = false;    // how the reply being read is framed
  uint32_t body_length_ = 0;   // of the body operation
  std::string command_bytes_;  // the encoded command while tunnelling
  // The reply's header allows another request on the connection; the whole
  // reply has been handed over.
  bool keeps_connection_ = false;
  bool reply_done_ = false;
  bool reused_ = false;
  std::string connected_target_;  // connection_target() at the connect
  // The encoded command while it goes on a kept connection, to send again.
  std::string resend_bytes_;
};

}  // namespace frame_client
