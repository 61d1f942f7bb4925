/*
 * Turns bytes into padded base-64 text and back. Encoding packs up to three bytes into a 24-bit
 * value, cuts it into four 6-bit table indexes and afterwards overwrites the surplus characters
 * with "=". Decoding maps characters back by range tests and rebuilds up to three bytes per group,
 * without any way to report malformed text.
 */
#include "common/utils/base64.h"

#include <cstdint>

namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index in the alphabet; "=" is 64; foreign characters read as 0.
unsigned decode_char(char c) {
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
  if (c == '=')
    return 64;
  return 0;
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  std::string out;
  if (bytes.empty())
    return out;
  // One byte over gives pad 2, two over give 1; the outer modulo turns the 3 of an even length
  // into 0.
  const size_t pad = (3 - bytes.size() % 3) % 3;
  out.reserve((bytes.size() + pad) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size())
      v |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  // Absent bytes were packed as zero bits, so the tail reads "A" until now: "a" goes from "YQAA"
  // to "YQ==".
  for (size_t i = 0; i < pad; ++i)
    out[out.size() - 1 - i] = '=';
  return out;
}

std::string base64_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    unsigned s0 = decode_char(text[i]), s1 = decode_char(text[i + 1]),
             s2 = decode_char(text[i + 2]), s3 = decode_char(text[i + 3]);
    // The "=" index (64) only ever reaches bytes that are not produced.
    if (s1 != 64)
      out.push_back(static_cast<char>(((s0 & 0x3F) << 2) | (s1 >> 4)));
    if (s2 != 64)
      out.push_back(static_cast<char>(((s1 & 0x0F) << 4) | (s2 >> 2)));
    if (s3 != 64)
      out.push_back(static_cast<char>(((s2 & 0x03) << 6) | s3));
  }
  return out;
}
