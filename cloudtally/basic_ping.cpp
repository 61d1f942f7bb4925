/*
 * Sends one ICMP echo request at a time and waits for its answer, over a socket that is either a
 * datagram or a raw one. The kind is fixed when the socket opens; Echo then picks one of two
 * routines, which share the address check, the send and the fields holding the last result. Each
 * routine draws a random sequence number, sends, then waits and reads in a loop until a datagram
 * matches, the stop event fires, or time or rounds run out. LoadIcmpFunctions has to run before
 * Init, or datagram mode is not tried.
 */
#include "cloudtally/basic_ping.h"

#include <atomic>

#include "cloudtally/icmp_echo.h"
#include "cloudtally/ip_operation.h"
#include "common/dll_factory/setting.h"
#include "platform/error/win32_error.h"
#include "platform/time/tick.h"

namespace cloudtally {

namespace {

constexpr size_t kReplyBufferSize = 4096;
constexpr int kMostDatagrams = 32;
constexpr int kDefaultRawTtl = 128;

std::atomic<bool> g_icmp_available{false};

// Asked anew for each echo, so a changed setting counts from the next one; without a settings
// object private addresses stay refused.
bool private_allowed() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s && s->GetNumber("cloudtally", "probe_private", 0) != 0;
}

}  // namespace

bool LoadIcmpFunctions() {
  g_icmp_available = platform::net::icmp_socket::datagram_allowed();
  return true;
}

int FreeIcmpFunctions() {
  return g_icmp_available.exchange(false) ? 1 : 0;
}

bool icmp_available() {
  return g_icmp_available;
}

basic_ping::basic_ping() : random_(std::random_device{}()) {}

basic_ping::~basic_ping() = default;

bool basic_ping::Init(platform::event* stop_event) {
  // Stored before the test, so a null event also replaces an earlier one and later echoes answer
  // 0. On an open socket a second Init changes just the event and keeps the mode.
  stop_event_ = stop_event;
  if (!stop_event_)
    return false;
  if (sock_.is_open())
    return true;
  if (icmp_available() &&
      sock_.open(platform::net::icmp_socket::datagram, &last_error_)) {
    raw_mode_ = false;
    reply_buffer_.resize(kReplyBufferSize);
    return true;
  }
  if (sock_.open(platform::net::icmp_socket::raw, &last_error_)) {
    raw_mode_ = true;
    reply_buffer_.resize(kReplyBufferSize);
    return true;
  }
  return false;
}

int basic_ping::Echo(const std::string& address, int timeout_ms, int ttl) {
  return raw_mode_ ? EchoByRawSocket(address, timeout_ms, ttl)
                   : EchoByApi(address, timeout_ms, ttl);
}

bool basic_ping::probe_target(const std::string& address, uint32_t* target) {
  if (!ip_operation::parse_address(address, target)) {
    last_error_ = platform::kWsaEinval;
    return false;
  }
  if (!ip_operation::may_probe(*target, private_allowed())) {
    last_error_ = platform::kWsaEacces;
    return false;
  }
  return true;
}

bool basic_ping::send_request(uint32_t target,
                              const std::vector<uint8_t>& request) {
  // Taken before the send, so the round-trip time includes the send itself and the datagram
  // time-out counts from here.
  sent_tick_ = platform::tick_count();
  return sock_.send_to(target, request.data(), request.size(), &last_error_);
}

int basic_ping::EchoByApi(const std::string& address, int timeout_ms, int ttl) {
  using platform::net::icmp_socket;
  uint32_t target = 0;
  if (address.empty() || sock_.which() != icmp_socket::datagram ||
      !stop_event_ || !probe_target(address, &target))
    return 0;
  // Set for each echo, since the socket would otherwise keep the limit of the echo before.
  if (!sock_.set_ttl(ttl >= 1 ? ttl : -1, &last_error_))
    return 0;
  sequence_ = static_cast<uint16_t>(random_());
  if (!send_request(target, datagram_echo_request(sequence_)))
    return 0;
  const uint16_t identifier = sock_.local_id();
  rtt_ms_ = -1;
  reply_address_.clear();
  const uint32_t limit = timeout_ms > 0 ? static_cast<uint32_t>(timeout_ms) : 0;
  for (int i = 0; i < kMostDatagrams; ++i) {
    const uint32_t spent = platform::tick_count() - sent_tick_;
    // Time left of one overall limit: with 1000 ms and 300 spent, 700 remain, so unrelated
    // datagrams do not extend the wait. The unsigned subtraction stays right when the tick counter
    // wraps.
    const uint32_t left = spent < limit ? limit - spent : 0;
    switch (sock_.wait(stop_event_->fd(), left, &last_error_)) {
      case icmp_socket::stopped:
        return -1;
      case icmp_socket::timed_out:
        last_error_ = echo_request_timed_out;
        return 0;
      case icmp_socket::failed:
        return 0;
      case icmp_socket::readable: {
        uint32_t from = 0;
        int32_t error = 0;
        if (!sock_.receive(&reply_buffer_, kReplyBufferSize, &from, &error))
          continue;  // the error report behind it is read next
        if (!match_datagram_reply(reply_buffer_.data(), reply_buffer_.size(),
                                  sequence_, identifier))
          continue;
        rtt_ms_ = static_cast<int>(platform::tick_count() - sent_tick_);
        reply_address_ = ip_operation::address_to_string(from);
        return 1;
      }
      case icmp_socket::error_queue: {
        platform::net::icmp_error_report report;
        if (!sock_.receive_error(&report, &last_error_))
          return 0;
        const int32_t status = match_datagram_error(report, sequence_);
        if (status == echo_success)
          continue;  // about another request
        // A router's time-exceeded report completes the echo with the router as reply address,
        // which is how a route trace learns a hop; other statuses end as errors.
        if (status != echo_ttl_expired_transit) {
          last_error_ = status;
          return 0;
        }
        rtt_ms_ = static_cast<int>(platform::tick_count() - sent_tick_);
        reply_address_ = ip_operation::address_to_string(report.offender);
        return 1;
      }
    }
  }
  return 0;
}

int basic_ping::EchoByRawSocket(const std::string& address,
                                int timeout_ms,
                                int ttl) {
  using platform::net::icmp_socket;
  uint32_t target = 0;
  if (address.empty() || sock_.which() != icmp_socket::raw || !stop_event_ ||
      !probe_target(address, &target))
    return 0;
  if (!sock_.set_ttl(ttl > 0 ? ttl : kDefaultRawTtl, &last_error_))
    return 0;
  sequence_ = static_cast<uint16_t>(random_());
  if (!send_request(target, raw_echo_request(sequence_)))
    return 0;
  // 1000 gives 1100 ms and 0 gives 600. Unlike the datagram limit, it starts again for each
  // datagram read.
  const uint32_t wait_ms =
      (timeout_ms > 0 ? static_cast<uint32_t>(timeout_ms) : 500) + 100;
  for (int i = 0; i < kMostDatagrams; ++i) {
    // Cleared in each round: a wait that runs out after an unrelated datagram must not report that
    // datagram's sender or time.
    rtt_ms_ = -1;
    reply_address_.clear();
    switch (sock_.wait(stop_event_->fd(), wait_ms, &last_error_)) {
      case icmp_socket::stopped:
        return -1;
      case icmp_socket::timed_out:
        return 1;
      case icmp_socket::failed:
      case icmp_socket::error_queue:
        return 0;
      case icmp_socket::readable:
        break;
    }
    uint32_t from = 0;
    if (!sock_.receive(&reply_buffer_, kReplyBufferSize, &from, &last_error_)) {
      if (last_error_ == platform::kWsaEwouldblock)
        continue;
      return 0;
    }
    reply_address_ = ip_operation::address_to_string(from);
    const uint32_t elapsed = platform::tick_count() - sent_tick_;
    // An answer after 1000 ms or more still completes the echo, but with rtt_ms() left at -1.
    if (elapsed < 1000)
      rtt_ms_ = static_cast<int>(elapsed);
    // With ttl 0 just the target's own datagram counts; with a chosen one a router on the way may
    // answer.
    if ((ttl != 0 || from == target) &&
        match_raw_datagram(reply_buffer_.data(), reply_buffer_.size(),
                           sequence_, target) != echo_match::none)
      return 1;
  }
  return 0;
}

}  // namespace cloudtally
