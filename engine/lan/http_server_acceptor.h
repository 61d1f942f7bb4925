// http_server_acceptor: the LAN block server's listener. It listens on the
// first free port from the one it is given upward (a busy port, error 10048,
// moves on to the next, up to 65535), then accepts connections one after
// the other and hands each to its data_handler_manager. After every failed
// accept the next one is started, up to five in a row; the sixth in a row
// tells the server, which ends this acceptor (see http_server).
//
// The listener takes connections on every IPv4 address of the machine (the
// framework's listener is bound to one address, and a machine's LAN
// addresses come and go), so the acceptor keeps the block server to the
// local network itself: a connection whose own address or whose peer's is
// not a LAN address (10/8, 172.16/12, 192.168/16, 169.254/16, or loopback)
// is closed at once, before anything is read from it. A machine with a
// public address on one of its interfaces does not serve through it.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "common/asyn_io_frame/asyn_io_handler.h"

namespace frame_client {
class asyn_tcp_listener;
}

namespace engine {

class data_handler_manager;
class lan_serve_links;

// Whether the IPv4 address (network byte order) is one of a local network:
// private (10/8, 172.16/12, 192.168/16), link-local (169.254/16) or
// loopback (127/8).
bool is_lan_address(uint32_t address);

class http_server_acceptor_events {
 public:
  virtual ~http_server_acceptor_events() = default;
  // The listen ended: the port listened on, or 0 when none could be had.
  virtual void on_listen_done(uint16_t port) = 0;
  // Six accepts failed in a row. The callee may delete the acceptor; the
  // acceptor does nothing after this call.
  virtual void on_accept_broken() = 0;
};

class http_server_acceptor : public frame_client::asyn_io_handler {
 public:
  static constexpr int kAddressInUse = 10048;
  static constexpr uint32_t kMaxAcceptFailures = 5;

  http_server_acceptor(http_server_acceptor_events* events,
                       lan_serve_links* links);
  ~http_server_acceptor() override;

  // Starts a listen on `port` (then upward); throws socket_exception when
  // the first attempt cannot start.
  void listen(uint16_t port);
  // Stops accepting and every connection.
  void stop();
  data_handler_manager* manager() const { return manager_.get(); }
  uint16_t port() const { return port_; }

  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  void reset() override {}

  // The process-wide count of failed accepts in a row.
  static uint32_t failure_count();
  static void set_failure_count_for_testing(uint32_t count);

 private:
  void start_listen(uint16_t port);
  void on_listened(bool ok, int32_t error);
  void on_accepted(frame_client::asyn_io_operation* op, bool ok);

  http_server_acceptor_events* const events_;
  std::unique_ptr<frame_client::asyn_tcp_listener> listener_;
  frame_client::asyn_io_operation* op_ = nullptr;
  std::unique_ptr<data_handler_manager> manager_;
  uint16_t port_ = 0;
};

}  // namespace engine
