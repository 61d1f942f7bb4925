// The update server's version list as the update check reads it
// (update/version_list.h). The first two bytes are the running build, the
// rest is the reply body. Whatever the bytes: the answer is one of the three,
// the record changes only when an entry was chosen, a chosen entry is newer
// than the running build, and an entry the controller would fetch names its
// folder with one plain component.
#include <climits>
#include <string>

#include "fuzz/fuzz_input.h"
#include "update/version_list.h"

using namespace zembra_update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const int32_t running = in.u16();
  const std::string body = in.rest();
  update_info info;
  info.name = "before";
  info.build = -7;
  const int code = read_version_list(body, running, &info);
  FUZZ_CHECK(code == kCheckChosen || code == kCheckNothing ||
             code == kCheckUnreadable);
  if (code == kCheckUnreadable) {
    FUZZ_CHECK(info.name == "before" && info.build == -7);
  } else if (info.build != -7) {
    FUZZ_CHECK(info.build > running);
    FUZZ_CHECK(info.package_url == info.package_url_copy);
    FUZZ_CHECK(info.size >= 0 && info.size <= INT32_MAX);
  } else {
    FUZZ_CHECK(code == kCheckNothing);
  }
  if (code == kCheckChosen && usable_update(info, false)) {
    const std::string folder = version_text(info);
    FUZZ_CHECK(folder.find('/') == std::string::npos);
    FUZZ_CHECK(folder.find("..") == std::string::npos);
    FUZZ_CHECK(folder.find('\0') == std::string::npos);
    // Fetched over TLS only.
    std::string scheme = info.package_url.substr(0, 8);
    for (char& c : scheme)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    FUZZ_CHECK(scheme == "https://");
  }
  // The same body reads the same way.
  update_info again;
  again.name = "before";
  again.build = -7;
  FUZZ_CHECK(read_version_list(body, running, &again) == code);
  FUZZ_CHECK(again.name == info.name && again.build == info.build &&
             again.md5 == info.md5);
  return 0;
}
