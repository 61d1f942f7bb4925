/*
 * Sends one request over the frame and reads its reply until a whole body can be handed to the
 * derived class. Each finished operation enters at on_operation_complete, where advance() moves
 * the connection on; once the request is sent a reply is started, and received bytes go to
 * dispatch. Header bytes gather in one buffer until parse_header can tell the body's length. A
 * body already there is delivered from that buffer, while a longer one is finished in a second
 * operation, with in_body_ and body_length_ carrying that state to the next completion.
 */
#include "stat/http_data_handler.h"

#include <cstring>
#include <string_view>

#include "common/asyn_io_frame/http_response_parse.h"
#include "common/dll_factory/setting.h"
#include "stat/stat_plugin_state.h"

namespace stat_service {

using frame_client::asyn_io_operation;

namespace {

// The first chunk's size at the body's start: its hex digits; false when
// there are none or the value passes `max`.
bool chunk_size(std::string_view body, uint32_t max, uint32_t* out) {
  // "1a3;x" goes 1, 26, 419 and stops at the semicolon, so whatever follows the digits is ignored.
  uint64_t v = 0;
  size_t i = 0;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
    v = v * 16 + digit;
    // Checked after every digit, so the value is at most `max` before each multiplication and
    // cannot overflow however many digits come.
    if (v > max)
      return false;
  }
  if (i == 0)
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

uint16_t https_stat_port_setting() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return static_cast<uint16_t>(
      s ? s->GetNumber("server", "https_stat_port", 443) : 443);
}

http_data_handler::http_data_handler()
    : http_request_base("stat_http_data_handler") {
  frame_client::get_proxy_info(&proxy_, nullptr);
  set_max_content_length(kMaxStatReplyBody);
}

http_data_handler::~http_data_handler() {
  // The derived part is already gone here, so this runs this class's own reset().
  reset();
}

void http_data_handler::reset() {
  reset_request();
  in_body_ = false;
  body_length_ = 0;
}

void http_data_handler::send_request(std::string text) {
  in_body_ = false;
  body_length_ = 0;
  // Fixed once per request, so secure_request() still answers for this request if the switch
  // changes later.
  secure_ = secure_statistics() && !plain_;
  const uint16_t tls_port = https_stat_port_setting();
  start_request(std::move(text), kHeaderBuffer + 1, secure_, tls_port,
                tls_port);
}

void http_data_handler::on_operation_complete(asyn_io_operation* op) {
  uint32_t bytes = 0;
  const int32_t next = advance(op, &bytes);
  if (next == status_sending) {
    // A proxy answers CONNECT in HTTP even when the target's own reply is a binary frame.
    http_framing_ = tunnel_stage_ == 1 || http_mode_;
    start_reply(http_framing_, kHeaderBuffer);
  } else if (next == status_receiving) {
    dispatch(op, bytes);
  }
}

void http_data_handler::dispatch(asyn_io_operation* op, uint32_t bytes) {
  if (!http_framing_) {
    parse_binary(op);
    return;
  }
  if (in_body_) {
    // The body operation is full.
    in_body_ = false;
    // The state is cleared and the length kept locally first, because handle_response may reset
    // the handler; no member is touched after it.
    const uint32_t length = body_length_;
    body_length_ = 0;
    handle_response(op->buffer(), length);
    return;
  }
  parse_header(op, bytes);
}

void http_data_handler::parse_header(asyn_io_operation* op, uint32_t bytes) {
  size_t header_end = 0;
  if (!header_complete(op, bytes, &received_, &header_end))
    return;
  uint8_t* buffer = op->buffer();
  const std::string_view text(reinterpret_cast<const char*>(buffer), received_);
  const std::string_view header = text.substr(0, header_end);
  uint32_t code = 0;
  const bool status_line = frame_client::http_status_code(header, &code);
  if (tunnel_stage_ == 1) {
    // The proxy's answer to CONNECT.
    if (!tunnel_refused(status_line, code))
      start_tunnel_handshake();
    return;
  }
  response_status_ = code;
  const std::string_view body = text.substr(header_end);
  std::string ignored;
  // Looked for before Content-Length, so a reply with both counts as chunked.
  if (frame_client::http_header_field(header, "Transfer-Encoding", &ignored)) {
    // Only the first chunk counts.
    uint32_t size = 0;
    const size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) {
      // Without a line end the digits may be cut short, so the size is not used yet; only a bad
      // start or a value already too large fails early.
      if (!body.empty() && !chunk_size(body, max_content_length_, &size)) {
        fail(frame_client::request_error_framing, 0);
      } else if (received_ < kHeaderBuffer) {
        // The size line is still on its way.
        read_into(op, kHeaderBuffer - received_, received_, false);
      } else {
        fail(frame_client::request_error_framing, 0);
      }
      return;
    }
    if (!chunk_size(body, max_content_length_, &size)) {
      fail(frame_client::request_error_framing, 0);
      return;
    }
    const std::string_view data = body.substr(line_end + 2);
    // Capped at the chunk's size, so later chunks are left out: "5", CR LF, "hello" and any
    // further bytes give 5.
    const uint32_t have =
        static_cast<uint32_t>(data.size() < size ? data.size() : size);
    deliver_body(reinterpret_cast<const uint8_t*>(data.data()), have, size);
    return;
  }
  uint32_t length = 0;
  const frame_client::content_length_result cl =
      frame_client::http_content_length(header, max_content_length_, &length);
  const uint32_t n = static_cast<uint32_t>(body.size());
  // Bytes beyond the stated length are refused, which also keeps `length - have` from wrapping in
  // deliver_body.
  if (cl != frame_client::content_length_ok || length < n) {
    fail(frame_client::request_error_framing, 0);
    return;
  }
  deliver_body(reinterpret_cast<const uint8_t*>(body.data()), n, length);
}

void http_data_handler::deliver_body(const uint8_t* data,
                                     uint32_t have,
                                     uint32_t length) {
  if (have == length) {
    handle_response(data, length);
    return;
  }
  asyn_io_operation* body = operation_or_fail(length);
  if (!body)
    return;
  // Must come before release_both(), since `data` points into the receive operation's buffer.
  std::memcpy(body->buffer(), data, have);
  release_both();
  _recive_operation_ptr = body;
  body_length_ = length;
  in_body_ = true;
  // With 300 of 1000 bytes there, reads 700 at offset 300. The read completes only when full,
  // which dispatch relies on.
  read_into(body, length - have, have, true);
}

}  // namespace stat_service
