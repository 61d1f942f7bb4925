// upload_transfer_item: one line of the transfer window for a queued upload,
// in the 540-byte form the sync dispatcher keeps in its transfer list:
//
//   0    kind (u8), then 3 zero bytes
//   4    local path, UTF-16LE, at most 255 characters, zero-terminated and
//        zero-filled to 512 bytes
//   516  size (u64 LE)   524 bytes done (u64 LE)   532 speed, bytes/s (u64 LE)
//
// Thread-safety: a plain value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace engine {

struct upload_transfer_item {
  static constexpr size_t kSize = 540;
  static constexpr size_t kPathChars = 255;

  // Kinds.
  static constexpr uint8_t KIND_UPLOADING = 7;
  static constexpr uint8_t KIND_STORED = 8;
  static constexpr uint8_t KIND_NEW = 9;
  static constexpr uint8_t KIND_INSTANT_ASKED = 10;
  static constexpr uint8_t KIND_WAITING = 11;
  static constexpr uint8_t KIND_TROUBLE = 12;
  static constexpr uint8_t KIND_STORED_REMOVED = 13;

  uint8_t kind = 0;
  std::u16string local_path;  // cut to kPathChars when written
  uint64_t size = 0;
  uint64_t bytes_done = 0;
  uint64_t speed = 0;

  std::array<uint8_t, kSize> to_bytes() const;
};

}  // namespace engine
