// The selective-sync list texts of the file cache's config table, which
// earlier client generations wrote too. Every part read is non-empty, holds
// no "|" and no white space at either end; what was read composes back into
// a text that reads as the same list.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/database_sync.h"
#include "fuzz/fuzz_input.h"

using engine::compose_selsync_list_text;
using engine::split_selsync_list_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::u16string> parts = split_selsync_list_text(text);
  const std::u16string space = u" \t\r\n\v\f";
  for (const std::u16string& part : parts) {
    FUZZ_CHECK(!part.empty());
    FUZZ_CHECK(part.find(u'|') == std::u16string::npos);
    FUZZ_CHECK(space.find(part.front()) == std::u16string::npos);
    FUZZ_CHECK(space.find(part.back()) == std::u16string::npos);
  }
  std::string written;
  FUZZ_CHECK(compose_selsync_list_text(parts, &written));
  FUZZ_CHECK(split_selsync_list_text(written) == parts);
  std::string again;
  FUZZ_CHECK(
      compose_selsync_list_text(split_selsync_list_text(written), &again));
  FUZZ_CHECK(again == written);
  return 0;
}
