/*
 * Runs a SOCKS5 client negotiation as a state machine driven by completions. An entry point stores
 * the caller's operation and the target, then starts the connect to the proxy. From there
 * on_complete hands each finished connect, send or receive to handle, which resumes short
 * transfers and passes whole replies to on_message. The functions in socks5 build and check the
 * bytes, while step_, expected_, current_ and base_ carry the position between completions. A
 * negotiation that has begun ends in finish, which gives the caller's operation its kind and
 * result and posts it.
 */
#include "framework/socks/socks_wrapper.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

#include "common/base/socket_exception.h"
#include "framework/core/asyn_io_device.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_check.h"
#include "framework/sockets/asyn_socket_device.h"

namespace framework {

namespace {

// This name and the line numbers passed with it to FRAME_CHECK are fixed values, not __FILE__ and
// __LINE__, so moving code here does not change what a failed check reports.
constexpr char kWrapperSource[] = ".\\socks_wrapper";
// Must hold the longest message, since send copies without a bounds check. That is an
// authentication of 1 + 1 + 255 + 1 + 255 = 513 bytes; a request or a reply with a 255-byte name
// takes 262.
constexpr uint32_t kBufferSize = 1024;
// Four fixed bytes plus one of the address. For a host name that fifth byte is its length, so five
// bytes are enough to work out the size of any reply.
constexpr uint32_t kReplyHeader = 5;

std::string version_text(uint8_t v) {
  return "unsupported socks ver no: " + std::to_string(v);
}

}  // namespace

namespace socks5 {

std::string greeting(bool with_user) {
  // The explicit lengths are needed because the messages contain a zero byte; built from the bare
  // literal, the string would stop before it.
  return with_user ? std::string("\x05\x02\x00\x02", 4)
                   : std::string("\x05\x01\x00", 3);
}

std::string authentication(const std::string& user,
                           const std::string& password) {
  if (user.empty())
    throw proxy_exception("no set user name,can't login socks5 proxy server");
  if (user.size() >= 256)
    throw proxy_exception("sock5 not support user name of length exceed 255");
  if (password.size() >= 256)
    throw proxy_exception("sock5 not support passord of length exceed 255");
  std::string m;
  m += '\x01';
  // The length travels in one byte, which is why 256 is refused above: it would be cut to 0.
  m += static_cast<char>(user.size());
  m += user;
  m += static_cast<char>(password.size());
  m += password;
  return m;
}

std::string request(uint8_t command, const std::string& host, uint16_t port) {
  std::string m;
  m += '\x05';
  m += static_cast<char>(command);
  m += '\x00';
  in_addr a{};
  // Only a well-formed dotted address goes out as one (a part above 255
  // would otherwise turn into 255.255.255.255); anything else is a name.
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    m += '\x01';
    // s_addr is already in network byte order, so its four bytes are copied as they lie in memory.
    m.append(reinterpret_cast<const char*>(&a.s_addr), 4);
  } else {
    if (host.size() >= 256)
      throw socket_exception("sock5: length of host name(" + host + ")" +
                                 " exceed 255, sock5 not support this",
                             0);
    m += '\x03';
    m += static_cast<char>(host.size());
    m += host;
  }
  // High byte first: port 443 is 0x01BB and goes out as 1, 187.
  m += static_cast<char>(port >> 8);
  m += static_cast<char>(port & 0xFF);
  return m;
}

uint32_t reply_rest_length(const uint8_t* h) {
  if (h[0] != 5)
    throw proxy_exception(version_text(h[0]));
  static const char* const texts[] = {
      nullptr,
      "sock5 server: general socks server failure",
      "sock5 server: connection not allowed by sock5 ruleset",
      "sock5 server : network unreachable",
      "sock5 server :host unreachable",
      "sock5 server : connection refused",
      "sock5 server : ttl expired",
      "sock5 server : command not supported",
      "sock5 server : address type not supported",
  };
  // The reply code is checked before the reserved byte and the address type, so a refusal is
  // reported as such even when the rest of the header is odd. Code 0 never reaches the table,
  // whose first entry is null.
  if (h[1] != 0) {
    if (h[1] <= 8)
      throw proxy_exception(texts[h[1]]);
    throw proxy_exception("sock5 : unknown resp code:" + std::to_string(h[1]));
  }
  if (h[2] != 0)
    throw proxy_exception("sock5 :resv reserve byte should be 0, but is:" +
                          std::to_string(h[2]));
  // Counts what follows the five header bytes, the port's two bytes included. IPv4 is 4 + 4 + 2 =
  // 10 in all, leaving 5; IPv6 is 4 + 16 + 2 = 22, leaving 17; a name of 11 bytes is 4 + 1 + 11 +
  // 2 = 18, leaving 13.
  switch (h[3]) {
    case 1:
      return 5;
    case 3:
      return uint32_t{h[4]} + 2;
    case 4:
      return 17;
  }
  throw proxy_exception("sock5: unknow address type:" + std::to_string(h[3]));
}

// Expects the complete reply in one piece, because the port is found behind an address of variable
// length. An address type it refuses throws before either output is written.
void bound_address(const uint8_t* r,
                   const std::string& proxy_host,
                   std::string* address,
                   uint16_t* port) {
  // Ends up at the port's two bytes, high byte first: 0x15, 0xB3 gives 5555.
  const uint8_t* p;
  if (r[3] == 1) {
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, r + 4, text, sizeof(text)))
      throw io_exception("covert to ip error!");
    *address = text;
    if (*address == "0.0.0.0")
      *address = proxy_host;
    p = r + 8;
  } else if (r[3] == 3) {
    address->assign(reinterpret_cast<const char*>(r + 5), r[4]);
    p = r + 5 + r[4];
  } else {
    throw proxy_exception("Unknown address type.");
  }
  *port = static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace socks5

socks_wrapper::socks_wrapper(singleton_instance* s,
                             asyn_socket_device_imp* socket,
                             std::string proxy_host,
                             uint16_t proxy_port,
                             std::string user,
                             std::string password)
    : asyn_io_handler(s),
      socket_(socket),
      proxy_host_(std::move(proxy_host)),
      proxy_port_(proxy_port),
      user_(std::move(user)),
      password_(std::move(password)) {}

// Cancelling here keeps a caller's operation that is still pending from being left without a
// result.
socks_wrapper::~socks_wrapper() {
  cancel();
}

void socks_wrapper::io_connect(asyn_io_operation* op,
                               const std::string& host,
                               uint16_t port,
                               int32_t priority_bonus) {
  socket_->connect(op, host, port, priority_bonus);
}

void socks_wrapper::io_read(asyn_io_operation* op,
                            uint32_t length,
                            uint32_t offset) {
  // One operation serves the whole chain, so the result of the previous step is cleared before it
  // is used again.
  op->clear_result();
  socket_->read(op, length, offset);
}

void socks_wrapper::io_write(asyn_io_operation* op,
                             uint32_t length,
                             uint32_t offset) {
  op->clear_result();
  socket_->write(op, length, offset);
}

void socks_wrapper::expect_idle(int line) {
  FRAME_CHECK(op_ == nullptr, "_socks5_op_ptr == NULL", kWrapperSource, line);
  FRAME_CHECK(user_op_ == nullptr, "_user_op_ptr == NULL", kWrapperSource,
              line + 2);
}

void socks_wrapper::connect(const std::string& host,
                            uint16_t port,
                            asyn_io_operation* user_op,
                            int32_t priority_bonus) {
  expect_idle(54);
  start(mode_connect, host, port, user_op, priority_bonus, false);
}

void socks_wrapper::bind(const std::string& host,
                         uint16_t port,
                         asyn_io_operation* user_op) {
  expect_idle(68);
  start(mode_bind, host, port, user_op, 0, false);
}

// Needs the operation left over from a finished bind, so it fails its check after cancel has
// released it. No request is sent; the wrapper goes straight to waiting for another reply on the
// same connection.
void socks_wrapper::accept(asyn_io_operation* user_op) {
  FRAME_CHECK(op_ != nullptr, "_socks5_op_ptr != NULL", kWrapperSource, 82);
  FRAME_CHECK(user_op_ == nullptr, "_user_op_ptr == NULL", kWrapperSource, 84);
  release_operation(op_);
  // With a new operation in op_, a late completion of the old one no longer matches and
  // on_complete drops it.
  op_ = new_operation(kBufferSize);
  user_op_ = user_op;
  mode_ = mode_accept;
  // Step 4 is the reply stage, so the second reply takes the same two-part path through on_message
  // as the first.
  step_ = 4;
  try {
    receive(kReplyHeader, 0);
  } catch (const socket_exception&) {
    finish(kSocksSocketFailure);
  } catch (const io_exception&) {
    finish(kSocksProxyFailure);
  }
}

void socks_wrapper::associate(const std::string& address,
                              uint16_t port,
                              asyn_io_operation* user_op) {
  expect_idle(98);
  start(mode_associate, address, port, user_op, 0, false);
}

void socks_wrapper::login(asyn_io_operation* user_op) {
  expect_idle(125);
  start(mode_connect, std::string(), 0, user_op, 0, true);
}

void socks_wrapper::start(mode_t mode,
                          const std::string& host,
                          uint16_t port,
                          asyn_io_operation* user_op,
                          int32_t priority_bonus,
                          bool login_only) {
  op_ = new_operation(kBufferSize);
  user_op_ = user_op;
  target_host_ = host;
  target_port_ = port;
  mode_ = mode;
  login_only_ = login_only;
  step_ = 1;
  // A failure to start the connect propagates to the caller, which owns
  // the caller's operation until the negotiation has begun.
  try {
    io_connect(op_, proxy_host_, proxy_port_, priority_bonus);
  } catch (...) {
    // Cleared so that the wrapper is idle again and a later cancel cannot complete an operation
    // that the caller still owns.
    user_op_ = nullptr;
    release_operation(op_);
    op_ = nullptr;
    throw;
  }
}

// Can be called repeatedly, since both pointers are null after the first call. After a finished
// bind it only releases the own operation.
void socks_wrapper::cancel() {
  if (user_op_)
    finish(kSocksOtherFailure);
  if (op_) {
    release_operation(op_);
    op_ = nullptr;
  }
}

void socks_wrapper::send(const std::string& message) {
  std::memcpy(op_->buffer(), message.data(), message.size());
  expected_ = static_cast<uint32_t>(message.size());
  current_ = 0;
  io_write(op_, expected_, 0);
}

void socks_wrapper::receive(uint32_t length, uint32_t offset) {
  expected_ = length;
  current_ = 0;
  // Remembers where this read began, both for resuming a short one and for telling the two parts
  // of a reply apart in on_message.
  base_ = offset;
  io_read(op_, length, offset);
}

// Turns standard exceptions from a step into result codes, so the message functions can simply
// throw. The std::exception handler has to stay last because proxy_exception derives from it.
void socks_wrapper::on_complete(asyn_io_operation* op) {
  if (op != op_ || !user_op_)
    return;  // a completion of an earlier negotiation step that was let go
  try {
    handle(op);
  } catch (const socket_exception&) {
    finish(kSocksSocketFailure);
  } catch (const proxy_exception&) {
    finish(kSocksProxyFailure);
  } catch (const io_exception&) {
    finish(kSocksProxyFailure);
  } catch (const std::exception&) {
    finish(kSocksOtherFailure);
  }
}

void socks_wrapper::handle(asyn_io_operation* op) {
  int32_t error = 0;
  uint32_t bytes = 0;
  op->get_result(&error, &bytes);
  switch (op->kind()) {
    case asyn_io_kind_connect:
      if (step_ != 1)
        return;
      if (error != 0) {
        finish(error);
        return;
      }
      step_ = 2;
      send(socks5::greeting(!user_.empty()));
      return;
    case asyn_io_kind_send:
      // A send that failed would fail again: the proxy connection is gone.
      if (error != 0)
        throw socket_exception("sock5: send to proxy server error", error);
      current_ += bytes;
      if (current_ < expected_) {
        // Sends the remainder after a short write: if 7 of 18 bytes went out, 11 more follow from
        // offset 7.
        io_write(op_, expected_ - current_, current_);
        return;
      }
      // The answers to the greeting and to the authentication are two bytes each; only a request
      // is answered by the longer reply.
      if (step_ == 2 || step_ == 3)
        receive(2, 0);
      else
        receive(kReplyHeader, 0);
      return;
    case asyn_io_kind_receive:
      if (bytes == 0) {
        finish(kSocksProxyClosed);
        return;
      }
      current_ += bytes;
      if (current_ < expected_) {
        // Appends behind what has arrived: with 50 of 202 bytes read from base 5, the next read
        // asks for 152 at offset 55.
        io_read(op_, expected_ - current_, base_ + current_);
        return;
      }
      on_message();
      return;
  }
}

// Runs only when the expected bytes are complete. Step 2 handles the method selection, 3 the
// authentication result and 4 the reply to a request.
void socks_wrapper::on_message() {
  const uint8_t* b = op_->buffer();
  switch (step_) {
    case 2:
      if (b[0] != 5)
        throw proxy_exception(version_text(b[0]));
      if (b[1] == 0xFF)
        throw proxy_exception(
            "sock5: no acceptable method to login proxy server ");
      // The proxy's choice decides, not the presence of a user name. If it picks this method while
      // user_ is empty, authentication throws and the negotiation ends with kSocksProxyFailure.
      if (b[1] == 2) {
        step_ = 3;
        send(socks5::authentication(user_, password_));
        return;
      }
      if (b[1] != 0)
        throw proxy_exception("sock5: unsupport authenticate method: " +
                              std::to_string(b[1]));
      go_on();
      return;
    case 3:
      // The authentication exchange has its own version number, 1 rather than 5.
      if (b[0] != 1)
        throw proxy_exception(version_text(b[0]));
      if (b[1] != 0)
        throw proxy_exception(
            "socks5 server user name and password authenticate not passed");
      go_on();
      return;
    case 4:
      // Base 0 means that only the header is in. The rest is read in behind it at offset 5, so on
      // the second pass the buffer holds the reply from its first byte.
      if (base_ == 0) {
        FRAME_CHECK(current_ == kReplyHeader,
                    "_current_bytes == request_res_header", kWrapperSource,
                    590);
        receive(socks5::reply_rest_length(b), kReplyHeader);
        return;
      }
      // A port already recorded is kept, so the reply that completes an accept does not replace
      // the listening address from the bind.
      if (bound_port_ == 0)
        socks5::bound_address(b, proxy_host_, &bound_address_, &bound_port_);
      finish(0);
      return;
  }
}

void socks_wrapper::go_on() {
  if (login_only_) {
    finish(0);
    return;
  }
  // Indexed by mode_: connect 1, bind 2 and associate 4 give commands 1, 2 and 3. Accept has the
  // filler 0 because it never sends a request.
  static const uint8_t commands[] = {0, 1, 2, 0, 3};
  step_ = 4;
  send(socks5::request(commands[mode_], target_host_, target_port_));
}

void socks_wrapper::finish(int32_t error) {
  asyn_io_operation* user = user_op_;
  FRAME_CHECK(user != nullptr, "_user_op_ptr != NULL", kWrapperSource, 369);
  // Cleared before the callback and the post, so negotiating() is already false there and later
  // completions of op_ are ignored. op_ itself stays, which accept relies on.
  user_op_ = nullptr;
  switch (mode_) {
    case mode_bind:
      user->set_kind(asyn_io_kind_socks5_bind);
      break;
    case mode_accept:
      user->set_kind(asyn_io_kind_accept);
      // The callback sees the operation with its kind set but before this negotiation's result is
      // stored in it.
      if (error == 0 && on_accepted)
        on_accepted(user);
      break;
    default:
      user->set_kind(asyn_io_kind_connect);
  }
  user->set_result(error, 0);
  asyn_io_manager* m = singleton() ? singleton()->io_manager : nullptr;
  if (!m || !m->post_completion(user)) {
    // The frame has stopped: the operation will never complete.
    user->set_pending(false);
    if (asyn_io_handler_base* h = user->handdler_ptr())
      h->on_abandon(user);
  }
}

}  // namespace framework
