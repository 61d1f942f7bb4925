// udp_socket: the plain IPv4 datagram socket under the UDP channel
// (udp_transmitter). Non-blocking; every wait for readiness also wakes on the
// owner's stop event, so that stopping the channel never waits on the
// network.
//
// Modes: 0 plain; 1 multicast (joins the group named by the peer address and
// sends to it); 2 unicast to a fixed peer. open() binds the local port on
// every local address and, when the port is taken, tries the next one, up to
// ten attempts within 2001-59999 (see open()).
//
// Thread-safety: opened by the owner before the channel's worker starts, then
// used by that worker alone; local_port() may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sync/event.h"

namespace frame_client {

class udp_socket {
 public:
  enum : int32_t { mode_plain = 0, mode_multicast = 1, mode_unicast = 2 };

  // `stop_event` is not owned and must outlive the socket.
  udp_socket(platform::event* stop_event, uint16_t local_port, int32_t mode);
  udp_socket(const udp_socket&) = delete;
  udp_socket& operator=(const udp_socket&) = delete;
  ~udp_socket();

  // The multicast group (mode 1) or the fixed peer (mode 2), dotted IPv4.
  void set_peer(const std::string& address, uint16_t port);

  // Narrows where multicast goes: with a non-zero `interface_address`
  // (network order) the group is joined on that interface alone and sent
  // through it; a `ttl` of 0 or more replaces the system's multicast TTL.
  // Without it the group is joined on every interface that has an IPv4
  // address and sends follow the routing table. Tests keep multicast on the
  // loopback interface this way.
  void set_multicast_scope(uint32_t interface_address, int ttl);

  // Creates and binds the socket, closing any earlier one: 0 or -1.
  //  - bind on any local address, at most 10 attempts; after a failure with
  //    a non-zero port the next port is tried, wrapping to 2001 when it
  //    leaves 2001-59999 (a port of 0 is retried as 0); the port bound is
  //    kept (read back when 0 was asked);
  //  - SO_REUSEADDR;
  //  - mode 1: the peer must be a dotted IPv4 address with a port; the group
  //    is joined (at least one interface must take it), multicast loopback
  //    follows the setting "multicast_loopback" of section "plexa" (on only
  //    when 1); mode 2: the peer must be a dotted IPv4 address with a port;
  //    any mode other than 0-2 fails;
  //  - receive and send buffers of P2P_DEFAULT_SEND_RECV_SPACE bytes.
  int open();
  void close();

  // Bytes sent, or -1: not a dotted IPv4 address, the stop event, or a socket
  // error. Waits without limit (but for the stop event) while the socket
  // cannot take the datagram; when the socket reports an error the datagram
  // is dropped and counted as sent.
  int send_to(const void* data,
              uint32_t length,
              const std::string& address,
              uint16_t port);
  int send_to_peer(const void* data, uint32_t length);

  // Bytes received, or -1: time-out, the stop event, a socket error, or a
  // datagram longer than `size` (it is dropped). The sender comes back as
  // dotted text and a port in host order.
  int receive_from(void* buffer,
                   uint32_t size,
                   std::string* sender_address,
                   uint16_t* sender_port,
                   uint32_t timeout_ms);

  // The port bound; the asked port before the first open().
  uint16_t local_port() const { return local_port_; }
  // The local address as dotted text ("0.0.0.0" for any); empty unopened.
  std::string local_address() const;

  bool is_open() const { return fd_ >= 0; }
  // True in modes 1 and 2, which send to a peer.
  bool has_peer() const {
    return mode_ == mode_multicast || mode_ == mode_unicast;
  }

  // The port tried after a failed bind on `port`.
  static uint16_t next_bind_port(uint16_t port);

 private:
  int join_group();
  // Re-creates the socket on the port bound, after a reset by the network.
  void reopen();
  // Polls the socket for `events` beside the stop event: 1 ready, 0 time-out,
  // -1 stop or failure; *socket_error tells whether the socket reported one.
  int wait(short events, uint32_t timeout_ms, bool* socket_error);

  int fd_ = -1;
  platform::event* const stop_event_;
  std::atomic<uint16_t> local_port_;
  const int32_t mode_;
  std::string peer_address_;
  uint16_t peer_port_ = 0;
  uint32_t scope_interface_ = 0;  // network order; 0 for every interface
  int scope_ttl_ = -1;
};

}  // namespace frame_client
