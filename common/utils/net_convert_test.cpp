/*
 * Table tests for address text, LAN detection and 64-bit byte order. Expected addresses are
 * written in host order and converted with htonl, so the tables hold on machines of either byte
 * order.
 */
#include "common/utils/net_convert.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace {

TEST(NetConvert, AddressText) {
  struct Case {
    const char* text;
    uint32_t host_order;  // INADDR_NONE for text that names no address
    const char* dotted;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001, "127.0.0.1"},
      {"192.168.1.254", 0xC0A801FE, "192.168.1.254"},
      {"0.0.0.0", 0, "0.0.0.0"},
      {"1.2.3", 0x01020003, "1.2.0.3"},  // the classic short forms
      {"256.0.0.1", INADDR_NONE, nullptr},
      {"host", INADDR_NONE, nullptr},
      {"", INADDR_NONE, nullptr},
  };
  for (const auto& c : cases) {
    uint32_t a = string_to_ipv4(c.text);
    // INADDR_NONE has every bit set, so htonl leaves it unchanged and the failing rows need no
    // case of their own.
    EXPECT_EQ(htonl(c.host_order), a) << c.text;
    if (c.dotted) {
      EXPECT_EQ(c.dotted, ipv4_to_string(a));
    }
  }
  // The value string_to_ipv4 returns on failure is also a printable address; formatting does not
  // treat it as an error.
  EXPECT_EQ("255.255.255.255", ipv4_to_string(0xFFFFFFFFu));
}

TEST(NetConvert, SocketAddressText) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x0A000002);
  sa.sin_port = htons(8080);
  EXPECT_EQ("10.0.0.2", ipv4_to_string(sa));
  EXPECT_EQ("10.0.0.2 : 8080", sockaddr_to_string(sa));
  EXPECT_EQ("8080", sockaddr_port_to_string(sa));
}

TEST(NetConvert, LanAddresses) {
  struct Case {
    const char* text;
    bool lan;
  };
  // The 172 rows sit on both ends of the range and in the neighbouring blocks, 172.15 and 172.32.
  const Case cases[] = {
      {"192.168.0.1", true},
      {"10.1.2.3", true},
      {"127.0.0.1", true},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.1", false},
      {"8.8.8.8", false},
      {"192.169.0.1", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.lan, is_lan_address(c.text)) << c.text;
}

TEST(NetConvert, ByteOrder64) {
  const uint64_t v = 0x0102030405060708ULL;
  uint64_t net = hton64(v);
  // Network order stores the top byte first, so memory reads 1 to 8 whatever the host's own order.
  const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, memcmp(expected, &net, 8));
  EXPECT_EQ(v, ntoh64(net));
}

}  // namespace
