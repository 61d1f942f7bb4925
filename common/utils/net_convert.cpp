/*
 * Turns IPv4 addresses and ports into text and back through the system's socket calls, and swaps
 * 64-bit values. The socket address forms build on the plain ones, so the formatting is done in
 * one place.
 */
#include "common/utils/net_convert.h"

#include <arpa/inet.h>
#include <endian.h>

#include "common/utils/number_convert.h"

std::string ipv4_to_string(uint32_t address) {
  char text[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = address;
  if (!::inet_ntop(AF_INET, &a, text, sizeof(text)))
    return std::string();
  return text;
}

std::string ipv4_to_string(const sockaddr_in& address) {
  return ipv4_to_string(address.sin_addr.s_addr);
}

uint32_t string_to_ipv4(const std::string& text) {
  return ::inet_addr(text.c_str());
}

std::string sockaddr_to_string(const sockaddr_in& address) {
  return ipv4_to_string(address) + " : " + sockaddr_port_to_string(address);
}

std::string sockaddr_port_to_string(const sockaddr_in& address) {
  return uint_to_string(ntohs(address.sin_port));
}

bool is_lan_address(const std::string& text) {
  if (text.starts_with("192.168.") || text.starts_with("10.") ||
      text.starts_with("127."))
    return true;
  uint32_t a = string_to_ipv4(text);
  if (a == INADDR_NONE)
    return false;
  uint32_t host = ntohl(a);
  return host >= 0xAC100000u && host <= 0xAC1FFFFFu;
}

uint64_t hton64(uint64_t value) {
  return htobe64(value);
}

uint64_t ntoh64(uint64_t value) {
  return be64toh(value);
}
