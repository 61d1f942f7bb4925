// basic_ping: one ICMP echo request to an IPv4 address, optionally with a
// chosen time-to-live, waiting for the answer while watching a stop event.
// The single probe beneath the ping manager's ping groups and route traces
// (ping_manager.h); it blocks its caller, so it runs only on the manager's
// own thread.
//
// Two modes, chosen once by Init:
// - datagram ("API") mode, preferred: an unprivileged ICMP datagram socket,
//   when LoadIcmpFunctions found that the system allows one
//   (net.ipv4.ping_group_range). EchoByApi sends 32 letters of data, waits
//   up to the time-out for the reply to its own request and reports like
//   the system's ICMP functions: an echo reply (status 0) or a router's
//   time-exceeded message (status 11013, read from the socket's error
//   queue) completes the echo; silence is status 11010 (timed out) and,
//   like every other status, an error (0).
// - raw mode, otherwise: a raw ICMP socket (root). EchoByRawSocket sends the
//   48-byte request (icmp_echo.h) and reads up to 32 datagrams, waiting the
//   time-out + 100 ms for each; silence completes the echo (1) without a
//   round-trip time.
// Every wait polls the stop event with the socket: a stop ends the echo at
// once with -1.
//
// Echo result: -1 stopped, 0 error (last_error() may tell why), 1 completed:
// a matching answer arrived (rtt_ms() and reply_address() set) or, in raw
// mode, the wait ran out (rtt_ms() -1, reply_address() empty). An echo that
// fails its first checks answers 0 before the two are reset, so they keep
// the previous echo's values.
//
// Only single hosts are probed: broadcast, multicast, reserved and 0.0.0.0/8
// addresses never; private, loopback and link-local ones only while the
// setting "cloudtally"/"probe_private" is on (ip_operation.h). Such an echo,
// or an address that is not a plain dotted IPv4 address, answers 0 with
// last_error() WSAEACCES or WSAEINVAL, and nothing is sent.
//
// Thread-safety: one thread per object. LoadIcmpFunctions and
// FreeIcmpFunctions run at plugin start and stop, when no probe runs.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/net/icmp_socket.h"
#include "platform/sync/event.h"

namespace cloudtally {

// Finds out whether datagram mode is possible (icmp_available). Always
// true: there is nothing to load that could fail.
bool LoadIcmpFunctions();
// Clears icmp_available; 1 when it was set, else 0.
int FreeIcmpFunctions();
bool icmp_available();

// One echo at a time, as the ping manager uses it; tests give the manager
// scripted probes.
class echo_probe {
 public:
  virtual ~echo_probe() = default;
  // Readies the probe; every wait of an echo watches `stop_event` (not
  // owned). False when no echo can ever be sent.
  virtual bool Init(platform::event* stop_event) = 0;
  // One echo with time-out and TTL (0: the default): -1, 0 or 1 as above.
  virtual int Echo(const std::string& address, int timeout_ms, int ttl) = 0;
  virtual int rtt_ms() const = 0;
  virtual std::string reply_address() const = 0;
};

class basic_ping : public echo_probe {
 public:
  basic_ping();
  ~basic_ping() override;

  bool Init(platform::event* stop_event) override;
  // EchoByRawSocket in raw mode, EchoByApi otherwise.
  int Echo(const std::string& address, int timeout_ms, int ttl) override;
  int EchoByApi(const std::string& address, int timeout_ms, int ttl);
  int EchoByRawSocket(const std::string& address, int timeout_ms, int ttl);

  int rtt_ms() const override { return rtt_ms_; }
  std::string reply_address() const override { return reply_address_; }
  bool raw_mode() const { return raw_mode_; }
  bool initialised() const { return sock_.is_open(); }
  int32_t last_error() const { return last_error_; }
  // The sequence number of the last request, as sent.
  uint16_t sequence() const { return sequence_; }

 private:
  // The address in network order when it may be probed; else false with
  // last_error_ set.
  bool probe_target(const std::string& address, uint32_t* target);
  // A fresh sequence number, the request sent; false with last_error_.
  bool send_request(uint32_t target, const std::vector<uint8_t>& request);

  platform::net::icmp_socket sock_;
  uint16_t sequence_ = 0;
  uint32_t sent_tick_ = 0;
  std::vector<uint8_t> reply_buffer_;
  bool raw_mode_ = true;
  platform::event* stop_event_ = nullptr;  // not owned
  int rtt_ms_ = -1;
  std::string reply_address_;
  int32_t last_error_ = 0;
  std::mt19937 random_;
};

}  // namespace cloudtally
