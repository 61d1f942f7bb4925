/*
 * Sends a request and frames its reply. Each completed operation goes through advance(), whose
 * result either starts reading the reply or passes the received bytes on for parsing. The choice
 * between HTTP and binary framing is made once, when reading starts, and kept for the whole reply.
 * An HTTP reply uses a header operation and, if the body did not arrive whole with it, a second
 * one for the body.
 */
#include "common/asyn_io_frame/https_handler.h"

#include <cstring>
#include <new>

#include "common/asyn_io_frame/http_response_parse.h"

namespace frame_client {

namespace {
// An empty `what` matches any text.
bool contains_nocase(std::string_view text, std::string_view what) {
  if (what.size() > text.size())
    return false;
  for (size_t i = 0; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() &&
           std::tolower(static_cast<unsigned char>(text[i + k])) ==
               std::tolower(static_cast<unsigned char>(what[k])))
      ++k;
    if (k == what.size())
      return true;
  }
  return false;
}
}  // namespace

https_handler::https_handler() : http_request_base("https_handler") {
  get_proxy_info(&proxy_, nullptr);
}

https_handler::~https_handler() {
  reset();
}

void https_handler::reset() {
  reset_request();
}

void https_handler::send_request(std::string text) {
  start_request(std::move(text), kHeaderBuffer + 1, true, port_);
}

void https_handler::on_operation_complete(asyn_io_operation* op) {
  uint32_t bytes = 0;
  const int32_t next = advance(op, &bytes);
  if (next == status_sending)
    start_receiving();
  else if (next == status_receiving)
    dispatch(op, bytes);
}

// The tunnel stage comes first in the test because the proxy answers CONNECT in HTTP, whatever
// framing the reply proper will have.
void https_handler::start_receiving() {
  http_framing_ =
      tunnel_stage_ == 1 || proxy_.type == proxy_type_socks5 ||
      ((proxy_.type == proxy_type_none || proxy_.type == proxy_type_http) &&
       http_mode_);
  start_reply(http_framing_, kHeaderBuffer);
}

void https_handler::dispatch(asyn_io_operation* op, uint32_t bytes) {
  if (http_framing_)
    parse_http(op, bytes);
  else
    parse_binary(op);
}

void https_handler::parse_http(asyn_io_operation* op, uint32_t bytes) {
  // Buffer size alone tells the two operations apart: the header operation has kHeaderBuffer + 1
  // bytes, any other size means the body.
  if (op->buffer_size() != kHeaderBuffer + 1) {
    // The body operation is full.
    const uint32_t length = body_length_;
    body_length_ = 0;
    handle_response(op->buffer(), length);
    return;
  }
  size_t header_end = 0;
  if (!header_complete(op, bytes, &received_, &header_end))
    return;
  uint8_t* buffer = op->buffer();
  const std::string_view text(reinterpret_cast<const char*>(buffer), received_);
  const std::string_view header = text.substr(0, header_end);
  uint32_t code = 0;
  const bool status_line = http_status_code(header, &code);
  if (tunnel_stage_ == 1) {
    // The proxy's answer to CONNECT.
    if (!tunnel_refused(status_line, code))
      start_tunnel_handshake();
    return;
  }
  // Outside the tunnel a malformed status line does not end the request; the code is then handed
  // on as 0.
  response_status_ = code;
  // Body bytes that came along with the header: 1000 received with a 300-byte header leave 700.
  const uint32_t n = received_ - static_cast<uint32_t>(header_end);
  uint32_t length = 0;
  const content_length_result cl =
      http_content_length(header, max_content_length_, &length);
  if (cl == content_length_bad) {
    fail(request_error_framing, 0);
    return;
  }
  if (cl == content_length_ok) {
    if (length < n) {
      fail(request_error_framing, 0);
      return;
    }
    if (length == n) {
      handle_response(buffer + header_end, length);
      return;
    }
    // Never 8193 bytes long: that size marks the header operation.
    const uint32_t size = length == kHeaderBuffer + 1 ? length + 1 : length;
    asyn_io_operation* body = operation_or_fail(size);
    if (!body)
      return;
    // With length 5000 and n 700, 700 bytes are copied and 4300 remain to be read behind them.
    // length exceeds n here, so the copy fits. It must come before release_both(), while the
    // header buffer is still held.
    std::memcpy(body->buffer(), buffer + header_end, n);
    release_both();
    _recive_operation_ptr = body;
    body_length_ = length;
    read_into(body, length - n, n, true);
    return;
  }
  std::string server;
  if (http_header_field(header, "Server", &server) &&
      contains_nocase(server, "Tengine")) {
    // That server's replies without a length carry one JSON object.
    const std::string_view body = text.substr(header_end);
    const size_t open = body.find('{');
    const size_t close = body.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos ||
        close < open) {
      handle_response(buffer + header_end, 0);
      return;
    }
    // For x{"a":1}y open is 1 and close is 7, so 7 bytes are handed on and the text around the
    // braces is dropped.
    handle_response(buffer + header_end + open,
                    static_cast<uint32_t>(close - open + 1));
    return;
  }
  // Without a length, a reply from any other server counts as a framing error, chunked ones
  // included.
  fail(request_error_framing, 0);
}

}  // namespace frame_client
