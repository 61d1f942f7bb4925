// How the host's stores write numbers as text and read text as numbers.
//
// Both stores keep every value as text. A 32-bit number is written as signed
// decimal, a 64-bit number as the unsigned decimal text of its bit pattern (so
// -1 is "18446744073709551615"). Reading follows the old runtime's atol and
// _atoi64: leading white space, an optional sign, then decimal digits up to the
// first non-digit, accumulated with wrap-around (no overflow check), so the
// unsigned text of a negative 64-bit value reads back as that value. Text that
// does not start with a number reads as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

std::string int32_to_text(int32_t value);
std::string int64_to_text(int64_t value);
int32_t text_to_int32(std::string_view text);
int64_t text_to_int64(std::string_view text);

}  // namespace host
