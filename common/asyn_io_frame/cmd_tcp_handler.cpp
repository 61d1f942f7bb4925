#include "common/asyn_io_frame/cmd_tcp_handler.h"

#include <cstring>
#include <new>

#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/http_response_parse.h"
#include "common/cmd.h"
#include "common/heap.h"
#include "common/vexal_assert.h"

#define CMD_ASSERT(cond)                                                     \
  do {                                                                       \
    if (!(cond))                                                             \
      vexal_assert_fail(#cond, "vexal_assert", "cmd_tcp_handler", __LINE__); \
  } while (0)

namespace {
constexpr uint32_t kHeaderBuffer = 8192;
constexpr int32_t kPriority = 50;
const char kCommandPath[] = "/?protocoltype=0&type=1";
}  // namespace

cmd_tcp_handler::~cmd_tcp_handler() {
  reset();
  release_all_operations();
}

bool cmd_tcp_handler::on_before_send(asyn_io_operation**, uint32_t*) {
  return true;
}

void cmd_tcp_handler::on_progress() {}

void cmd_tcp_handler::release_op() {
  if (_operation_ptr) {
    release_operation(_operation_ptr);
    _operation_ptr = nullptr;
  }
}

void cmd_tcp_handler::reset() {
  release_op();
  if (device_) {
    device_->close();
    device_.reset();
  }
  _status = status_idle;
  phase_ = phase_none;
  received_reply_bytes_ = 0;
  request_length_ = 0;
  received_header_bytes_ = 0;
  tunnel_stage_ = 0;
  command_bytes_.clear();
}

void cmd_tcp_handler::fail(int32_t code, int32_t detail) {
  _status = status_idle;
  handle_network_error(code, detail);
  phase_ = phase_none;
  received_reply_bytes_ = 0;
}

bool cmd_tcp_handler::prepare_operation(cmd& command) {
  release_op();
  const uint32_t estimate = command.cmd_size();
  request_length_ = 2 * estimate + 42;
  CMD_ASSERT(!_operation_ptr);
  try {
    _operation_ptr =
        new (std::nothrow) asyn_io_operation(this, request_length_);
    if (!_operation_ptr)
      return false;
    uint32_t length = request_length_;
    if (!command.encode(reinterpret_cast<char*>(_operation_ptr->buffer()),
                        length) ||
        length > request_length_)
      return false;
    request_length_ = length;
  } catch (...) {
    return false;
  }
  return true;
}

void cmd_tcp_handler::send_command(cmd& command) {
  if (_status != status_idle)
    return;
  if (!prepare_operation(command)) {
    release_op();
    _status = status_idle;
    handle_network_error(request_error_no_operation, 0);
    return;
  }
  wrap_with_http_ = command.wrap_with_http();
  if (device_)
    send();
  else
    connect();
}

void cmd_tcp_handler::connect() {
  phase_ = phase_connecting;
  _status = status_connecting;
  received_reply_bytes_ = 0;
  get_proxy_info(&proxy_, nullptr);
  std::string host = host_;
  uint16_t port = port_;
  if (proxy_.type == proxy_type_http) {
    host = proxy_.host;
    port = static_cast<uint16_t>(proxy_.port);
  }
  tls_ = use_https_port();
  const uint16_t proxy_port = static_cast<uint16_t>(proxy_.port);
  try {
    asyn_socket_device* top = nullptr;
    if (tls_) {
      if (proxy_.type == proxy_type_socks5) {
        port = https_port_setting();
        top = new asyn_ssl_socket_device(new asyn_socks_socket_device(
            new asyn_tcp_device(), proxy_type_socks5, proxy_.host, proxy_port,
            proxy_.user, proxy_.password));
      } else if (proxy_.type == proxy_type_http) {
        // TLS through the proxy's tunnel, never the command in clear.
        _status = status_proxy_connecting;
        host = host_;
        port = https_port_setting();
        top = new asyn_proxy_ssl_socket_device(
            new asyn_tcp_device(), proxy_type_http, proxy_.host, proxy_port,
            proxy_.user, proxy_.password);
      } else {
        port = https_port_setting();
        top = new asyn_ssl_socket_device(new asyn_tcp_device());
      }
    } else if (proxy_.type == proxy_type_socks5) {
      top = new asyn_socks_socket_device(
          new asyn_tcp_device(), proxy_type_socks5, proxy_.host, proxy_port,
          proxy_.user, proxy_.password);
    } else {
      top = new asyn_tcp_device();
    }
    device_.reset(top);
    device_->connect(host, port, _operation_ptr, kPriority);
  } catch (const std::exception&) {
    fail(request_error_connect, -1);
  }
}

bool cmd_tcp_handler::wrapped() const {
  return proxy_.type == proxy_type_socks5 || proxy_.type == proxy_type_http ||
         (proxy_.type == proxy_type_none && wrap_with_http_);
}

void cmd_tcp_handler::send() {
  CMD_ASSERT(_operation_ptr);
  _status = status_sending;
  phase_ = phase_sending;
  if (!on_before_send(&_operation_ptr, &request_length_)) {
    fail(request_error_no_operation, 0);
    return;
  }
  try {
    if (wrapped()) {
      asyn_io_operation* request =
          build_request(_operation_ptr->buffer(), request_length_);
      release_op();
      _operation_ptr = request;
      request_length_ = request->buffer_size();
    }
    track_length_ = request_length_;
    track_offset_ = 0;
    track_missing_ = request_length_;
    device_->write(_operation_ptr, request_length_, 0);
  } catch (const std::exception&) {
    fail(request_error_send, -1);
  }
}

asyn_io_operation* cmd_tcp_handler::build_request(const uint8_t* data,
                                                  uint32_t length) {
  const bool tunnel = tls_ && proxy_.type == proxy_type_http;
  const uint16_t port = tls_ && (proxy_.type != proxy_type_http || tunnel)
                            ? https_port_setting()
                            : port_;
  // Inside a tunnel the request goes to the server itself: origin form,
  // without the proxy's credentials.
  const proxy_info compose_proxy = tunnel ? proxy_info() : proxy_;
  std::string text =
      data && length
          ? compose_http_multipart_upload(kCommandPath, host_, port, data,
                                          length, u"", compose_proxy)
          : compose_http_post(kCommandPath, host_, port, compose_proxy);
  asyn_io_operation* op = new (std::nothrow)
      asyn_io_operation(this, static_cast<uint32_t>(text.size()));
  if (!op)
    throw operation_exception();
  std::memcpy(op->buffer(), text.data(), text.size());
  return op;
}

void cmd_tcp_handler::send_tunnel_request() {
  command_bytes_.assign(reinterpret_cast<const char*>(_operation_ptr->buffer()),
                        request_length_);
  const std::string text = compose_http_connect(
      std::string(), host_, https_port_setting(), proxy_, false);
  tunnel_stage_ = 1;
  _status = status_sending;
  try {
    if (!replace_operation(static_cast<uint32_t>(text.size()))) {
      fail(request_error_no_operation, 0);
      return;
    }
    std::memcpy(_operation_ptr->buffer(), text.data(), text.size());
    request_length_ = static_cast<uint32_t>(text.size());
    track_length_ = request_length_;
    track_offset_ = 0;
    track_missing_ = request_length_;
    device_->write(_operation_ptr, request_length_, 0);
  } catch (const std::exception&) {
    fail(request_error_send, -1);
  }
}

bool cmd_tcp_handler::replace_operation(uint32_t size) {
  asyn_io_operation* op = nullptr;
  try {
    op = new (std::nothrow) asyn_io_operation(this, size);
  } catch (const operation_exception&) {
  }
  if (!op)
    return false;
  release_op();
  _operation_ptr = op;
  return true;
}

void cmd_tcp_handler::read_op(uint32_t length, uint32_t offset, bool tracked) {
  _status = status_receiving;
  phase_ = phase_receiving;
  if (tracked) {
    track_length_ = length;
    track_offset_ = offset;
    track_missing_ = length;
  }
  try {
    device_->read(_operation_ptr, length, offset);
  } catch (const std::exception&) {
    fail(request_error_receive, -1);
  }
}

void cmd_tcp_handler::start_receiving() {
  http_reply_ = tunnel_stage_ == 1 || wrapped();
  release_op();
  if (http_reply_) {
    if (!replace_operation(kHeaderBuffer + 1)) {
      fail(request_error_no_operation, 0);
      return;
    }
    received_header_bytes_ = 0;
    read_op(kHeaderBuffer, 0, false);
  } else {
    CMD_ASSERT(!_operation_ptr);
    if (!replace_operation(12)) {
      fail(request_error_no_operation, 0);
      return;
    }
    read_op(12, 0, true);
  }
}

void cmd_tcp_handler::on_operation_complete(asyn_io_operation* result) {
  CMD_ASSERT(result == _operation_ptr);
  uint32_t bytes = 0;
  int32_t error = 0;
  const bool ok = result->get_result(&bytes, &error);
  if (!ok || (result->kind() == operation_kind_read && bytes == 0)) {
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
    }
    fail(code, error);
    return;
  }
  if (result->kind() == operation_kind_write) {
    track_offset_ += bytes;
    track_missing_ -= bytes < track_missing_ ? bytes : track_missing_;
    if (track_missing_) {
      try {
        device_->write(result, track_missing_, track_offset_);
      } catch (const std::exception&) {
        fail(request_error_send, -1);
      }
      return;
    }
    track_length_ = track_offset_ = 0;
  } else if (result->kind() == operation_kind_read && track_missing_) {
    track_offset_ += bytes;
    received_reply_bytes_ += bytes;
    track_missing_ -= bytes < track_missing_ ? bytes : track_missing_;
    on_progress();
    if (track_missing_ && bytes) {
      try {
        device_->read(result, track_missing_, track_offset_);
      } catch (const std::exception&) {
        fail(request_error_receive, -1);
      }
      return;
    }
    track_length_ = track_offset_ = track_missing_ = 0;
  }
  const int32_t was = _status;
  _status = status_idle;
  switch (was) {
    case status_connecting:
      send();
      break;
    case status_proxy_connecting:
      send_tunnel_request();
      break;
    case status_tunnel_handshake: {
      tunnel_stage_ = 2;
      if (!replace_operation(static_cast<uint32_t>(command_bytes_.size()))) {
        fail(request_error_no_operation, 0);
        return;
      }
      std::memcpy(_operation_ptr->buffer(), command_bytes_.data(),
                  command_bytes_.size());
      request_length_ = static_cast<uint32_t>(command_bytes_.size());
      command_bytes_.clear();
      send();
      break;
    }
    case status_sending:
      start_receiving();
      break;
    case status_receiving:
      on_progress();
      dispatch(bytes);
      break;
    default:
      vexal_assert_fail("NULL", "vexal_assert", "cmd_tcp_handler", __LINE__);
  }
}

void cmd_tcp_handler::dispatch(uint32_t bytes) {
  if (http_reply_)
    parse_http(bytes);
  else
    parse_raw();
}

void cmd_tcp_handler::parse_raw() {
  if (_operation_ptr->buffer_size() != 12) {
    deliver(_operation_ptr->buffer(), _operation_ptr->buffer_size());
    return;
  }
  const uint8_t* h = _operation_ptr->buffer();
  uint32_t body = 0;
  if (!binary_frame_body_length(h, &body)) {
    fail(request_error_framing, 0);
    return;
  }
  if (body == 0) {
    deliver(h, 12);
    return;
  }
  uint8_t header[12];
  std::memcpy(header, h, 12);
  if (!replace_operation(body + 12)) {
    fail(request_error_no_operation, 0);
    return;
  }
  std::memcpy(_operation_ptr->buffer(), header, 12);
  read_op(body, 12, true);
}

void cmd_tcp_handler::parse_http(uint32_t bytes) {
  if (_operation_ptr->buffer_size() != kHeaderBuffer + 1) {
    deliver(_operation_ptr->buffer(), body_length_);
    return;
  }
  received_header_bytes_ += bytes;
  uint8_t* buffer = _operation_ptr->buffer();
  buffer[received_header_bytes_] = 0;
  const std::string_view text(reinterpret_cast<const char*>(buffer),
                              received_header_bytes_);
  const size_t header_end = http_header_end(text);
  if (header_end == std::string_view::npos) {
    if (received_header_bytes_ < kHeaderBuffer) {
      read_op(kHeaderBuffer - received_header_bytes_, received_header_bytes_,
              false);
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
    _status = status_tunnel_handshake;
    if (!replace_operation(0)) {
      fail(request_error_no_operation, 0);
      return;
    }
    try {
      device_->handshake(_operation_ptr);
    } catch (const std::exception&) {
      fail(request_error_connect, -1);
    }
    return;
  }
  uint32_t length = 0;
  if (http_content_length(header, kMaxBinaryFrame, &length) !=
          content_length_ok ||
      !status_line || code != 200) {
    fail(request_error_framing, 0);
    return;
  }
  const uint32_t n = received_header_bytes_ - static_cast<uint32_t>(header_end);
  if (length == 0 || length < n) {
    fail(request_error_framing, 0);
    return;
  }
  if (length == n) {
    deliver(buffer + header_end, length);
    return;
  }
  std::string head(reinterpret_cast<const char*>(buffer + header_end), n);
  // Never 8193 bytes long: that size marks the header operation.
  if (!replace_operation(length == kHeaderBuffer + 1 ? length + 1 : length)) {
    fail(request_error_no_operation, 0);
    return;
  }
  std::memcpy(_operation_ptr->buffer(), head.data(), n);
  body_length_ = length;
  received_reply_bytes_ = n;
  read_op(length - n, n, true);
}

void cmd_tcp_handler::deliver(const uint8_t* data, uint32_t length) {
  phase_ = phase_delivered;
  void* copy = heap_alloc(static_cast<int32_t>(length));
  if (!copy) {
    fail(request_error_no_operation, 0);
    return;
  }
  std::memcpy(copy, data, length);
  handle_response(static_cast<uint8_t*>(copy), length);
}
