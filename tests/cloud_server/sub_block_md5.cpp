/*
 * Computes the MD5 of each 4096-byte piece of a buffer and appends the raw 16-byte digests in
 * piece order. On x86-64 processors with AVX2, a caller may ask for lanes: groups of eight whole
 * pieces are then hashed side by side, one piece per 32-bit lane, and OpenSSL digests whatever is
 * left. In the other cases OpenSSL digests everything, one piece after another. The processor
 * check has to come before the AVX2 functions, since they are compiled for instructions the
 * machine may not have.
 */
#include "tests/cloud_server/sub_block_md5.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace cloud {

namespace {

// Must stay a multiple of 64, because the lane code reads whole MD5 blocks and then adds one fixed
// padding block. The gather offsets in eight_pieces are literals for this size and change with it.
constexpr size_t kMd5Piece = 4096;
// A 256-bit register holds eight 32-bit words, one for each message.
constexpr size_t kMd5Lanes = 8;

// One MD5 fetched for the process: an init with the built-in EVP_md5()
// fetches the provider's digest again every time, a lock and a lookup per
// 4 KiB piece.
const EVP_MD* fetched_md5() {
  // A function-local static is initialized once even when threads race here. The fetched digest is
  // kept for the life of the process, so it is not freed.
  static const EVP_MD* md = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return m ? m : EVP_md5();
  }();
  return md;
}

// Appends one digest per piece, the last piece possibly short. Empty data appends nothing and
// succeeds. On failure the digests of earlier pieces stay in `out`.
bool append_one_by_one(std::string_view data, std::string& out) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(),
                                                         EVP_MD_CTX_free);
  const EVP_MD* md = fetched_md5();
  for (size_t at = 0; at < data.size(); at += kMd5Piece) {
    // substr clamps at the end: 4097 bytes give a piece of 4096 and a piece of 1.
    const std::string_view piece = data.substr(at, kMd5Piece);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // One context serves every piece, as each init starts a new digest in it. A failed context
    // allocation also ends here.
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr) ||
        !EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) ||
        !EVP_DigestFinal_ex(ctx.get(), digest, &n))
      return false;
    out.append(reinterpret_cast<const char*>(digest), n);
  }
  return true;
}

#if defined(__x86_64__)

// The sines' table of MD5 (RFC 1321, 3.4).
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Allows AVX2 intrinsics in the marked functions without building the whole file for AVX2. The
// helpers need it too, to be inlined into their callers.
#define LANES_TARGET __attribute__((target("avx2")))

// A bitwise select in three operations: where b is 1, d ^ (c ^ d) leaves c, and where b is 0, d
// remains.
LANES_TARGET inline __m256i lanes_f(__m256i b, __m256i c, __m256i d) {
  // (b & c) | (~b & d)
  return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
}
LANES_TARGET inline __m256i lanes_g(__m256i b, __m256i c, __m256i d) {
  // (b & d) | (c & ~d)
  return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
}
LANES_TARGET inline __m256i lanes_h(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
}
// AVX2 has no NOT instruction, so d is inverted by XOR with all ones.
LANES_TARGET inline __m256i lanes_i(__m256i b, __m256i c, __m256i d) {
  // c ^ (b | ~d)
  return _mm256_xor_si256(
      c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}

// MD5_STEP pastes its first argument onto MD5_, so the steps below can name their round function
// by one letter.
#define MD5_F lanes_f
#define MD5_G lanes_g
#define MD5_H lanes_h
#define MD5_I lanes_i
// a = b + ((a + f(b, c, d) + m + k) <<< s), in every lane.
#define MD5_STEP(f, a, b, c, d, m, i, s)                                 \
  do {                                                                   \
    a = _mm256_add_epi32(                                                \
        a, _mm256_add_epi32(                                             \
               MD5_##f(b, c, d),                                         \
               _mm256_add_epi32(                                         \
                   m, _mm256_set1_epi32(static_cast<int>(kSines[i]))))); \
    a = _mm256_or_si256(_mm256_slli_epi32(a, s),                         \
                        _mm256_srli_epi32(a, 32 - s));                   \
    a = _mm256_add_epi32(a, b);                                          \
  } while (0)

// One 64-byte block of each lane's message, `m` its sixteen words.
LANES_TARGET inline void lanes_block(__m256i state[4], const __m256i m[16]) {
  // The steps work on copies, because the incoming state is added back at the end.
  __m256i a = state[0], b = state[1], c = state[2], d = state[3];
  // The four words are not shifted between steps; the argument order rotates instead, so the word
  // just computed becomes the next step's b. The first round takes the message words in order.
  MD5_STEP(F, a, b, c, d, m[0], 0, 7);
  MD5_STEP(F, d, a, b, c, m[1], 1, 12);
  MD5_STEP(F, c, d, a, b, m[2], 2, 17);
  MD5_STEP(F, b, c, d, a, m[3], 3, 22);
  MD5_STEP(F, a, b, c, d, m[4], 4, 7);
  MD5_STEP(F, d, a, b, c, m[5], 5, 12);
  MD5_STEP(F, c, d, a, b, m[6], 6, 17);
  MD5_STEP(F, b, c, d, a, m[7], 7, 22);
  MD5_STEP(F, a, b, c, d, m[8], 8, 7);
  MD5_STEP(F, d, a, b, c, m[9], 9, 12);
  MD5_STEP(F, c, d, a, b, m[10], 10, 17);
  MD5_STEP(F, b, c, d, a, m[11], 11, 22);
  MD5_STEP(F, a, b, c, d, m[12], 12, 7);
  MD5_STEP(F, d, a, b, c, m[13], 13, 12);
  MD5_STEP(F, c, d, a, b, m[14], 14, 17);
  MD5_STEP(F, b, c, d, a, m[15], 15, 22);
  // Step i of this round takes word (5i + 1) mod 16: step 17 gives 86 mod 16 = 6.
  MD5_STEP(G, a, b, c, d, m[1], 16, 5);
  MD5_STEP(G, d, a, b, c, m[6], 17, 9);
  MD5_STEP(G, c, d, a, b, m[11], 18, 14);
  MD5_STEP(G, b, c, d, a, m[0], 19, 20);
  MD5_STEP(G, a, b, c, d, m[5], 20, 5);
  MD5_STEP(G, d, a, b, c, m[10], 21, 9);
  MD5_STEP(G, c, d, a, b, m[15], 22, 14);
  MD5_STEP(G, b, c, d, a, m[4], 23, 20);
  MD5_STEP(G, a, b, c, d, m[9], 24, 5);
  MD5_STEP(G, d, a, b, c, m[14], 25, 9);
  MD5_STEP(G, c, d, a, b, m[3], 26, 14);
  MD5_STEP(G, b, c, d, a, m[8], 27, 20);
  MD5_STEP(G, a, b, c, d, m[13], 28, 5);
  MD5_STEP(G, d, a, b, c, m[2], 29, 9);
  MD5_STEP(G, c, d, a, b, m[7], 30, 14);
  MD5_STEP(G, b, c, d, a, m[12], 31, 20);
  // Here the word is (3i + 5) mod 16: step 33 gives 104 mod 16 = 8.
  MD5_STEP(H, a, b, c, d, m[5], 32, 4);
  MD5_STEP(H, d, a, b, c, m[8], 33, 11);
  MD5_STEP(H, c, d, a, b, m[11], 34, 16);
  MD5_STEP(H, b, c, d, a, m[14], 35, 23);
  MD5_STEP(H, a, b, c, d, m[1], 36, 4);
  MD5_STEP(H, d, a, b, c, m[4], 37, 11);
  MD5_STEP(H, c, d, a, b, m[7], 38, 16);
  MD5_STEP(H, b, c, d, a, m[10], 39, 23);
  MD5_STEP(H, a, b, c, d, m[13], 40, 4);
  MD5_STEP(H, d, a, b, c, m[0], 41, 11);
  MD5_STEP(H, c, d, a, b, m[3], 42, 16);
  MD5_STEP(H, b, c, d, a, m[6], 43, 23);
  MD5_STEP(H, a, b, c, d, m[9], 44, 4);
  MD5_STEP(H, d, a, b, c, m[12], 45, 11);
  MD5_STEP(H, c, d, a, b, m[15], 46, 16);
  MD5_STEP(H, b, c, d, a, m[2], 47, 23);
  // Here the word is 7i mod 16: step 49 gives 343 mod 16 = 7.
  MD5_STEP(I, a, b, c, d, m[0], 48, 6);
  MD5_STEP(I, d, a, b, c, m[7], 49, 10);
  MD5_STEP(I, c, d, a, b, m[14], 50, 15);
  MD5_STEP(I, b, c, d, a, m[5], 51, 21);
  MD5_STEP(I, a, b, c, d, m[12], 52, 6);
  MD5_STEP(I, d, a, b, c, m[3], 53, 10);
  MD5_STEP(I, c, d, a, b, m[10], 54, 15);
  MD5_STEP(I, b, c, d, a, m[1], 55, 21);
  MD5_STEP(I, a, b, c, d, m[8], 56, 6);
  MD5_STEP(I, d, a, b, c, m[15], 57, 10);
  MD5_STEP(I, c, d, a, b, m[6], 58, 15);
  MD5_STEP(I, b, c, d, a, m[13], 59, 21);
  MD5_STEP(I, a, b, c, d, m[4], 60, 6);
  MD5_STEP(I, d, a, b, c, m[11], 61, 10);
  MD5_STEP(I, c, d, a, b, m[2], 62, 15);
  MD5_STEP(I, b, c, d, a, m[9], 63, 21);
  // Each lane wraps modulo 2^32 on its own, as MD5 requires; no carry crosses into a neighbour.
  state[0] = _mm256_add_epi32(state[0], a);
  state[1] = _mm256_add_epi32(state[1], b);
  state[2] = _mm256_add_epi32(state[2], c);
  state[3] = _mm256_add_epi32(state[3], d);
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// The MD5s of the eight whole pieces at `pieces` (8 x 4 KiB, end to end),
// 16 bytes each, to `out`.
LANES_TARGET void eight_pieces(const char* pieces, char* out) {
  // All lanes start from MD5's standard initial state. The casts are there because the intrinsic
  // takes a signed int.
  __m256i state[4] = {_mm256_set1_epi32(0x67452301),
                      _mm256_set1_epi32(static_cast<int>(0xefcdab89)),
                      _mm256_set1_epi32(static_cast<int>(0x98badcfe)),
                      _mm256_set1_epi32(0x10325476)};
  // Lane l reads its words from piece l: 1,024 words further each.
  const __m256i lane_at =
      _mm256_setr_epi32(0, 1024, 2048, 3072, 4096, 5120, 6144, 7168);
  __m256i m[16];
  // 64 rounds of 64 bytes, with `at` the same offset inside all eight pieces.
  for (size_t at = 0; at < kMd5Piece; at += 64) {
    const int* words = reinterpret_cast<const int*>(pieces + at);
    // The scale of 4 turns word offsets into bytes: lane 3 reads word w at byte at + 12288 + 4w.
    // x86 is little-endian like MD5's message words, so no byte swap is needed.
    for (int w = 0; w < 16; ++w)
      m[w] = _mm256_i32gather_epi32(words + w, lane_at, 4);
    lanes_block(state, m);
  }
  // Every piece is 4,096 bytes long: the same last block in each lane, the
  // bit 0x80, zeros and the length in bits (32,768), little-endian.
  for (int w = 0; w < 16; ++w)
    m[w] = _mm256_setzero_si256();
  m[0] = _mm256_set1_epi32(0x80);
  // The length's low half goes in word 14; word 15, the high half, stays zero because 32,768 fits
  // in 32 bits.
  m[14] = _mm256_set1_epi32(static_cast<int>(kMd5Piece * 8));
  lanes_block(state, m);
  // The aligned store below needs this 32-byte alignment. Rows are state words and columns are
  // lanes, so the loops after it transpose them into one digest per piece.
  alignas(32) uint32_t words[4][kMd5Lanes];
  for (int i = 0; i < 4; ++i)
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[i]), state[i]);
  for (size_t lane = 0; lane < kMd5Lanes; ++lane) {
    for (int i = 0; i < 4; ++i) {
      // The digest is the four words, each little-endian.
      const uint32_t v = words[i][lane];
      // For example, word 1 of lane 2 starts at byte 2 * 16 + 4 = 36.
      char* to = out + lane * 16 + i * 4;
      to[0] = static_cast<char>(v & 0xff);
      to[1] = static_cast<char>((v >> 8) & 0xff);
      to[2] = static_cast<char>((v >> 16) & 0xff);
      to[3] = static_cast<char>((v >> 24) & 0xff);
    }
  }
}

#undef LANES_TARGET

// The processor is asked once and the answer kept, so calling this for every buffer costs little.
bool lanes_here() {
  static const bool here = __builtin_cpu_supports("avx2");
  return here;
}

#else

// Without the x86-64 code every piece goes through append_one_by_one, whatever mode is asked for.
bool lanes_here() {
  return false;
}

#endif

}  // namespace

bool sub_block_lanes_available() {
  return lanes_here();
}

// Both modes append the same bytes, so `mode` affects only speed, and asking for lanes where they
// are unavailable falls back quietly. After a false return `out` may already hold some digests.
bool append_sub_block_md5s(std::string_view data,
                           std::string& out,
                           piece_digest_mode mode) {
  size_t at = 0;
#if defined(__x86_64__)
  if (mode == piece_digest_mode::lanes && lanes_here()) {
    constexpr size_t kGroup = kMd5Lanes * kMd5Piece;
    // Rounds down to full groups: 1,052,673 bytes (1 MiB + 4097) make 32 groups, and the 4097
    // bytes left become two more digests.
    const size_t groups = data.size() / kGroup;
    const size_t from = out.size();
    // Grown once before any pointer into `out` is taken, since resizing may move its storage. What
    // `out` held before stays in front, and `data` must not view `out`.
    out.resize(from + groups * kMd5Lanes * 16);
    for (size_t g = 0; g < groups; ++g)
      eight_pieces(data.data() + g * kGroup,
                   out.data() + from + g * kMd5Lanes * 16);
    at = groups * kGroup;
  }
#endif
  // When the groups used up all the data, this is an empty view, which appends nothing and returns
  // true.
  return append_one_by_one(data.substr(at), out);
}

}  // namespace cloud
