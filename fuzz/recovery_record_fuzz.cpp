// A recovery record ("$Zembra.Recovery/<id>/config.data", an INI file any
// program may have written) as the account model reads its "syncpath": a
// relative path of plain components that stays below the record's volume,
// normalised once and for all, or refused (empty).
#include <cstdint>
#include <string>

#include "client/coresync/account/sync_path_db_mgr.h"
#include "fuzz/fuzz_input.h"
#include "platform/config/ini_file.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::ini_file ini;
  ini.parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string* syncpath = ini.find("config", "syncpath");
  if (!syncpath)
    return 0;
  const std::u16string rest =
      NormaliseRecoveryPath(platform::utf8_to_utf16(*syncpath));
  if (rest.empty())
    return 0;
  FUZZ_CHECK(rest.front() != u'/' && rest.back() != u'/');
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(u'/', start);
    if (end == std::u16string::npos)
      end = rest.size();
    const std::u16string part = rest.substr(start, end - start);
    FUZZ_CHECK(!part.empty() && part != u"." && part != u"..");
    for (char16_t c : part)
      FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    start = end + 1;
  }
  // Normalised once and for all.
  FUZZ_CHECK(NormaliseRecoveryPath(rest) == rest);
  return 0;
}
