// IPv4 address text and 64-bit byte order.
//
// Addresses are 32-bit values in network byte order, as they sit in a socket
// address. Thread-safe.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// Dotted text ("127.0.0.1").
std::string ipv4_to_string(uint32_t address);
std::string ipv4_to_string(const sockaddr_in& address);

// The address the text names (the classic inet_addr forms), or 0xFFFFFFFF
// when it names none.
uint32_t string_to_ipv4(const std::string& text);

// "<address> : <port>", the port in host order and decimal; and the port alone.
std::string sockaddr_to_string(const sockaddr_in& address);
std::string sockaddr_port_to_string(const sockaddr_in& address);

// True for text starting "192.168.", "10." or "127.", or naming an address in
// 172.16.0.0-172.31.255.255; false for text that names no address.
bool is_lan_address(const std::string& text);

// Reverses the byte order between host and network (big-endian) order.
uint64_t hton64(uint64_t value);
uint64_t ntoh64(uint64_t value);
