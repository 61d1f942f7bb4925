// Stream devices over the framework's sockets: plain TCP at the bottom, and
// TLS, SOCKS5 or a speed limit stacked over another device. A stacked device
// owns the device below it and deletes it with itself; each device closes
// and releases its own socket.
//
//   std::unique_ptr<asyn_socket_device> d(new limit_asyn_socket_device(
//       new asyn_ssl_socket_device(new asyn_socket_device_imp(nullptr)),
//       &adapter));
//   d->connect("h.example", 443, op, 2);  // TLS checks h.example's name
//
// Every call starts at most one frame operation and answers the framework's
// result: nothing here throws, and the caller decides what a failure means.
// Starting calls set the operation's kind afterwards, whatever the result
// (read 2, write 3, connect 1). A device whose socket the frame could not
// make holds none, and its calls answer E_POINTER.
//
// The TLS device verifies the server's certificate chain and its name
// against the host given to connect (the framework's TLS socket does both;
// the setting "ssl"/"ca_file" names an extra CA).
//
// Thread-safety: frame thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "interfaces/framework.h"

namespace p2sp {

class asyn_io_operation;
class speed_limit_adapter;

class asyn_io_device {
 public:
  virtual ~asyn_io_device() = default;
  // Sets the operation's window to (offset, length) of its buffer (a window
  // that does not fit is ignored) and starts the transfer.
  virtual HRESULT read(asyn_io_operation* operation,
                       uint32_t length,
                       uint32_t offset) = 0;
  virtual HRESULT write(asyn_io_operation* operation,
                        uint32_t length,
                        uint32_t offset) = 0;
  virtual HRESULT close() = 0;
};

class asyn_socket_device : public asyn_io_device {
 public:
  // `value` goes to the framework's connect queue unchanged.
  virtual HRESULT connect(const std::string& host,
                          uint32_t port,
                          asyn_io_operation* operation,
                          uint32_t value) = 0;
  virtual HRESULT set_receive_buffer(uint32_t bytes) = 0;
  virtual HRESULT set_timeout(uint32_t milliseconds) = 0;
  // The port in network byte order; false when the socket has none.
  virtual bool local_address(sockaddr_in* address) = 0;
  virtual bool peer_address(sockaddr_in* address) = 0;
  // The device's framework socket (no reference added).
  virtual IAsynTcpSocket* socket() = 0;
};

// The body every device shares: calls forwarded to its socket.
class forwarding_socket_device : public asyn_socket_device {
 public:
  ~forwarding_socket_device() override;

  HRESULT read(asyn_io_operation* operation,
               uint32_t length,
               uint32_t offset) override;
  HRESULT write(asyn_io_operation* operation,
                uint32_t length,
                uint32_t offset) override;
  HRESULT close() override;
  HRESULT connect(const std::string& host,
                  uint32_t port,
                  asyn_io_operation* operation,
                  uint32_t value) override;
  HRESULT set_receive_buffer(uint32_t bytes) override;
  HRESULT set_timeout(uint32_t milliseconds) override;
  bool local_address(sockaddr_in* address) override;
  bool peer_address(sockaddr_in* address) override;
  IAsynTcpSocket* socket() override { return socket_; }

 protected:
  explicit forwarding_socket_device(asyn_socket_device* inner)
      : inner_(inner) {}

  asyn_socket_device* inner_;         // owned; null at the bottom
  IAsynTcpSocket* socket_ = nullptr;  // one reference
};

class asyn_socket_device_imp : public forwarding_socket_device {
 public:
  // Holds `socket` (a reference added), or a new TCP socket when null.
  explicit asyn_socket_device_imp(IAsynTcpSocket* socket);
};

class asyn_ssl_socket_device : public forwarding_socket_device {
 public:
  // TLS over `inner`'s socket.
  explicit asyn_ssl_socket_device(asyn_socket_device* inner);
};

class asyn_socks_socket_device : public forwarding_socket_device {
 public:
  // A SOCKS5 connection through the proxy at host:port over `inner`'s
  // socket; empty texts for no user or password.
  asyn_socks_socket_device(asyn_socket_device* inner,
                           const std::string& proxy_host,
                           uint32_t proxy_port,
                           const std::string& user,
                           const std::string& password);
};

class asyn_proxy_ssl_socket_device : public forwarding_socket_device {
 public:
  // TLS to the host given to connect, through a CONNECT tunnel of the HTTP
  // proxy at host:port over `inner`'s socket; empty texts for no user or
  // password. The proxy sees the target's name and port, never the
  // requests.
  asyn_proxy_ssl_socket_device(asyn_socket_device* inner,
                               const std::string& proxy_host,
                               uint32_t proxy_port,
                               const std::string& user,
                               const std::string& password);
  // Once connect opened the tunnel: the TLS handshake with the target,
  // whose name the certificate must carry (completes as a connect).
  HRESULT handshake(asyn_io_operation* operation);
};

class limit_asyn_socket_device : public forwarding_socket_device {
 public:
  // Reads through `inner` metered by the adapter's limit. Both must be
  // given: without either the process stops
  // ("speed_limit_ptr != NULL && _socket_imp_ptr != NULL").
  limit_asyn_socket_device(asyn_socket_device* inner,
                           speed_limit_adapter* limit);
};

}  // namespace p2sp
