#include "common/crypto/block_signature.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/crypto/checksum.h"
#include "common/crypto/md5.h"
#include "common/crypto/sha1.h"
#include "platform/alloc/blockheap.h"

namespace {

// Appends the stored items: 32-bit little-endian numbers and length-prefixed
// strings, each at a 4-byte aligned offset of the payload, which starts after
// the length word that finish() fills in.
class signature_writer {
 public:
  explicit signature_writer(size_t expected = 0) : out_(4, '\0') {
    out_.reserve(expected);
  }

  void u32(uint32_t v) {
    out_.append((4 - out_.size() % 4) % 4, '\0');
    const char word[4] = {static_cast<char>(v & 0xFF),
                          static_cast<char>((v >> 8) & 0xFF),
                          static_cast<char>((v >> 16) & 0xFF),
                          static_cast<char>((v >> 24) & 0xFF)};
    out_.append(word, 4);
  }
  void bytes(const char* data, size_t length) {
    u32(static_cast<uint32_t>(length));
    out_.append(data, length);
  }
  void bytes(const std::string& s) { bytes(s.data(), s.size()); }
  std::string& finish() {
    const uint32_t payload = static_cast<uint32_t>(out_.size() - 4);
    for (int i = 0; i < 4; ++i)
      out_[i] = static_cast<char>((payload >> (8 * i)) & 0xFF);
    return out_;
  }

 private:
  std::string out_;  // the length word is 4 bytes, so payload offsets and
                     // offsets in out_ agree modulo 4
};

// The stored form of a signature's tables: the block size, the id, each
// segment by its MD5 with its place in the block, then the weak sums. The
// tables may be block_signature's or any alike (their segments' keys hold
// data() and size(), their values offset and length); the string is sized
// once, every item rounded up to whole words.
template <class Segments, class Sums>
std::string store_signature(size_t block_size,
                            const std::string& id,
                            const Segments& segments,
                            const Sums& sums) {
  auto words = [](size_t bytes) { return (bytes + 3) / 4 * 4; };
  size_t expected = 4 + 4 + 4 + words(id.size()) + 4 + 4 + 4 * sums.size();
  for (const auto& entry : segments)
    expected += 4 + words(entry.first.size()) + 8;
  signature_writer w(expected);
  w.u32(static_cast<uint32_t>(block_size));
  w.bytes(id);
  w.u32(static_cast<uint32_t>(segments.size()));
  for (const auto& [md5, segment] : segments) {
    w.bytes(md5.data(), md5.size());
    w.u32(static_cast<uint32_t>(segment.offset));
    w.u32(static_cast<uint32_t>(segment.length));
  }
  w.u32(static_cast<uint32_t>(sums.size()));
  for (uint32_t sum : sums)
    w.u32(sum);
  return std::move(w.finish());
}

// MD5 of eight whole segments side by side, one in each 32-bit lane of the
// AVX2 registers: the digests of the block ids cost most of a download's
// hashing, and segments are digested independently of each other. (Sixteen
// lanes of AVX-512 digested faster, but on processors that lower a core's
// clock for them the frame thread beside the hasher ran slower: see
// docs/scale.md.)
constexpr size_t kLanes = 8;
constexpr size_t kSegment = block_signature::kSegmentSize;

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
// The tests' limit on segment_digest_width (0: none).
std::atomic<size_t> width_limit{0};

constexpr uint32_t K[64] = {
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

// The 64 steps of one 64-byte block over the state a, b, c, d (word i of
// every lane in m[i]): STEP(s, a, b, f, m, k) is
// a = b + ((a + f + k + m) <<< s), F G H I the rounds' functions.
#define ZEMBRA_MD5_STEPS(STEP, F, G, H, I)                      \
  for (int i = 0; i < 16; i += 4) {                             \
    STEP(7, a, b, F(b, c, d), m[i], K[i]);                      \
    STEP(12, d, a, F(a, b, c), m[i + 1], K[i + 1]);             \
    STEP(17, c, d, F(d, a, b), m[i + 2], K[i + 2]);             \
    STEP(22, b, c, F(c, d, a), m[i + 3], K[i + 3]);             \
  }                                                             \
  for (int i = 16; i < 32; i += 4) {                            \
    STEP(5, a, b, G(b, c, d), m[(5 * i + 1) % 16], K[i]);       \
    STEP(9, d, a, G(a, b, c), m[(5 * i + 6) % 16], K[i + 1]);   \
    STEP(14, c, d, G(d, a, b), m[(5 * i + 11) % 16], K[i + 2]); \
    STEP(20, b, c, G(c, d, a), m[(5 * i + 16) % 16], K[i + 3]); \
  }                                                             \
  for (int i = 32; i < 48; i += 4) {                            \
    STEP(4, a, b, H(b, c, d), m[(3 * i + 5) % 16], K[i]);       \
    STEP(11, d, a, H(a, b, c), m[(3 * i + 8) % 16], K[i + 1]);  \
    STEP(16, c, d, H(d, a, b), m[(3 * i + 11) % 16], K[i + 2]); \
    STEP(23, b, c, H(c, d, a), m[(3 * i + 14) % 16], K[i + 3]); \
  }                                                             \
  for (int i = 48; i < 64; i += 4) {                            \
    STEP(6, a, b, I(b, c, d), m[(7 * i) % 16], K[i]);           \
    STEP(10, d, a, I(a, b, c), m[(7 * i + 7) % 16], K[i + 1]);  \
    STEP(15, c, d, I(d, a, b), m[(7 * i + 14) % 16], K[i + 2]); \
    STEP(21, b, c, I(c, d, a), m[(7 * i + 21) % 16], K[i + 3]); \
  }

// The digests of `lanes` segments from the final state's words (words[w]
// holds word w of every lane), 16 bytes each in segment order.
void store_digests(const uint32_t* words, size_t lanes, uint8_t* digests) {
  for (size_t lane = 0; lane < lanes; ++lane) {
    for (size_t w = 0; w < 4; ++w) {
      const uint32_t v = words[w * lanes + lane];
      uint8_t* out = digests + lane * md5_context::digest_size + w * 4;
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v >> 16);
      out[3] = static_cast<uint8_t>(v >> 24);
    }
  }
}

// Every segment has the same length, so the same closing block: the 0x80
// byte, zeros, the length in bits (little-endian).
constexpr uint32_t closing_word(int i) {
  return i == 0 ? 0x80u : i == 14 ? static_cast<uint32_t>(kSegment * 8) : 0u;
}

#define ZEMBRA_MD5_TARGET __attribute__((target("avx2")))

ZEMBRA_MD5_TARGET inline __m256i k32(uint32_t v) {
  return _mm256_set1_epi32(static_cast<int>(v));
}
#define ZEMBRA_ADD8 _mm256_add_epi32
#define ZEMBRA_STEP8(s, a, b, f, m, k)                                        \
  do {                                                                        \
    const __m256i t = ZEMBRA_ADD8(ZEMBRA_ADD8(a, f), ZEMBRA_ADD8(m, k32(k))); \
    a = ZEMBRA_ADD8(b, _mm256_or_si256(_mm256_slli_epi32(t, s),               \
                                       _mm256_srli_epi32(t, 32 - s)));        \
  } while (0)
#define ZEMBRA_F8(b, c, d) \
  _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)))
#define ZEMBRA_G8(b, c, d) \
  _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)))
#define ZEMBRA_H8(b, c, d) _mm256_xor_si256(_mm256_xor_si256(b, c), d)
#define ZEMBRA_I8(b, c, d) \
  _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, k32(~0u))))

ZEMBRA_MD5_TARGET void md5_block_x8(__m256i state[4], const __m256i m[16]) {
  __m256i a = state[0], b = state[1], c = state[2], d = state[3];
  ZEMBRA_MD5_STEPS(ZEMBRA_STEP8, ZEMBRA_F8, ZEMBRA_G8, ZEMBRA_H8, ZEMBRA_I8)
  state[0] = _mm256_add_epi32(state[0], a);
  state[1] = _mm256_add_epi32(state[1], b);
  state[2] = _mm256_add_epi32(state[2], c);
  state[3] = _mm256_add_epi32(state[3], d);
}

// The 64 bytes at `at` of each of the kLanes segments from `data`, as the
// MD5 step takes them: word i of every lane in m[i]. Each half line of a
// segment comes with one load and an 8 x 8 transposition puts the words in
// place: segments lie 4 KiB apart, so their lines share one cache set, and
// gathering word by word touched each line sixteen times, which crowded
// the set out.
ZEMBRA_MD5_TARGET inline void load_words_x8(const uint8_t* data,
                                            size_t at,
                                            __m256i m[16]) {
  for (size_t half = 0; half < 2; ++half) {
    __m256i r[kLanes], t[kLanes];
    for (size_t k = 0; k < kLanes; ++k)
      r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
          data + k * kSegment + at + 32 * half));
    // Within each 128-bit lane j: pairs of rows, then fours, so that
    // r[4g + q] holds word 4j + q of rows 4g to 4g + 3.
    for (size_t p = 0; p < kLanes; p += 2) {
      t[p] = _mm256_unpacklo_epi32(r[p], r[p + 1]);
      t[p + 1] = _mm256_unpackhi_epi32(r[p], r[p + 1]);
    }
    for (size_t g = 0; g < 2; ++g) {
      const __m256i* x = t + 4 * g;
      r[4 * g] = _mm256_unpacklo_epi64(x[0], x[2]);
      r[4 * g + 1] = _mm256_unpackhi_epi64(x[0], x[2]);
      r[4 * g + 2] = _mm256_unpacklo_epi64(x[1], x[3]);
      r[4 * g + 3] = _mm256_unpackhi_epi64(x[1], x[3]);
    }
    // Then the 128-bit lanes: lane j of both groups makes word 4j + q.
    __m256i* out = m + 8 * half;
    for (size_t q = 0; q < 4; ++q) {
      out[q] = _mm256_permute2x128_si256(r[q], r[4 + q], 0x20);
      out[4 + q] = _mm256_permute2x128_si256(r[q], r[4 + q], 0x31);
    }
  }
}

// The MD5s of the kLanes segments of kSegment bytes that follow each other
// from `data`, into `digests` (16 bytes each, in segment order).
ZEMBRA_MD5_TARGET void md5_segments_x8(const uint8_t* data, uint8_t* digests) {
  __m256i state[4] = {k32(0x67452301), k32(0xefcdab89), k32(0x98badcfe),
                      k32(0x10325476)};
  __m256i m[16];
  for (size_t at = 0; at < kSegment; at += 64) {
    load_words_x8(data, at, m);
    md5_block_x8(state, m);
  }
  for (int i = 0; i < 16; ++i)
    m[i] = k32(closing_word(i));
  md5_block_x8(state, m);
  alignas(32) uint32_t words[4 * kLanes];
  for (int w = 0; w < 4; ++w)
    _mm256_store_si256(reinterpret_cast<__m256i*>(words + w * kLanes),
                       state[w]);
  store_digests(words, kLanes, digests);
}

#undef ZEMBRA_MD5_TARGET
#undef ZEMBRA_MD5_STEPS

// The digests of as many of the `whole` segments from `data` as the
// processor takes side by side (8 or none): how many it digested.
size_t md5_segments(const uint8_t* data, size_t whole, uint8_t* digests) {
  const size_t width = segment_digest_width();
  if (width >= kLanes && whole >= kLanes) {
    md5_segments_x8(data, digests);
    return kLanes;
  }
  return 0;
}

}  // namespace

size_t segment_digest_width() {
  const size_t limit = width_limit.load(std::memory_order_relaxed);
  const size_t width = has_avx2() ? kLanes : 1;
  return limit != 0 ? std::min(limit, width) : width;
}

void limit_segment_digest_width(size_t lanes) {
  width_limit.store(lanes, std::memory_order_relaxed);
}

void md5_of_whole_segments(const void* data, size_t count, uint8_t* digests) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (const size_t n =
             md5_segments(bytes + done * kSegment, count - done,
                          digests + done * md5_context::digest_size))
    done += n;
  for (; done < count; ++done)
    md5_context::digest_of(bytes + done * kSegment, kSegment,
                           digests + done * md5_context::digest_size);
}

std::string block_signature::stored() const {
  return store_signature(block_size, block_id, segments, weak_sums);
}

bool block_signature::serialize(void** buffer, uint32_t* length) const {
  const std::string stored = this->stored();

  *buffer = platform::block_alloc(static_cast<uint32_t>(stored.size()));
  if (!*buffer) {
    *length = 0;
    return false;
  }
  std::memcpy(*buffer, stored.data(), stored.size());
  *length = static_cast<uint32_t>(stored.size());
  return true;
}

namespace {

// The digests of a block's segments (all of them, in one allocation) and
// its id: `sign(from, to, digests)` hears each group of segments [from, to)
// right after their digests are made, while the group's bytes are still in
// the processor's cache (a block is larger than the cache). Whole segments
// go eight at a time side by side where the processor can, the rest one by
// one: the same digests either way.
template <class Sign>
std::string digest_block(const uint8_t* bytes, size_t length, Sign&& sign) {
  const size_t count = (length + block_signature::kSegmentSize - 1) /
                       block_signature::kSegmentSize;
  std::string digests(count * md5_context::digest_size, '\0');
  auto* digest_at = reinterpret_cast<uint8_t*>(digests.data());
  size_t first_single = 0;
  const size_t whole = length / kSegment;
  while (const size_t n = md5_segments(
             bytes + first_single * kSegment, whole - first_single,
             digest_at + first_single * md5_context::digest_size)) {
    sign(first_single, first_single + n, digest_at);
    first_single += n;
  }
  md5_context md5;
  for (size_t i = first_single; i < count; ++i) {
    const size_t offset = i * block_signature::kSegmentSize;
    const size_t size =
        std::min(block_signature::kSegmentSize, length - offset);
    md5.update(bytes + offset, size);
    md5.final(digest_at + i * md5_context::digest_size);
    sign(i, i + 1, digest_at);
  }
  return block_id_of_segment_digests(digests.data(), digests.size());
}

// Room for one block's tables of stored_block_signature, kept by each thread
// that makes them: a 4 MiB block of distinct segments takes about 120 KiB;
// more goes to the heap.
constexpr size_t kTableRoom = 256 * 1024;

}  // namespace

std::string compute_block_signature(const void* data,
                                    size_t length,
                                    block_signature* signature) {
  if (length == 0)
    return std::string();
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t count = (length + block_signature::kSegmentSize - 1) /
                       block_signature::kSegmentSize;
  if (signature) {
    signature->segments.reserve(signature->segments.size() + count);
    signature->weak_sums.reserve(signature->weak_sums.size() + count);
  }
  auto sign = [&](size_t from, size_t to, const uint8_t* digest_at) {
    for (size_t i = from; signature && i < to; ++i) {
      const size_t offset = i * block_signature::kSegmentSize;
      const size_t size =
          std::min(block_signature::kSegmentSize, length - offset);
      const auto* digest = digest_at + i * md5_context::digest_size;
      signature->weak_sums.insert(rolling_checksum(bytes + offset, size));
      std::string key(reinterpret_cast<const char*>(digest),
                      md5_context::digest_size);
      // emplace keeps the first segment of a repeated content.
      signature->segments.emplace(
          key,
          block_segment{static_cast<int>(offset), static_cast<int>(size), key});
    }
  };
  std::string block_id = digest_block(bytes, length, sign);
  if (signature) {
    signature->block_id = block_id;
    signature->block_size = block_signature::kNominalBlockSize;
  }
  return block_id;
}

std::string stored_block_signature(const void* data,
                                   size_t length,
                                   std::string* block_id) {
  if (block_id)
    block_id->clear();
  if (length == 0)
    return std::string();
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t count = (length + block_signature::kSegmentSize - 1) /
                       block_signature::kSegmentSize;
  // The same tables as block_signature's, filled in the same order with the
  // same hashes and bucket counts, so that they are walked in the same
  // order: only their memory differs, taken from one arena and let go at
  // once instead of a few thousand allocations and frees a block.
  thread_local std::unique_ptr<std::byte[]> room(new std::byte[kTableRoom]);
  std::pmr::monotonic_buffer_resource arena(room.get(), kTableRoom,
                                            std::pmr::new_delete_resource());
  struct place {
    int offset;
    int length;
  };
  std::pmr::unordered_map<std::pmr::string, place> segments(&arena);
  std::pmr::unordered_set<uint32_t> weak_sums(&arena);
  segments.reserve(count);
  weak_sums.reserve(count);
  auto sign = [&](size_t from, size_t to, const uint8_t* digest_at) {
    for (size_t i = from; i < to; ++i) {
      const size_t offset = i * block_signature::kSegmentSize;
      const size_t size =
          std::min(block_signature::kSegmentSize, length - offset);
      weak_sums.insert(rolling_checksum(bytes + offset, size));
      // emplace keeps the first segment of a repeated content.
      segments.emplace(
          std::pmr::string(
              reinterpret_cast<const char*>(digest_at +
                                            i * md5_context::digest_size),
              md5_context::digest_size, &arena),
          place{static_cast<int>(offset), static_cast<int>(size)});
    }
  };
  const std::string id = digest_block(bytes, length, sign);
  std::string stored = store_signature(block_signature::kNominalBlockSize,
                                       id, segments, weak_sums);
  if (block_id)
    *block_id = id;
  return stored;
}

content_id_builder::content_id_builder(block_done on_block)
    : on_block_(std::move(on_block)) {}

void content_id_builder::add(const void* data, size_t length) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (length) {
    // Whole segments straight from the caller's bytes, several at a time
    // where the processor allows and they lie within the block; only a
    // segment cut between two pieces is gathered first.
    if (carry_.empty()) {
      uint8_t digests[kLanes * md5_context::digest_size];
      const size_t n = md5_segments(
          at, std::min(length, kBlockSize - in_block_) / kSegment, digests);
      for (size_t i = 0; i < n; ++i)
        digested(at + i * kSegment, kSegment,
                 digests + i * md5_context::digest_size);
      at += n * kSegment;
      length -= n * kSegment;
      if (n)
        continue;
    }
    if (carry_.empty() && length >= kSegment) {
      segment(at, kSegment);
      at += kSegment;
      length -= kSegment;
      continue;
    }
    const size_t take = std::min(kSegment - carry_.size(), length);
    carry_.append(reinterpret_cast<const char*>(at), take);
    at += take;
    length -= take;
    if (carry_.size() == kSegment) {
      segment(reinterpret_cast<const uint8_t*>(carry_.data()), kSegment);
      carry_.clear();
    }
  }
}

void content_id_builder::segment(const uint8_t* data, size_t length) {
  uint8_t digest[md5_context::digest_size];
  md5_context md5;
  md5.update(data, length);
  md5.final(digest);
  digested(data, length, digest);
}

void content_id_builder::digested(const uint8_t* data,
                                  size_t length,
                                  const uint8_t* digest) {
  digests_.append(reinterpret_cast<const char*>(digest),
                  md5_context::digest_size);
  if (on_block_) {
    signature_.weak_sums.insert(rolling_checksum(data, length));
    std::string key(reinterpret_cast<const char*>(digest),
                    md5_context::digest_size);
    signature_.segments.emplace(key,
                                block_segment{static_cast<int>(in_block_),
                                              static_cast<int>(length), key});
  }
  in_block_ += length;
  if (in_block_ == kBlockSize)
    end_block();
}

void content_id_builder::end_block() {
  if (!in_block_)
    return;
  const std::string id =
      block_id_of_segment_digests(digests_.data(), digests_.size());
  block_ids_.append(id);
  if (on_block_) {
    signature_.block_id = id;
    signature_.block_size = block_signature::kNominalBlockSize;
    on_block_(blocks_, signature_);
    signature_ = block_signature();
  }
  digests_.clear();
  in_block_ = 0;
  ++blocks_;
}

std::string content_id_builder::finish() {
  if (!carry_.empty()) {
    segment(reinterpret_cast<const uint8_t*>(carry_.data()), carry_.size());
    carry_.clear();
  }
  end_block();
  if (block_ids_.empty())
    return std::string();
  return content_id_of_blocks(block_ids_);
}

std::string block_id_of_segment_digests(const void* digests, size_t length) {
  uint8_t id[sha1_context::digest_size];
  sha1_context sha1;
  sha1.update(digests, length);
  sha1.final(id);
  return std::string(reinterpret_cast<const char*>(id), sizeof(id));
}

std::string content_id_of_blocks(const std::string& block_ids) {
  if (block_ids.empty())
    return std::string(sha1_context::digest_size, '\xFF');
  if (block_ids.size() == sha1_context::digest_size)
    return block_ids;
  uint8_t id[sha1_context::digest_size];
  sha1_context sha1;
  sha1.update(block_ids.data(), block_ids.size());
  sha1.final(id);
  return std::string(reinterpret_cast<const char*>(id), sizeof(id));
}
