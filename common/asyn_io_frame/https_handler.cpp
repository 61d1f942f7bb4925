#include "common/asyn_io_frame/https_handler.h"

#include <cstring>
#include <new>

#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/http_response_parse.h"
#include "common/vexal_assert.h"
#include "platform/time/tick.h"

#define HTTPS_ASSERT(cond)                                                 \
  do {                                                                     \
    if (!(cond))                                                           \
      vexal_assert_fail(#cond, "vexal_assert", "https_handler", __LINE__); \
  } while (0)

namespace {
constexpr uint32_t kChunk = 65535;
constexpr uint32_t kHeaderBuffer = 8192;
constexpr int32_t kPriority = 50;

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

https_handler::https_handler()
    : upload_limit_(new upload_speed_limit_adapter()) {
  get_proxy_info(&proxy_, nullptr);
}

https_handler::~https_handler() {
  reset();
  body_.clear();
  release_all_operations();
  upload_limit_.reset();
}

bool https_handler::on_before_send(asyn_io_operation**, uint32_t*) {
  return true;
}

asyn_io_operation* https_handler::new_operation(uint32_t buffer_size) {
  return new (std::nothrow) asyn_io_operation(this, buffer_size);
}

void https_handler::release_both() {
  if (_send_operation_ptr) {
    release_operation(_send_operation_ptr);
    _send_operation_ptr = nullptr;
  }
  if (_recive_operation_ptr) {
    release_operation(_recive_operation_ptr);
    _recive_operation_ptr = nullptr;
  }
}

void https_handler::reset() {
  release_both();
  if (device_) {
    device_->close();
    device_.reset();
  }
  _status = status_idle;
  received_ = 0;
  tunnel_stage_ = 0;
  track(0, 0, 0);
}

void https_handler::release_send_operation() {
  if (!_send_operation_ptr)
    return;
  release_operation(_send_operation_ptr);
  _send_operation_ptr = nullptr;
  chunk_size_ = 0;
  _status = status_idle;
}

void https_handler::fail(int32_t code, int32_t detail) {
  _status = status_idle;
  handle_network_error(code, detail);
}

void https_handler::load_body(const std::string& text) {
  body_ = text;
  body_offset_ = 0;
  body_remaining_ = static_cast<uint32_t>(text.size());
}

void https_handler::send_request(const std::string& text) {
  last_activity_ = platform::tick_count();
  response_status_ = 0;
  request_ = text;
  load_body(text);
  release_both();
  try {
    HTTPS_ASSERT(!_send_operation_ptr);
    _send_operation_ptr = new_operation(0);
    HTTPS_ASSERT(!_recive_operation_ptr);
    _recive_operation_ptr = new_operation(kHeaderBuffer + 1);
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

void https_handler::connect() {
  get_proxy_info(&proxy_, nullptr);
  uint16_t port = port_;
  _status = status_connecting;
  const uint16_t proxy_port = static_cast<uint16_t>(proxy_.port);
  try {
    asyn_socket_device* top = nullptr;
    if (proxy_.type == proxy_type_socks5) {
      port = https_port_setting();
      top = new limit_asyn_socket_device(
          new asyn_ssl_socket_device(new asyn_socks_socket_device(
              new asyn_tcp_device(), proxy_type_socks5, proxy_.host, proxy_port,
              proxy_.user, proxy_.password)),
          nullptr, upload_limit_.get());
    } else if (proxy_.type == proxy_type_http) {
      _status = status_proxy_connecting;
      top = new asyn_proxy_ssl_socket_device(
          new asyn_tcp_device(), proxy_type_http, proxy_.host, proxy_port,
          proxy_.user, proxy_.password);
    } else {
      port = https_port_setting();
      top = new limit_asyn_socket_device(
          new asyn_ssl_socket_device(new asyn_tcp_device()), nullptr,
          upload_limit_.get());
    }
    device_.reset(top);
    device_->connect(host_, port, _send_operation_ptr, kPriority);
  } catch (const std::exception&) {
    fail(request_error_connect, -1);
  }
}

void https_handler::send_next_chunk() {
  HTTPS_ASSERT(_send_operation_ptr);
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

void https_handler::on_operation_complete(asyn_io_operation* op) {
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
        vexal_assert_fail("NULL", "vexal_assert", "https_handler", __LINE__);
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
    case status_sending:
      if (body_remaining_)
        send_next_chunk();
      else
        start_receiving();
      break;
    case status_receiving:
      dispatch(op, bytes);
      break;
    case status_proxy_connecting:
      load_body(
          compose_http_connect(std::string(), host_, port_, proxy_, false));
      tunnel_stage_ = 1;
      send_next_chunk();
      break;
    case status_tunnel_handshake:
      tunnel_stage_ = 2;
      load_body(request_);
      send_next_chunk();
      break;
    default:
      vexal_assert_fail("NULL", "vexal_assert", "https_handler", __LINE__);
  }
}

void https_handler::read_at(uint32_t length, uint32_t offset, bool tracked) {
  _status = status_receiving;
  if (tracked)
    track(length, offset, length);
  try {
    device_->read(_recive_operation_ptr, length, offset);
  } catch (const std::exception&) {
    fail(request_error_receive, -1);
  }
}

void https_handler::start_receiving() {
  _status = status_receiving;
  const bool http =
      tunnel_stage_ == 1 || proxy_.type == proxy_type_socks5 ||
      ((proxy_.type == proxy_type_none || proxy_.type == proxy_type_http) &&
       http_mode_);
  release_both();
  http_framing_ = http;
  try {
    if (http) {
      _recive_operation_ptr = new_operation(kHeaderBuffer + 1);
      if (!_recive_operation_ptr) {
        fail(request_error_no_operation, 0);
        return;
      }
      received_ = 0;
      read_at(kHeaderBuffer, 0, false);
    } else {
      HTTPS_ASSERT(!_recive_operation_ptr);
      _recive_operation_ptr = new_operation(12);
      if (!_recive_operation_ptr) {
        fail(request_error_no_operation, 0);
        return;
      }
      read_at(12, 0, true);
    }
  } catch (const operation_exception&) {
    fail(request_error_no_operation, 0);
  }
}

void https_handler::dispatch(asyn_io_operation* op, uint32_t bytes) {
  if (http_framing_)
    parse_http(op, bytes);
  else
    parse_binary(op);
}

void https_handler::parse_http(asyn_io_operation* op, uint32_t bytes) {
  if (op->buffer_size() != kHeaderBuffer + 1) {
    // The body operation is full.
    const uint32_t length = body_length_;
    body_length_ = 0;
    handle_response(op->buffer(), length);
    return;
  }
  received_ += bytes;
  uint8_t* buffer = op->buffer();
  buffer[received_] = 0;
  const std::string_view text(reinterpret_cast<const char*>(buffer), received_);
  const size_t header_end = http_header_end(text);
  if (header_end == std::string_view::npos) {
    if (received_ < kHeaderBuffer) {
      read_at(kHeaderBuffer - received_, received_, false);
      return;
    }
    fail(request_error_framing, 0);
    return;
  }
  const std::string_view header = text.substr(0, header_end);
  uint32_t code = 0;
  const bool status_line = http_status_code(header, &code);
  if (tunnel_stage_ == 1) {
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
  response_status_ = code;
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
    asyn_io_operation* body = nullptr;
    try {
      body = new_operation(size);
    } catch (const operation_exception&) {
    }
    if (!body) {
      fail(request_error_no_operation, 0);
      return;
    }
    std::memcpy(body->buffer(), buffer + header_end, n);
    release_both();
    _recive_operation_ptr = body;
    body_length_ = length;
    read_at(length - n, n, true);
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
    handle_response(buffer + header_end + open,
                    static_cast<uint32_t>(close - open + 1));
    return;
  }
  fail(request_error_framing, 0);
}

void https_handler::parse_binary(asyn_io_operation* op) {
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
  if (body == 0) {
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
  read_at(body, 12, true);
}
