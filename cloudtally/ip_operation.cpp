/*
 * Computes the Internet checksum, converts IPv4 addresses from and to text, and sorts them into
 * classes that decide whether a host may be probed. Addresses are 32-bit values whose bytes lie in
 * memory in network order, so parsing and classifying work byte by byte and do not depend on the
 * machine's byte order.
 */
#include "cloudtally/ip_operation.h"

#include <cstring>

#include "common/utils/net_convert.h"

namespace cloudtally {

uint16_t ip_operation::checksum(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t sum = 0;
  while (length > 1) {
    uint16_t word;
    std::memcpy(&word, p, 2);
    sum += word;
    p += 2;
    length -= 2;
  }
  if (length == 1) {
    // A last odd byte counts as a word with a zero byte behind it in memory.
    uint16_t word = 0;
    std::memcpy(&word, p, 1);
    sum += word;
  }
  // One fold can carry again: 0x1FFFF becomes 0x10000, then 1.
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::string ip_operation::address_to_string(uint32_t address) {
  return ipv4_to_string(address);
}

bool ip_operation::parse_address(std::string_view text, uint32_t* address) {
  uint8_t parts[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.')
        return false;
      ++pos;
    }
    size_t digits = 0;
    uint32_t value = 0;
    const size_t first = pos;
    // Stopping at three digits keeps value at 999 or less; a fourth digit then fails as a missing
    // dot or as trailing text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' &&
           digits < 3) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    // "010" could be read as octal elsewhere: only plain decimal counts.
    if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0'))
      return false;
    parts[i] = static_cast<uint8_t>(value);
  }
  if (pos != text.size())
    return false;
  std::memcpy(address, parts, 4);  // network order: first part first
  return true;
}

ip_operation::address_class ip_operation::classify(uint32_t address) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  if (b[0] == 0 || b[0] >= 224)
    return not_a_host;
  // The mask accepts second parts 16 to 31 after 172: 31 & 0xF0 is 16, while 32 & 0xF0 is 32.
  if (b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
      (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254))
    return private_host;
  return public_host;
}

bool ip_operation::may_probe(uint32_t address, bool private_allowed) {
  switch (classify(address)) {
    case public_host:
      return true;
    case private_host:
      return private_allowed;
    case not_a_host:
      return false;
  }
  return false;
}

}  // namespace cloudtally
