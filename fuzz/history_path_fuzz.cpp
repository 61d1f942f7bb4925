// The paths of "historys.db" rows, as the client is handed them: a row's
// stored path (any text another program may have written into the file)
// becomes a local path at or below the sync folder, with no "." or ".."
// component and no empty one, and no NUL (the client's record would end
// there), or the row is refused.
#include <cstdint>
#include <string>

#include "engine/database/history.h"
#include "fuzz/fuzz_input.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  // A sync folder as the client sets it: absolute, without "." or "..".
  std::u16string root = u"/home/u/Sync";
  if (in.flag())
    root += u"/";
  const std::u16string stored = platform::utf8_to_utf16(in.rest());
  bool is_local = false;
  std::u16string path;
  if (!engine::history_local_path(stored, root, &is_local, &path))
    return 0;
  FUZZ_CHECK(path.find(u'\0') == std::u16string::npos);
  const std::u16string base = u"/home/u/Sync";
  FUZZ_CHECK(path == base ||
             path.compare(0, base.size() + 1, base + u"/") == 0);
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string::npos)
      end = path.size();
    const std::u16string part = path.substr(start, end - start);
    FUZZ_CHECK(!part.empty() && part != u"." && part != u"..");
    start = end + 1;
  }
  return 0;
}
