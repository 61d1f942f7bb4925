#include "common/dll_factory/locale_resources.h"

#include <fstream>

#include "common/utils/app_path.h"
#include "platform/text/utf.h"

namespace dll_factory {

namespace {

locale_resources* s_instance = nullptr;

// At most this many characters of a text, as the 260-character buffer held.
constexpr size_t kMaxText = 259;

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

locale_resources* locale_resources::GetInstance() {
  if (!s_instance)
    s_instance = new locale_resources();
  return s_instance;
}

void locale_resources::Destroy() {
  delete s_instance;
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
  strings_.clear();
  loaded_ = false;
  std::ifstream in(path_, std::ios::binary);
  if (!in)
    return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos ||
        line.find_first_not_of("0123456789") != eq)
      continue;
    uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(0, eq)));
    std::u16string text =
        platform::utf8_to_utf16(unescape(line.substr(eq + 1)));
    if (text.size() > kMaxText)
      text.resize(kMaxText);
    strings_[id] = std::move(text);
  }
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
