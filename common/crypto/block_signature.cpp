#include "common/crypto/block_signature.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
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
  signature_writer() : out_(4, '\0') {}

  void u32(uint32_t v) {
    while (out_.size() % 4 != 0)
      out_.push_back('\0');
    for (int i = 0; i < 4; ++i)
      out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void bytes(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  const std::string& finish() {
    const uint32_t payload = static_cast<uint32_t>(out_.size() - 4);
    for (int i = 0; i < 4; ++i)
      out_[i] = static_cast<char>((payload >> (8 * i)) & 0xFF);
    return out_;
  }

 private:
  std::string out_;  // the length word is 4 bytes, so payload offsets and
                     // offsets in out_ agree modulo 4
};

// MD5 of eight whole segments side by side, one in each 32-bit lane of the
// AVX2 registers: the digest of the content id costs most of a download's
// CPU, and segments are digested independently of each other.
constexpr size_t kLanes = 8;
constexpr size_t kSegment = block_signature::kSegmentSize;

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#define ZEMBRA_MD5_TARGET __attribute__((target("avx2")))

template <int S>
ZEMBRA_MD5_TARGET inline __m256i rotl(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

ZEMBRA_MD5_TARGET inline __m256i k32(uint32_t v) {
  return _mm256_set1_epi32(static_cast<int>(v));
}

// One step: a = b + ((a + f + k + m) <<< s).
template <int S>
ZEMBRA_MD5_TARGET inline void md5_step(__m256i& a,
                                       __m256i b,
                                       __m256i f,
                                       __m256i m,
                                       uint32_t k) {
  a = _mm256_add_epi32(b,
                       rotl<S>(_mm256_add_epi32(_mm256_add_epi32(a, f),
                                                _mm256_add_epi32(m, k32(k)))));
}

ZEMBRA_MD5_TARGET inline __m256i md5_f(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
}
ZEMBRA_MD5_TARGET inline __m256i md5_g(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
}
ZEMBRA_MD5_TARGET inline __m256i md5_h(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
}
ZEMBRA_MD5_TARGET inline __m256i md5_i(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, k32(~0u))));
}

// The 64-byte block `m` (word i of every lane in m[i]) added to the state.
ZEMBRA_MD5_TARGET void md5_block_x8(__m256i state[4], const __m256i m[16]) {
  static constexpr uint32_t K[64] = {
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
  __m256i a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 16; i += 4) {
    md5_step<7>(a, b, md5_f(b, c, d), m[i], K[i]);
    md5_step<12>(d, a, md5_f(a, b, c), m[i + 1], K[i + 1]);
    md5_step<17>(c, d, md5_f(d, a, b), m[i + 2], K[i + 2]);
    md5_step<22>(b, c, md5_f(c, d, a), m[i + 3], K[i + 3]);
  }
  for (int i = 16; i < 32; i += 4) {
    md5_step<5>(a, b, md5_g(b, c, d), m[(5 * i + 1) % 16], K[i]);
    md5_step<9>(d, a, md5_g(a, b, c), m[(5 * i + 6) % 16], K[i + 1]);
    md5_step<14>(c, d, md5_g(d, a, b), m[(5 * i + 11) % 16], K[i + 2]);
    md5_step<20>(b, c, md5_g(c, d, a), m[(5 * i + 16) % 16], K[i + 3]);
  }
  for (int i = 32; i < 48; i += 4) {
    md5_step<4>(a, b, md5_h(b, c, d), m[(3 * i + 5) % 16], K[i]);
    md5_step<11>(d, a, md5_h(a, b, c), m[(3 * i + 8) % 16], K[i + 1]);
    md5_step<16>(c, d, md5_h(d, a, b), m[(3 * i + 11) % 16], K[i + 2]);
    md5_step<23>(b, c, md5_h(c, d, a), m[(3 * i + 14) % 16], K[i + 3]);
  }
  for (int i = 48; i < 64; i += 4) {
    md5_step<6>(a, b, md5_i(b, c, d), m[(7 * i) % 16], K[i]);
    md5_step<10>(d, a, md5_i(a, b, c), m[(7 * i + 7) % 16], K[i + 1]);
    md5_step<15>(c, d, md5_i(d, a, b), m[(7 * i + 14) % 16], K[i + 2]);
    md5_step<21>(b, c, md5_i(c, d, a), m[(7 * i + 21) % 16], K[i + 3]);
  }
  state[0] = _mm256_add_epi32(state[0], a);
  state[1] = _mm256_add_epi32(state[1], b);
  state[2] = _mm256_add_epi32(state[2], c);
  state[3] = _mm256_add_epi32(state[3], d);
}

// The MD5s of the kLanes segments of kSegment bytes that follow each other
// from `data`, into `digests` (16 bytes each, in segment order).
ZEMBRA_MD5_TARGET void md5_segments_x8(const uint8_t* data, uint8_t* digests) {
  __m256i state[4] = {k32(0x67452301), k32(0xefcdab89), k32(0x98badcfe),
                      k32(0x10325476)};
  // Lane k reads its segment's words: k * kSegment bytes further on.
  const __m256i lanes = _mm256_setr_epi32(
      0, kSegment / 4, 2 * kSegment / 4, 3 * kSegment / 4, 4 * kSegment / 4,
      5 * kSegment / 4, 6 * kSegment / 4, 7 * kSegment / 4);
  __m256i m[16];
  for (size_t at = 0; at < kSegment; at += 64) {
    const auto* words = reinterpret_cast<const int*>(data + at);
    for (int i = 0; i < 16; ++i)
      m[i] = _mm256_i32gather_epi32(words + i, lanes, 4);
    md5_block_x8(state, m);
  }
  // Every segment has the same length, so the same closing block: the 0x80
  // byte, zeros, the length in bits (little-endian).
  for (int i = 0; i < 16; ++i)
    m[i] = _mm256_setzero_si256();
  m[0] = k32(0x80);
  m[14] = k32(static_cast<uint32_t>(kSegment * 8));
  md5_block_x8(state, m);
  alignas(32) uint32_t words[4][kLanes];
  for (int w = 0; w < 4; ++w)
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[w]), state[w]);
  for (size_t lane = 0; lane < kLanes; ++lane) {
    for (int w = 0; w < 4; ++w) {
      const uint32_t v = words[w][lane];
      uint8_t* out = digests + lane * md5_context::digest_size + w * 4;
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v >> 16);
      out[3] = static_cast<uint8_t>(v >> 24);
    }
  }
}

#undef ZEMBRA_MD5_TARGET

}  // namespace

bool block_signature::serialize(void** buffer, uint32_t* length) const {
  signature_writer w;
  w.u32(static_cast<uint32_t>(block_size));
  w.bytes(block_id);
  w.u32(static_cast<uint32_t>(segments.size()));
  for (const auto& [md5, segment] : segments) {
    w.bytes(md5);
    w.u32(static_cast<uint32_t>(segment.offset));
    w.u32(static_cast<uint32_t>(segment.length));
  }
  w.u32(static_cast<uint32_t>(weak_sums.size()));
  for (uint32_t sum : weak_sums)
    w.u32(sum);
  const std::string& stored = w.finish();

  *buffer = platform::block_alloc(static_cast<uint32_t>(stored.size()));
  if (!*buffer) {
    *length = 0;
    return false;
  }
  std::memcpy(*buffer, stored.data(), stored.size());
  *length = static_cast<uint32_t>(stored.size());
  return true;
}

std::string compute_block_signature(const void* data,
                                    size_t length,
                                    block_signature* signature) {
  if (length == 0)
    return std::string();
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t count = (length + block_signature::kSegmentSize - 1) /
                       block_signature::kSegmentSize;
  // All segment digests in one allocation, then one SHA-1 over them.
  std::string digests(count * md5_context::digest_size, '\0');
  auto* digest_at = reinterpret_cast<uint8_t*>(digests.data());
  if (signature) {
    signature->segments.reserve(signature->segments.size() + count);
    signature->weak_sums.reserve(signature->weak_sums.size() + count);
  }
  // Segments [from, to) into the signature, their digests made: each
  // group right after its digests, while its bytes are still in the
  // processor's cache (a block is larger than the cache).
  auto sign = [&](size_t from, size_t to) {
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
  // Whole segments eight at a time side by side where the processor can,
  // the rest one by one: the same digests either way.
  size_t first_single = 0;
  if (has_avx2()) {
    const size_t whole = length / kSegment;
    for (; first_single + kLanes <= whole; first_single += kLanes) {
      md5_segments_x8(bytes + first_single * kSegment,
                      digest_at + first_single * md5_context::digest_size);
      sign(first_single, first_single + kLanes);
    }
  }
  md5_context md5;
  for (size_t i = first_single; i < count; ++i) {
    const size_t offset = i * block_signature::kSegmentSize;
    const size_t size =
        std::min(block_signature::kSegmentSize, length - offset);
    md5.update(bytes + offset, size);
    md5.final(digest_at + i * md5_context::digest_size);
    sign(i, i + 1);
  }
  std::string block_id =
      block_id_of_segment_digests(digests.data(), digests.size());
  if (signature) {
    signature->block_id = block_id;
    signature->block_size = block_signature::kNominalBlockSize;
  }
  return block_id;
}

content_id_builder::content_id_builder(block_done on_block)
    : on_block_(std::move(on_block)) {}

void content_id_builder::add(const void* data, size_t length) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (length) {
    // Whole segments straight from the caller's bytes, eight at a time
    // where the processor allows and they lie within the block; only a
    // segment cut between two pieces is gathered first.
    if (carry_.empty() && length >= kLanes * kSegment &&
        kBlockSize - in_block_ >= kLanes * kSegment && has_avx2()) {
      uint8_t digests[kLanes * md5_context::digest_size];
      md5_segments_x8(at, digests);
      for (size_t i = 0; i < kLanes; ++i)
        digested(at + i * kSegment, kSegment,
                 digests + i * md5_context::digest_size);
      at += kLanes * kSegment;
      length -= kLanes * kSegment;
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
