// The file browser's thumbnail store values (client/finder/data/
// thumbnail_record.h), read back from a leveldb folder in the user's
// configuration folder. A record that reads has sized pixels or none, and
// writes back to bytes that read the same again.
#include <cstdint>
#include <string>

#include "client/finder/data/thumbnail_record.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ThumbnailRecord r;
  if (!DecodeThumbnailRecord(bytes, &r))
    return 0;
  if (!r.pixels.empty()) {
    FUZZ_CHECK(r.width >= 1 && r.height >= 1);
    FUZZ_CHECK(static_cast<uint64_t>(r.width) * r.height * 4 ==
               r.pixels.size());
  }
  const std::string again = EncodeThumbnailRecord(r);
  ThumbnailRecord back;
  FUZZ_CHECK(DecodeThumbnailRecord(again, &back));
  FUZZ_CHECK(back.name == r.name && back.folder == r.folder &&
             back.time == r.time && back.pixels == r.pixels);
  FUZZ_CHECK(EncodeThumbnailRecord(back) == again);
  return 0;
}
