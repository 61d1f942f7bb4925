/*
 * Checks the hexadecimal encoders and decoders against fixed texts, mostly through tables of
 * cases. Output variables often start with filler such as "stale", '#' or 0xEE, so that a test can
 * tell replaced, appended and untouched output apart. Each test sets up its own outputs, and the
 * only data they share is the constant kBytes.
 */
#include "common/utils/hex_convert.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Covers a zero byte, a leading zero digit, both sides of the sign bit at 0x7F and 0x80, and
// digits that are letters.
const uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF};

TEST(HexConvert, EncodersAgree) {
  EXPECT_EQ("00017F80ABFF", hex_encode_upper(kBytes, sizeof(kBytes)));
  // The old content must be gone afterwards, which shows that bytes_to_hex replaces where
  // hex_append_lower appends.
  std::string out = "stale";
  bytes_to_hex(kBytes, sizeof(kBytes), out);
  EXPECT_EQ("00017F80ABFF", out);
  // Six bytes make 12 digits; the thirteenth character is a guard that has to stay '#'.
  char chars[13];
  std::memset(chars, '#', sizeof(chars));
  bytes_to_hex_chars(kBytes, sizeof(kBytes), chars);
  EXPECT_EQ("00017F80ABFF#", std::string(chars, 13));  // no terminator
  EXPECT_EQ("AB", byte_to_hex(0xAB));
  EXPECT_EQ("0A", byte_to_hex(0x0A));
  const char nibbles[] = "0123456789ABCDEF";
  for (uint8_t v = 0; v < 16; ++v)
    EXPECT_EQ(nibbles[v], nibble_to_hex_char(v));
  // The top byte 0x12 is expected to be left out here and to appear in the uint32_to_hex case
  // below.
  EXPECT_EQ("ABCDEF", uint24_to_hex(0x12ABCDEF));
  EXPECT_EQ("000001", uint24_to_hex(1));
  EXPECT_EQ("12ABCDEF", uint32_to_hex(0x12ABCDEF));
  EXPECT_EQ("00000000", uint32_to_hex(0));
}

TEST(HexConvert, BufferBounds) {
  struct Case {
    const void* bytes;
    size_t count;
    size_t size;
    bool terminate;
    bool ok;
  };
  char buffer[16];
  const Case cases[] = {
      {kBytes, 2, 4, false, true},  // exactly 2 * count
      {kBytes, 2, 4, true, false},  // no room for the zero byte
      {kBytes, 2, 5, true, true},    {kBytes, 2, 3, false, false},
      {kBytes, 0, 16, true, false},  // nothing to write
      {nullptr, 2, 16, true, false},
  };
  for (const auto& c : cases) {
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(c.ok, bytes_to_hex_buffer(c.bytes, c.count, buffer, c.size,
                                        c.terminate))
        << c.count << " " << c.size << " " << c.terminate;
    // The explicit length 6 lets the comparison go past the zero byte in "0001\0#" and check that
    // the character after it was not written.
    if (c.ok)
      EXPECT_EQ(std::string(c.terminate ? "0001\0#" : "0001##", 6),
                std::string(buffer, 6));
    else
      EXPECT_EQ('#', buffer[0]);  // untouched on refusal
  }
  // A null buffer is tested apart from the table, as the loop passes a real one every time.
  EXPECT_FALSE(bytes_to_hex_buffer(kBytes, 1, nullptr, 16, true));
}

// The digest runs from 0xA0 to 0xB3, so every byte differs and a swapped or skipped one would
// show.
TEST(HexConvert, DigestsAndContentIds) {
  uint8_t digest[20];
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<uint8_t>(0xA0 + i);
  const std::string upper = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3";
  EXPECT_EQ(upper, sha1_to_hex_upper(digest));
  EXPECT_EQ("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3",
            sha1_to_hex_lower(digest));
  std::string cid(reinterpret_cast<char*>(digest), 20);
  EXPECT_EQ(upper, cid_to_hex(cid));
  // Lengths 19 and 21 are the nearest wrong sizes on either side of 20.
  EXPECT_EQ("", cid_to_hex(cid.substr(0, 19)));
  EXPECT_EQ("", cid_to_hex(cid + "x"));

  uint8_t back[20];
  hex_to_cid(upper, back);
  EXPECT_EQ(0, std::memcmp(digest, back, 20));
  hex_to_cid("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3", back);
  EXPECT_EQ(0, std::memcmp(digest, back, 20));
  // back still holds the full digest from the call before, so the zeros show that all 20 bytes are
  // written even for a short text.
  hex_to_cid("FF", back);  // a short text reads as zeros beyond its end
  EXPECT_EQ(0xFF, back[0]);
  EXPECT_EQ(0, back[1]);
  EXPECT_EQ(0, back[19]);
}

TEST(HexConvert, DigitValues) {
  int count = 0;
  for (int c = 0; c < 256; ++c) {
    // Where char is signed, values from 128 up become negative here, which exercises the cast to
    // uint8_t before the table lookup.
    char ch = static_cast<char>(c);
    int expected = (c >= '0' && c <= '9')   ? c - '0'
                   : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                            : -1;
    EXPECT_EQ(expected >= 0, is_hex_digit(ch)) << c;
    EXPECT_EQ(expected >= 0 ? expected : 0, hex_digit_value(ch)) << c;
    count += is_hex_digit(ch);
  }
  // Ten decimal digits and six letters in each of two cases make 22.
  EXPECT_EQ(22, count);
}

TEST(HexConvert, Dump) {
  std::string out = "stale";
  const uint8_t two[] = {0x01, 0xAB};
  hex_dump(two, 2, out);
  EXPECT_EQ("\n01-AB-", out);
  // Eleven bytes are one more than a line holds, so the last one must follow a second line feed.
  uint8_t eleven[11] = {};
  eleven[10] = 0xFF;
  hex_dump(eleven, 11, out);
  EXPECT_EQ("\n00-00-00-00-00-00-00-00-00-00-\nFF-", out);
  // A count of 0 still clears the text left by the previous dump.
  hex_dump(two, 0, out);
  EXPECT_EQ("", out);
}

TEST(HexConvert, CheckedDecode) {
  struct Case {
    const char* text;
    size_t capacity;
    bool ok;
    std::string bytes;  // expected leading bytes of the output
  };
  const Case cases[] = {
      {"0aFf", 2, true, std::string("\x0A\xFF", 2)},
      {"0aFf", 1, false, ""},                      // capacity too small
      {"0aF", 1, true, std::string("\x0A", 1)},    // odd digit ignored
      {"0G", 1, false, ""},                        // not a digit
      {"AB0x", 2, false, std::string("\xAB", 1)},  // stops at the x
      {"", 0, true, ""},
  };
  for (const auto& c : cases) {
    // The filler is a value no case expects, so a byte that was never written cannot pass for a
    // decoded one.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(c.ok, hex_to_bytes_checked(out, c.capacity, c.text)) << c.text;
    // Only the expected leading bytes are compared. For "AB0x" that is the 0xAB stored before the
    // bad pair ended the reading.
    EXPECT_EQ(c.bytes,
              std::string(reinterpret_cast<char*>(out), c.bytes.size()))
        << c.text;
  }
}

// The whole text or nothing: the output is replaced only when every
// character is a digit and the length is even.
TEST(HexConvert, ExactDecode) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string bytes;  // the output afterwards ("kept" when refused)
  };
  // Strings holding a zero byte are given with their length, since a plain literal would end at
  // the first zero.
  const Case cases[] = {
      {"0aFf", true, std::string("\x0A\xFF", 2)},
      {"00017f80abff", true, std::string("\x00\x01\x7F\x80\xAB\xFF", 6)},
      {"", true, ""},
      {"0aF", false, "kept"},   // odd length
      {"0G", false, "kept"},    // not a digit
      {"AB0x", false, "kept"},  // a late one
      {std::string_view("a\0", 2), false, "kept"},
      {"\xff\xff", false, "kept"},  // bytes above 0x7F
  };
  for (const auto& c : cases) {
    // An accepted empty text must turn "kept" into an empty string, while a refused one must leave
    // it alone.
    std::string out = "kept";
    EXPECT_EQ(c.ok, hex_decode_exact(c.text, &out)) << c.text;
    EXPECT_EQ(c.bytes, out) << c.text;
  }
  std::string appended = "x";
  hex_append_lower(kBytes, sizeof(kBytes), &appended);
  EXPECT_EQ("x00017f80abff", appended);
  std::string back;
  // Skips the "x" that was there before the append, then decodes the rest to complete a round trip
  // of kBytes.
  ASSERT_TRUE(hex_decode_exact(std::string_view(appended).substr(1), &back));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kBytes), sizeof(kBytes)),
            back);
}

TEST(HexConvert, PairsToText) {
  std::string out;
  // The pairs are 0x48 'H', 0x69 'i', 0x00 and 0x21 '!'.
  hex_pairs_to_text("48690021", out);  // the zero pair adds nothing
  EXPECT_EQ("Hi!", out);
  hex_pairs_to_text("4a4", out);  // appends; odd last digit ignored
  EXPECT_EQ("Hi!J", out);
  out.clear();
  // The count is in characters, not pairs: 4 covers "4142" and leaves "43" unread. The string is
  // cleared first because the function appends.
  hex_array_to_text("414243", 4, out);
  EXPECT_EQ("AB", out);
}

}  // namespace
