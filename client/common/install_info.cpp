/*
 * Answers which channel and version are installed, from the machine-wide install key and, for the
 * version, from the launcher's file as a second source. Lookups open the key afresh each time, so
 * a changed value is seen on the next call. Failures to read come back as empty text, except that
 * the channel has a default for when no key opens.
 */
#include "client/common/install_info.h"

#include <vector>

#include "platform/fs/file_version.h"
#include "platform/fs/folders.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

constexpr char kInstallKey[] = "SOFTWARE\\Zembra Network\\Zembra";
constexpr char kInstallKeyWow64[] =
    "SOFTWARE\\Wow6432Node\\Zembra Network\\Zembra";
constexpr size_t kValueBuffer = 32;  // 64 bytes of UTF-16: 31 characters

// The twin is tried only when the first key does not open. A value missing from an opened first
// key is not looked up in the twin.
bool OpenInstallKey(platform::registry_key* key) {
  return key->open(platform::registry_hive::local_machine, kInstallKey) ||
         key->open(platform::registry_hive::local_machine, kInstallKeyWow64);
}

std::u16string QueryValue(const platform::registry_key& key,
                          const std::string& name) {
  std::string value;
  if (key.query_string(name, kValueBuffer * 4, &value) !=
      platform::registry_read::ok)
    return std::u16string();
  std::u16string text = utf8_to_utf16(value);
  // Measured in UTF-16 units after the conversion: 31 pass, and 32 give an empty result rather
  // than a shortened text.
  if (text.size() >= kValueBuffer)
    return std::u16string();
  return text;
}

std::vector<std::u16string> Split(std::u16string_view text, char16_t at) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(at, start);
    // At the last part end is npos, and substr cuts the oversized count to the rest of the text.
    // Empty parts are kept, so an empty text gives one empty part.
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::u16string_view::npos)
      break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::u16string GetInstallChannel() {
  platform::registry_key key;
  if (!OpenInstallKey(&key))
    return u"10001";
  return QueryValue(key, "Channel");
}

std::u16string ReadInstallValue(const std::u16string& name) {
  platform::registry_key key;
  if (name.empty() || !OpenInstallKey(&key))
    return std::u16string();
  return QueryValue(key, utf16_to_utf8(name));
}

std::u16string NormalizeProductVersion(std::u16string_view text) {
  std::vector<std::u16string> parts = Split(text, u'.');
  if (parts.size() != 4)
    parts = Split(text, u',');
  if (parts.size() != 4)
    return std::u16string();
  return parts[0] + u"." + parts[1] + u"." + parts[2] + u"." + parts[3];
}

std::u16string GetProductVersionIn(const std::string& launcher_folder) {
  // A recorded version is returned as it is written; only the launcher's version goes through the
  // normalisation.
  const std::u16string recorded = ReadInstallValue(u"Version");
  if (!recorded.empty())
    return recorded;
  platform::file_version v;
  if (launcher_folder.empty() ||
      !platform::read_file_version(launcher_folder + "/zembra", &v))
    return std::u16string();
  return NormalizeProductVersion(utf8_to_utf16(
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
      std::to_string(v.build) + "." + std::to_string(v.revision)));
}

std::u16string GetProductVersion() {
  const std::string exe = platform::executable_path();
  const size_t slash = exe.rfind('/');
  // Without a slash the folder is empty, which leaves the recorded version as the only source.
  return GetProductVersionIn(slash == std::string::npos ? std::string()
                                                        : exe.substr(0, slash));
}
