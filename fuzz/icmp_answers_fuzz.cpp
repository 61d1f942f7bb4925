// What the cloud statistics plugin's ICMP probe reads (cloudtally/
// icmp_echo.h): a raw socket's datagram, a datagram socket's reply and its
// error reports. Whatever the bytes, a match needs the bytes it names to be
// there, and the same bytes match the same way twice.
#include <cstring>
#include <string>

#include "cloudtally/icmp_echo.h"
#include "fuzz/fuzz_input.h"

using cloudtally::echo_match;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint16_t sequence = in.u16();
  const uint16_t identifier = in.u16();
  const uint32_t target = in.u32();
  const uint8_t type = in.byte();
  const uint8_t code = in.byte();
  const bool from_icmp = in.flag();
  const std::string bytes = in.rest();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());

  const echo_match m =
      cloudtally::match_raw_datagram(p, bytes.size(), sequence, target);
  FUZZ_CHECK(m ==
             cloudtally::match_raw_datagram(p, bytes.size(), sequence, target));
  if (m == echo_match::reply)
    FUZZ_CHECK(bytes.size() >= 28);
  if (m == echo_match::time_exceeded)
    FUZZ_CHECK(bytes.size() >= 56);  // two IP headers, two ICMP headers

  if (cloudtally::match_datagram_reply(p, bytes.size(), sequence, identifier))
    FUZZ_CHECK(bytes.size() >= 8 && p[0] == 0);

  platform::net::icmp_error_report report;
  report.from_icmp = from_icmp;
  report.type = type;
  report.code = code;
  report.quoted.assign(bytes.begin(), bytes.end());
  const int32_t status = cloudtally::match_datagram_error(report, sequence);
  if (status != cloudtally::echo_success)
    FUZZ_CHECK(from_icmp && bytes.size() >= 8 && p[0] == 8);
  if (status == cloudtally::echo_ttl_expired_transit)
    FUZZ_CHECK(type == 11);
  return 0;
}
