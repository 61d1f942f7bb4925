#include "engine/download/tiny_batch_reply.h"

namespace engine {

size_t read_tiny_batch_reply(
    const uint8_t* data,
    size_t length,
    const std::function<void(const tiny_batch_record&)>& each) {
  if (!data)
    return 0;
  size_t at = 0;
  size_t count = 0;
  while (length - at >= kTinyBatchHeader) {
    const uint8_t* record = data + at;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
      n = (n << 8) | record[32 + i];
    // Only the low half counts against the limit; a length with its high
    // half set is then too long for what is left.
    if ((n & 0xFFFFFFFFu) > kTinyBatchMaxRecord)
      break;
    if (n > length - at - kTinyBatchHeader)
      break;
    tiny_batch_record r;
    r.file_id = std::string_view(reinterpret_cast<const char*>(record), 32);
    r.content = record + kTinyBatchHeader;
    r.length = static_cast<size_t>(n);
    each(r);
    ++count;
    at += kTinyBatchHeader + r.length;
  }
  return count;
}

}  // namespace engine
