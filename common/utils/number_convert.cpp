#include "common/utils/number_convert.h"

#include <cstdio>
#include <stdexcept>

// The 32-bit readers mirror strtol/strtoul on a platform whose long is 32
// bits; this one's long is 64 bits, so they are written out here instead of
// calling the C library: skip white space, take a sign, read digits, and
// note whether the magnitude left the 32-bit range. A range error is reported
// before trailing characters, as the C library's error indicator is checked
// first.

namespace {

[[noreturn]] void fail(const char* format, const std::string& text) {
  char message[128];
  std::snprintf(message, sizeof(message), format, text.c_str());
  throw std::runtime_error(message);
}

const char kEmpty[] = "[%s] is an empty std::string.";
const char kOverflow[] = "[%s] overflowed.";
const char kNonNumeric[] = "[%s] includes non-numberic character.";
const char kNarrowOverflow[] = " [%s] overflowed.";

bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

struct scan32 {
  bool negative = false;
  bool any_digit = false;
  bool too_big = false;  // magnitude above `limit` (then not kept)
  uint64_t magnitude = 0;
  size_t end = 0;  // where a strtol-style reader stops
};

// Reads like strtol in base 10, noting a magnitude above `limit`.
scan32 scan(const std::string& text, uint64_t limit) {
  scan32 r;
  size_t i = 0;
  while (i < text.size() && is_c_space(text[i]))
    ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    r.negative = text[i++] == '-';
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    r.any_digit = true;
    unsigned digit = text[i] - '0';
    if (r.too_big || r.magnitude > (limit - digit) / 10)
      r.too_big = true;
    else
      r.magnitude = r.magnitude * 10 + digit;
  }
  // No digits: no conversion, the end is the start of the text.
  r.end = r.any_digit ? i : 0;
  return r;
}

// Where a checked 64-bit reading starts: past the leading spaces (' ' only).
// An empty text, or one of spaces only, fails.
size_t checked_start(const std::string& text) {
  if (text.empty())
    fail(kEmpty, text);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  if (i == text.size())
    fail(kNonNumeric, text);
  return i;
}

// The value of the decimal digit text[i]; any other character fails.
unsigned checked_digit(const std::string& text, size_t i) {
  char c = text[i];
  if (c < '0' || c > '9')
    fail(kNonNumeric, text);
  return static_cast<unsigned>(c - '0');
}

int64_t clamp_to(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

std::string int_to_string(int32_t value) {
  return std::to_string(value);
}
std::string int64_to_string(int64_t value) {
  return std::to_string(value);
}
std::string uint_to_string(uint32_t value) {
  return std::to_string(value);
}
std::string uint64_to_string(uint64_t value) {
  return std::to_string(value);
}
std::string schar_to_string(int8_t value) {
  return int_to_string(value);
}
std::string short_to_string(int16_t value) {
  return int_to_string(value);
}
std::string uchar_to_string(uint8_t value) {
  return uint_to_string(value);
}
std::string ushort_to_string(uint16_t value) {
  return uint_to_string(value);
}

int32_t string_to_long(const std::string& text) {
  return static_cast<int32_t>(
      clamp_to(string_to_int64(text), INT32_MIN, INT32_MAX));
}

int64_t string_to_int64(const std::string& text) {
  // Saturates at the 64-bit limits, like _atoi64.
  scan32 r = scan(text, uint64_t(INT64_MAX) + 1);
  if (r.negative)
    return r.too_big ? INT64_MIN : static_cast<int64_t>(0 - r.magnitude);
  return r.too_big || r.magnitude > uint64_t(INT64_MAX)
             ? INT64_MAX
             : static_cast<int64_t>(r.magnitude);
}

int32_t checked_string_to_long(const std::string& text) {
  if (text.empty())
    fail(kEmpty, text);
  scan32 r = scan(text, uint64_t(INT32_MAX) + 1);
  if (r.too_big || (!r.negative && r.magnitude > uint64_t(INT32_MAX)))
    fail(kOverflow, text);
  if (r.end != text.size())
    fail(kNonNumeric, text);
  return r.negative ? static_cast<int32_t>(-static_cast<int64_t>(r.magnitude))
                    : static_cast<int32_t>(r.magnitude);
}

uint32_t checked_string_to_ulong(const std::string& text) {
  if (text.empty())
    fail(kEmpty, text);
  scan32 r = scan(text, UINT32_MAX);
  if (r.too_big)
    fail(kOverflow, text);
  if (r.end != text.size())
    fail(kNonNumeric, text);
  uint32_t v = static_cast<uint32_t>(r.magnitude);
  return r.negative ? static_cast<uint32_t>(0u - v) : v;
}

int64_t checked_string_to_int64(const std::string& text) {
  size_t i = checked_start(text);
  bool negative = false;
  if (text[i] == '-') {
    negative = true;
    if (++i == text.size())
      fail(kNonNumeric, text);
  }
  // Negative numbers accumulate downward so that -2^63 fits.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = static_cast<int>(checked_digit(text, i));
    if (negative) {
      if (value < (INT64_MIN + digit) / 10)
        fail(kOverflow, text);
      value = value * 10 - digit;
    } else {
      if (value > (INT64_MAX - digit) / 10)
        fail(kOverflow, text);
      value = value * 10 + digit;
    }
  }
  return value;
}

uint64_t checked_string_to_uint64(const std::string& text) {
  size_t i = checked_start(text);
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    unsigned digit = checked_digit(text, i);
    if (value > (UINT64_MAX - digit) / 10)
      fail(kOverflow, text);
    value = value * 10 + digit;
  }
  return value;
}

int8_t checked_string_to_int8(const std::string& text) {
  int32_t v = checked_string_to_long(text);
  if (v < INT8_MIN || v > INT8_MAX)
    fail(kNarrowOverflow, text);
  return static_cast<int8_t>(v);
}

int16_t checked_string_to_int16(const std::string& text) {
  int32_t v = checked_string_to_long(text);
  if (v < INT16_MIN || v > INT16_MAX)
    fail(kNarrowOverflow, text);
  return static_cast<int16_t>(v);
}

uint8_t checked_string_to_uint8(const std::string& text) {
  uint32_t v = checked_string_to_ulong(text);
  if (v >= 256)
    fail(kNarrowOverflow, text);
  return static_cast<uint8_t>(v);
}

uint16_t checked_string_to_uint16(const std::string& text) {
  uint32_t v = checked_string_to_ulong(text);
  if (v >= 65536)
    fail(kNarrowOverflow, text);
  return static_cast<uint16_t>(v);
}
