// The language of the user interface, one rule for every program and
// module of the product: the user's choice when there is one (the client's
// preference "intl.app_locale" in "Local State"), else the desktop's
// language. Chinese desktops get "zh-CN" (simplified: China, Singapore, a
// bare "zh") or "zh-TW" (traditional: Taiwan, Hong Kong, Macao, a "Hant"
// script); every other language, "C" and "POSIX" included, gets "en-US".
//
//   const std::string locale = UiLocale();       // "en-US", "zh-CN", "zh-TW"
//   packs.LoadLocaleModule(UiLanguageNumber(locale));
//
// Thread-safety: pure functions and file reads; any thread (the environment
// must not change meanwhile).
#pragma once

#include <string>

namespace ui_locale {

// The locales the product ships packs for.
bool IsShippedLocale(const std::string& locale);

// The desktop's language from the three variables in their order of
// precedence (a null or empty one is passed over); "en-US" when none is
// set.
std::string DesktopLocale(const char* lc_all,
                          const char* lc_messages,
                          const char* lang);
// The same from this process's environment.
std::string DesktopLocale();

// The client's "Local State" file: $XDG_CONFIG_HOME (else ~/.config) +
// "/Zembra Network/Zembra/User Data/Local State".
std::string LocalStatePath();
// The user's choice stored in a "Local State" file: true with a shipped
// locale in `out` when the file holds "intl.app_locale" as one.
bool ReadChosenLocale(const std::string& local_state_path, std::string* out);

// The user's choice, else the desktop's language.
std::string UiLocale();

// The language number of the plugins' pack loader: 0 zh-CN, 1 zh-TW,
// 2 en-US (locale_resources).
int UiLanguageNumber(const std::string& locale);

}  // namespace ui_locale
