/*
 * Checks the text helpers against small tables and single calls. The search table runs through
 * both the narrow and the wide form, so the two must agree on each position. The multibyte test
 * switches the ANSI code page and sets UTF-8 again at its end, because the setting would otherwise
 * stay for tests that run after it.
 */
#include "common/utils/string_convert.h"

#include <gtest/gtest.h>

#include "platform/text/codepage.h"

namespace {

TEST(StringConvert, AsciiCase) {
  // The bytes C3 A4 are a UTF-8 letter outside ASCII; both functions must pass them through, like
  // the digits and the hyphen.
  const std::string mixed = "aZ09\xC3\xA4-Q";
  EXPECT_EQ("AZ09\xC3\xA4-Q", to_upper_ascii(mixed));
  EXPECT_EQ("az09\xC3\xA4-q", to_lower_ascii(mixed));
}

TEST(StringConvert, CaseInsensitiveSearch) {
  struct Case {
    const char* text;
    const char* needle;
    size_t pos;
  };
  const Case cases[] = {
      {"Hello World", "WORLD", 6},
      {"Hello World", "o w", 4},
      {"Hello", "hello!", std::string::npos},
      {"abc", "", 0},
      {"", "a", std::string::npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.pos, string_ifind(std::string(c.text), std::string(c.needle)))
        << c.text << " / " << c.needle;
    // Each byte widens to one char16_t, which gives correct UTF-16 only because the table's texts
    // are ASCII.
    std::u16string wt(c.text, c.text + strlen(c.text));
    std::u16string wn(c.needle, c.needle + strlen(c.needle));
    EXPECT_EQ(c.pos, string_ifind(wt, wn)) << c.text << " / " << c.needle;
  }
  EXPECT_TRUE(string_iequals(std::string("Sync.DB"), std::string("sync.db")));
  // The shorter text is found at position 0, so only the length test tells these apart.
  EXPECT_FALSE(string_iequals(std::string("sync.db"), std::string("sync.d")));
  EXPECT_FALSE(string_iequals(std::string("sync.db"), std::string("xsync.db")));
  EXPECT_TRUE(string_iequals(std::u16string(u"Sync.DB"), u"sync.db"));
  EXPECT_FALSE(string_iequals(std::u16string(u"ab"), u"abc"));
}

TEST(StringConvert, MultibyteDetection) {
  EXPECT_FALSE(has_multibyte_chars(nullptr, 3));
  EXPECT_FALSE(has_multibyte_chars("abc", 0));
  EXPECT_FALSE(has_multibyte_chars("plain", 5));
  const char chinese[] = "\xE4\xB8\xAD";  // one character, three bytes
  EXPECT_TRUE(has_multibyte_chars(chinese, 3));
  // Under a double-byte code page the same bytes read differently: GBK
  // (936) takes the first two as one character.
  platform::set_ansi_code_page(936);
  EXPECT_TRUE(has_multibyte_chars("\xD6\xD0", 2));
  EXPECT_FALSE(has_multibyte_chars("plain", 5));
  platform::set_ansi_code_page(1252);  // single-byte: never fewer characters
  EXPECT_FALSE(has_multibyte_chars(chinese, 3));
  platform::set_ansi_code_page(platform::kCodePageUtf8);
}

TEST(StringConvert, Split) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"a,,b,", {"a", "", "b"}}, {",a", {"", "a"}}, {"", {}},
      {"abc", {"abc"}},          {",", {""}},       {",,", {"", ""}},
      {"a,b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    // The old item must be gone afterwards, which shows that the call empties the vector first.
    std::vector<std::string> out = {"stale"};
    split_string(c.text, ',', out);
    EXPECT_EQ(c.items, out) << c.text;
  }
}

}  // namespace
