/*
 * Carries one encoded command to the server and hands the reply frame to handle_response as a heap
 * copy. send_command encodes into the one operation, then either sends at once on a kept
 * connection or connects first. Later steps are driven by on_operation_complete, which picks the
 * next one from the status the finished step had: connect, optional tunnel, send, read header,
 * read body. A single operation is replaced from step to step, and its buffer size tells the
 * parsers whether a header or a body was being read. What must outlive a replacement is copied out
 * first.
 */
#include "common/asyn_io_frame/cmd_tcp_handler.h"

#include <cstring>
#include <new>

#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/http_response_parse.h"
#include "common/base/heap.h"
#include "common/base/vexal_assert.h"
#include "common/cmd/cmd.h"

// The do/while shell makes the macro a single statement, so it also fits an unbraced if.
#define CMD_ASSERT(cond)                                                     \
  do {                                                                       \
    if (!(cond))                                                             \
      vexal_assert_fail(#cond, "vexal_assert", "cmd_tcp_handler", __LINE__); \
  } while (0)

namespace frame_client {

namespace {
const char kCommandPath[] = "/?protocoltype=0&type=1";
}  // namespace

// The derived part is already gone here, so the reset that runs is this class's own and no
// override is reached.
cmd_tcp_handler::~cmd_tcp_handler() {
  reset();
  release_all_operations();
}

void cmd_tcp_handler::on_progress() {}

void cmd_tcp_handler::release_op() {
  if (_operation_ptr) {
    release_operation(_operation_ptr);
    _operation_ptr = nullptr;
  }
}

// tls_ and connected_target_ are left as they are because they describe the connection, not the
// exchange. A later command on a kept connection skips connect, yet build_request still needs tls_
// and send_command still compares the target.
void cmd_tcp_handler::clear_exchange() {
  release_op();
  _status = status_idle;
  phase_ = phase_none;
  received_reply_bytes_ = 0;
  request_length_ = 0;
  received_header_bytes_ = 0;
  tunnel_stage_ = 0;
  command_bytes_.clear();
  resend_bytes_.clear();
  keeps_connection_ = false;
  reply_done_ = false;
}

void cmd_tcp_handler::reset() {
  clear_exchange();
  close_device();
}

void cmd_tcp_handler::end_exchange() {
  // The reply was read to its end: nothing is pending on the device.
  const bool usable = reply_done_ && device_ && _status == status_idle;
  // This wipes reply_done_, so the decision above has to be taken first.
  clear_exchange();
  if (!usable)
    close_device();
}

std::string cmd_tcp_handler::connection_target() const {
  const bool tls = use_https_port() || force_https_;
  return connection_target_for(host_, tls ? https_port_setting() : port_, tls);
}

// Returns true when the command is on its way again on a new connection.
bool cmd_tcp_handler::retry_on_new_connection(int32_t code) {
  // Only a failure that can be the server having closed the idle connection
  // before it saw the command: nothing of a reply came back.
  if (!reused_ ||
      (code != request_error_send && code != request_error_receive) ||
      received_header_bytes_ != 0 || received_reply_bytes_ != 0 ||
      resend_bytes_.empty())
    return false;
  // Cleared before connecting, so a second failure finds reused_ false and is not retried again.
  reused_ = false;
  close_device();
  if (!replace_operation(static_cast<uint32_t>(resend_bytes_.size())))
    return false;
  // These are the bare command bytes, without any HTTP wrapping: the connect completion leads to
  // send, which wraps them again where needed.
  std::memcpy(_operation_ptr->buffer(), resend_bytes_.data(),
              resend_bytes_.size());
  request_length_ = static_cast<uint32_t>(resend_bytes_.size());
  resend_bytes_.clear();
  connect();
  return true;
}

void cmd_tcp_handler::after_network_error() {
  phase_ = phase_none;
  received_reply_bytes_ = 0;
}

void cmd_tcp_handler::on_tracked_read(uint32_t bytes) {
  received_reply_bytes_ += bytes;
  on_progress();
}

// On failure an allocated operation may remain in _operation_ptr; send_command releases it.
bool cmd_tcp_handler::prepare_operation(cmd& command) {
  release_op();
  const uint32_t estimate = command.cmd_size();
  // A generous bound on the encoded size: an estimate of 100 gives 242 bytes. An encoding that
  // reports more than this is refused.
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
    // From here request_length_ is the encoded size, which can be smaller than the buffer, so a
    // raw send must use it and not buffer_size.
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
  keeps_connection_ = false;
  reply_done_ = false;
  received_reply_bytes_ = 0;
  received_header_bytes_ = 0;
  // A kept connection is used only if a new one would go to the same place. After a change of
  // host, port, TLS or proxy it is closed and the command takes the connect path.
  if (device_ && connection_target() != connected_target_)
    close_device();
  reused_ = static_cast<bool>(device_);
  if (reused_) {
    // Copied before send, which may swap the operation for an HTTP request; start_receiving then
    // releases it, so the command would be lost for a retry.
    resend_bytes_.assign(
        reinterpret_cast<const char*>(_operation_ptr->buffer()),
        request_length_);
    send();
  } else {
    connect();
  }
}

void cmd_tcp_handler::connect() {
  phase_ = phase_connecting;
  received_reply_bytes_ = 0;
  tls_ = use_https_port() || force_https_;
  connected_target_ = connection_target();
  // The operation already holds the command while it carries the connect, so send finds the bytes
  // ready when the connect completes.
  connect_device(tls_, nullptr, https_port_setting(), _operation_ptr);
}

bool cmd_tcp_handler::wrapped() const {
  return proxy_.type == proxy_type_socks5 || proxy_.type == proxy_type_http ||
         (proxy_.type == proxy_type_none && wrap_with_http_);
}

void cmd_tcp_handler::send() {
  CMD_ASSERT(_operation_ptr);
  _status = status_sending;
  phase_ = phase_sending;
  // The hook gets the addresses of the operation and the length, so both are read again after it.
  if (!on_before_send(&_operation_ptr, &request_length_)) {
    fail(request_error_no_operation, 0);
    return;
  }
  try {
    if (wrapped()) {
      // The request is built from the old operation's buffer, so that operation may be released
      // only afterwards.
      asyn_io_operation* request =
          build_request(_operation_ptr->buffer(), request_length_);
      release_op();
      _operation_ptr = request;
      request_length_ = request->buffer_size();
    }
    track(request_length_, 0, request_length_);
    device_->write(_operation_ptr, request_length_, 0);
  } catch (const std::exception&) {
    fail(request_error_send, -1);
  }
}

asyn_io_operation* cmd_tcp_handler::build_request(const uint8_t* data,
                                                  uint32_t length) {
  const bool tunnel = tls_ && proxy_.type == proxy_type_http;
  // With tls_ set, the second test holds both for an HTTP proxy (then it is a tunnel) and for
  // anything else, so TLS means the HTTPS port. Without TLS it is port_.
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
  // The operation is needed for the CONNECT text, so the command waits in command_bytes_ until the
  // handshake is done.
  command_bytes_.assign(reinterpret_cast<const char*>(_operation_ptr->buffer()),
                        request_length_);
  const std::string text = tunnel_request();
  // Stage 0 is no tunnel, 1 awaits the proxy's answer to CONNECT, 2 is an established tunnel. At
  // stage 1 the next reply is read as HTTP and taken by parse_http as the proxy's.
  tunnel_stage_ = 1;
  _status = status_sending;
  try {
    if (!replace_operation(static_cast<uint32_t>(text.size()))) {
      fail(request_error_no_operation, 0);
      return;
    }
    std::memcpy(_operation_ptr->buffer(), text.data(), text.size());
    request_length_ = static_cast<uint32_t>(text.size());
    track(request_length_, 0, request_length_);
    device_->write(_operation_ptr, request_length_, 0);
  } catch (const std::exception&) {
    fail(request_error_send, -1);
  }
}

// Allocates before releasing, so on failure the old operation stays in place. On success pointers
// into the old buffer are dead, and callers must have copied what they still need.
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
  phase_ = phase_receiving;
  read_into(_operation_ptr, length, offset, tracked);
}

void cmd_tcp_handler::start_receiving() {
  http_reply_ = tunnel_stage_ == 1 || wrapped();
  release_op();
  if (http_reply_) {
    // The size is a marker: parse_http takes a buffer of exactly kHeaderBuffer + 1 bytes as a
    // header read and any other size as the body.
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
  if (!transfer_done(result, &bytes, false))
    return;
  const int32_t was = _status;
  // Set to idle before the step runs. end_exchange, when called from within handle_response, keeps
  // the connection only if the status is idle.
  _status = status_idle;
  switch (was) {
    case status_connecting:
      send();
      break;
    case status_proxy_connecting:
      send_tunnel_request();
      break;
    case status_tunnel_handshake: {
      // Stage 2 lets the next HTTP reply be parsed as the server's; the saved command then goes
      // out through the ordinary send.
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
  // Twelve bytes means only the header has been read. A body operation is always larger, since an
  // empty body is delivered without a second read.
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
  // Kept on the stack because replace_operation releases the buffer h points into.
  uint8_t header[12];
  std::memcpy(header, h, 12);
  if (!replace_operation(body + 12)) {
    fail(request_error_no_operation, 0);
    return;
  }
  std::memcpy(_operation_ptr->buffer(), header, 12);
  // The body lands right behind the header: a body of 4 makes a 16-byte buffer with 4 bytes read
  // at offset 12.
  read_op(body, 12, true);
}

void cmd_tcp_handler::parse_http(uint32_t bytes) {
  if (_operation_ptr->buffer_size() != kHeaderBuffer + 1) {
    deliver(_operation_ptr->buffer(), body_length_);
    return;
  }
  size_t header_end = 0;
  if (!header_complete(_operation_ptr, bytes, &received_header_bytes_,
                       &header_end))
    return;
  uint8_t* buffer = _operation_ptr->buffer();
  const std::string_view text(reinterpret_cast<const char*>(buffer),
                              received_header_bytes_);
  const std::string_view header = text.substr(0, header_end);
  uint32_t code = 0;
  const bool status_line = http_status_code(header, &code);
  // Handled before the length checks, since an answer to CONNECT needs no Content-Length.
  if (tunnel_stage_ == 1) {
    // The proxy's answer to CONNECT.
    if (tunnel_refused(status_line, code))
      return;
    _status = status_tunnel_handshake;
    // The handshake carries no data, so an empty operation serves to report its completion.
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
  // Body bytes that arrived together with the header. With 3 of 16 there, n is 3 and the last read
  // below asks for 13 bytes at offset 3.
  const uint32_t n = received_header_bytes_ - static_cast<uint32_t>(header_end);
  // An empty body holds no frame, and more bytes than announced mean the framing cannot be relied
  // on.
  if (length == 0 || length < n) {
    fail(request_error_framing, 0);
    return;
  }
  // Through a tunnel the connection is the proxy's too: not kept.
  keeps_connection_ = tunnel_stage_ == 0 && http_keeps_connection(header);
  if (length == n) {
    deliver(buffer + header_end, length);
    return;
  }
  // Saved because the header buffer goes away with the operation being replaced.
  std::string head(reinterpret_cast<const char*>(buffer + header_end), n);
  // Never 8193 bytes long: that size marks the header operation.
  if (!replace_operation(length == kHeaderBuffer + 1 ? length + 1 : length)) {
    fail(request_error_no_operation, 0);
    return;
  }
  std::memcpy(_operation_ptr->buffer(), head.data(), n);
  // The buffer size cannot stand in for the length: a body of 8193 bytes sits in a buffer of 8194.
  body_length_ = length;
  // The header read is untracked, so the body bytes it brought are counted here.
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
  // Set before the call because handle_response may call end_exchange. For a raw frame
  // keeps_connection_ is still false, so its connection closes.
  reply_done_ = keeps_connection_;
  // Comes last: no member is used after it, here or on the way back through on_operation_complete.
  handle_response(static_cast<uint8_t*>(copy), length);
}

}  // namespace frame_client
