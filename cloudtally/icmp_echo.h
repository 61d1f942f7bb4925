// The bytes of the probe's ICMP echoes: the requests it sends and the tests
// that tell its own answers from everything else a socket receives.
//
// Raw request (48 bytes): type 8, code 0, the Internet checksum, identifier
// 512 (network order), the sequence number in the machine's byte order, then
// "abcdefghijklmnopqrstuvwabcdefghig" and 7 zero bytes. Datagram request
// (40 bytes): type 8, code 0, checksum and identifier 0 (the system fills
// both in), the sequence number, then "abcdefghijklmnopqrstuvwabcdefghi".
//
// Matching (every length checked before a byte is read):
// - A raw socket's datagram starts with an IPv4 header of IHL 32-bit words
//   (at least 5); the ICMP message behind it needs its 8-byte header:
//   IHL x 4 + 8 <= length. An echo reply (type 0) matches when it carries
//   identifier 512 and our sequence number; a time-exceeded message (type
//   11) only when it quotes our request: the quoted IP header (protocol
//   ICMP, destination the target) followed by an echo request with
//   identifier 512 and our sequence number.
// - A datagram socket's reply is the ICMP message alone: an echo reply with
//   the socket's identifier and our sequence number. Its error reports
//   match when they came from an ICMP message and quote an echo request
//   with our sequence number.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/icmp_socket.h"

namespace cloudtally {

constexpr size_t kRawEchoRequestSize = 48;
constexpr size_t kDatagramEchoRequestSize = 40;
constexpr uint16_t kRawEchoIdentifier = 512;

// The status of an echo through a datagram socket, as the system's ICMP
// functions report it.
enum echo_status : int32_t {
  echo_success = 0,
  echo_dest_net_unreachable = 11002,
  echo_dest_host_unreachable = 11003,
  echo_request_timed_out = 11010,
  echo_ttl_expired_transit = 11013,
  echo_general_failure = 11050,
};

// `sequence` goes out in the machine's byte order.
std::vector<uint8_t> raw_echo_request(uint16_t sequence);
std::vector<uint8_t> datagram_echo_request(uint16_t sequence);

enum class echo_match {
  none,           // not an answer to our request
  reply,          // an echo reply
  time_exceeded,  // a router's time-exceeded message
};

// A datagram read from a raw socket, sent in answer to a request to
// `target` (network order).
echo_match match_raw_datagram(const uint8_t* data,
                              size_t length,
                              uint16_t sequence,
                              uint32_t target);
// A message read from a datagram socket whose identifier is `identifier`
// (network order, as local_id() gives it).
bool match_datagram_reply(const uint8_t* data,
                          size_t length,
                          uint16_t sequence,
                          uint16_t identifier);
// An error report of a datagram socket: the echo status it stands for when
// it is about our request, else echo_success (no match).
int32_t match_datagram_error(const platform::net::icmp_error_report& report,
                             uint16_t sequence);

}  // namespace cloudtally
