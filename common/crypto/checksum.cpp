#include "common/crypto/checksum.h"

namespace {

// A byte as the signed value it counts as, in the 32-bit modular arithmetic
// the sums are kept in.
inline uint32_t signed_byte(uint8_t b) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b)));
}

// The sums, inlined into a copy built for each width of vectors below: the
// 64-byte step is what the compiler vectorizes.
__attribute__((always_inline)) inline uint32_t rolling_sums(const uint8_t* b,
                                                            size_t count) {
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  size_t i = 0;
  // 64 bytes per step, the same sums in another order. Column k of the
  // steps (byte k of each) keeps its own running sum (`column`) and the sum
  // of its running sums before each step (`before`); at the end s1 is the
  // columns' sums, and s2 gains 64 times the running s1 before every step
  // (the `before` sums) plus each column's bytes once for every running sum
  // they enter within their step (64 for the first, 1 for the last). All in
  // 32-bit modular arithmetic, so the order changes nothing; the columns
  // carry nothing from one to the next, which the compiler turns into a
  // few vector additions a step.
  constexpr size_t kStep = 64;
  if (count >= kStep) {
    uint32_t column[kStep] = {};
    uint32_t before[kStep] = {};
    for (; i + kStep <= count; i += kStep) {
      for (size_t k = 0; k < kStep; ++k) {
        before[k] += column[k];
        column[k] += signed_byte(b[i + k]);
      }
    }
    for (size_t k = 0; k < kStep; ++k) {
      s1 += column[k];
      s2 += static_cast<uint32_t>(kStep) * before[k] +
            static_cast<uint32_t>(kStep - k) * column[k];
    }
  }
  // Then four bytes per step.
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

__attribute__((target("avx2"))) uint32_t rolling_sums_avx2(const uint8_t* b,
                                                           size_t count) {
  return rolling_sums(b, count);
}

uint32_t rolling_sums_plain(const uint8_t* b, size_t count) {
  return rolling_sums(b, count);
}

using rolling_sums_fn = uint32_t (*)(const uint8_t*, size_t);

// The AVX2 copy where the processor has it, chosen at the first call. A
// plain choice rather than the compiler's target clones, whose resolver runs
// while the module is being linked in, before a sanitizer's runtime is up
// (ThreadSanitizer's builds crash there). Not AVX-512, whose lower clock on
// some processors slows the threads that share the core (docs/scale.md).
rolling_sums_fn widest_rolling_sums() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    return rolling_sums_avx2;
  return rolling_sums_plain;
}

}  // namespace

uint32_t rolling_checksum(const void* bytes, size_t count) {
  static const rolling_sums_fn sums = widest_rolling_sums();
  return sums(static_cast<const uint8_t*>(bytes), count);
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
