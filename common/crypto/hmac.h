// HMAC-SHA-256 (RFC 2104 over FIPS 180-4) of a message under a key: the
// keyed hash that proves a request came from someone holding the key.
//
//   const std::string mac = hmac_sha256(key, message);  // 32 bytes
//   if (!equal_in_constant_time(mac, received)) refuse();
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kHmacSha256Size = 32;

// The 32 bytes of the keyed hash (a key of any length; an empty one too).
std::string hmac_sha256(std::string_view key, std::string_view message);

// Whether the two texts are equal, in a time that depends on their lengths
// only (not on where they first differ).
bool equal_in_constant_time(std::string_view a, std::string_view b);
