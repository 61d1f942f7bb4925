// The SOCKS version 5 client (RFC 1928, with the user name and password
// sub-negotiation of RFC 1929): one negotiation over a stream device that
// carries the connection to the proxy, for a TCP connection to a target
// (CONNECT), a listening socket on the proxy (BIND, then the accept of the
// second reply), UDP relaying (UDP ASSOCIATE) or a login only.
//
// The negotiation is a chain of completions of one operation of its own
// (1024 bytes; every message is built and received at its start): connect
// to the proxy, greeting and method selection, authentication when the proxy
// asks for it, then the request and its reply, which is read in two parts
// (5 bytes through the first byte of the address, then the rest). When it
// ends, the caller's operation is posted with its error:
//   1928  a protocol failure (proxy_exception, io_exception)
//   1929  a socket failure (socket_exception, a request that cannot be built)
//   1930  any other failure, or a negotiation cancelled
//   10058 the proxy closed the connection during the negotiation
// and the errors of the proxy connection itself pass through.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "framework/core/asyn_io_handler.h"
#include "platform/error/win32_error.h"

namespace framework {

class asyn_io_operation;
class asyn_socket_device_imp;

// A failure of the SOCKS protocol; the text says which.
class proxy_exception : public std::exception {
 public:
  explicit proxy_exception(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Error codes of a negotiation besides those of the proxy connection.
inline constexpr int32_t kSocksProxyFailure = 1928;
inline constexpr int32_t kSocksSocketFailure = 1929;
inline constexpr int32_t kSocksOtherFailure = 1930;
inline constexpr int32_t kSocksProxyClosed = platform::kWsaEshutdown;

// The protocol's messages, built and read without I/O.
namespace socks5 {

// 05 01 00 without a user name; 05 02 00 02 with one.
std::string greeting(bool with_user);
// 01, user length, user, password length, password. Throws proxy_exception
// for an empty user name or a field of 256 bytes or more.
std::string authentication(const std::string& user,
                           const std::string& password);
// 05, command, 00, address, port. A dotted IPv4 address goes out as type 1,
// any other host as type 3 with its length byte; a name of 256 bytes or more
// throws socket_exception.
std::string request(uint8_t command, const std::string& host, uint16_t port);
// Checks the first 5 bytes of a reply and answers how many bytes follow.
// Throws proxy_exception with the reply code's text.
uint32_t reply_rest_length(const uint8_t* header);
// The bound address and port of a whole reply; "0.0.0.0" becomes
// proxy_host. Throws proxy_exception "Unknown address type." for a type
// other than 1 and 3.
void bound_address(const uint8_t* reply,
                   const std::string& proxy_host,
                   std::string* address,
                   uint16_t* port);

}  // namespace socks5

class socks_wrapper : public asyn_io_handler {
 public:
  enum mode_t {
    mode_connect = 1,
    mode_bind = 2,
    mode_accept = 3,
    mode_associate = 4
  };

  // socket: the proxy connection's device (not owned).
  socks_wrapper(singleton_instance* s,
                asyn_socket_device_imp* socket,
                std::string proxy_host,
                uint16_t proxy_port,
                std::string user,
                std::string password);
  ~socks_wrapper() override;

  // Entry points. Each keeps the caller's operation and posts it when the
  // negotiation ends; a negotiation runs once per wrapper (a BIND twice: the
  // bind, then the accept). A failed check when called out of turn.
  void connect(const std::string& host,
               uint16_t port,
               asyn_io_operation* user_op,
               int32_t priority_bonus);
  void bind(const std::string& host, uint16_t port, asyn_io_operation* user_op);
  // After a finished bind: waits for the second reply.
  void accept(asyn_io_operation* user_op);
  // address, port: the local UDP socket's, as the request's address.
  void associate(const std::string& address,
                 uint16_t port,
                 asyn_io_operation* user_op);
  void login(asyn_io_operation* user_op);
  // A pending caller's operation completes with 1930; the own operation is
  // released.
  void cancel();

  const std::string& bound_address() const { return bound_address_; }
  uint16_t bound_port() const { return bound_port_; }
  bool negotiating() const { return user_op_ != nullptr; }
  bool has_operation() const { return op_ != nullptr; }

  // Called with the caller's operation when an accept succeeded, before it is
  // posted (the BIND listener attaches the accepted connection here).
  std::function<void(asyn_io_operation*)> on_accepted;

  void on_complete(asyn_io_operation* operation) override;
  void on_stop_request() override { cancel(); }

 protected:
  // The transport of the negotiation: the stream device by default.
  virtual void io_connect(asyn_io_operation* op,
                          const std::string& host,
                          uint16_t port,
                          int32_t priority_bonus);
  virtual void io_read(asyn_io_operation* op, uint32_t length, uint32_t offset);
  virtual void io_write(asyn_io_operation* op,
                        uint32_t length,
                        uint32_t offset);

 private:
  // The checks before a new negotiation: no step of one and no caller's
  // operation in hand; they report `line` and `line` + 2.
  void expect_idle(int line);
  void start(mode_t mode,
             const std::string& host,
             uint16_t port,
             asyn_io_operation* user_op,
             int32_t priority_bonus,
             bool login_only);
  void send(const std::string& message);
  void receive(uint32_t length, uint32_t offset);
  void handle(asyn_io_operation* op);
  void on_message();
  void go_on();
  void finish(int32_t error);

  asyn_socket_device_imp* socket_;
  std::string proxy_host_;
  uint16_t proxy_port_;
  std::string user_, password_;
  std::string target_host_;
  uint16_t target_port_ = 0;
  asyn_io_operation* op_ = nullptr;       // the negotiation's own
  asyn_io_operation* user_op_ = nullptr;  // the caller's
  int step_ = 0;
  mode_t mode_ = mode_connect;
  uint32_t expected_ = 0, current_ = 0, base_ = 0;
  std::string bound_address_;
  uint16_t bound_port_ = 0;
  bool login_only_ = false;
};

}  // namespace framework
