// ICMP sockets for code that probes on a thread of its own (blocking waits,
// no frame): open, time-to-live, send, wait for a reply or a stop event,
// read a reply or a reported error. Building, matching and timing echoes is
// the caller's.
//
// Two kinds:
// - datagram: an unprivileged ICMP datagram ("ping") socket, where
//   net.ipv4.ping_group_range lets the process's group open one. Messages
//   start with the ICMP header (no IP header); the system puts the socket's
//   own identifier into every echo request sent and delivers only replies
//   that carry it. ICMP errors about its requests (time exceeded, host
//   unreachable) arrive on the socket's error queue (IP_RECVERR), each with
//   the node that sent it and the start of the request it quotes.
// - raw: a raw ICMP socket (administrator rights); every ICMP message the
//   host receives, IP header first.
//
//   platform::net::icmp_socket s;
//   int error = 0;
//   if (!s.open(icmp_socket::datagram, &error) &&
//       !s.open(icmp_socket::raw, &error)) ...
//   s.send_to(address, request, sizeof request, &error);
//   switch (s.wait(stop.fd(), 1000, &error)) { ... }
//
// Errors come back as Winsock numbers (platform/error/win32_error.h).
//
// Thread-safety: one thread per socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

namespace net {

// An ICMP error the system reported about a request of a datagram socket.
struct icmp_error_report {
  bool from_icmp = false;  // reported by an ICMP message (not by this host)
  uint8_t type = 0;        // that message's type and code
  uint8_t code = 0;
  int32_t error = 0;            // the Winsock number of the system's error
  uint32_t offender = 0;        // the node that sent it (network order), or 0
  std::vector<uint8_t> quoted;  // the start of the request it quotes
};

class icmp_socket {
 public:
  enum kind { none, datagram, raw };
  enum wait_result {
    stopped,      // the stop descriptor became readable
    readable,     // a message waits
    error_queue,  // an error report waits (datagram sockets)
    timed_out,
    failed,
  };

  icmp_socket() = default;
  ~icmp_socket();
  icmp_socket(const icmp_socket&) = delete;
  icmp_socket& operator=(const icmp_socket&) = delete;

  // Whether a datagram socket can be opened now (one is opened and closed).
  static bool datagram_allowed();

  // Opens a non-blocking socket of that kind (closing the one held);
  // false with the error.
  bool open(kind which, int32_t* error);
  void close();
  kind which() const { return kind_; }
  bool is_open() const { return fd_ >= 0; }

  // The time-to-live of the requests sent from now on; -1 is the system's
  // default.
  bool set_ttl(int ttl, int32_t* error);
  // Sends one ICMP message to `address` (network order).
  bool send_to(uint32_t address,
               const void* data,
               size_t length,
               int32_t* error);
  // A datagram socket's identifier as it appears in its echoes (network
  // order); 0 before the first send.
  uint16_t local_id() const;

  // Waits until `stop_fd` is readable, a message or error report waits, or
  // `timeout_ms` pass.
  wait_result wait(int stop_fd, uint32_t timeout_ms, int32_t* error);
  // Reads one message (at most `capacity` bytes) and its sender; false with
  // the error (WSAEWOULDBLOCK when none waits).
  bool receive(std::vector<uint8_t>* data,
               size_t capacity,
               uint32_t* from,
               int32_t* error);
  // Reads one error report; false with the error when none could be read.
  bool receive_error(icmp_error_report* report, int32_t* error);

 private:
  int fd_ = -1;
  kind kind_ = none;
};

}  // namespace net

}  // namespace platform
