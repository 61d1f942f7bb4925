/*
 * Finds a text by its id in a table built into the module, in a language that is settled on first
 * use and then kept in g_locale under g_lock.
 */
#include "shell/common/shell_texts.h"

#include <mutex>

#include "common/utils/ui_locale.h"

namespace shell {

namespace {

struct entry {
  int id;
  const char* en_us;
  const char* zh_cn;
  const char* zh_tw;
};

// Generated from the packs by the build (shell/CMakeLists.txt).
constexpr entry kTexts[] = {
#include "shell_texts.inc"
};

std::mutex g_lock;
std::string* g_locale = nullptr;  // chosen once, or set by a test

}  // namespace

std::string TextIn(const std::string& locale, int id) {
  for (const entry& e : kTexts) {
    // Any locale but the two Chinese ones, an unknown one included, gets the en_us column.
    if (e.id == id)
      return locale == "zh-CN" ? e.zh_cn
             : locale == "zh-TW" ? e.zh_tw
                                 : e.en_us;
  }
  return std::string();
}

std::string TextLocale() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_locale)
    g_locale = new std::string(ui_locale::UiLocale());
  return *g_locale;
}

std::string Text(int id) {
  return TextIn(TextLocale(), id);
}

void SetTextLocaleForTesting(const std::string& locale) {
  std::lock_guard<std::mutex> hold(g_lock);
  delete g_locale;
  // After a null here, the next TextLocale() asks UiLocale() again.
  g_locale = locale.empty() ? nullptr : new std::string(locale);
}

}  // namespace shell
