// http_data_handler: the statistics plugin's one-shot HTTP request over the
// frame, the base of the track reporter. A derived class hands a complete
// request text to send_request and receives exactly one of handle_response
// (the body) or handle_network_error (a code below), then calls reset.
//
// Connection (re-chosen at every connect from the proxy setting):
//
//   secure switch on, plain off  proxy  device chain   connects to
//   yes                          none   TCP, TLS       target host,
//                                                      "server"/
//                                                      "https_stat_port" (443)
//   yes                          SOCKS  TCP, SOCKS,    the same
//                                       TLS
//   yes                          HTTP   TCP to the     CONNECT to the target
//                                       proxy, tunnel, host and
//                                       TLS            "https_stat_port"
//   no                           SOCKS  TCP, SOCKS     target host and port
//   no                           other  TCP            target (the proxy's
//                                                      for HTTP)
//
// The secure switch is the module's (stat_plugin_state.h); `plain` is this
// handler's own. On TLS the port given with the target is not used. Every
// chain is metered by the handler's upload meter.
//
// Replies: the header must end within 8192 bytes. Its status is not judged:
// a reply of any status whose body is complete reaches handle_response. A
// header block naming "Transfer-Encoding" (any value, any case) makes the
// body chunked, and only its first chunk (the hex size at the body's start,
// the data after the first CR LF) is delivered; otherwise "Content-Length"
// gives the body's length. Both sizes are plain numbers of at most 1 MiB.
// With HTTP framing off (set_http_mode(false)) the reply is a binary frame
// whose 12-byte header gives its length.
//
// Codes: 101 connect (detail: the error, or the proxy's status when it
// refused the tunnel), 102 send, 103 receive, 104 framing (a header longer
// than 8192 bytes; neither a length nor chunks; a body longer than its
// length; a bad chunk size), 255 no operation.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/request_handler_base.h"

namespace stat_service {

// The largest reply body the channel reads.
constexpr uint32_t kMaxStatReplyBody = 1024 * 1024;

// "server"/"https_stat_port", 443 when unreadable.
uint16_t https_stat_port_setting();

class http_data_handler : public frame_client::http_request_base {
 public:
  http_data_handler();
  ~http_data_handler() override;

  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  void reset() override;

  // Starts one request; the handler must be idle.
  void send_request(std::string text);

  void set_plain(bool v) { plain_ = v; }
  bool plain() const { return plain_; }
  // Whether the request in flight (or the last one) went over TLS.
  bool secure_request() const { return secure_; }

 private:
  void dispatch(frame_client::asyn_io_operation* op, uint32_t bytes);
  void parse_header(frame_client::asyn_io_operation* op, uint32_t bytes);
  // Delivers `length` body bytes of which `have` are at `data`, reading the
  // rest into an operation of its own when they are not all there.
  void deliver_body(const uint8_t* data, uint32_t have, uint32_t length);

  bool plain_ = false;
  bool secure_ = false;
  bool http_framing_ = true;  // of the reply being read
  bool in_body_ = false;      // the body operation is being read
  uint32_t body_length_ = 0;  // of the body operation
};

}  // namespace stat_service
