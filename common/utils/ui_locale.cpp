/*
 * Settles on one of three locale names for the user interface. UiLocale first asks
 * ReadChosenLocale, which digs the stored choice out of a JSON file. When that returns false,
 * whatever the reason, the environment variables go through LocaleOf, which reduces a POSIX locale
 * name to a shipped one. Nothing is cached, so each UiLocale call reads the file again.
 */
#include "common/utils/ui_locale.h"

#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"

namespace ui_locale {

namespace {

// "Local State" is small; anything bigger is not ours to read whole.
constexpr size_t kMaxLocalStateBytes = 4u << 20;

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "zh_TW.UTF-8@x" -> language "zh", the rest of the name "tw".
std::string LocaleOf(const std::string& value) {
  std::string name = Lower(value);
  // The encoding goes first because its own "-" would pass for the separator: "zh.utf-8" would
  // give the language "zh.utf" and end as "en-US".
  const size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos)
    name.resize(cut);
  const size_t sep = name.find_first_of("_-");
  const std::string language = name.substr(0, sep);
  if (language != "zh")
    return "en-US";
  const std::string rest = sep == std::string::npos ? "" : name.substr(sep + 1);
  for (const char* traditional : {"tw", "hk", "mo", "hant"}) {
    const std::string t = traditional;
    // A match must stop at a separator or the end of the name. "hant_tw" matches "hant"; "hans_hk"
    // starts with none of the four and becomes "zh-CN".
    if (rest == t || rest.rfind(t + "_", 0) == 0 || rest.rfind(t + "-", 0) == 0)
      return "zh-TW";
  }
  return "zh-CN";
}

}  // namespace

bool IsShippedLocale(const std::string& locale) {
  return locale == "en-US" || locale == "zh-CN" || locale == "zh-TW";
}

std::string DesktopLocale(const char* lc_all,
                          const char* lc_messages,
                          const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    // The first non-empty variable decides alone, even when its language has no pack; later ones
    // are not consulted.
    if (value && *value)
      return LocaleOf(value);
  }
  return "en-US";
}

std::string DesktopLocale() {
  return DesktopLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                       std::getenv("LANG"));
}

std::string LocalStatePath() {
  return platform::known_folder_path(platform::known_folder::app_data) +
         "/Zembra Network/Zembra/User Data/Local State";
}

bool ReadChosenLocale(const std::string& local_state_path, std::string* out) {
  std::string text;
  if (!platform::read_whole_file(local_state_path, &text) ||
      text.size() > kMaxLocalStateBytes)
    return false;
  const nlohmann::json doc = read_json(text);
  if (!doc.is_object())
    return false;
  const auto intl = doc.find("intl");
  if (intl == doc.end() || !intl->is_object())
    return false;
  const auto locale = intl->find("app_locale");
  // The type check has to precede get<std::string>(), which throws on a number such as 7.
  if (locale == intl->end() || !locale->is_string())
    return false;
  const std::string value = locale->get<std::string>();
  if (!IsShippedLocale(value))
    return false;
  *out = value;
  return true;
}

std::string UiLocale() {
  std::string chosen;
  if (ReadChosenLocale(LocalStatePath(), &chosen))
    return chosen;
  return DesktopLocale();
}

// An unknown name gets 0, the same number as "zh-CN".
int UiLanguageNumber(const std::string& locale) {
  if (locale == "zh-TW")
    return 1;
  if (locale == "en-US")
    return 2;
  return 0;
}

}  // namespace ui_locale
