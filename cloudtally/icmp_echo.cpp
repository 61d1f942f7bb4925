/*
 * Builds echo requests and decides whether received bytes answer one of them. Requests and
 * matchers use the sequence number exactly as it lies in memory, so the caller must pass the same
 * value to both. Raw sockets deliver the IP header too, so their matcher first steps over it;
 * datagram sockets deliver the bare ICMP message, and their errors come as separate reports.
 * Nothing is kept between calls.
 */
#include "cloudtally/icmp_echo.h"

#include <arpa/inet.h>

#include <cstring>

#include "cloudtally/ip_operation.h"

namespace cloudtally {

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kProtocolIcmp = 1;

const char kRawData[] = "abcdefghijklmnopqrstuvwabcdefghig";      // 33 letters
const char kDatagramData[] = "abcdefghijklmnopqrstuvwabcdefghi";  // 32

// Copying avoids a misaligned read, and the bytes are not swapped, so values compared with the
// result must be in stored order too.
uint16_t field16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// An echo request header at `icmp` (8 bytes there) with that identifier
// (as stored) and sequence number.
bool is_our_request(const uint8_t* icmp,
                    uint16_t identifier,
                    uint16_t sequence) {
  return icmp[0] == kEchoRequest && icmp[1] == 0 &&
         field16(icmp + 4) == identifier && field16(icmp + 6) == sequence;
}

// The length of a well-formed IPv4 header at `ip`, or 0.
size_t ip_header_length(const uint8_t* ip, size_t length) {
  if (length < 20 || (ip[0] >> 4) != 4)
    return 0;
  // The low nibble counts 32-bit words: 0x45 gives 5 x 4 = 20 bytes, 0x46 gives 24.
  const size_t ihl = static_cast<size_t>(ip[0] & 0x0F) * 4;
  return ihl >= 20 && ihl <= length ? ihl : 0;
}

}  // namespace

std::vector<uint8_t> raw_echo_request(uint16_t sequence) {
  std::vector<uint8_t> r(kRawEchoRequestSize, 0);
  r[0] = kEchoRequest;
  const uint16_t id = htons(kRawEchoIdentifier);
  std::memcpy(&r[4], &id, 2);
  std::memcpy(&r[6], &sequence, 2);
  std::memcpy(&r[8], kRawData, 33);
  // The sum must be taken after the other fields are set and while bytes 2 and 3 are still zero,
  // since it covers its own field.
  const uint16_t sum = ip_operation::checksum(r.data(), r.size());
  std::memcpy(&r[2], &sum, 2);
  return r;
}

std::vector<uint8_t> datagram_echo_request(uint16_t sequence) {
  std::vector<uint8_t> r(kDatagramEchoRequestSize, 0);
  r[0] = kEchoRequest;
  std::memcpy(&r[6], &sequence, 2);
  std::memcpy(&r[8], kDatagramData, 32);
  return r;
}

echo_match match_raw_datagram(const uint8_t* data,
                              size_t length,
                              uint16_t sequence,
                              uint32_t target) {
  const size_t ihl = ip_header_length(data, length);
  // This also keeps the later length - ihl - 8 from wrapping below zero.
  if (ihl == 0 || ihl + 8 > length)
    return echo_match::none;
  const uint8_t* icmp = data + ihl;
  const uint16_t id = htons(kRawEchoIdentifier);
  if (icmp[0] == kEchoReply) {
    return icmp[1] == 0 && field16(icmp + 4) == id &&
                   field16(icmp + 6) == sequence
               ? echo_match::reply
               : echo_match::none;
  }
  if (icmp[0] != kTimeExceeded)
    return echo_match::none;
  // The quoted request: its IP header and the first 8 bytes after it.
  const uint8_t* quoted = icmp + 8;
  const size_t rest = length - ihl - 8;
  const size_t quoted_ihl = ip_header_length(quoted, rest);
  // With plain 20-byte headers the shortest match is 20 + 8 + 20 + 8 = 56 bytes.
  if (quoted_ihl == 0 || quoted_ihl + 8 > rest)
    return echo_match::none;
  uint32_t destination;
  std::memcpy(&destination, quoted + 16, 4);
  if (quoted[9] != kProtocolIcmp || destination != target)
    return echo_match::none;
  return is_our_request(quoted + quoted_ihl, id, sequence)
             ? echo_match::time_exceeded
             : echo_match::none;
}

bool match_datagram_reply(const uint8_t* data,
                          size_t length,
                          uint16_t sequence,
                          uint16_t identifier) {
  return length >= 8 && data[0] == kEchoReply && data[1] == 0 &&
         field16(data + 4) == identifier && field16(data + 6) == sequence;
}

int32_t match_datagram_error(const platform::net::icmp_error_report& report,
                             uint16_t sequence) {
  if (!report.from_icmp || report.quoted.size() < 8)
    return echo_success;
  const uint8_t* q = report.quoted.data();
  // The system matched the identifier to this socket; the sequence number
  // tells this request from earlier ones.
  if (q[0] != kEchoRequest || field16(q + 6) != sequence)
    return echo_success;
  if (report.type == kTimeExceeded)
    return echo_ttl_expired_transit;
  // Code 0 is net unreachable; each other code, such as 3 for a port, is reported as host
  // unreachable.
  if (report.type == kDestUnreachable)
    return report.code == 0 ? echo_dest_net_unreachable
                            : echo_dest_host_unreachable;
  // Reached by other ICMP types that quote our request, such as 12, parameter problem.
  return echo_general_failure;
}

}  // namespace cloudtally
