// The mount table's text (/proc/self/mountinfo, platform/sysinfo/volumes.h)
// on any bytes: every mount taken has an absolute mount point, and a line
// made back from a taken mount reads as the same mount.
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/sysinfo/volumes.h"

namespace {

std::string Escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const unsigned u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const platform::mount_entry& m : platform::parse_mountinfo(text)) {
    FUZZ_CHECK(!m.mount_point.empty() && m.mount_point[0] == '/');
    if (m.root.empty() || m.fs_type.empty() || m.source.empty())
      continue;
    const std::string line =
        "1 1 " + std::to_string(m.major) + ":" + std::to_string(m.minor) + " " +
        Escape(m.root) + " " + Escape(m.mount_point) + " rw - " +
        Escape(m.fs_type) + " " + Escape(m.source) + " rw\n";
    const auto again = platform::parse_mountinfo(line);
    FUZZ_CHECK(again.size() == 1);
    FUZZ_CHECK(again[0].mount_point == m.mount_point);
    FUZZ_CHECK(again[0].root == m.root);
    FUZZ_CHECK(again[0].fs_type == m.fs_type);
    FUZZ_CHECK(again[0].source == m.source);
    FUZZ_CHECK(again[0].major == m.major && again[0].minor == m.minor);
  }
  return 0;
}
