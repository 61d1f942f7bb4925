/*
 * Folds key bytes into a 31-bit hash; an empty key gives 0.
 */
#include "engine/download/hash_list.h"

namespace engine {

uint32_t hash_list_hash(std::string_view key) {
  uint32_t h = 0;
  // A lone byte 0x80 adds -128, returning 0x7FFFFF80.
  for (char c : key)
    h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(
                       static_cast<int8_t>(static_cast<unsigned char>(c))));
  return h & 0x7FFFFFFFu;
}

}  // namespace engine
