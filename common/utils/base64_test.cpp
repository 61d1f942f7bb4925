/*
 * Checks the base-64 functions against fixed pairs in both directions, by round trips at growing
 * lengths, and on text that does not divide into groups of four.
 */
#include "common/utils/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, Table) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {std::string("\x00\x00\x00", 3), "AAAA"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {std::string("\x00\xFF", 2), "AP8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, base64_encode(c.bytes));
    EXPECT_EQ(c.bytes, base64_decode(c.text)) << c.text;
  }
}

TEST(Base64, RoundTripsAllByteValues) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  // Lengths run 0, 37, 74 up to 222; as 37 % 3 is 1, they pass through all three remainders and so
  // through each padding.
  for (size_t len = 0; len <= all.size(); len += 37)
    EXPECT_EQ(all.substr(0, len),
              base64_decode(base64_encode(all.substr(0, len))));
}

TEST(Base64, DecodesOnlyWholeGroups) {
  EXPECT_EQ("abc", base64_decode("YWJjZA"));  // trailing part ignored
  EXPECT_EQ("", base64_decode("YQ="));
}

}  // namespace
