/*
 * Defines the constant texts and name tables and hands out the one shared globals object. The
 * tables are vectors filled during static initialisation, so a static initialiser in another
 * source file may still find them empty. The globals object is instead built on the first call of
 * its accessor.
 */
#include "client/common/client_constants.h"

#include <initializer_list>

namespace client_constants {

const char kChannelKey[] = "SOFTWARE\\Zembra Network\\Zembra";
const char kChannelKeyWow64[] = "SOFTWARE\\Wow6432Node\\Zembra Network\\Zembra";
const char kDefaultChannel[] = "10001";

const char16_t kDownloadMarkerName[] = u"download.fcg";
const char16_t kTempNamePrefix[] = u"~";
const char16_t kOfficeLockPrefix[] = u"~$";
const char16_t kTempExtension[] = u".tmp";
const char16_t kHiddenFolderName[] = u".zembra";
const char16_t kCacheFolderName[] = u".zembra.cache";

const std::vector<std::u16string> kIgnoredNames = {
    u"desktop.ini", u"thumbs.db", u"pagefile.sys", u".zembra.cache",
    u"system volume information"};

// Builds the list once through a lambda: 4 plain device names, com0 to com9, lpt0 to lpt9 and 3
// fixed names, 27 in all.
const std::vector<std::u16string> kInvalidNames = [] {
  std::vector<std::u16string> names = {u"con", u"aux", u"nul", u"prn"};
  for (const char16_t* device : {u"com", u"lpt"}) {
    for (char16_t d = u'0'; d <= u'9'; ++d) {
      names.push_back(device);
      names.back().push_back(d);
    }
  }
  names.push_back(u".zembra");
  names.push_back(u"01234567");
  names.push_back(u"system volume information");
  return names;
}();

const std::vector<std::u16string> kIgnoredExtensionDefaults = {
    u".@@@", u".$$$",      u".?~?", u"._mp", u".tmp", u".temp",
    u".pch", u".ds_store", u".ncb", u".suo", u".idb", u".qdt"};

const char kFileGroupDescriptorFormat[] = "FileGroupDescriptorW";

}  // namespace client_constants

ClientGlobals& client_globals() {
  static ClientGlobals globals;
  return globals;
}
