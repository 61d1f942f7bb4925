#include "platform/text/utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsAndReplacesMalformedInput) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(platform::utf16_to_utf8(c.utf16), c.utf8);
  }
  // Truncated, overlong and surrogate encodings each become U+FFFD.
  EXPECT_EQ(platform::utf8_to_utf16("a\xE4\xB8"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(platform::utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(platform::utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // A lone surrogate in UTF-16 becomes U+FFFD in UTF-8.
  EXPECT_EQ(platform::utf16_to_utf8(std::u16string(1, char16_t(0xD800))),
            "\xEF\xBF\xBD");
}
