/*
 * Turns bytes into hexadecimal text and reads such text back. The encoders that build strings all
 * go through append_hex with one of the two digit tables, while bytes_to_hex_chars writes straight
 * into memory the caller has sized. The readers look characters up in the header's kDigitValues:
 * the lenient ones let hex_digit_value turn a foreign character into 0, and the strict ones test
 * for it first. No function keeps anything between calls, so they can be called in any order.
 */
#include "common/utils/hex_convert.h"

namespace {

const char kUpper[] = "0123456789ABCDEF";
const char kLower[] = "0123456789abcdef";

// Grows out once and then fills the new part in place. Writing starts at the old size, so text
// already in out is kept.
void append_hex(const uint8_t* p,
                size_t count,
                const char* digits,
                std::string& out) {
  const size_t at = out.size();
  out.resize(at + count * 2);
  char* to = out.data() + at;
  for (size_t i = 0; i < count; ++i) {
    // The high four bits come first: 0xAB gives digits[10] and then digits[11], "AB".
    to[2 * i] = digits[p[i] >> 4];
    to[2 * i + 1] = digits[p[i] & 0x0F];
  }
}

void decode_pairs(const char* text, size_t length, std::string& out) {
  // Testing i + 1 < length, and not i < length - 1, matters for length 0, where the unsigned
  // subtraction would wrap to a huge bound.
  for (size_t i = 0; i + 1 < length; i += 2) {
    char c = static_cast<char>(hex_digit_value(text[i]) * 16 +
                               hex_digit_value(text[i + 1]));
    // Dropping zeros also drops pairs of two foreign characters: "zz" reads as 0 and vanishes like
    // "00", whereas "4z" reads as 0x40 and is kept.
    if (c != 0)
      out.push_back(c);
  }
}

}  // namespace

std::string byte_to_hex(uint8_t b) {
  return std::string{kUpper[b >> 4], kUpper[b & 0x0F]};
}

char nibble_to_hex_char(uint8_t value) {
  // 55 is 'A' - 10 in ASCII, so 10 gives 65, 'A', and 15 gives 70, 'F'.
  return value < 10 ? static_cast<char>('0' + value)
                    : static_cast<char>(value + 55);
}

std::string hex_encode_upper(const void* bytes, size_t count) {
  std::string out;
  // A null pointer gives an empty string whatever count says.
  if (bytes)
    append_hex(static_cast<const uint8_t*>(bytes), count, kUpper, out);
  return out;
}

std::string hex_encode_lower(const void* bytes, size_t count) {
  std::string out;
  if (bytes)
    append_hex(static_cast<const uint8_t*>(bytes), count, kLower, out);
  return out;
}

void hex_append_lower(const void* bytes, size_t count, std::string* out) {
  if (bytes)
    append_hex(static_cast<const uint8_t*>(bytes), count, kLower, *out);
}

// Checks the whole text before touching *out, which is how a refusal leaves the output as it was.
// The text must not be a view into *out, because the resize and the writes would change it while
// it is still being read.
bool hex_decode_exact(std::string_view text, std::string* out) {
  if (text.size() % 2 != 0)
    return false;
  const auto& values = hex_detail::kDigitValues;
  // Digit values 0 to 15 leave the sign bit clear and -1 sets it, so the OR of all values is
  // negative exactly when some character is not a digit.
  int8_t any_bad = 0;
  for (const char c : text)
    any_bad |= values[static_cast<uint8_t>(c)];
  if (any_bad < 0)
    return false;
  out->resize(text.size() / 2);
  char* to = out->data();
  for (size_t i = 0; i < out->size(); ++i) {
    to[i] = static_cast<char>(values[static_cast<uint8_t>(text[2 * i])] << 4 |
                              values[static_cast<uint8_t>(text[2 * i + 1])]);
  }
  return true;
}

void bytes_to_hex(const void* bytes, size_t count, std::string& out) {
  // The text is built in a separate string and then replaces out, so earlier content does not
  // survive, even for null bytes.
  out = hex_encode_upper(bytes, count);
}

// The caller must provide room for 2 * count characters and valid bytes; neither is checked here.
void bytes_to_hex_chars(const void* bytes, size_t count, char* out) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kUpper[p[i] >> 4];
    out[2 * i + 1] = kUpper[p[i] & 0x0F];
  }
}

bool bytes_to_hex_buffer(const void* bytes,
                         size_t count,
                         char* buffer,
                         size_t buffer_size,
                         bool terminate) {
  if (!bytes || !buffer || count == 0)
    return false;
  // The first test keeps 2 * count + 1 from wrapping round, which would let a huge count pass the
  // size comparison after it.
  if (count > (SIZE_MAX - 1) / 2 ||
      buffer_size < 2 * count + (terminate ? 1 : 0))
    return false;
  bytes_to_hex_chars(bytes, count, buffer);
  if (terminate)
    buffer[2 * count] = '\0';
  return true;
}

std::string sha1_to_hex_upper(const uint8_t digest[20]) {
  std::string out;
  append_hex(digest, 20, kUpper, out);
  return out;
}

std::string sha1_to_hex_lower(const uint8_t digest[20]) {
  std::string out;
  append_hex(digest, 20, kLower, out);
  return out;
}

std::string cid_to_hex(const std::string& cid) {
  // sha1_to_hex_upper reads 20 bytes without knowing the string's length, so any other size has to
  // stop here.
  if (cid.size() != 20)
    return std::string();
  return sha1_to_hex_upper(reinterpret_cast<const uint8_t*>(cid.data()));
}

void hex_to_cid(const std::string& hex, uint8_t out[20]) {
  // Positions past the end count as digit 0, so "FF" fills out[0] with 255 and the other 19 bytes
  // with 0. Characters after the fortieth are not read.
  auto digit = [&](size_t i) {
    return i < hex.size() ? hex_digit_value(hex[i]) : 0;
  };
  for (size_t i = 0; i < 20; ++i)
    out[i] = static_cast<uint8_t>(digit(2 * i) * 16 + digit(2 * i + 1));
}

void hex_dump(const void* bytes, size_t count, std::string& out) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  out.clear();
  for (size_t i = 0; i < count; ++i) {
    // True for i = 0, 10, 20 and so on, so an eleventh byte starts a second line.
    if (i % 10 == 0)
      out.push_back('\n');
    out.push_back(kUpper[p[i] >> 4]);
    out.push_back(kUpper[p[i] & 0x0F]);
    out.push_back('-');
  }
}

bool hex_to_bytes_checked(uint8_t* out,
                          size_t capacity,
                          const std::string& text) {
  // The division rounds down, matching the ignored odd digit: three characters need a capacity of
  // 1.
  if (capacity < text.size() / 2)
    return false;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    // Must come before the conversion, since hex_digit_value would quietly read a foreign
    // character as 0.
    if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1]))
      return false;
    out[i / 2] = static_cast<uint8_t>(hex_digit_value(text[i]) * 16 +
                                      hex_digit_value(text[i + 1]));
  }
  return true;
}

void hex_pairs_to_text(const std::string& text, std::string& out) {
  decode_pairs(text.data(), text.size(), out);
}

void hex_array_to_text(const char* pairs, size_t count, std::string& out) {
  if (pairs)
    decode_pairs(pairs, count, out);
}

std::string uint24_to_hex(uint32_t value) {
  std::string out;
  // Starting at bit 20 skips the top byte: 0x12ABCDEF gives "ABCDEF". The shift is signed so that
  // it can fall to -4 and end the loop.
  for (int shift = 20; shift >= 0; shift -= 4)
    out.push_back(kUpper[(value >> shift) & 0x0F]);
  return out;
}

std::string uint32_to_hex(uint32_t value) {
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4)
    out.push_back(kUpper[(value >> shift) & 0x0F]);
  return out;
}
