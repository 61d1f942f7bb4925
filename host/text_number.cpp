/*
 * One unsigned 64-bit parser serves both readers, which differ only in how they cast its result;
 * the writers rely on std::to_string.
 */
#include "host/text_number.h"

namespace host {

namespace {

// Digits accumulate modulo 2^64; the caller narrows.
uint64_t read_decimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t total = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    total = total * 10 + static_cast<uint64_t>(text[i] - '0');
  // Unsigned negation wraps and so cannot overflow: "-1" gives 2^64 - 1, which the callers' casts
  // turn into -1.
  return negative ? 0 - total : total;
}

}  // namespace

std::string int32_to_text(int32_t value) {
  return std::to_string(value);
}

std::string int64_to_text(int64_t value) {
  return std::to_string(static_cast<uint64_t>(value));
}

int32_t text_to_int32(std::string_view text) {
  // Keeps only the low 32 bits, so "4294967297" (2^32 + 1) reads as 1.
  return static_cast<int32_t>(static_cast<uint32_t>(read_decimal(text)));
}

int64_t text_to_int64(std::string_view text) {
  return static_cast<int64_t>(read_decimal(text));
}

}  // namespace host
