// Stream devices over the framework's sockets, stacked by the request
// handlers: plain TCP at the bottom; TLS, SOCKS5, TLS through an HTTP proxy's
// tunnel or a speed limit above it. A handler talks only to the top of its
// stack; every call starts one framework operation on an asyn_io_operation
// (its byte range set first, its kind and pending flag set after) and the
// result arrives later through the handler's on_operation_complete.
//
//   std::unique_ptr<asyn_socket_device> d(new limit_asyn_socket_device(
//       new asyn_ssl_socket_device(new asyn_tcp_device()), nullptr, &limit));
//   d->connect("example", 443, op, 50);
//
// A stacked device owns the device below it: its destructor closes its own
// socket, destroys the inner device (which closes its socket), then releases
// its own, so each socket of a stack is closed once, top first.
//
// A call that cannot be started throws socket_exception (text and code of
// the step) on every device, so that a handler never waits for a completion
// that was never started; so does a constructor whose socket the frame
// cannot make.
//
// Thread-safety: frame thread only (the frame makes sockets nowhere else).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "interfaces/framework.h"

namespace frame_client {

class asyn_socket_device {
 public:
  virtual ~asyn_socket_device() = default;
  virtual HRESULT connect(const std::string& host,
                          uint16_t port,
                          asyn_io_operation* operation,
                          int32_t priority) = 0;
  // Completes with what arrived, at most `length` bytes at `offset` of the
  // operation's buffer.
  virtual HRESULT read(asyn_io_operation* operation,
                       uint32_t length,
                       uint32_t offset) = 0;
  // Completes when all `length` bytes arrived or the stream failed.
  virtual HRESULT read_fully(asyn_io_operation* operation,
                             uint32_t length,
                             uint32_t offset) = 0;
  virtual HRESULT write(asyn_io_operation* operation,
                        uint32_t length,
                        uint32_t offset) = 0;
  virtual HRESULT write_fully(asyn_io_operation* operation,
                              uint32_t length,
                              uint32_t offset) = 0;
  virtual HRESULT close() = 0;
  virtual HRESULT set_receive_buffer(uint32_t size) = 0;
  virtual HRESULT set_timeout(uint32_t milliseconds) = 0;
  // The port in network byte order; false when the socket has none.
  virtual bool local_address(sockaddr_in* address) = 0;
  virtual bool peer_address(sockaddr_in* address) = 0;
  // Starts TLS over the connected stream; nothing on devices without TLS.
  virtual HRESULT handshake(asyn_io_operation* operation) = 0;
  // The wrapped framework socket (no reference added).
  virtual IAsynTcpSocket* socket() = 0;
};

// The calls every device passes straight to the framework socket it holds;
// the owner of the socket reference is the derived device.
class socket_forwarding_device : public asyn_socket_device {
 public:
  HRESULT connect(const std::string& host,
                  uint16_t port,
                  asyn_io_operation* operation,
                  int32_t priority) override;
  HRESULT read(asyn_io_operation* op,
               uint32_t length,
               uint32_t offset) override;
  HRESULT read_fully(asyn_io_operation* op,
                     uint32_t length,
                     uint32_t offset) override;
  HRESULT write(asyn_io_operation* op,
                uint32_t length,
                uint32_t offset) override;
  HRESULT write_fully(asyn_io_operation* op,
                      uint32_t length,
                      uint32_t offset) override;
  HRESULT close() override;
  HRESULT set_receive_buffer(uint32_t size) override;
  bool local_address(sockaddr_in* address) override;
  bool peer_address(sockaddr_in* address) override;
  IAsynTcpSocket* socket() override { return m_socket; }

 protected:
  IAsynTcpSocket* m_socket = nullptr;  // one reference
};

class asyn_tcp_device : public socket_forwarding_device {
 public:
  // Wraps `accepted` (one reference added) or, when null, a new socket.
  explicit asyn_tcp_device(IAsynTcpSocket* accepted = nullptr);
  ~asyn_tcp_device() override;

  // milliseconds <= MAX_TIMER_MILLISECOND, else the process stops.
  HRESULT set_timeout(uint32_t milliseconds) override;
  HRESULT handshake(asyn_io_operation* operation) override;
};

// The shared body of the devices stacked over an inner one.
class stacked_socket_device : public socket_forwarding_device {
 public:
  ~stacked_socket_device() override;

  HRESULT set_timeout(uint32_t milliseconds) override;
  HRESULT handshake(asyn_io_operation* operation) override;
  asyn_socket_device* inner() const { return m_inner; }

 protected:
  // Takes `inner`; deletes it when the socket cannot be made (and throws).
  explicit stacked_socket_device(asyn_socket_device* inner);
  // Sets the socket made for this device (one reference), or throws.
  void adopt(HRESULT made, IAsynTcpSocket* socket);
  virtual HRESULT start_handshake(asyn_io_operation*) { return S_OK; }

  asyn_socket_device* m_inner;  // owned
};

class asyn_ssl_socket_device : public stacked_socket_device {
 public:
  explicit asyn_ssl_socket_device(asyn_socket_device* inner);

 protected:
  HRESULT start_handshake(asyn_io_operation* operation) override;
};

class asyn_socks_socket_device : public stacked_socket_device {
 public:
  // The socket is made for proxy type 1 only; with any other type the
  // constructor throws.
  asyn_socks_socket_device(asyn_socket_device* inner,
                           int32_t proxy_type,
                           const std::string& proxy_host,
                           uint16_t proxy_port,
                           const std::string& user,
                           const std::string& password);
};

class asyn_proxy_ssl_socket_device : public stacked_socket_device {
 public:
  asyn_proxy_ssl_socket_device(asyn_socket_device* inner,
                               int32_t proxy_type,
                               const std::string& proxy_host,
                               uint16_t proxy_port,
                               const std::string& user,
                               const std::string& password);

 protected:
  HRESULT start_handshake(asyn_io_operation* operation) override;
};

class speed_limit_interface;

// Meters reads by `read_limit` and writes by `write_limit` (either null).
class limit_asyn_socket_device : public stacked_socket_device {
 public:
  limit_asyn_socket_device(asyn_socket_device* inner,
                           speed_limit_interface* read_limit,
                           speed_limit_interface* write_limit);
};

// A byte budget: an ISpeedLimit the devices hand to the framework, and the
// two calls for code that meters by hand.
class speed_limit_interface {
 public:
  virtual ~speed_limit_interface();
  virtual HRESULT request(uint32_t wanted,
                          uint32_t* granted,
                          uint32_t* wait_ms) = 0;
  virtual HRESULT release(uint32_t consumed) = 0;
  ISpeedLimit* limit() const { return m_limit; }

 protected:
  ISpeedLimit* m_limit = nullptr;  // one reference
};

// The process-wide upload limit the adapters charge (null: none). The engine
// sets it once at start.
void set_process_upload_speed_limit(ISpeedLimit* limit);
ISpeedLimit* process_upload_speed_limit();

// A handler's own upload meter: a limit without a limit of its own (it
// measures the handler's speed), chained to the process-wide upload limit.
class upload_speed_limit_adapter : public speed_limit_interface {
 public:
  upload_speed_limit_adapter();
  ~upload_speed_limit_adapter() override;
  HRESULT request(uint32_t wanted,
                  uint32_t* granted,
                  uint32_t* wait_ms) override;
  HRESULT release(uint32_t consumed) override;
  static long live_count();
};

class asyn_tcp_listener {
 public:
  // Wraps `listener` (one reference added) or, when null, a new listener.
  explicit asyn_tcp_listener(IAsynTcpListener* listener = nullptr);
  virtual ~asyn_tcp_listener();

  // Binds on every local address; the result completes the operation.
  void bind(uint16_t port, asyn_io_operation* operation);
  // Completes with the new socket attached (asyn_io_operation::
  // detach_object); wrap it in an asyn_tcp_device.
  void accept(asyn_io_operation* operation);
  HRESULT close();
  uint16_t port() const { return m_port; }
  // The port the listener is bound to (the one the system chose for 0); 0
  // when not bound.
  uint16_t local_port();

 private:
  uint16_t m_port = 0;
  IAsynTcpListener* m_listener = nullptr;  // one reference
};

}  // namespace frame_client
