// request_handler_base: what the engine's three request handlers
// (http_data_handler, https_handler and cmd_tcp_handler) share.
//
// - The target (set_target), the status of the step in flight (status()),
//   and the failure path: the status back to idle, then one
//   handle_network_error.
// - The device stack for the process-wide proxy setting: TCP, TLS, SOCKS5
//   below TLS, or, for TLS through an HTTP proxy, a tunnel device that
//   reaches the proxy while the handler sends CONNECT and judges its answer.
//   Plain requests through an HTTP proxy go to the proxy itself.
// - Tracked transfers: a write (or a read that must fill a known length)
//   that completes short is issued again for the rest before the handler
//   hears of it.
// - The codes a failed completion reports, by the step it failed in.
//
// http_request_base adds what the two HTTP handlers share: a send and a
// receive operation, the request sent in chunks of at most 65535 bytes under
// the handler's upload meter (and the reply read under a download limit,
// when the handler was given one), the CONNECT tunnel's steps, and the
// binary frame reply. The handlers keep their own framing of the response.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/asyn_io_frame/proxy_info.h"

namespace frame_client {

enum request_error_code : int32_t {
  request_error_connect = 101,
  request_error_send = 102,
  request_error_receive = 103,
  request_error_framing = 104,
  request_error_status = 201,
  request_error_no_operation = 255,
};

// Largest binary frame (header and body) the handlers accept.
constexpr uint32_t kMaxBinaryFrame = 1024 * 1024;
// The body length a binary frame's 12-byte header gives (bytes 8-11, little
// endian); false when header and body together pass kMaxBinaryFrame.
bool binary_frame_body_length(const uint8_t* header, uint32_t* body);
constexpr uint32_t kDefaultMaxContentLength = 64 * 1024 * 1024;

class request_handler_base : public asyn_io_handler {
 public:
  enum status_value : int32_t {
    status_idle = 0,
    status_connecting = 1,
    status_sending = 2,
    status_receiving = 3,
    status_proxy_connecting = 5,  // TCP to the HTTP proxy for a tunnel
    status_tunnel_handshake = 6,  // TLS through the tunnel
  };

  ~request_handler_base() override;

  // Called before each write of the request; false ends the request with
  // 255. The default lets it go.
  virtual bool on_before_send(asyn_io_operation** operation, uint32_t* length);
  virtual void handle_network_error(int32_t code, int32_t detail) = 0;

  void set_target(const std::string& host, uint16_t port) {
    host_ = host;
    port_ = port;
  }
  int32_t status() const { return _status; }

 protected:
  // `name` names the handler in the text of a failed check.
  explicit request_handler_base(const char* name);

  // The size of the read that must hold a whole response header.
  static constexpr uint32_t kHeaderBuffer = 8192;

  // Status back to idle, then handle_network_error.
  void fail(int32_t code, int32_t detail);
  // Closes and drops the device, if any.
  void close_device();

  // Reads the proxy setting and connects a new device stack to the target
  // with `operation`: TLS when `tls`, its writes metered by `upload_limit`
  // and its reads by `download_limit` when not null (never the tunnel
  // device), and for TLS through an HTTP proxy a
  // tunnel to `tunnel_port` (status_proxy_connecting; the CONNECT request is
  // then the handler's to send). A handler that connects directly
  // (`direct_`) reaches the target itself on the target's own port, TLS or
  // not, whatever the proxy setting says. Otherwise a TLS connection that
  // does not go through a tunnel goes to `tls_port`, or to the engine's HTTPS
  // port setting ("plexa"/"https_port") when it is 0, unless the handler
  // keeps the target's own port (`tls_on_target_port_`).
  // A device that cannot be made or started fails the request with 101.
  void connect_device(bool tls,
                      speed_limit_interface* upload_limit,
                      uint16_t tunnel_port,
                      asyn_io_operation* operation,
                      uint16_t tls_port = 0,
                      speed_limit_interface* download_limit = nullptr);
  // The CONNECT request for the tunnel connect_device opened.
  std::string tunnel_request() const;
  // Judges the proxy's answer to CONNECT: anything but a 2xx status fails
  // the request with 101 and the status as detail, and returns true.
  bool tunnel_refused(bool status_line, uint32_t code);

  // The first steps of every completion. A failed operation (or a read of
  // nothing) fails the request with the code of the step in flight (any
  // other step: a failed check when `strict`, else code 0); a tracked
  // transfer that is not complete yet is issued again for the rest. True
  // when the step is complete and the handler goes on; `bytes` is what the
  // operation carried.
  bool transfer_done(asyn_io_operation* operation,
                     uint32_t* bytes,
                     bool strict);
  // Status receiving, then a read of `length` bytes at `offset` of
  // `operation`, tracked to the full length when `tracked`; a read that
  // cannot be started fails the request with 103.
  void read_into(asyn_io_operation* operation,
                 uint32_t length,
                 uint32_t offset,
                 bool tracked);
  // A response header read into `operation` (kHeaderBuffer + 1 bytes) at
  // its start, `*received` bytes so far: adds `bytes`, and true once the
  // header is complete (`*header_end` then points past its blank line).
  // Otherwise reads on after what arrived, or fails the request with 104
  // when kHeaderBuffer bytes hold no complete header, and returns false.
  bool header_complete(asyn_io_operation* operation,
                       uint32_t bytes,
                       uint32_t* received,
                       size_t* header_end);
  void track(uint32_t length, uint32_t offset, uint32_t missing) {
    track_length_ = length;
    track_offset_ = offset;
    track_missing_ = missing;
  }
  [[noreturn]] void unknown_status(int line) const;

  const char* const name_;
  std::string host_;
  uint16_t port_ = 0;
  int32_t _status = status_idle;
  std::unique_ptr<asyn_socket_device> device_;
  proxy_info proxy_;
  // 1 while the CONNECT answer is awaited, 2 once the tunnel is up.
  int32_t tunnel_stage_ = 0;
  uint16_t tunnel_port_ = 0;         // the port CONNECT asks for
  bool direct_ = false;              // see connect_device
  bool tls_on_target_port_ = false;  // see connect_device
  uint32_t track_length_ = 0, track_offset_ = 0, track_missing_ = 0;

 private:
  // After fail has called handle_network_error.
  virtual void after_network_error() {}
  // Called by fail before anything is reported: true when the handler has
  // taken the failure up itself (sent the request again), and nothing is
  // reported.
  virtual bool retry_on_new_connection(int32_t /*code*/) { return false; }
  // After a tracked read brought `bytes` more and before the rest is read.
  virtual void on_tracked_read(uint32_t /*bytes*/) {}
};

// The HTTP and HTTPS handlers' common part.
class http_request_base : public request_handler_base {
 public:
  ~http_request_base() override;

  virtual void handle_response(const uint8_t* data, uint32_t length) = 0;

  void release_send_operation();
  // A new operation of this handler; null when out of memory; a failing
  // framework operation throws operation_exception.
  asyn_io_operation* new_operation(uint32_t buffer_size);

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  uint32_t last_activity() const { return last_activity_; }
  // The status code of the response last read (0 before one was read, or
  // when its status line could not be read). https_handler hands every
  // status on through it; http_data_handler ends a status outside 200-299
  // with 201.
  uint32_t response_status() const { return response_status_; }
  void set_http_mode(bool v) { http_mode_ = v; }
  // Meters the reads of every connection the handler opens from now on
  // (null: none). The framework's metered socket holds its own reference
  // to the limit, so a connection parked in a pool stays metered by it.
  void set_download_limit(std::unique_ptr<speed_limit_interface> limit) {
    download_limit_ = std::move(limit);
  }
  void set_max_content_length(uint32_t v) { max_content_length_ = v; }

 protected:
  explicit http_request_base(const char* name);

  // Takes `text` as the request, makes the send operation and a receive
  // operation of `receive_size` bytes (failing the request with 255 when
  // they cannot be made), then sends over the device kept from the last
  // request or connects a new one (connect_device's `tls`, `tunnel_port`
  // and `tls_port`, under the upload meter and the download limit, if
  // any).
  void start_request(std::string text,
                     uint32_t receive_size,
                     bool tls,
                     uint16_t tunnel_port,
                     uint16_t tls_port = 0);
  // The completion path up to the handler's own framing: the request's
  // chunks go out one after the other, the tunnel's CONNECT and handshake
  // steps run. Returns status_sending when the whole request is out (the
  // handler starts receiving), status_receiving when a read is complete
  // (the handler reads `bytes` from `operation`), else status_idle.
  int32_t advance(asyn_io_operation* operation, uint32_t* bytes);
  // Writes the next chunk (at most 65535 bytes) of the body loaded.
  void send_next_chunk();
  // The proxy opened the tunnel: the TLS handshake through it.
  void start_tunnel_handshake();
  // A binary frame reply: the 12-byte header read into `operation` gives
  // the body length, then the whole frame is read into an operation of its
  // own and handed to handle_response.
  void parse_binary(asyn_io_operation* operation);
  // A new operation of `size` bytes; null when it cannot be made (the
  // request has then failed with 255).
  asyn_io_operation* operation_or_fail(uint32_t size);
  // After the request is out: a receive operation for an HTTP header of at
  // most `header_size` bytes (one byte more for a terminator) when `http`,
  // else for a binary frame's 12-byte header, and its first read.
  void start_reply(bool http, uint32_t header_size);
  // Sends from `text`, which must stay (request_ or tunnel_).
  void load_body(const std::string& text);
  void release_both();
  // Both operations and the device dropped, the status back to idle.
  void reset_request();

  uint32_t last_activity_ = 0;
  asyn_io_operation* _send_operation_ptr = nullptr;
  asyn_io_operation* _recive_operation_ptr = nullptr;
  uint32_t chunk_size_ = 0;
  bool http_mode_ = true;
  uint32_t received_ = 0;
  std::string request_;
  std::string tunnel_;  // the proxy's CONNECT request
  // What is being sent, request_ or tunnel_ (never a copy: a request may
  // carry megabytes); its bytes still to send start at body_offset_.
  const std::string* body_ = nullptr;
  uint32_t body_offset_ = 0;
  uint32_t body_remaining_ = 0;
  std::unique_ptr<upload_speed_limit_adapter> upload_limit_;
  std::unique_ptr<speed_limit_interface> download_limit_;
  uint32_t response_status_ = 0;
  uint32_t max_content_length_ = kDefaultMaxContentLength;
};

}  // namespace frame_client
