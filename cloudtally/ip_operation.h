// ip_operation: the cloud statistics plugin's operations on IPv4 addresses
// and the Internet checksum of its ICMP echo requests. No instance is made;
// every operation is a plain function of the class.
//
// Which addresses may be probed: an echo goes only to a single host. The
// broadcast address, multicast and reserved addresses (224.0.0.0 and up) and
// the "this network" block 0.0.0.0/8 are never probed; private (10/8,
// 172.16/12, 192.168/16), loopback (127/8) and link-local (169.254/16)
// addresses only when the caller allows them (setting "cloudtally"/
// "probe_private", off by default), so that a task list from the server
// cannot turn the client into a scanner of the user's own network.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cloudtally {

class ip_operation {
 public:
  virtual ~ip_operation() = default;

  // The Internet checksum (RFC 1071) of `length` bytes: the one's complement
  // of the one's complement sum of the bytes taken as 16-bit words in memory
  // order (an odd last byte is a word whose second byte is zero). Stored in
  // memory as it is returned, it makes the checksum of the whole buffer 0.
  static uint16_t checksum(const void* data, size_t length);

  // The dotted-decimal text of an address in network byte order.
  static std::string address_to_string(uint32_t address);

  // An address written as exactly four decimal numbers 0-255 joined by "."
  // (no leading zeros, no other forms), in network byte order; false for
  // anything else.
  static bool parse_address(std::string_view text, uint32_t* address);

  enum address_class {
    public_host,   // probed
    private_host,  // private, loopback, link-local: probed when allowed
    not_a_host,    // broadcast, multicast, reserved, 0.0.0.0/8: never
  };
  static address_class classify(uint32_t address);
  // Whether an echo may go to `address` (network byte order).
  static bool may_probe(uint32_t address, bool private_allowed);
};

}  // namespace cloudtally
