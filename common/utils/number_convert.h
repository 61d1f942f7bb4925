// Numbers to decimal text and back.
//
// The unchecked readers behave like the C library's atol and _atoi64 with a
// 32-bit long: leading white space, an optional sign, digits up to the first
// other character, 0 when there are none, and the type's limit when the value
// does not fit.
//
// The strict readers throw std::runtime_error whose what() is one of
//   "[<text>] is an empty std::string."
//   "[<text>] overflowed."
//   "[<text>] includes non-numberic character."
//   " [<text>] overflowed."      (a 32-bit value too wide for 8 or 16 bits)
// with the text cut so the message stays within 127 characters. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

std::string int_to_string(int32_t value);
std::string int64_to_string(int64_t value);
std::string uint_to_string(uint32_t value);
std::string uint64_to_string(uint64_t value);
// 8- and 16-bit values, widened to 32 bits first.
std::string schar_to_string(int8_t value);
std::string short_to_string(int16_t value);
std::string uchar_to_string(uint8_t value);
std::string ushort_to_string(uint16_t value);

int32_t string_to_long(const std::string& text);
int64_t string_to_int64(const std::string& text);

// Leading white space, an optional "+" or "-", then decimal digits to the end.
int32_t checked_string_to_long(const std::string& text);
// As above; a leading "-" is accepted and the value wraps modulo 2^32.
uint32_t checked_string_to_ulong(const std::string& text);
// Leading blanks (0x20 only), an optional "-", then decimal digits to the end.
int64_t checked_string_to_int64(const std::string& text);
// Leading blanks (0x20 only), then decimal digits to the end.
uint64_t checked_string_to_uint64(const std::string& text);

int8_t checked_string_to_int8(const std::string& text);
int16_t checked_string_to_int16(const std::string& text);
uint8_t checked_string_to_uint8(const std::string& text);
uint16_t checked_string_to_uint16(const std::string& text);
