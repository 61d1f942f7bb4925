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
#include <string>

#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/request_handler_base.h"

namespace frame_client {

// The state, the connection and the sending are request_handler_base's and
// http_request_base's; the framing of the response is this handler's own.
class https_handler : public http_request_base {
 public:
  https_handler();
  ~https_handler() override;

  void on_operation_complete(asyn_io_operation* operation) override;
  void reset() override;

  void send_request(std::string text);

 private:
  void start_receiving();
  void dispatch(asyn_io_operation* op, uint32_t bytes);
  void parse_http(asyn_io_operation* op, uint32_t bytes);

  uint32_t body_length_ = 0;  // of the body operation
  bool http_framing_ = true;  // of the response being read
};

}  // namespace frame_client
