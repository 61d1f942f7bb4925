/*
 * Maps a path to three bits of a shared array and sets or tests them. Initialisation generates the
 * table that the hash reads, so it must run before any add or test; both then derive their
 * positions through the same helpers, which is why an added path is found again.
 */
#include "engine/database/path_filter.h"

#include <atomic>
#include <cstring>

namespace engine {

namespace {

// The table has five rows, but just the first three serve as hash types here.
constexpr uint32_t kRows = 3;

// Byte and bit of a hash value.
size_t byte_of(uint32_t h) {
  // With 2^20 bytes, hash bits 3 to 22 pick the byte and bits 0 to 2 the bit.
  return (h / 8) % path_filter_size;
}
uint8_t bit_of(uint32_t h) {
  return static_cast<uint8_t>(1u << (h & 7));
}

}  // namespace

void path_filter_init(path_filter* filter) {
  std::memset(filter->bits, 0, sizeof(filter->bits));
  std::memset(filter->table, 0, sizeof(filter->table));
  uint32_t seed = 0x00100001;
  // Columns must stay the outer loop: the seed runs on from entry to entry, so another order gives
  // another table.
  for (uint32_t column = 0; column < 256; ++column) {
    for (uint32_t row = 0; row < 5; ++row) {
      seed = (seed * 125 + 3) % 0x2AAAAB;
      const uint32_t high = seed & 0xFFFF;
      seed = (seed * 125 + 3) % 0x2AAAAB;
      const uint32_t low = seed & 0xFFFF;
      filter->table[row * 256 + column] = (high << 16) | low;
    }
  }
}

uint32_t path_filter_hash(const path_filter& filter,
                          std::u16string_view path,
                          uint32_t row) {
  if (path.empty())
    return 0;
  uint32_t s1 = 0x7FED7FED;
  uint32_t s2 = 0xEEEEEEEE;
  auto step = [&](uint32_t b) {
    if (b >= 0x61 && b <= 0x7A)
      b -= 0x20;
    s1 = filter.table[row * 256 + b] ^ (s1 + s2);
    s2 = b + s1 + s2 + (s2 << 5) + 3;
  };
  for (char16_t unit : path) {
    // Low byte first, which makes the input UTF-16LE on any machine.
    step(unit & 0xFF);
    step(static_cast<uint32_t>(unit) >> 8);
  }
  return s1;
}

void bloom_filter_add(path_filter* filter, const server_path& path) {
  for (uint32_t row = 0; row < kRows; ++row) {
    const uint32_t h = path_filter_hash(*filter, path.str(), row);
    std::atomic_ref<uint8_t>(filter->bits[byte_of(h)])
        .fetch_or(bit_of(h), std::memory_order_relaxed);
  }
}

bool path_filter_test(const path_filter& filter, const server_path& path) {
  for (uint32_t row = 0; row < kRows; ++row) {
    const uint32_t h = path_filter_hash(filter, path.str(), row);
    // atomic_ref needs a mutable object; reading through it changes nothing.
    uint8_t& byte = const_cast<uint8_t&>(filter.bits[byte_of(h)]);
    if (!(std::atomic_ref<uint8_t>(byte).load(std::memory_order_relaxed) &
          bit_of(h))) {
      return false;
    }
  }
  return true;
}

}  // namespace engine
