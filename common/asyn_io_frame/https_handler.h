// https_handler: the base of the engine's requests that always travel over
// TLS. Same callbacks and codes as http_data_handler (never 201: the status
// code is not judged here but handed on through response_status()), always a
// TLS connection, and through an HTTP proxy a CONNECT tunnel with a TLS
// handshake of its own. The response header is read into one 8193-byte
// operation; the body into an operation of its own.
//
// Only in the tunnel state (the CONNECT request is out) does the proxy's
// answer decide the next step: a 2xx status starts the handshake, anything
// else ends the request with 101 and the status as detail. Outside it a
// "Connection established" text is an ordinary response.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/proxy_info.h"

class https_handler : public asyn_io_handler {
 public:
  enum status_value : int32_t {
    status_idle = 0,
    status_connecting = 1,
    status_sending = 2,
    status_receiving = 3,
    status_proxy_connecting = 5,
    status_tunnel_handshake = 6,
  };

  https_handler();
  ~https_handler() override;

  void on_operation_complete(asyn_io_operation* operation) override;
  void reset() override;
  virtual bool on_before_send(asyn_io_operation** send_operation,
                              uint32_t* chunk_size);
  virtual void handle_network_error(int32_t code, int32_t detail) = 0;
  virtual void handle_response(const uint8_t* data, uint32_t length) = 0;

  void send_request(const std::string& text);
  void release_send_operation();
  asyn_io_operation* new_operation(uint32_t buffer_size);

  void set_target(const std::string& host, uint16_t port) {
    host_ = host;
    port_ = port;
  }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  uint32_t last_activity() const { return last_activity_; }
  int32_t status() const { return _status; }
  // The status code of the response that reached handle_response (0 when
  // its status line could not be read).
  uint32_t response_status() const { return response_status_; }
  void set_http_mode(bool v) { http_mode_ = v; }
  void set_max_content_length(uint32_t v) { max_content_length_ = v; }

 private:
  void connect();
  void send_next_chunk();
  void start_receiving();
  void dispatch(asyn_io_operation* op, uint32_t bytes);
  void parse_http(asyn_io_operation* op, uint32_t bytes);
  void parse_binary(asyn_io_operation* op);
  void release_both();
  void fail(int32_t code, int32_t detail);
  void load_body(const std::string& text);
  void read_at(uint32_t length, uint32_t offset, bool tracked);
  void track(uint32_t length, uint32_t offset, uint32_t missing) {
    track_length_ = length;
    track_offset_ = offset;
    track_missing_ = missing;
  }

  std::string host_;
  uint16_t port_ = 0;
  uint32_t last_activity_ = 0;
  int32_t _status = status_idle;
  std::unique_ptr<asyn_socket_device> device_;
  asyn_io_operation* _send_operation_ptr = nullptr;
  asyn_io_operation* _recive_operation_ptr = nullptr;
  uint32_t track_length_ = 0, track_offset_ = 0, track_missing_ = 0;
  uint32_t chunk_size_ = 0;
  bool http_mode_ = true;
  uint32_t received_ = 0;
  std::string request_;
  std::string body_;
  uint32_t body_offset_ = 0;
  uint32_t body_remaining_ = 0;
  std::unique_ptr<upload_speed_limit_adapter> upload_limit_;
  proxy_info proxy_;
  int32_t tunnel_stage_ = 0;  // 1 while the CONNECT answer is awaited
  uint32_t body_length_ = 0;  // of the body operation
  bool http_framing_ = true;  // of the response being read
  uint32_t response_status_ = 0;
  uint32_t max_content_length_ = kDefaultMaxContentLength;
};
