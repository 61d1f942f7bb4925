#include "common/crypto/checksum.h"

namespace {

// A byte as the signed value it counts as, in the 32-bit modular arithmetic
// the sums are kept in.
inline uint32_t signed_byte(uint8_t b) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b)));
}

}  // namespace

uint32_t rolling_checksum(const void* bytes, size_t count) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  size_t i = 0;
  // 64 bytes per step, the same sums in another order: s2 gains 64 copies
  // of the old s1 and each byte as many times as running sums it enters (64
  // for the first, 1 for the last). The step's own sums stay well within 32
  // bits (at most 128 · 2080 in size) and carry nothing from one byte to
  // the next; bytes and weights in 16 bits let the compiler multiply and add
  // eight of them at once (about twice as fast as four bytes a step).
  constexpr size_t kStep = 64;
  static constexpr auto kWeights = [] {
    struct {
      int16_t w[kStep];
    } t{};
    for (size_t k = 0; k < kStep; ++k)
      t.w[k] = static_cast<int16_t>(kStep - k);
    return t;
  }();
  for (; i + kStep <= count; i += kStep) {
    int32_t sum = 0;
    int32_t weighted = 0;
    for (size_t k = 0; k < kStep; ++k) {
      const int16_t v = static_cast<int8_t>(b[i + k]);
      sum += v;
      weighted += v * kWeights.w[k];
    }
    s2 += static_cast<uint32_t>(kStep) * s1 + static_cast<uint32_t>(weighted);
    s1 += static_cast<uint32_t>(sum);
  }
  // Then four bytes per step, as above.
  for (; i + 4 <= count; i += 4) {
    const uint32_t b0 = signed_byte(b[i]), b1 = signed_byte(b[i + 1]),
                   b2 = signed_byte(b[i + 2]), b3 = signed_byte(b[i + 3]);
    s2 += 4 * (s1 + b0) + 3 * b1 + 2 * b2 + b3;
    s1 += b0 + b1 + b2 + b3;
  }
  for (; i < count; ++i) {
    s1 += signed_byte(b[i]);
    s2 += s1;
  }
  return (s2 << 16) | (s1 & 0xFFFF);
}

uint32_t rolling_checksum_roll(uint32_t checksum,
                               uint32_t window_length,
                               uint8_t outgoing,
                               uint8_t incoming) {
  const uint32_t old_byte = signed_byte(outgoing);
  const uint32_t new_byte = signed_byte(incoming);
  const uint32_t s1 = (checksum - old_byte + new_byte) & 0xFFFF;
  const uint32_t s2 =
      ((checksum >> 16) - window_length * old_byte + s1) & 0xFFFF;
  return (s2 << 16) | s1;
}

uint32_t choose_block_size(uint64_t file_size) {
  if (file_size < 0x40000)
    return static_cast<uint32_t>(file_size);
  if (file_size <= 0x8000000)
    return 0x40000;
  if (file_size <= 0x10000000)
    return 0x80000;
  if (file_size <= 0x20000000)
    return 0x100000;
  return 0x200000;
}
