/*
 * Keeps one set of locale texts in memory for the module, held by a single instance that
 * GetInstance makes on demand. A load picks a pack file by language, parses the whole file and
 * replaces the previous texts; LoadString then only looks up the parsed map. A load must therefore
 * come before lookups and must not run beside them.
 */
#include "common/dll_factory/locale_resources.h"

#include <fstream>
#include <sstream>

#include "common/utils/app_path.h"
#include "common/utils/string_pack.h"

namespace dll_factory {

namespace {

locale_resources* s_instance = nullptr;

// At most this many characters of a text, as the 260-character buffer held.
constexpr size_t kMaxText = 259;

}  // namespace

locale_resources* locale_resources::GetInstance() {
  if (!s_instance)
    s_instance = new locale_resources();
  return s_instance;
}

void locale_resources::Destroy() {
  delete s_instance;
  // Nulled so that the next GetInstance makes a new, unloaded instance.
  s_instance = nullptr;
}

bool locale_resources::LoadLocaleModule(int language) {
  return LoadLocaleModuleFrom(get_module_dir(), language);
}

bool locale_resources::LoadLocaleModuleFrom(const std::string& folder,
                                            int language) {
  const char* file = "zh-CN.strings";
  switch (language) {
    case 0:
      locale_name_ = "zh-CN";
      break;
    case 1:
      file = "zh-TW.strings";
      locale_name_ = "zh-TW";
      break;
    case 2:
      file = "en-US.strings";
      locale_name_ = "en-US";
      break;
    default:
      break;
  }
  path_ = folder + "locales/" + file;
  language_ = language;
  // Cleared before the file is opened: after a failed load no text of the previous language
  // remains, though path() and language() already name the new one.
  strings_.clear();
  loaded_ = false;
  std::ifstream in(path_, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  strings_ = parse_string_pack(text.str());
  for (auto& entry : strings_)
    if (entry.second.size() > kMaxText)
      entry.second.resize(kMaxText);
  loaded_ = true;
  return true;
}

std::u16string locale_resources::LoadString(uint32_t id) const {
  if (!loaded_)
    return std::u16string();
  auto it = strings_.find(id);
  return it == strings_.end() ? std::u16string() : it->second;
}

}  // namespace dll_factory
