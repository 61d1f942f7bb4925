// Seeded test content: the same seed gives the same bytes on every run, so a
// failure can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace test_kit {

inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out)
    c = static_cast<char>(gen());
  return out;
}

}  // namespace test_kit
