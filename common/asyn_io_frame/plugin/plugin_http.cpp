/*
 * Sorts the bytes of an HTTP reply into a verdict (read on, error, whole body, body still coming)
 * and drives one request and its reply over a connection by that verdict. start hands the request
 * to the base class; each finished operation returns through on_operation_complete, which begins
 * the reply or passes new bytes to parse. parse gathers them in one area and frames that area
 * afresh after each read, so the framing keeps no state between reads. A Content-Length body still
 * incomplete moves to an operation of its own, and the operation's size then tells parse which
 * stage it is in.
 */
#include "common/asyn_io_frame/plugin/plugin_http.h"

#include <cstring>
#include <utility>

#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/http_response_parse.h"
#include "common/base/vexal_assert.h"

namespace plugin_client {

using frame_client::asyn_io_operation;

namespace {

// Every byte but the unreserved ones (letters, digits, "-._~") as "%XX", so a
// value can neither end its pair nor the request line.
std::string query_escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps the index below within 0 to 15 for high bytes: 0xE9 gives 14 and 9, so
  // "%E9".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                       c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Whether the area may still grow (else an incomplete reply is 104).
plugin_reply more_or_bad(std::string_view area) {
  plugin_reply r;
  r.state = area.size() < kPluginHeaderArea ? plugin_reply::need_more
                                            : plugin_reply::bad;
  return r;
}

}  // namespace

plugin_reply frame_plugin_reply(std::string_view area,
                                bool chunked,
                                bool not_modified_empty) {
  if (area.size() > kPluginHeaderArea)
    area = area.substr(0, kPluginHeaderArea);
  const size_t end = frame_client::http_header_end(area);
  if (end == std::string_view::npos)
    return more_or_bad(area);
  const std::string_view header = area.substr(0, end);
  const std::string_view body = area.substr(end);
  plugin_reply r;
  // Set ahead of the verdicts below, so a reply with a bad length still tells parse where its
  // header ended.
  r.body_start = end;
  uint32_t status = 0;
  // Tested before the coding and the length: a 304 that announces 500 bytes and sends none is
  // complete with length 0, not pending.
  if (not_modified_empty && frame_client::http_status_code(header, &status) &&
      status == 304) {
    // No body, whatever the header announces.
    r.state = body.empty() ? plugin_reply::complete : plugin_reply::bad;
    return r;
  }
  std::string coding;
  if (chunked &&
      frame_client::http_header_field(header, "Transfer-Encoding", &coding)) {
    switch (frame_client::http_decode_chunked(body, &r.body)) {
      case frame_client::chunked_complete:
        r.state = plugin_reply::complete;
        r.decoded = true;
        r.length = static_cast<uint32_t>(r.body.size());
        return r;
      case frame_client::chunked_incomplete:
        // This is a fresh result with body_start 0, so parse does not call on_reply_header for
        // each read of an unfinished chunked body.
        return more_or_bad(area);
      case frame_client::chunked_bad:
        r.state = plugin_reply::bad;
        r.body.clear();
        return r;
    }
  }
  uint32_t length = 0;
  // A missing field is bad too, as no body is taken to run until the connection closes.
  if (frame_client::http_content_length(header, kPluginMaxContentLength,
                                        &length) !=
      frame_client::content_length_ok) {
    r.state = plugin_reply::bad;
    return r;
  }
  const uint32_t have = static_cast<uint32_t>(body.size());
  r.length = length;
  // Bytes beyond the announced length are an error, not the start of a next reply.
  if (have > length) {
    r.state = plugin_reply::bad;
  } else if (have == length) {
    r.state = plugin_reply::complete;
  } else {
    r.state = plugin_reply::body_pending;
    r.have = have;
  }
  return r;
}

// ---- http_header_wrapper

http_header_wrapper::http_header_wrapper() {
  frame_client::get_proxy_info(&proxy_, nullptr);
}

// The proxy is looked up again for this host and replaces the one from the constructor, so this
// must run before compose_get, which picks the request form from it.
void http_header_wrapper::set_target(const std::string& host, uint16_t port) {
  host_ = host;
  port_ = port;
  frame_client::get_proxy_info_for(host_, &proxy_);
}

void http_header_wrapper::compose_get(std::string* out,
                                      const std::string& path,
                                      const query_list& query) const {
  std::string target = path;
  char separator = '?';
  for (const auto& [key, value] : query) {
    target += separator;
    target += query_escape(key) + "=" + query_escape(value);
    separator = '&';
  }
  // Given an empty proxy_info, the composer writes the origin form: inside the tunnel the target
  // reads the request, not the proxy.
  const bool tunnel = secure_ && proxy_.type == frame_client::proxy_type_http;
  *out = frame_client::compose_http_get(
      target, host_, port_, tunnel ? frame_client::proxy_info() : proxy_,
      false);
}

// ---- plugin_exchange

plugin_exchange::plugin_exchange(const char* name, bool chunked, bool direct)
    : http_request_base(name), chunked_(chunked) {
  direct_ = direct;
  frame_client::get_proxy_info(&proxy_, nullptr);
}

// In a destructor the call resolves to this class's reset, even if a subclass overrides it.
plugin_exchange::~plugin_exchange() {
  reset();
}

void plugin_exchange::reset() {
  reset_request();
  body_length_ = 0;
}

bool plugin_exchange::get_more_body(asyn_io_operation*, uint32_t) {
  return true;
}

bool plugin_exchange::on_before_send(asyn_io_operation** op, uint32_t* length) {
  return get_more_body(*op, *length);
}

void plugin_exchange::start(std::string text, bool tls) {
  if (_status != status_idle)
    vexal_assert_fail("_status == status_idle", "vexal_assert", name_,
                      __LINE__);
  start_request(std::move(text), kHeaderBuffer + 1, tls, port_);
}

void plugin_exchange::on_operation_complete(asyn_io_operation* op) {
  uint32_t bytes = 0;
  const int32_t next = advance(op, &bytes);
  if (next == status_sending) {
    start_receiving();
  } else if (next == status_receiving) {
    if (http_framing_)
      parse(op, bytes);
    else
      parse_binary(op);
  }
}

void plugin_exchange::start_receiving() {
  // Only the handler's own mode picks a binary frame reply, never the proxy
  // setting; an HTTP proxy's answer to CONNECT is always an HTTP head.
  http_framing_ = tunnel_stage_ == 1 || http_mode_;
  start_reply(http_framing_, kHeaderBuffer);
}

void plugin_exchange::parse(asyn_io_operation* op, uint32_t bytes) {
  // The header area is the one operation of kHeaderBuffer + 1 bytes, so the size alone separates
  // the two stages.
  if (op->buffer_size() != kHeaderBuffer + 1) {
    // The body operation is full.
    const uint32_t length = body_length_;
    // Copied and cleared before the callback, which may reset the handler or start its next
    // exchange; no member is touched afterwards.
    body_length_ = 0;
    handle_response(op->buffer(), length);
    return;
  }
  received_ += bytes;
  uint8_t* area = op->buffer();
  // Reads into the area ask for at most kHeaderBuffer - received_ bytes, so at the fullest this
  // zero lands in the one extra byte.
  area[received_] = 0;
  const std::string_view text(reinterpret_cast<const char*>(area), received_);
  if (tunnel_stage_ == 1) {
    // The proxy's answer to CONNECT: a 2xx head opens the tunnel, whose TLS
    // handshake comes next, then the request itself.
    const size_t end = frame_client::http_header_end(text);
    if (end == std::string_view::npos) {
      if (received_ >= kHeaderBuffer) {
        fail(frame_client::request_error_framing, 0);
        return;
      }
      read_into(op, kHeaderBuffer - received_, received_, false);
      return;
    }
    uint32_t code = 0;
    const bool status_line =
        frame_client::http_status_code(text.substr(0, end), &code);
    if (!tunnel_refused(status_line, code))
      start_tunnel_handshake();
    return;
  }
  plugin_reply r = frame_plugin_reply(text, chunked_, not_modified_empty_);
  if (r.body_start != 0)
    on_reply_header(text.substr(0, r.body_start));
  switch (r.state) {
    case plugin_reply::need_more:
      read_into(op, kHeaderBuffer - received_, received_, false);
      return;
    case plugin_reply::bad:
      fail(frame_client::request_error_framing, 0);
      return;
    case plugin_reply::complete:
      // Either pointer holds only for the callback: a decoded body lives in the local `r`, a plain
      // one in the receive operation. A handler that needs the bytes later must copy them.
      if (r.decoded)
        handle_response(reinterpret_cast<const uint8_t*>(r.body.data()),
                        r.length);
      else
        handle_response(area + r.body_start, r.length);
      return;
    case plugin_reply::body_pending:
      break;
  }
  // Never 8193 bytes long: that size marks the header area.
  const uint32_t size = r.length == kHeaderBuffer + 1 ? r.length + 1 : r.length;
  asyn_io_operation* body = operation_or_fail(size);
  if (!body)
    return;
  // The copy must come before release_both, because `area` belongs to the operation being
  // released.
  std::memcpy(body->buffer(), area + r.body_start, r.have);
  release_both();
  _recive_operation_ptr = body;
  body_length_ = r.length;
  // Only the rest is asked for: with 100 of 8193 bytes already here, 8093 are read to offset 100.
  read_into(body, r.length - r.have, r.have, true);
}

}  // namespace plugin_client
