/*
 * Checks the digest contexts, the HMAC and the rolling checksum against fixed expected values or a
 * second computation. The MD5 and SHA-1 vectors run through one shared template that feeds each
 * input in several ways, so buffering between calls is tested along with the digest itself. The
 * checksum is compared with hand-worked sums, with a byte-by-byte loop and with itself recomputed
 * after each roll. Random data comes from generators with fixed seeds, so a failure repeats on the
 * next run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "common/crypto/checksum.h"
#include "common/crypto/hmac.h"
#include "common/crypto/md5.h"
#include "common/crypto/sha1.h"

// The digest headers keep OpenSSL away from their includers.
#if defined(OPENSSL_EVP_H) || defined(HEADER_ENVELOPE_H)
#error "a digest header pulled in OpenSSL"
#endif

namespace {

std::string hex(const uint8_t* d, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

// The digest is lowercase hex, the form hex() produces, so the two compare as text.
struct vector_row {
  std::string input;
  const char* digest;
};

// Feeds every row in one call, byte by byte and in uneven pieces; one object
// serves all rows, which also checks that final() starts a new digest.
template <class Context>
void check_vectors(const std::vector<vector_row>& rows) {
  Context ctx;
  uint8_t out[Context::digest_size];
  for (const vector_row& r : rows) {
    // The trace is cut to 40 characters because one of the SHA-1 inputs is a million bytes long.
    SCOPED_TRACE(r.input.substr(0, 40));
    ctx.update(r.input.data(), r.input.size());
    ctx.final(out);
    EXPECT_EQ(r.digest, hex(out, sizeof(out))) << "one call";

    for (char c : r.input)
      ctx.update(&c, 1);
    ctx.final(out);
    EXPECT_EQ(r.digest, hex(out, sizeof(out))) << "byte by byte";

    // Pieces grow by one byte each time: lengths 1, 2, 3 and so on at offsets 0, 1, 3, 6. The
    // eleventh covers bytes 55 to 65 and so straddles the 64-byte block boundary; std::min
    // shortens the last piece to what is left. An empty input skips the loop, and final() must
    // then give the empty digest.
    for (size_t pos = 0, step = 1; pos < r.input.size(); pos += step, ++step)
      ctx.update(r.input.data() + pos, std::min(step, r.input.size() - pos));
    ctx.final(out);
    EXPECT_EQ(r.digest, hex(out, sizeof(out))) << "uneven pieces";

    // The branch is dropped at compile time for other contexts, so they need no digest_of().
    if constexpr (std::is_same_v<Context, md5_context>) {
      uint8_t once[Context::digest_size] = {};
      md5_context::digest_of(r.input.data(), r.input.size(), once);
      EXPECT_EQ(r.digest, hex(once, sizeof(once))) << "at once";
    }
  }
}

TEST(Md5, Rfc1321TestSuite) {
  // The 62-byte row leaves no room in its 64-byte block for the padding byte and the 8-byte
  // length, so padding runs into a second block. The 80-byte row has data in two blocks.
  check_vectors<md5_context>({
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  });
}

TEST(Md5, FinalTwiceAndResetAndCopy) {
  md5_context ctx;
  uint8_t out[16];
  ctx.final(out);
  // Only this second result is checked: it is the empty digest again only if the first final()
  // left a fresh state.
  ctx.final(out);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(out, 16));

  ctx.update("xyz", 3);
  ctx.reset();
  ctx.update("abc", 3);
  // Copied before final(), so the copy must still hold "abc" after the original has finished and
  // started over.
  md5_context copy(ctx);
  ctx.final(out);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(out, 16));
  copy.update("", 0);
  copy.final(out);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(out, 16));

  md5_context assigned;
  assigned.update("a", 1);
  assigned = copy;  // copy was reset by final(): the empty digest follows
  assigned.final(out);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(out, 16));
}

TEST(Sha1, Fips180TestVectors) {
  // The 56-byte row is the shortest length whose padding no longer fits in the same 64-byte block.
  // With the million-byte row the uneven pieces grow past 1,400 bytes, so single calls span many
  // blocks.
  check_vectors<sha1_context>({
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  });
}

TEST(Sha1, CopyCarriesTheBytesFedSoFar) {
  sha1_context ctx;
  // Two bytes are still waiting in an unfinished block when the copy is made; each object then has
  // to complete it on its own.
  ctx.update("ab", 2);
  sha1_context copy(ctx);
  ctx.update("c", 1);
  copy.update("c", 1);
  uint8_t a[20], b[20];
  ctx.final(a);
  copy.final(b);
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(a, 20));
  EXPECT_EQ(hex(a, 20), hex(b, 20));
}

// RFC 4231's test cases 1, 2, 3 and 6 (a key longer than the block).
TEST(HmacSha256, Rfc4231TestVectors) {
  struct row {
    std::string key;
    std::string message;
    const char* mac;
  } rows[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const row& r : rows) {
    const std::string mac = hmac_sha256(r.key, r.message);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(mac.data()), mac.size()),
              r.mac);
  }
  EXPECT_EQ(hmac_sha256("", "").size(), kHmacSha256Size);
  // These check the answers only, not the timing: same content, a differing last byte, a shorter
  // prefix, and two empty strings, which count as equal.
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
  EXPECT_TRUE(equal_in_constant_time("", ""));
}

TEST(RollingChecksum, HandComputedValues) {
  struct row {
    std::vector<uint8_t> bytes;
    uint32_t checksum;
  };
  // For 1, 2, 3 the running sums are 1, 3 and 6, so s1 is 6 and s2 is 10, packed as 0x000A0006. No
  // bytes at all give 0.
  const row rows[] = {
      {{}, 0},
      {{0xFF}, 0xFFFFFFFF},  // -1 in both sums
      {{1, 2, 3}, 0x000A0006},
      // -128, 1, -1, 127, 16: s1 = 15, s2 = -369; five bytes take both the
      // four-byte step and the single-byte tail.
      {{0x80, 0x01, 0xFF, 0x7F, 0x10}, 0xFE8F000F},
  };
  for (const row& r : rows)
    EXPECT_EQ(r.checksum, rolling_checksum(r.bytes.data(), r.bytes.size()))
        << r.bytes.size() << " bytes";
}

// The sums taken many bytes a step give what one byte a step gives, at
// every length around the step's sizes and for the extreme byte values,
// where a 16-bit or 32-bit partial sum would overflow first.
TEST(RollingChecksum, EveryLengthMatchesTheSumsByteByByte) {
  auto byte_by_byte = [](const std::vector<uint8_t>& b, size_t n) {
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    for (size_t i = 0; i < n; ++i) {
      // The cast through int8_t extends the sign, so 0x80 adds 0xFFFFFF80, which is -128 modulo
      // 2^32.
      s1 += static_cast<uint32_t>(static_cast<int8_t>(b[i]));
      s2 += s1;
    }
    return (s2 << 16) | (s1 & 0xFFFF);
  };
  std::mt19937 rng(11);
  struct pattern {
    const char* name;
    std::function<uint8_t(size_t)> byte;
  };
  const std::vector<pattern> patterns = {
      {"random", [&](size_t) { return static_cast<uint8_t>(rng()); }},
      {"all 0x80 (-128)", [](size_t) { return uint8_t{0x80}; }},
      {"all 0x7F (127)", [](size_t) { return uint8_t{0x7F}; }},
      {"0x80 and 0x7F by turns",
       [](size_t i) { return i % 2 ? uint8_t{0x7F} : uint8_t{0x80}; }},
  };
  for (const pattern& p : patterns) {
    std::vector<uint8_t> data(70000);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = p.byte(i);
    // The lengths mix the 64-byte step, the four-byte step and the single-byte tail: 63 never
    // reaches the first, 64 and 128 use nothing else, and 127 takes one 64-byte step, fifteen of
    // four and three single bytes.
    for (size_t n : {0, 1, 3, 4, 5, 63, 64, 65, 67, 127, 128, 129, 191, 200,
                     1000, 4096, 65535, 65536, 70000}) {
      ASSERT_EQ(rolling_checksum(data.data(), n), byte_by_byte(data, n))
          << p.name << ", " << n << " bytes";
    }
  }
}

TEST(RollingChecksum, RollingMatchesRecomputing) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(70000);
  for (auto& b : data)
    b = static_cast<uint8_t>(rng());
  // 65536 and more make the 16-bit sums wrap within one window.
  for (uint32_t window : {1u, 3u, 4u, 7u, 64u, 65537u}) {
    SCOPED_TRACE(window);
    // Computed in full once per window; afterwards the sum is only rolled, so an error at one
    // position would carry into the later ones.
    uint32_t sum = rolling_checksum(data.data(), window);
    // The cap of 3000 positions bounds the cost, since each check sums the whole window again.
    for (size_t start = 1; start + window <= data.size() && start < 3000;
         ++start) {
      // With a window of 3 at start 1, byte 0 leaves and byte 3 joins.
      sum = rolling_checksum_roll(sum, window, data[start - 1],
                                  data[start + window - 1]);
      ASSERT_EQ(rolling_checksum(data.data() + start, window), sum)
          << "at " << start;
    }
  }
}

TEST(ChooseBlockSize, Boundaries) {
  struct row {
    uint64_t size;
    uint32_t block;
  };
  // Sizes sit on both sides of each limit, as the upper limits are inclusive: 134217728 still gets
  // 262144, one byte more gets 524288. The size 4294967296 is 2^32, which would become 0 if it
  // were narrowed to 32 bits before the comparisons.
  const row rows[] = {
      {0, 0},
      {262143, 262143},
      {262144, 262144},
      {134217728, 262144},
      {134217729, 524288},
      {0x10000000, 0x80000},
      {0x10000001, 0x100000},
      {0x20000000, 0x100000},
      {0x20000001, 0x200000},
      {4294967296, 2097152},
      {UINT64_MAX, 2097152},
  };
  for (const row& r : rows)
    EXPECT_EQ(r.block, choose_block_size(r.size)) << r.size;
}

}  // namespace
