/*
 * Runs the AES block cipher against known answers, with one helper turning hex text into the bytes
 * the tests feed in and compare. The first test takes each key size through encryption and
 * decryption, repeated, in place and via a copied object. The others check that assignment
 * replaces the key and that a bad key length ends the process.
 */
#include "common/crypto/CAES.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The cipher's header keeps OpenSSL away from its includers.
#if defined(OPENSSL_EVP_H) || defined(HEADER_ENVELOPE_H)
#error "the cipher header pulled in OpenSSL"
#endif

namespace {

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> v;
  // Stopping at i + 1 keeps both digits in range: "abc" yields only 0xab, and an empty string
  // yields no bytes.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return v;
}

// FIPS-197 appendix C: one plaintext under 128-, 192- and 256-bit keys.
struct fips_row {
  const char* key;
  const char* cipher;
};
const fips_row kAppendixC[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};
const char kPlain[] = "00112233445566778899aabbccddeeff";

TEST(CAES, Fips197AppendixC) {
  const std::vector<uint8_t> plain = unhex(kPlain);
  for (const fips_row& r : kAppendixC) {
    SCOPED_TRACE(r.key);
    const std::vector<uint8_t> key = unhex(r.key);
    CAES aes(key.size(), key.data());
    uint8_t out[16];
    // Several blocks through one object: each is enciphered on its own.
    for (int round = 0; round < 3; ++round) {
      aes.Encrypt(plain.data(), out);
      EXPECT_EQ(unhex(r.cipher), std::vector<uint8_t>(out, out + 16));
      uint8_t back[16];
      aes.Decrypt(out, back);
      EXPECT_EQ(plain, std::vector<uint8_t>(back, back + 16));
    }
    // In place, and through a copy of the object.
    std::vector<uint8_t> block = plain;
    CAES copy(aes);
    copy.Encrypt(block.data(), block.data());
    EXPECT_EQ(unhex(r.cipher), block);
    copy.Decrypt(block.data(), block.data());
    EXPECT_EQ(plain, block);
  }
}

TEST(CAES, AssignmentTakesTheOtherKey) {
  const std::vector<uint8_t> k128 = unhex(kAppendixC[0].key);
  const std::vector<uint8_t> k256 = unhex(kAppendixC[2].key);
  CAES a(k128.size(), k128.data());
  CAES b(k256.size(), k256.data());
  // The key grows from 16 to 32 bytes here, so assignment has to carry over the key size too.
  a = b;
  uint8_t out[16];
  // The temporary plaintext vector lives until the call returns, so its pointer stays valid.
  a.Encrypt(unhex(kPlain).data(), out);
  EXPECT_EQ(unhex(kAppendixC[2].cipher), std::vector<uint8_t>(out, out + 16));
}

TEST(CAESDeathTest, RejectsOtherKeyLengths) {
  const uint8_t key[33] = {};
  for (size_t length : {0u, 15u, 17u, 33u}) {
    // Each death runs in a child process, so the loop continues; the pattern must match the failed
    // check's text on stderr.
    EXPECT_DEATH(CAES(length, key), "key_length == 16") << length;
  }
}

}  // namespace
