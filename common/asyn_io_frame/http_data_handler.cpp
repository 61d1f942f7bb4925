#include "common/asyn_io_frame/http_data_handler.h"

#include <cstring>
#include <new>

#include "common/asyn_io_frame/http_response_parse.h"
#include "common/socket_exception.h"
#include "common/vexal_assert.h"
#include "platform/time/tick.h"

#define HTTP_ASSERT(cond)                                                      \
  do {                                                                         \
    if (!(cond))                                                               \
      vexal_assert_fail(#cond, "vexal_assert", "http_data_handler", __LINE__); \
  } while (0)

namespace {
constexpr uint32_t kChunk = 65535;
constexpr int32_t kPriority = 50;
}  // namespace

bool binary_frame_body_length(const uint8_t* header, uint32_t* body) {
  *body = static_cast<uint32_t>(header[8]) |
          static_cast<uint32_t>(header[9]) << 8 |
          static_cast<uint32_t>(header[10]) << 16 |
          static_cast<uint32_t>(header[11]) << 24;
  return static_cast<uint64_t>(*body) + 12 <= kMaxBinaryFrame;
}

// ---- http_header_wrapper

http_header_wrapper::http_header_wrapper() {
  get_proxy_info(&proxy_, nullptr);
}

void http_header_wrapper::set_target(const std::string& host, uint16_t port) {
  host_ = host;
  port_ = port;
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
    : upload_limit_(new upload_speed_limit_adapter()) {}

http_data_handler::~http_data_handler() {
  reset();
  body_.clear();
  release_all_operations();
  device_.reset();
  upload_limit_.reset();
}

bool http_data_handler::on_before_send(asyn_io_operation**, uint32_t*) {
  return true;
}

asyn_io_operation* http_data_handler::new_operation(uint32_t buffer_size) {
  return new (std::nothrow) asyn_io_operation(this, buffer_size);
}

void http_data_handler::release_both() {
  if (_send_operation_ptr) {
    release_operation(_send_operation_ptr);
    _send_operation_ptr = nullptr;
  }
  if (_recive_operation_ptr) {
    release_operation(_recive_operation_ptr);
    _recive_operation_ptr = nullptr;
  }
}

void http_data_handler::reset() {
  release_both();
  if (device_) {
    device_->close();
    device_.reset();
  }
  _status = status_idle;
  received_ = 0;
  response_.clear();
  tunnel_stage_ = 0;
  track(0, 0, 0);
}

void http_data_handler::release_send_operation() {
  if (!_send_operation_ptr)
    return;
  release_operation(_send_operation_ptr);
  _send_operation_ptr = nullptr;
  chunk_size_ = 0;
  _status = status_idle;
}

void http_data_handler::fail(int32_t code, int32_t detail) {
  _status = status_idle;
  handle_network_error(code, detail);
}

void http_data_handler::load_body(const std::string& text) {
  body_ = text;
  body_offset_ = 0;
  body_remaining_ = static_cast<uint32_t>(text.size());
}

void http_data_handler::send_request(const std::string& text) {
  response_.clear();
  response_status_ = 0;
  last_activity_ = platform::tick_count();
  request_ = text;
  load_body(text);
  HTTP_ASSERT(_status == status_idle);
  prepare_operations_and_go();
}

void http_data_handler::prepare_operations_and_go() {
  release_both();
  try {
    HTTP_ASSERT(!_send_operation_ptr);
    _send_operation_ptr = new_operation(0);
    HTTP_ASSERT(!_recive_operation_ptr);
    _recive_operation_ptr = new_operation(receive_buffer_size_ + 1);
  } catch (const operation_exception&) {
  }
  if (!_send_operation_ptr || !_recive_operation_ptr) {
    release_both();
    fail(request_error_no_operation, 0);
    return;
  }
  if (device_)
    send_next_chunk();
  else
    connect();
}

void http_data_handler::connect() {
  get_proxy_info(&proxy_, nullptr);
  std::string host = host_;
  uint16_t port = port_;
  if (proxy_.type == proxy_type_http) {
    host = proxy_.host;
    port = static_cast<uint16_t>(proxy_.port);
  }
  _status = status_connecting;
  const bool tls = (use_https_port() && !no_https_) || force_https_;
  const uint16_t proxy_port = static_cast<uint16_t>(proxy_.port);
  try {
    asyn_socket_device* top = nullptr;
    if (tls) {
      if (proxy_.type == proxy_type_socks5) {
        port = https_port_setting();
        top = new limit_asyn_socket_device(
            new asyn_ssl_socket_device(new asyn_socks_socket_device(
                new asyn_tcp_device(), proxy_type_socks5, proxy_.host,
                proxy_port, proxy_.user, proxy_.password)),
            nullptr, upload_limit_.get());
      } else if (proxy_.type == proxy_type_http) {
        // TLS through the proxy's tunnel, never the request in clear: the
        // device reaches the proxy, the handler sends CONNECT for the target.
        _status = status_proxy_connecting;
        host = host_;
        port = https_port_setting();
        top = new asyn_proxy_ssl_socket_device(
            new asyn_tcp_device(), proxy_type_http, proxy_.host, proxy_port,
            proxy_.user, proxy_.password);
      } else {
        port = https_port_setting();
        top = new limit_asyn_socket_device(
            new asyn_ssl_socket_device(new asyn_tcp_device()), nullptr,
            upload_limit_.get());
      }
    } else if (proxy_.type == proxy_type_socks5) {
      top = new limit_asyn_socket_device(
          new asyn_socks_socket_device(new asyn_tcp_device(), proxy_type_socks5,
                                       proxy_.host, proxy_port, proxy_.user,
                                       proxy_.password),
          nullptr, upload_limit_.get());
    } else {
      top = new limit_asyn_socket_device(new asyn_tcp_device(), nullptr,
                                         upload_limit_.get());
    }
    device_.reset(top);
    device_->connect(host, port, _send_operation_ptr, kPriority);
  } catch (const std::exception&) {
    fail(request_error_connect, -1);
  }
}

void http_data_handler::send_next_chunk() {
  HTTP_ASSERT(_send_operation_ptr);
  _status = status_sending;
  if (!on_before_send(&_send_operation_ptr, &chunk_size_)) {
    fail(request_error_no_operation, 0);
    return;
  }
  try {
    const uint32_t size = body_remaining_ < kChunk ? body_remaining_ : kChunk;
    asyn_io_operation* op = new_operation(size);
    if (!op)
      throw operation_exception();
    if (size)
      std::memcpy(op->buffer(), body_.data() + body_offset_, size);
    body_remaining_ -= size;
    body_offset_ += size;
    release_both();
    _send_operation_ptr = op;
    chunk_size_ = size;
    track(size, 0, size);
    device_->write(op, size, 0);
  } catch (const std::exception&) {
    fail(request_error_send, -1);
  }
}

void http_data_handler::send_tunnel_request() {
  load_body(compose_http_connect(std::string(), host_, https_port_setting(),
                                 proxy_, false));
  tunnel_stage_ = 1;
  send_next_chunk();
}

void http_data_handler::on_operation_complete(asyn_io_operation* op) {
  last_activity_ = platform::tick_count();
  uint32_t bytes = 0;
  int32_t error = 0;
  const bool ok = op->get_result(&bytes, &error);
  if (!ok || (op->kind() == operation_kind_read && bytes == 0)) {
    int32_t code = 0;
    switch (_status) {
      case status_connecting:
      case status_proxy_connecting:
      case status_tunnel_handshake:
        code = request_error_connect;
        break;
      case status_sending:
        code = request_error_send;
        break;
      case status_receiving:
        code = request_error_receive;
        break;
      default:
        vexal_assert_fail("NULL", "vexal_assert", "http_data_handler",
                          __LINE__);
    }
    fail(code, error);
    return;
  }
  if (op->kind() == operation_kind_write) {
    track_offset_ += bytes;
    track_missing_ -= bytes < track_missing_ ? bytes : track_missing_;
    if (track_missing_) {
      try {
        device_->write(op, track_missing_, track_offset_);
      } catch (const std::exception&) {
        fail(request_error_send, -1);
      }
      return;
    }
    track(0, 0, 0);
  } else if (op->kind() == operation_kind_read && track_missing_) {
    track_offset_ += bytes;
    track_missing_ -= bytes < track_missing_ ? bytes : track_missing_;
    if (track_missing_) {
      try {
        device_->read(op, track_missing_, track_offset_);
      } catch (const std::exception&) {
        fail(request_error_receive, -1);
      }
      return;
    }
    track(0, 0, 0);
  }
  const int32_t was = _status;
  _status = status_idle;
  switch (was) {
    case status_connecting:
      send_next_chunk();
      break;
    case status_proxy_connecting:
      send_tunnel_request();
      break;
    case status_tunnel_handshake:
      tunnel_stage_ = 2;
      load_body(request_);
      send_next_chunk();
      break;
    case status_sending:
      if (body_remaining_)
        send_next_chunk();
      else
        start_receiving();
      break;
    case status_receiving:
      dispatch(op, bytes);
      break;
    default:
      vexal_assert_fail("NULL", "vexal_assert", "http_data_handler", __LINE__);
  }
}

bool http_data_handler::http_framing() const {
  return tunnel_stage_ == 1 || proxy_.type == proxy_type_socks5 ||
         proxy_.type == proxy_type_http ||
         (proxy_.type == proxy_type_none && http_mode_);
}

void http_data_handler::start_receiving() {
  release_both();
  _status = status_receiving;
  try {
    if (http_framing()) {
      _recive_operation_ptr = new_operation(receive_buffer_size_ + 1);
      if (!_recive_operation_ptr) {
        fail(request_error_no_operation, 0);
        return;
      }
      received_ = 0;
      response_.clear();
      device_->read(_recive_operation_ptr, receive_buffer_size_, 0);
    } else {
      HTTP_ASSERT(!_recive_operation_ptr);
      _recive_operation_ptr = new_operation(12);
      if (!_recive_operation_ptr) {
        fail(request_error_no_operation, 0);
        return;
      }
      track(12, 0, 12);
      device_->read(_recive_operation_ptr, 12, 0);
    }
  } catch (const operation_exception&) {
    fail(request_error_no_operation, 0);
  } catch (const std::exception&) {
    fail(request_error_receive, -1);
  }
}

void http_data_handler::continue_receive() {
  _status = status_receiving;
  uint32_t room =
      received_ < receive_buffer_size_ ? receive_buffer_size_ - received_ : 0;
  try {
    device_->read(_recive_operation_ptr, room, received_);
  } catch (const std::exception&) {
    fail(request_error_receive, -1);
  }
}

void http_data_handler::read_again() {
  _status = status_receiving;
  // Each read lands at the start of the receive buffer and is appended to
  // the response text; the header may not grow past the buffer size.
  uint32_t room = _recive_operation_ptr->buffer_size();
  if (room > receive_buffer_size_)
    room = receive_buffer_size_;
  try {
    device_->read(_recive_operation_ptr, room, 0);
  } catch (const std::exception&) {
    fail(request_error_receive, -1);
  }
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
  const size_t header_end = http_header_end(response_);
  if (header_end == std::string::npos) {
    if (received_ < receive_buffer_size_) {
      // Room for the rest of the header only.
      _status = status_receiving;
      try {
        device_->read(_recive_operation_ptr, receive_buffer_size_ - received_,
                      0);
      } catch (const std::exception&) {
        fail(request_error_receive, -1);
      }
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
    // The proxy's answer to CONNECT: a 2xx status opens the tunnel, anything
    // else means the target cannot be reached through it.
    if (!status_line || code < 200 || code > 299) {
      fail(request_error_connect, static_cast<int32_t>(code));
      return;
    }
    release_both();
    _status = status_tunnel_handshake;
    try {
      _send_operation_ptr = new_operation(0);
      if (!_send_operation_ptr) {
        fail(request_error_no_operation, 0);
        return;
      }
      device_->handshake(_send_operation_ptr);
    } catch (const operation_exception&) {
      fail(request_error_no_operation, 0);
    } catch (const std::exception&) {
      fail(request_error_connect, -1);
    }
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
  const size_t n = response_.size() - header_end;
  std::string te;
  if (http_header_field(header, "Transfer-Encoding", &te)) {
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
    if (r == chunked_complete) {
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
    fail(request_error_framing, 0);
    return;
  }
  if (length == n) {
    handle_response(
        reinterpret_cast<const uint8_t*>(response_.data() + header_end),
        length);
    return;
  }
  const uint32_t missing = length - static_cast<uint32_t>(n);
  if (_recive_operation_ptr->buffer_size() != length) {
    asyn_io_operation* body = nullptr;
    try {
      body = new_operation(length);
    } catch (const operation_exception&) {
    }
    if (!body) {
      fail(request_error_no_operation, 0);
      return;
    }
    // Only a read buffer: what arrived is kept in response_, and each read
    // lands at its start.
    release_both();
    _recive_operation_ptr = body;
  }
  _status = status_receiving;
  try {
    device_->read(_recive_operation_ptr, missing, 0);
  } catch (const std::exception&) {
    fail(request_error_receive, -1);
  }
}

void http_data_handler::parse_binary(asyn_io_operation* op) {
  if (op->buffer_size() != 12) {
    handle_response(op->buffer(), op->buffer_size());
    return;
  }
  const uint8_t* h = op->buffer();
  uint32_t body = 0;
  if (!binary_frame_body_length(h, &body)) {
    fail(request_error_framing, 0);
    return;
  }
  if (body == 0) {  // a header alone is the whole frame
    handle_response(op->buffer(), 12);
    return;
  }
  asyn_io_operation* frame = nullptr;
  try {
    frame = new_operation(body + 12);
  } catch (const operation_exception&) {
  }
  if (!frame) {
    fail(request_error_no_operation, 0);
    return;
  }
  std::memcpy(frame->buffer(), h, 12);
  release_both();
  _recive_operation_ptr = frame;
  _status = status_receiving;
  track(body, 12, body);
  try {
    device_->read(frame, body, 12);
  } catch (const std::exception&) {
    fail(request_error_receive, -1);
  }
}
