// The shared-folder marker (".zembra"), a file in the user's sync folder
// that anyone may edit. An accepted text is all decimal digits and gives an
// id from 0 up whose own text reads back as the same id; a refused one
// leaves the id as it was.
#include <cstdint>
#include <string>

#include "engine/content_manager/shared_folder_marks.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int64_t id = -1;
  if (!engine::parse_share_marker(text, &id)) {
    FUZZ_CHECK(id == -1);
    return 0;
  }
  FUZZ_CHECK(id >= 0);
  FUZZ_CHECK(!text.empty());
  for (char c : text)
    FUZZ_CHECK(c >= '0' && c <= '9');
  int64_t again = -1;
  FUZZ_CHECK(engine::parse_share_marker(std::to_string(id), &again));
  FUZZ_CHECK(again == id);
  return 0;
}
