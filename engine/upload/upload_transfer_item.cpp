/*
 * Writes a transfer item into its fixed 540-byte form, low byte first by shifting, so the host's
 * byte order does not matter.
 */
#include "engine/upload/upload_transfer_item.h"

#include <algorithm>

namespace engine {

namespace {

void put_u64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::array<uint8_t, upload_transfer_item::kSize>
upload_transfer_item::to_bytes() const {
  std::array<uint8_t, kSize> out{};
  out[0] = kind;
  // With 255 characters the last byte written is 513, so the zeroed 514 and 515 remain as the
  // terminator.
  const size_t chars = std::min(local_path.size(), kPathChars);
  for (size_t i = 0; i < chars; ++i) {
    out[4 + 2 * i] = static_cast<uint8_t>(local_path[i]);
    out[4 + 2 * i + 1] = static_cast<uint8_t>(local_path[i] >> 8);
  }
  put_u64(&out[516], size);
  put_u64(&out[524], bytes_done);
  put_u64(&out[532], speed);
  return out;
}

}  // namespace engine
