/*
 * Checks the two character iterators and the encoding guesser against byte strings whose
 * characters, step lengths and failures are written out by hand. The table tests build an iterator
 * per row, check validity and count, then let steps() restart it and walk to the end. Two kinds of
 * state outlive an iterator: the ANSI code page, which the fixture resets after each test, and the
 * analyser's attached object, which the tests that attach one detach again, since another test
 * expects to find nothing there.
 */
#include "common/utils/charset.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/text/codepage.h"

namespace {

class CharsetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::set_ansi_code_page(platform::kCodePageUtf8);
  }
};

// Restarts `it` and steps to the end, collecting each character's length.
std::vector<size_t> steps(character_iterator& it) {
  std::vector<size_t> out;
  it.restart();
  // next() may stand still, as on a bad byte, and then at_end() might not come; the limit of 100
  // turns such an endless walk into a plain mismatch.
  while (!it.at_end() && out.size() < 100)
    out.push_back(it.next());
  return out;
}

// Gives the message of the E that `f` throws. An exception of another kind is not caught here and
// fails the test, so the choice of E also checks the exception's type.
template <class E, class F>
std::string thrown(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

TEST_F(CharsetTest, Utf8DecoderValidatesCountsAndSteps) {
  struct row {
    std::string text;
    bool valid;
    size_t count;  // characters (when valid)
    std::vector<size_t> steps;
  };
  // Some literals are split because a following letter from a to f would be read as part of the
  // hex escape. 0xFF has eight leading one bits, so with its seven continuation bytes it is one
  // character of length 8.
  const row rows[] = {
      {"", true, 0, {}},
      {"\xC3\xA9"
       "ab",
       true,
       3,
       {2, 1, 1}},
      {"a\xE4\xB8\xAD\xF0\x9F\x98\x80", true, 3, {1, 3, 4}},
      {std::string("ab\0\xFF", 4), true, 2, {1, 1}},  // a zero ends the text
      {"\xC3\x41", false, 0, {}},
      {"a\xE4\xB8", false, 0, {}},  // cut off by the end
      {"\xFF\x80\x80\x80\x80\x80\x80\x80", true, 1, {8}},
      {"\x80z", true, 2, {1, 1}},  // one leading bit: a byte on its own
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.text));
    utf_8_decoder d(r.text.data(), r.text.size());
    EXPECT_EQ(r.valid, d.is_valid());
    if (r.valid) {
      EXPECT_EQ(r.count, d.count_chars());
      EXPECT_EQ(r.steps, steps(d));
    } else {
      EXPECT_EQ("not utf-8",
                thrown<std::runtime_error>([&] { d.count_chars(); }));
      EXPECT_EQ("not utf-8", thrown<std::runtime_error>([&] { d.restart(); }));
    }
  }
}

TEST_F(CharsetTest, Utf8DecoderStandsStillOnBadBytes) {
  const std::string bad = "\xC3\x41";
  utf_8_decoder d(bad.data(), bad.size());
  // No restart() comes first, as it would throw for this text. 0xC3 asks for one continuation
  // byte, and 0x41 lies outside 0x80 to 0xBF, so the decoder stays where it is.
  EXPECT_EQ(1u, d.next());
  EXPECT_EQ(1u, d.next());  // did not move
  const std::string cut = "\xE4\xB8";
  utf_8_decoder c(cut.data(), cut.size());
  EXPECT_EQ(2u, c.next());
  EXPECT_EQ(2u, c.next());
  const std::string zero("\0a", 2);
  utf_8_decoder z(zero.data(), zero.size());
  EXPECT_EQ(1u, z.next());
  EXPECT_EQ(1u, z.next());
}

TEST_F(CharsetTest, Utf8DecoderConvertsToTheSystemCodePage) {
  const std::string text =
      "\xE4\xB8\xAD\xE6\x96\x87"
      "a";
  utf_8_decoder d(text.data(), text.size());
  char out[16];
  ASSERT_EQ(7u, d.to_system_code_page(out, sizeof(out)));
  EXPECT_EQ(text, std::string(out, 7));

  platform::set_ansi_code_page(936);
  // The same decoder follows the change, so the page is looked up at conversion, not at
  // construction. Two bytes for each Chinese character and one for the letter make 5, against 3 +
  // 3 + 1 = 7 in UTF-8.
  ASSERT_EQ(5u, d.to_system_code_page(out, sizeof(out)));
  EXPECT_EQ(
      "\xD6\xD0\xCE\xC4"
      "a",
      std::string(out, 5));
  EXPECT_EQ("WideCharToMultiByte call error, code:122",
            thrown<std::runtime_error>([&] { d.to_system_code_page(out, 4); }));
  EXPECT_EQ("destination buffer error",
            thrown<std::logic_error>([&] { d.to_system_code_page(out, 0); }));

  const std::string bad = "\xC3\x41";
  utf_8_decoder b(bad.data(), bad.size());
  EXPECT_EQ(0u, b.to_system_code_page(out, sizeof(out)));
  utf_8_decoder empty("", 0);
  EXPECT_EQ("MultiByteToWideChar call error, code:87",
            thrown<std::runtime_error>(
                [&] { empty.to_system_code_page(out, sizeof(out)); }));
}

TEST_F(CharsetTest, CodePageIteratorStepsByCharacterBytes) {
  struct row {
    uint32_t code_page;
    uint32_t ansi;
    std::string text;
    size_t count;  // UTF-16 units
    std::vector<size_t> steps;
  };
  // Counts are in UTF-16 units and steps in source bytes: the emoji takes two units and four
  // bytes, so that text counts 2 + 1 = 3 but has the steps 4 and 1.
  const row rows[] = {
      {936,
       65001,
       "\xD6\xD0\xCE\xC4"
       "a",
       3,
       {2, 2, 1}},
      {0,
       936,
       "\xD6\xD0"
       "b\xCE\xC4",
       3,
       {2, 1, 2}},
      {932,
       65001,
       "\x93\xFA"
       "x\x96\x7B",
       3,
       {2, 1, 2}},
      {1252, 65001, "caf\xE9", 4, {1, 1, 1, 1}},
      // A character beyond the BMP is one step of four bytes.
      {0, 65001, "\xF0\x9F\x98\x80z", 3, {4, 1}},
      {65001, 65001, std::string("ab\0c", 4), 2, {1, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.text));
    // Must come before the iterator is built: the constructor decodes the text, and code page 0
    // stands for the ANSI page of that moment.
    platform::set_ansi_code_page(r.ansi);
    common_char_iterator it(r.code_page, r.text.data(), r.text.size());
    EXPECT_TRUE(it.is_valid());
    EXPECT_EQ(r.count, it.count_chars());
    EXPECT_EQ(r.steps, steps(it));
    EXPECT_EQ(0u, it.next());  // nothing left
  }
}

TEST_F(CharsetTest, CodePageIteratorFailures) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  EXPECT_EQ("MultiByteToWideChar call error, code:87",
            thrown<std::runtime_error>(
                [&] { common_char_iterator it(936, gbk.data(), 0); }));
  EXPECT_EQ("MultiByteToWideChar call error, code:87",
            thrown<std::runtime_error>(
                [&] { common_char_iterator it(12345, gbk.data(), 4); }));
  const std::string long_text(1025, 'x');
  EXPECT_EQ("MultiByteToWideChar call error, code:122",
            thrown<std::runtime_error>([&] {
              common_char_iterator it(1252, long_text.data(), 1025);
            }));
  // A text of exactly 1024 units leaves no zero in the buffer, so the count ends at the buffer's
  // size.
  common_char_iterator full(1252, long_text.data(), 1024);
  EXPECT_EQ(1024u, full.count_chars());

  common_char_iterator it(936, gbk.data(), gbk.size());
  char out[8];
  ASSERT_EQ(6u, it.to_system_code_page(out, sizeof(out)));
  EXPECT_EQ("\xE4\xB8\xAD\xE6\x96\x87", std::string(out, 6));
  EXPECT_EQ(6u, it.to_system_code_page(out, 0));  // only the size needed
  EXPECT_EQ(
      "WideCharToMultiByte call error, code:122",
      thrown<std::runtime_error>([&] { it.to_system_code_page(out, 5); }));
}

// A detection object with a fixed answer, counting its references.
class fixed_detector final : public IMultiLanguage2 {
 public:
  HRESULT result = S_OK;
  DetectEncodingInfo best = {0, 936, 100, 51};
  // Starts at the test's own reference. Release() only counts, because the object lives on the
  // stack.
  int refs = 1;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT DetectInputCodepage(DWORD,
                              DWORD,
                              const char*,
                              int32_t*,
                              DetectEncodingInfo* encodings,
                              int32_t* scores) override {
    // `scores` carries the room for guesses in and the number found out; a call that offers other
    // than eight fails here.
    if (*scores != 8)
      return E_INVALIDARG;
    encodings[0] = best;
    // Surer than the first guess, yet detect() must not pick it.
    encodings[1] = {0, 65001, 100, 99};
    *scores = 2;
    return result;
  }
};

TEST_F(CharsetTest, AnalyserTrustsOnlyConfidentFirstGuesses) {
  EXPECT_EQ(0u, charset_analyser::detect("abc"));  // nothing attached
  fixed_detector fake;
  charset_analyser::attach(&fake);
  EXPECT_EQ(2, fake.refs);
  struct row {
    HRESULT result;
    int32_t confidence;
    uint32_t code_page;
  };
  const row rows[] = {
      {S_OK, 51, 936}, {S_OK, 100, 936}, {S_OK, 50, 0}, {E_FAIL, 90, 0}};
  for (const row& r : rows) {
    fake.result = r.result;
    fake.best.nConfidence = r.confidence;
    EXPECT_EQ(r.code_page, charset_analyser::detect("text")) << r.confidence;
  }

  // Only the first object is kept; every attach counts one use.
  fixed_detector second;
  charset_analyser::attach(&second);
  // An object is already held, so this attach adds a use but takes no reference; two detach()
  // calls are then needed before the first object is released.
  EXPECT_EQ(1, second.refs);
  charset_analyser::detach();
  EXPECT_EQ(2, fake.refs);
  charset_analyser::detach();
  EXPECT_EQ(1, fake.refs);
  EXPECT_EQ(0u, charset_analyser::detect("text"));
  charset_analyser::detach();  // one too many: no effect
  EXPECT_EQ(1, fake.refs);
}

TEST_F(CharsetTest, AnalyserWithTheIcuDetector) {
  std::string gbk;
  // ICU guesses from byte statistics, so the sample is two whole sentences; a very short text
  // could stay at or below the 50 percent that detect() demands.
  ASSERT_EQ(0u, platform::utf16_to_code_page(
                    936,
                    u"\u4eca\u5929\u5929\u6c14\u5f88\u597d\uff0c\u6211\u4eec"
                    u"\u4e00\u8d77\u53bb\u516c\u56ed\u6563\u6b65\u5427\u3002"
                    u"\u8fd9\u4e2a\u6587\u4ef6\u5939\u91cc\u7684\u7167\u7247"
                    u"\u5df2\u7ecf\u540c\u6b65\u5230\u4e91\u7aef\u4e86\u3002",
                    &gbk));
  IMultiLanguage2* ml = nullptr;
  ASSERT_EQ(S_OK, platform::create_multi_language(&ml));
  charset_analyser::attach(ml);
  ml->Release();  // the analyser holds its own reference
  EXPECT_EQ(936u, charset_analyser::detect(gbk));
  EXPECT_EQ(0u, charset_analyser::detect(""));
  charset_analyser::detach();
}

}  // namespace
