// Hexadecimal text of bytes, digests and content ids, and back.
//
// Digits are upper case unless a name says lower. The readers are lenient
// where callers rely on it (hex_digit_value reads a foreign character as 0,
// hex_pairs_to_text drops pairs that decode to 0) and strict where they ask to
// be (hex_to_bytes_checked, hex_decode_exact). Thread-safe: no shared
// state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Two upper-case digits of one byte.
std::string byte_to_hex(uint8_t b);

// "0"-"9" for 0-9, "A"-"F" for 10-15 (the value must be below 16).
char nibble_to_hex_char(uint8_t value);

// Two upper-case digits per byte, no separators.
std::string hex_encode_upper(const void* bytes, size_t count);
// Two lower-case digits per byte, no separators.
std::string hex_encode_lower(const void* bytes, size_t count);
// Appends two lower-case digits per byte to *out.
void hex_append_lower(const void* bytes, size_t count, std::string* out);
void bytes_to_hex(const void* bytes, size_t count, std::string& out);

// Writes 2 * count upper-case digits to out, no terminator.
void bytes_to_hex_chars(const void* bytes, size_t count, char* out);

// Writes the digits (and a zero byte when terminate is set) into buffer.
// False, writing nothing, for null bytes or buffer, a count of 0, or a buffer
// smaller than 2 * count (+1 with terminate).
bool bytes_to_hex_buffer(const void* bytes,
                         size_t count,
                         char* buffer,
                         size_t buffer_size,
                         bool terminate);

// 40 digits of a 20-byte SHA-1 digest or content id.
std::string sha1_to_hex_upper(const uint8_t digest[20]);
std::string sha1_to_hex_lower(const uint8_t digest[20]);

// sha1_to_hex_upper of a content id held in a string; empty unless the string
// is exactly 20 bytes long.
std::string cid_to_hex(const std::string& cid);

// Reads 40 digits, high digit first, into 20 bytes. Digits missing from a
// shorter text read as 0, like foreign characters.
void hex_to_cid(const std::string& hex, uint8_t out[20]);

// 0-15 for a hexadecimal digit of either case, 0 for any other character.
// Inline: the journal's records hold their digests as hexadecimal text, and
// every record read turns dozens of digits back into bytes.
namespace hex_detail {
// The value of each byte as a digit (either case), -1 for any other byte.
inline constexpr auto kDigitValues = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                  : int8_t{-1};
  }
  return t;
}();
}  // namespace hex_detail

inline int hex_digit_value(char c) {
  const int v = hex_detail::kDigitValues[static_cast<uint8_t>(c)];
  return v < 0 ? 0 : v;
}
inline bool is_hex_digit(char c) {
  return hex_detail::kDigitValues[static_cast<uint8_t>(c)] >= 0;
}

// Replaces *out with the bytes of a text that is pairs of digits (either
// case) and nothing else; false, with *out as it was, for an odd length or
// any other character.
bool hex_decode_exact(std::string_view text, std::string* out);

// A line feed before every tenth byte (the first included), then "%02X-" for
// each byte: "\n01-AB-".
void hex_dump(const void* bytes, size_t count, std::string& out);

// Reads the text (either case) two digits per byte into out. False when the
// capacity is less than half the text length or at the first character that
// is not a digit (bytes before it are already written). An odd last digit is
// ignored.
bool hex_to_bytes_checked(uint8_t* out,
                          size_t capacity,
                          const std::string& text);

// Appends one character per pair of digits to out; a pair that decodes to 0
// appends nothing, and an odd last digit is ignored. hex_array_to_text reads
// the first count characters of pairs.
void hex_pairs_to_text(const std::string& text, std::string& out);
void hex_array_to_text(const char* pairs, size_t count, std::string& out);

// The low three bytes as 6 digits, and all four as 8, most significant first.
std::string uint24_to_hex(uint32_t value);
std::string uint32_to_hex(uint32_t value);
