// The probe's echo requests against bytes written out by hand, and its
// matching of answers against crafted datagrams: raw ones (IP header first),
// a datagram socket's replies and its error reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloudtally/icmp_echo.h"
#include "cloudtally/ip_operation.h"

namespace cloudtally {

namespace {

typedef std::vector<uint8_t> bytes;

// The sequence number whose bytes in memory are `b0 b1`.
uint16_t sequence_of(uint8_t b0, uint8_t b1) {
  // Building from bytes keeps the expected messages the same on each machine: 0x34, 0x12 is 0x1234
  // on a little-endian one and 0x3412 on a big-endian one.
  const uint8_t b[2] = {b0, b1};
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}

bytes letters(const char* text) {
  return bytes(text, text + std::strlen(text));
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(IcmpEcho, RequestsByteForByte) {
  const uint16_t seq = sequence_of(0x34, 0x12);
  // Type 8, code 0, checksum B0 49 (RFC 1071 over the 48 bytes), identifier
  // 512 as 02 00, the sequence as it lies in memory, 33 letters, 7 zeros.
  const bytes raw = bytes{0x08, 0x00, 0xB0, 0x49, 0x02, 0x00, 0x34, 0x12} +
                    letters("abcdefghijklmnopqrstuvwabcdefghig") + bytes(7, 0);
  EXPECT_EQ(raw_echo_request(seq), raw);
  // Summing a message that holds its right checksum gives 0xFFFF, whose complement is 0; this
  // checks the handwritten B0 49 apart from the builder.
  EXPECT_EQ(ip_operation::checksum(raw.data(), raw.size()), 0);
  // The system fills in identifier and checksum of a datagram request.
  const bytes datagram = bytes{0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12} +
                         letters("abcdefghijklmnopqrstuvwabcdefghi");
  EXPECT_EQ(datagram_echo_request(seq), datagram);
}

// An IPv4 header of `words` 32-bit words, protocol ICMP, from `source` to
// `destination`.
bytes ip_header(int words, const char* source, const char* destination) {
  // Sizes from 5 to 15 words fit: fewer leave no room for the destination at bytes 16 to 19, more
  // spill into the version nibble. Seven words give 0x47 and 28 bytes, the last 8 being zeroed
  // options. Total length and header checksum stay 0, as the matcher reads neither.
  bytes h(static_cast<size_t>(words) * 4, 0);
  h[0] = static_cast<uint8_t>(0x40 | words);
  h[8] = 64;
  h[9] = 1;
  uint32_t s = 0, d = 0;
  ip_operation::parse_address(source, &s);
  ip_operation::parse_address(destination, &d);
  std::memcpy(&h[12], &s, 4);
  std::memcpy(&h[16], &d, 4);
  return h;
}

// The rows feed whole IP datagrams to the matcher with one sequence number and one target, so a
// row's outcome rests on its bytes alone.
TEST(IcmpEcho, RawDatagramMatching) {
  const uint16_t seq = sequence_of(0x34, 0x12);
  uint32_t target = 0;
  ip_operation::parse_address("198.51.100.7", &target);
  // AA BB and CC DD merely fill the checksum fields, which matching does not compare. Bytes 02 00
  // are identifier 512 in network order.
  const bytes reply = bytes{0x00, 0x00, 0xAA, 0xBB, 0x02, 0x00, 0x34, 0x12};
  const bytes our_request =
      bytes{0x08, 0x00, 0xAA, 0xBB, 0x02, 0x00, 0x34, 0x12};
  const bytes exceeded = bytes{0x0B, 0x00, 0xCC, 0xDD, 0, 0, 0, 0};
  // The answer comes from a router, not from the target, so a time-exceeded message is tied to the
  // target by the destination in the quoted header.
  const bytes router = ip_header(5, "192.0.2.1", "10.0.0.2");
  const bytes quoted = ip_header(5, "10.0.0.2", "198.51.100.7");
  // Lengths decide some rows. A full quote makes 20 + 8 + 20 + 8 = 56 bytes; the one cut short has
  // 52, leaving 24 after the outer headers where 20 + 8 are needed.
  struct row {
    const char* name;
    bytes datagram;
    echo_match match;
  } rows[] = {
      {"echo reply", ip_header(5, "198.51.100.7", "10.0.0.2") + reply,
       echo_match::reply},
      {"echo reply behind IP options",
       ip_header(7, "198.51.100.7", "10.0.0.2") + reply, echo_match::reply},
      {"reply to another sequence",
       ip_header(5, "198.51.100.7", "10.0.0.2") +
           bytes{0x00, 0x00, 0xAA, 0xBB, 0x02, 0x00, 0x35, 0x12},
       echo_match::none},
      {"reply to another identifier",
       ip_header(5, "198.51.100.7", "10.0.0.2") +
           bytes{0x00, 0x00, 0xAA, 0xBB, 0x00, 0x02, 0x34, 0x12},
       echo_match::none},
      {"our own request looping back",
       ip_header(5, "10.0.0.2", "198.51.100.7") + our_request,
       echo_match::none},
      {"time exceeded quoting our request",
       router + exceeded + quoted + our_request, echo_match::time_exceeded},
      {"time exceeded quoting a request to another host",
       router + exceeded + ip_header(5, "10.0.0.2", "203.0.113.9") +
           our_request,
       echo_match::none},
      {"time exceeded quoting another sequence",
       router + exceeded + quoted +
           bytes{0x08, 0x00, 0xAA, 0xBB, 0x02, 0x00, 0x00, 0x00},
       echo_match::none},
      {"time exceeded with the quote cut short",
       router + exceeded + quoted + bytes{0x08, 0x00, 0xAA, 0xBB},
       echo_match::none},
      {"time exceeded quoting nothing", router + exceeded, echo_match::none},
      {"destination unreachable quoting our request",
       router + bytes{0x03, 0x01, 0, 0, 0, 0, 0, 0} + quoted + our_request,
       echo_match::none},
      {"an echo reply of 27 bytes",
       [&] {
         bytes b = ip_header(5, "198.51.100.7", "10.0.0.2") + reply;
         // From 28 bytes to 27: the 20-byte header no longer has 8 bytes behind it.
         b.pop_back();
         return b;
       }(),
       echo_match::none},
      {"IHL past the datagram: 15 words in 28 bytes",
       [&] {
         bytes b = ip_header(5, "198.51.100.7", "10.0.0.2") + reply;
         // 0x4F claims 15 x 4 = 60 bytes, more than the 28 present.
         b[0] = 0x4F;
         return b;
       }(),
       echo_match::none},
      {"IHL below 5 words",
       [&] {
         bytes b = ip_header(5, "198.51.100.7", "10.0.0.2") + reply;
         // 0x44 claims 16 bytes, under the 20 an IPv4 header needs.
         b[0] = 0x44;
         return b;
       }(),
       echo_match::none},
      {"not IPv4",
       [&] {
         bytes b = ip_header(5, "198.51.100.7", "10.0.0.2") + reply;
         // Version 6 with the length nibble still 5, so only the version test can refuse it.
         b[0] = 0x65;
         return b;
       }(),
       echo_match::none},
      {"empty", bytes(), echo_match::none},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // For the empty row data() may be null; the length test comes before the first read.
    EXPECT_EQ(
        match_raw_datagram(r.datagram.data(), r.datagram.size(), seq, target),
        r.match);
  }
}

TEST(IcmpEcho, DatagramSocketMatching) {
  const uint16_t seq = sequence_of(0x34, 0x12);
  // htons stores 0x0BB8 as 0B B8 in memory, the order the messages below spell out.
  const uint16_t id = htons(0x0BB8);
  // Extra bytes after the 8-byte header do not prevent a match. The failing rows change the
  // identifier, the sequence, the type and the length (7 bytes) in turn.
  struct reply_row {
    bytes message;
    bool match;
  } replies[] = {
      {{0x00, 0x00, 0, 0, 0x0B, 0xB8, 0x34, 0x12}, true},
      {{0x00, 0x00, 0, 0, 0x0B, 0xB8, 0x34, 0x12, 'a', 'b'}, true},
      {{0x00, 0x00, 0, 0, 0x0B, 0xB9, 0x34, 0x12}, false},
      {{0x00, 0x00, 0, 0, 0x0B, 0xB8, 0x34, 0x13}, false},
      {{0x08, 0x00, 0, 0, 0x0B, 0xB8, 0x34, 0x12}, false},
      {{0x00, 0x00, 0, 0, 0x0B, 0xB8, 0x34}, false},
  };
  for (const reply_row& r : replies)
    EXPECT_EQ(match_datagram_reply(r.message.data(), r.message.size(), seq, id),
              r.match);

  // echo_success in the last four rows means the report was not matched, not that an echo arrived.
  // No identifier is checked, as the function takes none.
  struct error_row {
    const char* name;
    bool from_icmp;
    uint8_t type, code;
    bytes quoted;
    int32_t status;
  } errors[] = {
      {"time exceeded",
       true,
       11,
       0,
       {0x08, 0, 0, 0, 0x0B, 0xB8, 0x34, 0x12},
       echo_ttl_expired_transit},
      {"net unreachable",
       true,
       3,
       0,
       {0x08, 0, 0, 0, 0x0B, 0xB8, 0x34, 0x12},
       echo_dest_net_unreachable},
      {"host unreachable",
       true,
       3,
       1,
       {0x08, 0, 0, 0, 0x0B, 0xB8, 0x34, 0x12},
       echo_dest_host_unreachable},
      {"parameter problem",
       true,
       12,
       0,
       {0x08, 0, 0, 0, 0x0B, 0xB8, 0x34, 0x12},
       echo_general_failure},
      {"about an earlier request",
       true,
       11,
       0,
       {0x08, 0, 0, 0, 0x0B, 0xB8, 0x99, 0x12},
       echo_success},
      {"quote cut short",
       true,
       11,
       0,
       {0x08, 0, 0, 0, 0x0B, 0xB8, 0x34},
       echo_success},
      {"quote of no echo request",
       true,
       11,
       0,
       {0x00, 0, 0, 0, 0x0B, 0xB8, 0x34, 0x12},
       echo_success},
      {"raised by this host",
       false,
       11,
       0,
       {0x08, 0, 0, 0, 0x0B, 0xB8, 0x34, 0x12},
       echo_success},
  };
  for (const error_row& e : errors) {
    SCOPED_TRACE(e.name);
    platform::net::icmp_error_report report;
    // The matcher reads just these four fields.
    report.from_icmp = e.from_icmp;
    report.type = e.type;
    report.code = e.code;
    report.quoted = e.quoted;
    EXPECT_EQ(match_datagram_error(report, seq), e.status);
  }
}

}  // namespace

}  // namespace cloudtally
