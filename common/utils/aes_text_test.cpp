#include "common/utils/aes_text.h"

#include <gtest/gtest.h>

namespace {

std::string unhex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(
        static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

const char kKey[] = "0123456789abcdef";

// Cipher texts of the stored form, worked out independently with the AES-128
// ECB of the openssl command over "<8 hex digits of the length><text><blanks>".
TEST(AesText, KnownForms) {
  struct Case {
    std::string text;
    const char* cipher_hex;
  };
  const Case cases[] = {
      {"hello", "8d6b620de95af734da68564cbf67e1e0"},     // "00000005hello   "
      {"abcdefgh", "42fbb3361677d5013495e77114d76a2c"},  // exactly one block
      {"zembra sync client",
       "045590ed47878564c77049e4f7f9fad1"
       "70be7f17e7814e37b493bdb01d81f626"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unhex(c.cipher_hex), aes_encrypt_text(c.text, kKey)) << c.text;
    EXPECT_EQ(c.text, aes_decrypt_text(unhex(c.cipher_hex), kKey));
  }
  // Only the first 16 bytes of the key count.
  EXPECT_EQ(unhex("8d6b620de95af734da68564cbf67e1e0"),
            aes_encrypt_text("hello", std::string(kKey) + "ignored"));
}

TEST(AesText, RoundTripKeepsEveryByte) {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text.push_back(static_cast<char>(i));
  for (size_t len : {1u, 7u, 8u, 9u, 24u, 300u}) {
    std::string enc = aes_encrypt_text(text.substr(0, len), kKey);
    EXPECT_EQ(0u, enc.size() % 16);
    EXPECT_EQ(text.substr(0, len), aes_decrypt_text(enc, kKey)) << len;
  }
  // Trailing blanks of the text itself survive: the length says where it ends.
  EXPECT_EQ("a  ", aes_decrypt_text(aes_encrypt_text("a  ", kKey), kKey));
}

TEST(AesText, UnusableInputGivesEmptyText) {
  const std::string good = aes_encrypt_text("hello", kKey);
  EXPECT_EQ("", aes_encrypt_text("", kKey));
  EXPECT_EQ("", aes_decrypt_text("", kKey));
  EXPECT_EQ("", aes_decrypt_text(std::string(17, 'x'), kKey));  // not blocks
  EXPECT_EQ("", aes_decrypt_text(good, "another key 1234"));  // prefix garbled
  // A recorded length beyond the deciphered bytes: "00000020" and 8 blanks.
  EXPECT_EQ("",
            aes_decrypt_text(unhex("b307c16b672ff425158a23211e90eb3f"), kKey));
}

}  // namespace
