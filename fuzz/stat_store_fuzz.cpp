// The statistics store file's reader (stat/store_file.h): any bytes give
// records with an event, every line is either a record or counted as
// skipped, and what it reads writes back to lines that read the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "stat/store_file.h"

using namespace stat_service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t skipped = 0;
  const stat_batch batch = parse_store_lines(text, &skipped);
  size_t lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      ++lines;
    start = end + 1;
  }
  FUZZ_CHECK(batch.size() + skipped == lines);
  for (const stat_record& r : batch)
    FUZZ_CHECK(!r.event.empty());
  // Written again, the records read back (texts that are not UTF-8 come
  // back with replacement characters, so only their number and times).
  size_t again_skipped = 1;
  const stat_batch again = parse_store_lines(store_lines(batch), &again_skipped);
  FUZZ_CHECK(again_skipped == 0);
  FUZZ_CHECK(again.size() == batch.size());
  for (size_t i = 0; i < batch.size(); ++i)
    FUZZ_CHECK(again[i].time == batch[i].time);
  return 0;
}
