// The reply to a batch of small files (engine/download/tiny_batch_reply.h):
// every record handed out lies inside the reply, right after the one before,
// with a 32-byte id and at most 16384 content bytes; the walk covers no more
// records than the reply could hold and reads the same records twice.
#include <cstdint>
#include <vector>

#include "engine/download/tiny_batch_reply.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<size_t> first;
  const uint8_t* next = data;
  const size_t n = engine::read_tiny_batch_reply(
      data, size, [&](const engine::tiny_batch_record& r) {
        FUZZ_CHECK(r.file_id.size() == 32);
        FUZZ_CHECK(reinterpret_cast<const uint8_t*>(r.file_id.data()) == next);
        FUZZ_CHECK(r.content == next + engine::kTinyBatchHeader);
        FUZZ_CHECK(r.length <= engine::kTinyBatchMaxRecord);
        FUZZ_CHECK(r.content + r.length <= data + size);
        next = r.content + r.length;
        first.push_back(r.length);
      });
  FUZZ_CHECK(n == first.size());
  FUZZ_CHECK(n <= size / engine::kTinyBatchHeader);
  std::vector<size_t> second;
  engine::read_tiny_batch_reply(data, size,
                                [&](const engine::tiny_batch_record& r) {
                                  second.push_back(r.length);
                                });
  FUZZ_CHECK(first == second);
  return 0;
}
