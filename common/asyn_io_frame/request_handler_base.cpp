#include "common/asyn_io_frame/request_handler_base.h"

#include <cstring>
#include <new>
#include <utility>

#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/http_response_parse.h"
#include "common/base/vexal_assert.h"
#include "platform/time/tick.h"

#define REQUEST_ASSERT(cond)                                     \
  do {                                                           \
    if (!(cond))                                                 \
      vexal_assert_fail(#cond, "vexal_assert", name_, __LINE__); \
  } while (0)

namespace frame_client {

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

// ---- request_handler_base

request_handler_base::request_handler_base(const char* name) : name_(name) {}

request_handler_base::~request_handler_base() = default;

bool request_handler_base::on_before_send(asyn_io_operation**, uint32_t*) {
  return true;
}

void request_handler_base::fail(int32_t code, int32_t detail) {
  _status = status_idle;
  if (retry_on_new_connection(code))
    return;
  handle_network_error(code, detail);
  after_network_error();
}

void request_handler_base::close_device() {
  if (device_) {
    device_->close();
    device_.reset();
  }
}

void request_handler_base::unknown_status(int line) const {
  vexal_assert_fail("NULL", "vexal_assert", name_, line);
}

void request_handler_base::connect_device(bool tls,
                                          speed_limit_interface* upload_limit,
                                          uint16_t tunnel_port,
                                          asyn_io_operation* operation,
                                          uint16_t tls_port,
                                          speed_limit_interface* download_limit) {
  get_proxy_info_for(host_, &proxy_);
  _status = status_connecting;
  std::string host = host_;
  uint16_t port = port_;
  const uint16_t proxy_port = static_cast<uint16_t>(proxy_.port);
  try {
    asyn_socket_device* top = nullptr;
    if (direct_) {
      // The target itself on its own port, whatever the proxy setting.
      top = new asyn_tcp_device();
      if (tls)
        top = new asyn_ssl_socket_device(top);
      if (upload_limit || download_limit)
        top = new limit_asyn_socket_device(top, download_limit, upload_limit);
    } else if (tls && proxy_.type == proxy_type_http) {
      // TLS through the proxy's tunnel, never the request in clear: the
      // device reaches the proxy, the handler sends CONNECT for the target.
      _status = status_proxy_connecting;
      port = tunnel_port;
      tunnel_port_ = tunnel_port;
      top = new asyn_proxy_ssl_socket_device(
          new asyn_tcp_device(), proxy_type_http, proxy_.host, proxy_port,
          proxy_.user, proxy_.password);
    } else {
      if (proxy_.type == proxy_type_http) {
        host = proxy_.host;
        port = proxy_port;
      } else if (tls && !tls_on_target_port_) {
        port = tls_port ? tls_port : https_port_setting();
      }
      // Each device is made before the one above it, which takes it over.
      top = new asyn_tcp_device();
      if (proxy_.type == proxy_type_socks5) {
        top = new asyn_socks_socket_device(top, proxy_type_socks5, proxy_.host,
                                           proxy_port, proxy_.user,
                                           proxy_.password);
      }
      if (tls)
        top = new asyn_ssl_socket_device(top);
      if (upload_limit || download_limit)
        top = new limit_asyn_socket_device(top, download_limit, upload_limit);
    }
    device_.reset(top);
    device_->connect(host, port, operation, kPriority);
  } catch (const std::exception&) {
    fail(request_error_connect, -1);
  }
}

std::string request_handler_base::tunnel_request() const {
  return compose_http_connect(std::string(), host_, tunnel_port_, proxy_,
                              false);
}

bool request_handler_base::tunnel_refused(bool status_line, uint32_t code) {
  // A 2xx status opens the tunnel; anything else means the target cannot be
  // reached through it.
  if (status_line && code >= 200 && code <= 299)
    return false;
  fail(request_error_connect, static_cast<int32_t>(code));
  return true;
}

bool request_handler_base::transfer_done(asyn_io_operation* op,
                                         uint32_t* bytes,
                                         bool strict) {
  int32_t error = 0;
  const bool ok = op->get_result(bytes, &error);
  if (!ok || (op->kind() == operation_kind_read && *bytes == 0)) {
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
        if (strict)
          unknown_status(__LINE__);
    }
    fail(code, error);
    return false;
  }
  const bool write = op->kind() == operation_kind_write;
  if (write || (op->kind() == operation_kind_read && track_missing_)) {
    track_offset_ += *bytes;
    track_missing_ -= *bytes < track_missing_ ? *bytes : track_missing_;
    if (!write)
      on_tracked_read(*bytes);
    if (track_missing_) {
      try {
        if (write)
          device_->write(op, track_missing_, track_offset_);
        else
          device_->read(op, track_missing_, track_offset_);
      } catch (const std::exception&) {
        fail(write ? request_error_send : request_error_receive, -1);
      }
      return false;
    }
    track(0, 0, 0);
  }
  return true;
}

void request_handler_base::read_into(asyn_io_operation* op,
                                     uint32_t length,
                                     uint32_t offset,
                                     bool tracked) {
  _status = status_receiving;
  if (tracked)
    track(length, offset, length);
  try {
    device_->read(op, length, offset);
  } catch (const std::exception&) {
    fail(request_error_receive, -1);
  }
}

bool request_handler_base::header_complete(asyn_io_operation* op,
                                           uint32_t bytes,
                                           uint32_t* received,
                                           size_t* header_end) {
  *received += bytes;
  uint8_t* buffer = op->buffer();
  buffer[*received] = 0;
  *header_end = http_header_end(
      std::string_view(reinterpret_cast<const char*>(buffer), *received));
  if (*header_end != std::string_view::npos)
    return true;
  if (*received < kHeaderBuffer)
    read_into(op, kHeaderBuffer - *received, *received, false);
  else
    fail(request_error_framing, 0);
  return false;
}

// ---- http_request_base

http_request_base::http_request_base(const char* name)
    : request_handler_base(name),
      upload_limit_(new upload_speed_limit_adapter()) {}

http_request_base::~http_request_base() {
  // The derived handler's destructor has reset it; the device goes before
  // the upload meter it holds.
  body_ = nullptr;
  release_all_operations();
  device_.reset();
  upload_limit_.reset();
  download_limit_.reset();
}

asyn_io_operation* http_request_base::new_operation(uint32_t buffer_size) {
  return new (std::nothrow) asyn_io_operation(this, buffer_size);
}

void http_request_base::release_both() {
  if (_send_operation_ptr) {
    release_operation(_send_operation_ptr);
    _send_operation_ptr = nullptr;
  }
  if (_recive_operation_ptr) {
    release_operation(_recive_operation_ptr);
    _recive_operation_ptr = nullptr;
  }
}

void http_request_base::reset_request() {
  release_both();
  close_device();
  _status = status_idle;
  received_ = 0;
  tunnel_stage_ = 0;
  track(0, 0, 0);
}

void http_request_base::release_send_operation() {
  if (!_send_operation_ptr)
    return;
  release_operation(_send_operation_ptr);
  _send_operation_ptr = nullptr;
  chunk_size_ = 0;
  _status = status_idle;
}

void http_request_base::load_body(const std::string& text) {
  body_ = &text;
  body_offset_ = 0;
  body_remaining_ = static_cast<uint32_t>(text.size());
}

void http_request_base::start_request(std::string text,
                                      uint32_t receive_size,
                                      bool tls,
                                      uint16_t tunnel_port,
                                      uint16_t tls_port) {
  last_activity_ = platform::tick_count();
  response_status_ = 0;
  request_ = std::move(text);
  load_body(request_);
  release_both();
  try {
    REQUEST_ASSERT(!_send_operation_ptr);
    _send_operation_ptr = new_operation(0);
    REQUEST_ASSERT(!_recive_operation_ptr);
    _recive_operation_ptr = new_operation(receive_size);
  } catch (const operation_exception&) {
  }
  if (!_send_operation_ptr || !_recive_operation_ptr) {
    release_both();
    fail(request_error_no_operation, 0);
    return;
  }
  if (device_) {
    send_next_chunk();
    return;
  }
  // A meter parked with an earlier connection went with it.
  if (!upload_limit_)
    upload_limit_.reset(new upload_speed_limit_adapter());
  connect_device(tls, upload_limit_.get(), tunnel_port, _send_operation_ptr,
                 tls_port, download_limit_.get());
}

void http_request_base::send_next_chunk() {
  REQUEST_ASSERT(_send_operation_ptr);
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
      std::memcpy(op->buffer(), body_->data() + body_offset_, size);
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

int32_t http_request_base::advance(asyn_io_operation* op, uint32_t* bytes) {
  last_activity_ = platform::tick_count();
  if (!transfer_done(op, bytes, true))
    return status_idle;
  const int32_t was = _status;
  _status = status_idle;
  switch (was) {
    case status_connecting:
      send_next_chunk();
      break;
    case status_proxy_connecting:
      tunnel_ = tunnel_request();
      load_body(tunnel_);
      tunnel_stage_ = 1;
      send_next_chunk();
      break;
    case status_tunnel_handshake:
      tunnel_stage_ = 2;
      load_body(request_);
      send_next_chunk();
      break;
    case status_sending:
      if (!body_remaining_)
        return status_sending;
      send_next_chunk();
      break;
    case status_receiving:
      return status_receiving;
    default:
      unknown_status(__LINE__);
  }
  return status_idle;
}

asyn_io_operation* http_request_base::operation_or_fail(uint32_t size) {
  asyn_io_operation* op = nullptr;
  try {
    op = new_operation(size);
  } catch (const operation_exception&) {
  }
  if (!op)
    fail(request_error_no_operation, 0);
  return op;
}

void http_request_base::start_reply(bool http, uint32_t header_size) {
  release_both();
  _status = status_receiving;
  if (http) {
    _recive_operation_ptr = operation_or_fail(header_size + 1);
    if (!_recive_operation_ptr)
      return;
    received_ = 0;
    read_into(_recive_operation_ptr, header_size, 0, false);
  } else {
    REQUEST_ASSERT(!_recive_operation_ptr);
    _recive_operation_ptr = operation_or_fail(12);
    if (!_recive_operation_ptr)
      return;
    read_into(_recive_operation_ptr, 12, 0, true);
  }
}

void http_request_base::start_tunnel_handshake() {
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
}

void http_request_base::parse_binary(asyn_io_operation* op) {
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
  asyn_io_operation* frame = operation_or_fail(body + 12);
  if (!frame)
    return;
  std::memcpy(frame->buffer(), h, 12);
  release_both();
  _recive_operation_ptr = frame;
  read_into(frame, body, 12, true);
}

}  // namespace frame_client
