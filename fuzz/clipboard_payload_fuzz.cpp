// The file lists another program puts on the clipboard or into a drag, as
// the browser reads them (client/finder/views/finder_clipboard.*): a
// uri-list, the GNOME "copy"/"cut" list, one file address. Whatever is
// accepted is a local absolute path without NUL, and what is read writes
// back to a text that reads the same.
#include <cstdint>
#include <string>
#include <vector>

#include "client/finder/views/finder_clipboard.h"
#include "fuzz/fuzz_input.h"

namespace fc = finder_clipboard;

namespace {

void CheckPaths(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    FUZZ_CHECK(!p.empty() && p[0] == '/');
    FUZZ_CHECK(p.find('\0') == std::string::npos);
  }
  FUZZ_CHECK(fc::DecodeUriList(fc::EncodeUriList(paths)) == paths);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckPaths(fc::DecodeUriList(text));
  bool move = false;
  std::vector<std::string> paths;
  if (fc::DecodeCopiedFiles(text, &move, &paths)) {
    CheckPaths(paths);
    bool again_move = !move;
    std::vector<std::string> again;
    FUZZ_CHECK(fc::DecodeCopiedFiles(fc::EncodeCopiedFiles(paths, move),
                                     &again_move, &again));
    FUZZ_CHECK(again_move == move && again == paths);
  }
  std::string path;
  if (fc::DecodeFileUri(text.substr(0, text.find('\n')), &path)) {
    std::string back;
    FUZZ_CHECK(fc::DecodeFileUri(fc::EncodeFileUri(path), &back));
    FUZZ_CHECK(back == path);
  }
  return 0;
}
