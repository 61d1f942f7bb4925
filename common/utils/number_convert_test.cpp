/*
 * Runs the number writers and readers over tables that centre on the limits of each type. A strict
 * reader's result is first turned into text, either the value or "error: " and the exception
 * message, so one table column can hold both outcomes and the exact wording is checked as well.
 * The unchecked readers do not fail, so their tables hold plain numbers.
 */
#include "common/utils/number_convert.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// The answer of a strict reader as text: the value, or the failure message.
template <typename T>
std::string outcome(T (*reader)(const std::string&), const std::string& text) {
  try {
    return std::to_string(reader(text));
  } catch (const std::runtime_error& e) {
    // Only runtime_error is turned into text; an exception of another type escapes and fails the
    // test.
    return std::string("error: ") + e.what();
  }
}

TEST(NumberConvert, ToText) {
  EXPECT_EQ("-2147483648", int_to_string(INT32_MIN));
  EXPECT_EQ("0", int_to_string(0));
  EXPECT_EQ("-9223372036854775808", int64_to_string(INT64_MIN));
  EXPECT_EQ("4294967295", uint_to_string(UINT32_MAX));
  EXPECT_EQ("18446744073709551615", uint64_to_string(UINT64_MAX));
  // The narrow writers must print a number, not the character an 8-bit type could stand for.
  EXPECT_EQ("-128", schar_to_string(INT8_MIN));
  EXPECT_EQ("-32768", short_to_string(INT16_MIN));
  EXPECT_EQ("255", uchar_to_string(255));
  EXPECT_EQ("65535", ushort_to_string(65535));
}

TEST(NumberConvert, UncheckedReaders) {
  struct Case {
    const char* text;
    int32_t as_long;
    int64_t as_int64;
  };
  // Both readers stop at the first character that is no digit and saturate separately: 2147483648
  // is one above INT32_MAX, so the 32-bit column is clamped while the 64-bit column keeps the
  // value. Twenty nines exceed both limits.
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"  \t-42xyz", -42, -42},
      {"+7", 7, 7},
      {"2147483648", INT32_MAX, 2147483648LL},
      {"-2147483649", INT32_MIN, -2147483649LL},
      {"9223372036854775807", INT32_MAX, INT64_MAX},
      {"99999999999999999999", INT32_MAX, INT64_MAX},
      {"-9223372036854775808", INT32_MIN, INT64_MIN},
      {"-99999999999999999999", INT32_MIN, INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.as_long, string_to_long(c.text)) << c.text;
    EXPECT_EQ(c.as_int64, string_to_int64(c.text)) << c.text;
  }
}

// The prefix comes from outcome, the rest from the reader's exception.
const char kEmpty[] = "error: [] is an empty std::string.";

TEST(NumberConvert, Strict64Bit) {
  struct Case {
    const char* text;
    std::string int64;
    std::string uint64;
  };
  // The overflow check comes before each multiplication. For 9223372036854775808 the value before
  // the last digit is 922337203685477580, above (INT64_MAX - 8) / 10 = 922337203685477579, so it
  // fails; with a last digit of 7 the bound is 922337203685477580 and it passes. The unsigned
  // reader stops at "-" as a non-digit before any range check, which is why the two columns can
  // carry different messages. These readers skip only the blank 0x20, so the tab row fails here
  // although the 32-bit readers accept a leading tab.
  const Case cases[] = {
      {"", kEmpty, kEmpty},
      {"0", "0", "0"},
      {"  -9223372036854775808", "-9223372036854775808",
       "error: [  -9223372036854775808] includes non-numberic character."},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "error: [9223372036854775808] overflowed.",
       "9223372036854775808"},
      {"-9223372036854775809", "error: [-9223372036854775809] overflowed.",
       "error: [-9223372036854775809] includes non-numberic character."},
      {"18446744073709551615", "error: [18446744073709551615] overflowed.",
       "18446744073709551615"},
      {"18446744073709551616", "error: [18446744073709551616] overflowed.",
       "error: [18446744073709551616] overflowed."},
      {"12 ", "error: [12 ] includes non-numberic character.",
       "error: [12 ] includes non-numberic character."},
      {"+12", "error: [+12] includes non-numberic character.",
       "error: [+12] includes non-numberic character."},
      {"   ", "error: [   ] includes non-numberic character.",
       "error: [   ] includes non-numberic character."},
      {"-", "error: [-] includes non-numberic character.",
       "error: [-] includes non-numberic character."},
      {"\t5", "error: [\t5] includes non-numberic character.",
       "error: [\t5] includes non-numberic character."},
      {"-0", "0", "error: [-0] includes non-numberic character."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.int64, outcome(checked_string_to_int64, c.text)) << c.text;
    EXPECT_EQ(c.uint64, outcome(checked_string_to_uint64, c.text)) << c.text;
  }
}

TEST(NumberConvert, Strict32Bit) {
  struct Case {
    const char* text;
    std::string as_long;
    std::string as_ulong;
  };
  // The signed reader scans up to 2^31 so that -2147483648 fits, then refuses the same magnitude
  // without a minus. The unsigned reader negates modulo 2^32: "-2147483649" becomes 4294967296 -
  // 2147483649 = 2147483647.
  const Case cases[] = {
      {"", kEmpty, kEmpty},
      {" 12", "12", "12"},
      {"\t+12", "12", "12"},
      {"-1", "-1", "4294967295"},  // strtoul wraps negative values
      {"2147483647", "2147483647", "2147483647"},
      {"2147483648", "error: [2147483648] overflowed.", "2147483648"},
      {"-2147483648", "-2147483648", "2147483648"},
      {"-2147483649", "error: [-2147483649] overflowed.", "2147483647"},
      {"4294967295", "error: [4294967295] overflowed.", "4294967295"},
      {"4294967296", "error: [4294967296] overflowed.",
       "error: [4294967296] overflowed."},
      {"12 ", "error: [12 ] includes non-numberic character.",
       "error: [12 ] includes non-numberic character."},
      {"x", "error: [x] includes non-numberic character.",
       "error: [x] includes non-numberic character."},
      {" ", "error: [ ] includes non-numberic character.",
       "error: [ ] includes non-numberic character."},
      // The range error is reported before the trailing character.
      {"99999999999x", "error: [99999999999x] overflowed.",
       "error: [99999999999x] overflowed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.as_long, outcome(checked_string_to_long, c.text)) << c.text;
    EXPECT_EQ(c.as_ulong, outcome(checked_string_to_ulong, c.text)) << c.text;
  }
  // A zero byte inside the text stops the number short of the end.
  EXPECT_EQ("error: [1] includes non-numberic character.",
            outcome(checked_string_to_long, std::string("1\0"
                                                        "2",
                                                        3)));
}

TEST(NumberConvert, StrictNarrow) {
  struct Case {
    const char* text;
    std::string int8, int16, uint8, uint16;
  };
  // The two blanks after "error:" are intended: the narrowing message itself starts with one,
  // which tells it from a failure of the 32-bit reader. "-128" wraps to 4294967168 in the unsigned
  // reader, so both unsigned columns fail in the narrowing step.
  const Case cases[] = {
      {"127", "127", "127", "127", "127"},
      {"128", "error:  [128] overflowed.", "128", "128", "128"},
      {"-128", "-128", "-128", "error:  [-128] overflowed.",
       "error:  [-128] overflowed."},
      {"-129", "error:  [-129] overflowed.", "-129",
       "error:  [-129] overflowed.", "error:  [-129] overflowed."},
      {"255", "error:  [255] overflowed.", "255", "255", "255"},
      {"256", "error:  [256] overflowed.", "256", "error:  [256] overflowed.",
       "256"},
      {"32768", "error:  [32768] overflowed.", "error:  [32768] overflowed.",
       "error:  [32768] overflowed.", "32768"},
      {"65536", "error:  [65536] overflowed.", "error:  [65536] overflowed.",
       "error:  [65536] overflowed.", "error:  [65536] overflowed."},
      // Failures of the 32-bit reader keep their own messages.
      {"", kEmpty, kEmpty, kEmpty, kEmpty},
      {"4294967296", "error: [4294967296] overflowed.",
       "error: [4294967296] overflowed.", "error: [4294967296] overflowed.",
       "error: [4294967296] overflowed."},
      {"1a", "error: [1a] includes non-numberic character.",
       "error: [1a] includes non-numberic character.",
       "error: [1a] includes non-numberic character.",
       "error: [1a] includes non-numberic character."},
  };
  for (const auto& c : cases) {
    // An int holds the full range of the four result types, so the cast loses nothing.
    auto num = [](auto v) { return std::to_string(static_cast<int>(v)); };
    // Generic because the four readers differ in return type; both paths return std::string, as
    // the deduced return type requires.
    auto run = [&](auto reader) {
      try {
        return num(reader(c.text));
      } catch (const std::runtime_error& e) {
        return std::string("error: ") + e.what();
      }
    };
    EXPECT_EQ(c.int8, run(checked_string_to_int8)) << c.text;
    EXPECT_EQ(c.int16, run(checked_string_to_int16)) << c.text;
    EXPECT_EQ(c.uint8, run(checked_string_to_uint8)) << c.text;
    EXPECT_EQ(c.uint16, run(checked_string_to_uint16)) << c.text;
  }
}

TEST(NumberConvert, MessageIsCutToItsBuffer) {
  // Nineteen sevens still fit in 64 bits and the twentieth overflows, so this takes the overflow
  // message with the whole text in it.
  const std::string text(200, '7');
  try {
    checked_string_to_int64(text);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    // The 128-byte buffer keeps one byte for the terminator. The opening bracket and 126 digits
    // fill the rest, so the closing bracket and the reason are cut off.
    EXPECT_EQ(127u, what.size());
    EXPECT_EQ("[" + std::string(126, '7'), what);
  }
}

}  // namespace
