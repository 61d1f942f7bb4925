// http_data_handler: the base of every one-shot HTTP request of the engine.
// A derived class composes the request text (http_header_wrapper and the
// composer), hands it to send_request, and receives exactly one of
// handle_response (the body) or handle_network_error (a code below), after
// which it calls reset.
//
//   class my_request : public http_data_handler {
//     void start() {
//       http_header_wrapper w;
//       w.set_target("example", 80);
//       std::string text;
//       w.compose_get(&text, "/x");
//       set_target("example", 80);
//       send_request(text);
//     }
//     void handle_response(const uint8_t* data, uint32_t length) override;
//     void handle_network_error(int32_t code, int32_t detail) override;
//   };
//
// The handler builds its own connection (TCP, TLS, SOCKS5 or through an HTTP
// proxy), writes the request in chunks of at most 65535 bytes under the
// handler's upload meter, and reads the response in reads of at most 8192
// bytes: an HTTP response (Content-Length or chunked body, header within
// 8192 bytes) or, with http_mode off and no proxy, a binary frame (12-byte
// header whose bytes 8-11 give the body length, at most 1 MB in all).
//
// TLS through an HTTP proxy goes through a CONNECT tunnel (the proxy sees
// only the tunnel request); the request is never sent to the proxy in clear.
// A Content-Length must be a plain decimal number within the handler's
// maximum (set_max_content_length, 64 MiB unless set); a chunked response is
// held to the same bound.
//
// Error codes: 101 connect, 102 send, 103 receive (or an undecodable chunked
// body), 104 framing, 201 status outside 200-299 (detail: the status, or 0
// for a status line of fewer than three parts), 255 no operation or
// on_before_send refused. The detail is the operation's error code, -1 when
// a device call threw.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/proxy_info.h"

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

// Picks the port and the request form, then calls the composer.
class http_header_wrapper {
 public:
  // Takes the process-wide proxy settings.
  http_header_wrapper();
  void set_target(const std::string& host, uint16_t port);
  void set_no_https(bool v) { no_https_ = v; }

  void compose_get(std::string* out, const std::string& path);
  void compose_post(std::string* out,
                    const std::string& path,
                    const std::u16string& file_name,
                    const std::string& body);
  void compose_multipart_file(std::string* out,
                              const std::string& path,
                              const http_form_fields& fields,
                              const void* body,
                              uint32_t length);
  void compose_multipart_files(std::string* out,
                               const std::string& path,
                               const http_form_fields& fields,
                               const http_files& files);
  void compose_post_form(std::string* out,
                         const std::string& path,
                         const std::string& body);

 private:
  // "https_port" when the request goes over TLS, else the target's port.
  uint16_t port() const;
  // Over TLS an HTTP proxy only carries the tunnel: the request itself is
  // written in origin form, without the proxy's credentials.
  proxy_info request_proxy() const;
  bool tls() const;

  std::string host_;
  uint16_t port_ = 0;
  proxy_info proxy_;
  bool no_https_ = false;
};

class http_data_handler : public asyn_io_handler {
 public:
  enum status_value : int32_t {
    status_idle = 0,
    status_connecting = 1,
    status_sending = 2,
    status_receiving = 3,
    status_proxy_connecting = 5,  // TCP to the HTTP proxy for a tunnel
    status_tunnel_handshake = 6,  // TLS through the tunnel
  };

  http_data_handler();
  ~http_data_handler() override;

  void on_operation_complete(asyn_io_operation* operation) override;
  void reset() override;
  virtual bool on_before_send(asyn_io_operation** send_operation,
                              uint32_t* chunk_size);
  virtual void handle_network_error(int32_t code, int32_t detail) = 0;
  virtual void handle_response(const uint8_t* data, uint32_t length) = 0;

  // Starts one request; the handler must be idle.
  void send_request(const std::string& text);
  void release_send_operation();
  // A new operation of this handler; null when out of memory; a failing
  // framework operation throws operation_exception.
  asyn_io_operation* new_operation(uint32_t buffer_size);
  void continue_receive();

  void set_target(const std::string& host, uint16_t port) {
    host_ = host;
    port_ = port;
  }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  uint32_t last_activity() const { return last_activity_; }
  int32_t status() const { return _status; }
  // The status code of the response last read (0 before one was read).
  uint32_t response_status() const { return response_status_; }
  void set_no_https(bool v) { no_https_ = v; }
  void set_force_https(bool v) { force_https_ = v; }
  void set_http_mode(bool v) { http_mode_ = v; }
  void set_max_content_length(uint32_t v) { max_content_length_ = v; }
  asyn_socket_device* device() const { return device_.get(); }

 private:
  void prepare_operations_and_go();
  void connect();
  void send_next_chunk();
  void send_tunnel_request();
  void start_receiving();
  bool http_framing() const;
  void dispatch(asyn_io_operation* op, uint32_t bytes);
  void parse_http(asyn_io_operation* op, uint32_t bytes);
  void parse_binary(asyn_io_operation* op);
  void read_again();
  void release_both();
  void fail(int32_t code, int32_t detail);
  void load_body(const std::string& text);
  void track(uint32_t length, uint32_t offset, uint32_t missing) {
    track_length_ = length;
    track_offset_ = offset;
    track_missing_ = missing;
  }

  std::string host_;
  uint16_t port_ = 0;
  uint32_t last_activity_ = 0;
  bool no_https_ = false;
  bool force_https_ = false;
  proxy_info proxy_;
  uint32_t receive_buffer_size_ = 8192;
  int32_t _status = status_idle;
  std::unique_ptr<asyn_socket_device> device_;
  asyn_io_operation* _send_operation_ptr = nullptr;
  asyn_io_operation* _recive_operation_ptr = nullptr;
  uint32_t track_length_ = 0, track_offset_ = 0, track_missing_ = 0;
  uint32_t chunk_size_ = 0;
  bool http_mode_ = true;
  uint32_t received_ = 0;
  std::string request_;
  std::string response_;
  std::unique_ptr<upload_speed_limit_adapter> upload_limit_;
  std::string body_;  // the request bytes still to send start at body_offset_
  uint32_t body_offset_ = 0;
  uint32_t body_remaining_ = 0;
  // 1 while the tunnel request is out and its answer awaited.
  int32_t tunnel_stage_ = 0;
  uint32_t response_status_ = 0;
  uint32_t max_content_length_ = kDefaultMaxContentLength;
};
