/*
 * Checks conversion in both directions under named code pages and under the pinned ANSI setting,
 * then charset detection, directly and through the COM object. Non-ASCII input and expected
 * results are spelled as escapes, so nothing depends on the encoding of the source. The ANSI
 * setting is shared by the whole module, which is why the tests run in a fixture that puts it
 * back. Detection input is produced by utf16_to_code_page, so a fault in that encoder can show up
 * as a failed detection test too.
 */
#include "platform/text/codepage.h"

#include <gtest/gtest.h>

#include "platform/error/win32_error.h"
#include "platform/text/mlang.h"

namespace platform {
namespace {

// Pins the ANSI code page for one test and restores the default after it.
class CodePageTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test early, so a pinned code page does not leak into
  // the next test.
  void TearDown() override { set_ansi_code_page(kCodePageUtf8); }
};

TEST_F(CodePageTest, ConvertsBothWaysInNamedCodePages) {
  struct row {
    uint32_t code_page;
    uint32_t ansi;  // the pinned ANSI code page
    std::string bytes;
    std::u16string text;
  };
  // Each row is checked in both directions, so only pairs that round-trip exactly belong here. The
  // first literal is split because \xC4a would be read as a single hex escape. Code page 0 follows
  // the pin (D6 D0 under 936 is U+4E2D), while the row for 65001 with 936 pinned shows that a
  // named code page ignores it.
  const row rows[] = {
      {936, 65001,
       "\xD6\xD0\xCE\xC4"
       "a",
       u"\u4E2D\u6587a"},
      {54936, 65001, "\x81\x30\x81\x30", u"\u0080"},
      {932, 65001, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {1252, 65001, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
      {28591, 65001, "\xE9", u"\u00E9"},
      {65001, 936, "\xE4\xB8\xAD", u"\u4E2D"},
      {0, 65001, "\xF0\x9F\x98\x80", u"\U0001F600"},
      {0, 936, "\xD6\xD0", u"\u4E2D"},
      {0, 1252, "\xE9", u"\u00E9"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.code_page << " ansi " << r.ansi);
    set_ansi_code_page(r.ansi);
    std::u16string wide;
    ASSERT_EQ(kErrorSuccess, code_page_to_utf16(r.code_page, r.bytes, &wide));
    EXPECT_EQ(r.text, wide);
    std::string narrow;
    // Starts as true so that the check for false proves the call wrote it.
    bool used_default = true;
    ASSERT_EQ(kErrorSuccess, utf16_to_code_page(r.code_page, r.text, &narrow,
                                                '?', &used_default));
    EXPECT_EQ(r.bytes, narrow);
    EXPECT_FALSE(used_default);
  }
}

TEST_F(CodePageTest, ReplacesWhatACodePageCannotHold) {
  std::u16string wide;
  // C3 announces a two-byte sequence, but the bracket is no continuation byte: C3 alone is
  // replaced and the bracket survives.
  ASSERT_EQ(kErrorSuccess, code_page_to_utf16(65001, "a\xC3(b", &wide));
  EXPECT_EQ(u"a\uFFFD(b", wide);

  std::string narrow;
  bool used_default = false;
  ASSERT_EQ(kErrorSuccess,
            utf16_to_code_page(1252, u"x\u4E2Dy", &narrow, '_', &used_default));
  EXPECT_EQ("x_y", narrow);
  EXPECT_TRUE(used_default);

  // An unpaired surrogate has no UTF-8 form: the replacement character.
  ASSERT_EQ(kErrorSuccess,
            utf16_to_code_page(65001, std::u16string(1, u'\xD800'), &narrow));
  EXPECT_EQ("\xEF\xBF\xBD", narrow);
}

TEST_F(CodePageTest, UnknownCodePagesAndEmptyTexts) {
  // Old content in the output shows that a failed call clears it.
  std::u16string wide = u"stale";
  EXPECT_EQ(kErrorInvalidParameter, code_page_to_utf16(12345, "abc", &wide));
  EXPECT_TRUE(wide.empty());
  std::string narrow = "stale";
  EXPECT_EQ(kErrorInvalidParameter, utf16_to_code_page(12345, u"abc", &narrow));
  EXPECT_TRUE(narrow.empty());
  EXPECT_FALSE(is_code_page_supported(12345));
  EXPECT_TRUE(is_code_page_supported(0));
  EXPECT_TRUE(is_code_page_supported(437));

  EXPECT_EQ(kErrorSuccess, code_page_to_utf16(936, "", &wide));
  EXPECT_TRUE(wide.empty());
}

TEST_F(CodePageTest, AnsiCodePageDefaultsToUtf8AndCanBePinned) {
  // Holds in any test order, because the fixture restores 65001 after each test.
  EXPECT_EQ(65001u, ansi_code_page());
  set_ansi_code_page(932);
  EXPECT_EQ(932u, ansi_code_page());
}

// Running prose instead of a few characters, since ICU rates multi-byte charsets by how often
// common characters occur.
const char16_t kChinese[] =
    u"\u4eca\u5929\u5929\u6c14\u5f88\u597d\uff0c\u6211\u4eec\u4e00\u8d77\u53bb"
    u"\u516c\u56ed\u6563\u6b65\u5427\u3002\u8fd9\u4e2a\u6587\u4ef6\u5939\u91cc"
    u"\u7684\u7167\u7247\u5df2\u7ecf\u540c\u6b65\u5230\u4e91\u7aef\u4e86\uff0c"
    u"\u8bf7\u5728\u5176\u4ed6\u7535\u8111\u4e0a\u67e5\u770b\u3002";
const char16_t kJapanese[] =
    u"\u4eca\u65e5\u306f\u3068\u3066\u3082\u3044\u3044\u5929\u6c17\u3067\u3059"
    u"\u306d\u3002\u3053\u306e\u30d5\u30a9\u30eb\u30c0\u306e\u5199\u771f\u306f"
    u"\u3082\u3046\u30af\u30e9\u30a6\u30c9\u306b\u540c\u671f\u3055\u308c\u307e"
    u"\u3057\u305f\u3002\u4ed6\u306e\u30d1\u30bd\u30b3\u30f3\u3067\u898b\u3066"
    u"\u304f\u3060\u3055\u3044\u3002";

// EXPECT is used because ASSERT needs a function returning void; if encoding fails, the caller
// gets an empty string.
std::string encoded(uint32_t code_page, const char16_t* text) {
  std::string out;
  EXPECT_EQ(kErrorSuccess, utf16_to_code_page(code_page, text, &out));
  return out;
}

TEST_F(CodePageTest, DetectorNamesTheCodePageOfATextFirst) {
  struct row {
    uint32_t code_page;
    const char16_t* text;
  };
  const row rows[] = {
      {65001, kChinese}, {936, kChinese}, {932, kJapanese}, {65001, kJapanese}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.code_page);
    std::vector<code_page_guess> g =
        detect_code_pages(encoded(r.code_page, r.text), 8);
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(r.code_page, g[0].code_page);
    EXPECT_GT(g[0].confidence, 50);
    EXPECT_LE(g.size(), 8u);
    for (size_t i = 1; i < g.size(); ++i)
      EXPECT_NE(g[0].code_page, g[i].code_page);
  }
  EXPECT_TRUE(detect_code_pages("", 8).empty());
  EXPECT_LE(detect_code_pages(encoded(936, kChinese), 1).size(), 1u);
}

TEST_F(CodePageTest, MultiLanguageObjectAnswersThroughItsInterface) {
  EXPECT_EQ(E_POINTER, create_multi_language(nullptr));
  com_ptr<IMultiLanguage2> ml;
  ASSERT_EQ(S_OK, create_multi_language(ml.put()));
  com_ptr<IUnknown> unk;
  EXPECT_EQ(S_OK, ml.query(&unk));

  std::string gbk = encoded(936, kChinese);
  int32_t size = static_cast<int32_t>(gbk.size());
  // On entry scores is the room in info, 8 entries; on return it is the number filled in, hence
  // the two bounds below.
  DetectEncodingInfo info[8] = {};
  int32_t scores = 8;
  ASSERT_EQ(S_OK,
            ml->DetectInputCodepage(0, 0, gbk.data(), &size, info, &scores));
  ASSERT_GE(scores, 1);
  ASSERT_LE(scores, 8);
  EXPECT_EQ(936u, info[0].nCodePage);
  EXPECT_GT(info[0].nConfidence, 50);

  scores = 0;
  EXPECT_EQ(E_INVALIDARG,
            ml->DetectInputCodepage(0, 0, gbk.data(), &size, info, &scores));
  size = 0;
  // Room is given again to pass the argument check. A size of zero passes it too, so E_FAIL comes
  // from the detector having no guess for an empty text.
  scores = 8;
  EXPECT_EQ(E_FAIL,
            ml->DetectInputCodepage(0, 0, gbk.data(), &size, info, &scores));
}

}  // namespace
}  // namespace platform
