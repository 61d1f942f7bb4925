// The reply to a request for a batch of small files: records one after the
// other, each
//
//   offset  size  content
//   0       32    file id, ASCII (the key of the batch's file map)
//   32      8     content length n, unsigned, big-endian
//   40      26    not read
//   66      n     the file's content
//
// The walk stops at the first record that is not whole: fewer than 66 bytes
// left, a length above 16384 (the largest file a batch holds), or fewer than
// n content bytes left. Records after a damaged one are never read, so
// their files stay unfetched and are fetched again one by one.
//
// Thread-safety: a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace engine {

inline constexpr size_t kTinyBatchHeader = 66;
inline constexpr uint64_t kTinyBatchMaxRecord = 0x4000;

struct tiny_batch_record {
  std::string_view file_id;  // 32 bytes
  const uint8_t* content = nullptr;
  size_t length = 0;
};

// Calls `each` for every whole record in order; answers how many there were.
size_t read_tiny_batch_reply(
    const uint8_t* data,
    size_t length,
    const std::function<void(const tiny_batch_record&)>& each);

}  // namespace engine
