/*
 * Turns bytes into the text forms the account service exchanges and back again, beside digests,
 * random texts and strict number parsing. Encoders return plain strings, while the parsers return
 * an empty optional on malformed input, so a caller tests the result before using it. Both hex
 * encoders run through hex_of, and md5_hex and sha256_hex end in the lower-case one. random_digits
 * builds on random_raw and inherits its failure result, an empty string.
 */
#include "tests/cloud_server/account_codec.h"

#include <charconv>
#include <cstdint>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace cloud {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value, or -1 outside the alphabet. "=" is -1 too, so the decoder has to deal
// with padding before it calls this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

std::string hex_of(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading each byte as unsigned keeps c >> 4 within 0 to 15; a negative char would index before
  // the digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

std::string md5_raw(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string md5_hex(std::string_view text) {
  return to_hex_lower(md5_raw(text));
}

std::string sha256_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  return to_hex_lower(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string to_hex_lower(std::string_view bytes) {
  return hex_of(bytes, "0123456789abcdef");
}

std::string to_hex_upper(std::string_view bytes) {
  return hex_of(bytes, "0123456789ABCDEF");
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2)
    return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    auto [end, ec] =
        std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    // from_chars stops at the first non-digit without an error, so "1g" would pass as 1 if the end
    // were not compared.
    if (ec != std::errc() || end != text.data() + i + 2)
      return std::nullopt;
    out.push_back(static_cast<char>(v));
  }
  return out;
}

std::string base64_encode_text(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) |
                       (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes are left. "M" is 77, and 77 << 16 splits into the values 19 and 16, giving
    // "TQ==".
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      v |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode_text(std::string_view text) {
  if (text.size() % 4)
    return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last group; anywhere else "=" falls
      // through to base64_value and is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad)
        return std::nullopt;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0)
        return std::nullopt;
    }
    const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // For "TQ==" pad is 2 and n is 19 << 18 | 16 << 12; n >> 16 is 77, the single byte "M".
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2)
      out.push_back(static_cast<char>((n >> 8) & 255));
    if (pad < 1)
      out.push_back(static_cast<char>(n & 255));
  }
  return out;
}

std::string random_raw(size_t bytes) {
  std::string out(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                 static_cast<int>(bytes)) != 1)
    out.clear();
  return out;
}

std::string random_digits(size_t count) {
  std::string raw = random_raw(count);
  for (char& c : raw)
    c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
  return raw;
}

std::string ascii_fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return out;
}

std::optional<int64_t> decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] < '0' || text[0] > '9')
    return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  // A negative number may reach 2^63, one more than a positive one. Negating in unsigned
  // arithmetic avoids signed overflow for that value.
  const uint64_t limit = uint64_t(INT64_MAX) + (negative ? 1 : 0);
  if (v > limit)
    return std::nullopt;
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace cloud
