#include "common/asyn_io_frame/http_data_handler.h"

#include <cstring>

#include "common/asyn_io_frame/http_response_parse.h"
#include "common/base/vexal_assert.h"

#define HTTP_ASSERT(cond)                                                      \
  do {                                                                         \
    if (!(cond))                                                               \
      vexal_assert_fail(#cond, "vexal_assert", "http_data_handler", __LINE__); \
  } while (0)

namespace frame_client {

// ---- http_header_wrapper

http_header_wrapper::http_header_wrapper() {
  get_proxy_info(&proxy_, nullptr);
}

void http_header_wrapper::set_target(const std::string& host, uint16_t port) {
  host_ = host;
  port_ = port;
  get_proxy_info_for(host_, &proxy_);
}

bool http_header_wrapper::tls() const {
  return use_https_port() && !no_https_;
}

uint16_t http_header_wrapper::port() const {
  return tls() ? https_port_setting() : port_;
}

proxy_info http_header_wrapper::request_proxy() const {
  if (tls() && proxy_.type == proxy_type_http)
    return proxy_info();
  return proxy_;
}

void http_header_wrapper::compose_get(std::string* out,
                                      const std::string& path) {
  *out = compose_http_get(path, host_, port(), request_proxy(), true);
}

void http_header_wrapper::compose_post(std::string* out,
                                       const std::string& path,
                                       const std::u16string& file_name,
                                       const std::string& body) {
  *out = compose_http_multipart_upload(path, host_, port(), body.data(),
                                       static_cast<uint32_t>(body.size()),
                                       file_name, request_proxy());
}

void http_header_wrapper::compose_multipart_file(std::string* out,
                                                 const std::string& path,
                                                 const http_form_fields& fields,
                                                 const void* body,
                                                 uint32_t length) {
  *out = compose_http_multipart_file(path, host_, port(), fields, body, length,
                                     request_proxy());
}

void http_header_wrapper::compose_multipart_files(
    std::string* out,
    const std::string& path,
    const http_form_fields& fields,
    const http_files& files) {
  *out = compose_http_multipart_files(path, host_, port(), fields, files,
                                      request_proxy());
}

void http_header_wrapper::compose_post_form(std::string* out,
                                            const std::string& path,
                                            const std::string& body) {
  *out = compose_http_post_form(path, host_, port(), body.data(),
                                static_cast<uint32_t>(body.size()),
                                request_proxy());
}

// ---- http_data_handler

http_data_handler::http_data_handler()
    : http_request_base("http_data_handler") {}

http_data_handler::~http_data_handler() {
  reset();
}

void http_data_handler::reset() {
  park_connection();
  reset_request();
  response_.clear();
  surplus_.clear();
  body_length_ = 0;
  in_pieces_ = false;
  held_ = false;
}

void http_data_handler::send_request(std::string text) {
  response_.clear();
  surplus_.clear();
  body_length_ = 0;
  in_pieces_ = false;
  held_ = false;
  HTTP_ASSERT(_status == status_idle);
  request_tls_ = (use_https_port() && !no_https_) || force_https_;
  reused_ = false;
  keeps_connection_ = false;
  reply_done_ = false;
  if (std::shared_ptr<connection_pool> pool = pool_.lock()) {
    pool_target_ = pool_target(request_tls_);
    if (!device_) {
      std::unique_ptr<upload_speed_limit_adapter> meter;
      if (pool->take(pool_target_, &device_, &meter)) {
        upload_limit_ = std::move(meter);
        reused_ = true;
      }
    }
  }
  start_request(std::move(text), receive_buffer_size_ + 1, request_tls_,
                https_port_setting());
}

std::string http_data_handler::pool_target(bool tls) const {
  return connection_target_for(host_, tls ? https_port_setting() : port_, tls);
}

void http_data_handler::park_connection() {
  const bool usable = reply_done_ && device_ && _status == status_idle;
  reply_done_ = false;
  keeps_connection_ = false;
  if (!usable)
    return;
  std::shared_ptr<connection_pool> pool = pool_.lock();
  if (!pool)
    return;
  // The reply was read to its end: nothing is pending on the device.
  release_both();
  pool->put(pool_target_, std::move(device_), std::move(upload_limit_));
}

bool http_data_handler::retry_on_new_connection(int32_t code) {
  // Only a failure that can be the server having closed the idle connection
  // before it saw the request: nothing of a reply came back.
  if (!reused_ ||
      (code != request_error_send && code != request_error_receive) ||
      received_ != 0 || !response_.empty())
    return false;
  reused_ = false;
  release_both();
  close_device();
  on_request_resent();
  start_request(request_, receive_buffer_size_ + 1, request_tls_,
                https_port_setting());
  return true;
}

void http_data_handler::on_operation_complete(asyn_io_operation* op) {
  uint32_t bytes = 0;
  const int32_t next = advance(op, &bytes);
  if (next == status_sending) {
    start_receiving();
    on_request_written();
  } else if (next == status_receiving && in_pieces_) {
    // A whole piece is in the buffer (the read was tracked to its length).
    // Held apart while the handler looks at it, as a whole body is.
    const uint32_t length = piece_length_;
    pieces_left_ -= length;
    if (op == _recive_operation_ptr)
      _recive_operation_ptr = nullptr;
    if (!give_piece(op->buffer(), length)) {
      release_operation(op);
      return;
    }
    _recive_operation_ptr = op;
    if (!held_)
      next_piece(op);
  } else if (next == status_receiving && body_length_) {
    // The tracked read has filled the body in place. The handler may end
    // the request (releasing its operations) before it has read the body:
    // the body's operation is held apart until the handler returns.
    const uint32_t length = body_length_;
    body_length_ = 0;
    if (op == _recive_operation_ptr)
      _recive_operation_ptr = nullptr;
    reply_complete();
    handle_response(op->buffer(), length);
    release_operation(op);
  } else if (next == status_receiving) {
    dispatch(op, bytes);
  }
}

void http_data_handler::on_tracked_read(uint32_t bytes) {
  received_ += bytes;
}

bool http_data_handler::http_framing() const {
  return tunnel_stage_ == 1 || proxy_.type == proxy_type_socks5 ||
         proxy_.type == proxy_type_http ||
         (proxy_.type == proxy_type_none && http_mode_);
}

void http_data_handler::start_receiving() {
  response_.clear();
  body_length_ = 0;
  in_pieces_ = false;
  start_reply(http_framing(), receive_buffer_size_);
}

void http_data_handler::continue_receive() {
  // The next reply starts with whatever followed the last one on the wire,
  // in a fresh header buffer (the last one may have left a body-sized read
  // operation behind).
  response_ = std::move(surplus_);
  surplus_.clear();
  release_both();
  _status = status_receiving;
  _recive_operation_ptr = operation_or_fail(receive_buffer_size_ + 1);
  if (!_recive_operation_ptr)
    return;
  received_ = static_cast<uint32_t>(response_.size());
  if (response_.empty()) {
    read_into(_recive_operation_ptr, receive_buffer_size_, 0, false);
    return;
  }
  // As after a completed read: idle unless the parse reads on.
  _status = status_idle;
  parse_buffered();
}

void http_data_handler::read_again() {
  // Each read lands at the start of the receive buffer and is appended to
  // the response text; the header may not grow past the buffer size.
  uint32_t room = _recive_operation_ptr->buffer_size();
  if (room > receive_buffer_size_)
    room = receive_buffer_size_;
  read_into(_recive_operation_ptr, room, 0, false);
}

void http_data_handler::dispatch(asyn_io_operation* op, uint32_t bytes) {
  if (tunnel_stage_ == 1 || http_framing())
    parse_http(op, bytes);
  else
    parse_binary(op);
}

void http_data_handler::parse_http(asyn_io_operation* op, uint32_t bytes) {
  response_.append(reinterpret_cast<const char*>(op->buffer()), bytes);
  received_ += bytes;
  parse_buffered();
}

void http_data_handler::parse_buffered() {
  const size_t header_end = http_header_end(response_);
  if (header_end == std::string::npos) {
    if (received_ < receive_buffer_size_) {
      // Room for the rest of the header only.
      read_into(_recive_operation_ptr, receive_buffer_size_ - received_, 0,
                false);
      return;
    }
    fail(request_error_framing, 0);
    return;
  }
  const std::string_view header(response_.data(), header_end);
  uint32_t code = 0;
  const bool status_line = http_status_code(header, &code);
  response_status_ = code;
  if (tunnel_stage_ == 1) {
    // The proxy's answer to CONNECT.
    if (!tunnel_refused(status_line, code))
      start_tunnel_handshake();
    return;
  }
  if (!status_line) {
    fail(request_error_status, 0);
    return;
  }
  if (code < 200 || code > 299) {
    fail(request_error_status, static_cast<int32_t>(code));
    return;
  }
  keeps_connection_ = !further_replies_ && tunnel_stage_ == 0 &&
                      http_keeps_connection(header);
  const size_t n = response_.size() - header_end;
  std::string te;
  if (http_header_field(header, "Transfer-Encoding", &te)) {
    // The end of a chunked body is not checked for what follows it.
    keeps_connection_ = false;
    if (response_.size() > max_content_length_) {
      fail(request_error_framing, 0);
      return;
    }
    // Judged after every read, decoded (copied) once, when complete.
    const std::string_view body =
        std::string_view(response_).substr(header_end);
    std::string decoded;
    chunked_result r =
        n ? http_decode_chunked(body, nullptr) : chunked_incomplete;
    if (r == chunked_complete)
      r = http_decode_chunked(body, &decoded);
    if (r == chunked_complete && piece_size_) {
      const uint32_t size = static_cast<uint32_t>(decoded.size());
      if (give_piece(reinterpret_cast<const uint8_t*>(decoded.data()), size)) {
        in_pieces_ = false;
        handle_response(nullptr, size);
      }
    } else if (r == chunked_complete) {
      handle_response(reinterpret_cast<const uint8_t*>(decoded.data()),
                      static_cast<uint32_t>(decoded.size()));
    } else if (r == chunked_incomplete) {
      read_again();
    } else {
      fail(request_error_receive, 0);
    }
    return;
  }
  uint32_t length = 0;
  switch (http_content_length(header, max_content_length_, &length)) {
    case content_length_absent:
    case content_length_bad:
      fail(request_error_framing, 0);
      return;
    case content_length_ok:
      break;
  }
  if (length < n) {
    keeps_connection_ = false;
    if (!further_replies_) {
      fail(request_error_framing, 0);
      return;
    }
    // The start of the next reply on this connection.
    surplus_ = response_.substr(header_end + length);
    response_.resize(header_end + length);
  }
  if (piece_size_) {
    // What came with the header is the first piece; the rest is read piece
    // by piece into one buffer of the piece size.
    pieces_total_ = length;
    pieces_left_ = length - static_cast<uint32_t>(n);
    if (!give_piece(
            reinterpret_cast<const uint8_t*>(response_.data() + header_end),
            static_cast<uint32_t>(n)))
      return;
    response_.clear();
    asyn_io_operation* piece = nullptr;
    if (pieces_left_) {
      piece = operation_or_fail(piece_size_);
      if (!piece)
        return;
      release_both();
      _recive_operation_ptr = piece;
    }
    if (!held_)
      next_piece(piece);
    return;
  }
  if (length == response_.size() - header_end) {
    reply_complete();
    handle_response(
        reinterpret_cast<const uint8_t*>(response_.data() + header_end),
        length);
    return;
  }
  // The rest of the body is read in place into a buffer of its length,
  // each read at the offset where the last one ended: appending every read
  // to the response text would copy the body twice more and regrow it.
  const uint32_t missing = length - static_cast<uint32_t>(n);
  asyn_io_operation* body = operation_or_fail(length);
  if (!body)
    return;
  std::memcpy(body->buffer(), response_.data() + header_end, n);
  release_both();
  _recive_operation_ptr = body;
  body_length_ = length;
  read_into(_recive_operation_ptr, missing, static_cast<uint32_t>(n), true);
}

bool http_data_handler::give_piece(const uint8_t* data, uint32_t length) {
  in_pieces_ = true;
  if (length)
    handle_body_piece(data, length);
  return in_pieces_;
}

void http_data_handler::resume_pieces() {
  if (!held_)
    return;
  held_ = false;
  if (in_pieces_)
    next_piece(_recive_operation_ptr);
}

void http_data_handler::next_piece(asyn_io_operation* op) {
  if (!pieces_left_) {
    in_pieces_ = false;
    reply_complete();
    handle_response(nullptr, pieces_total_);
    return;
  }
  piece_length_ = pieces_left_ < piece_size_ ? pieces_left_ : piece_size_;
  read_into(op, piece_length_, 0, true);
}

}  // namespace frame_client
