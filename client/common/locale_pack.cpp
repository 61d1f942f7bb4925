/*
 * Holds one table of interface texts by number and fills numbered marks in them. Loading swaps in
 * a whole new table under the lock, and lookups copy the text out under the same lock.
 * LocalizedString goes through an installed source if there is one and otherwise reads the table,
 * and the fallback variant builds on it.
 */
#include "client/common/locale_pack.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/utils/string_pack.h"
#include "platform/fs/whole_file.h"

namespace {

std::mutex g_lock;
std::string g_locale;                           // guarded by g_lock
std::map<uint32_t, std::u16string>* g_strings;  // guarded by g_lock

// Neither a dot nor a slash passes, so the name cannot lead out of the folder it is joined to.
// Length is limited to 32.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 32)
    return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

// The installed source of LocalizedString; empty: the pack.
std::function<std::u16string(int)>& Source() {
  // Never deleted, so the source stays usable while other static objects are destroyed at exit.
  static auto* source = new std::function<std::u16string(int)>();
  return *source;
}

}  // namespace

bool LoadLocalePack(const std::string& folder, const std::string& locale) {
  if (!IsPlainName(locale))
    return false;
  std::string text;
  if (!platform::read_whole_file(folder + "/" + locale + ".strings", &text))
    return false;
  // Parsed before the lock is taken, so readers do not wait for the file or the parser, and a
  // failed read has not touched the old table.
  auto strings = std::make_unique<std::map<uint32_t, std::u16string>>(
      parse_string_pack(text));
  std::lock_guard<std::mutex> hold(g_lock);
  delete g_strings;
  g_strings = strings.release();
  g_locale = locale;
  return true;
}

std::string LoadedLocale() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_locale;
}

std::u16string LocalePackString(int id) {
  std::lock_guard<std::mutex> hold(g_lock);
  // A negative id must be stopped before the cast, which would turn -1 into 4294967295, a possible
  // key.
  if (!g_strings || id < 0)
    return std::u16string();
  auto it = g_strings->find(static_cast<uint32_t>(id));
  // Returns a copy made under the lock, since a later load deletes the table.
  return it == g_strings->end() ? std::u16string() : it->second;
}

void ResetLocalePackForTesting() {
  std::lock_guard<std::mutex> hold(g_lock);
  delete g_strings;
  g_strings = nullptr;
  g_locale.clear();
}

std::u16string LocalizedString(int id) {
  // An installed source has the final word: its empty answer is not looked up in the pack here. A
  // source may call LocalePackString, but calling this function would recurse without end.
  if (const auto& source = Source())
    return source(id);
  return LocalePackString(id);
}

std::u16string LocalizedStringOr(int id, std::u16string_view fallback) {
  std::u16string text = LocalizedString(id);
  return text.empty() ? std::u16string(fallback) : text;
}

std::u16string FormatText(std::u16string text,
                          std::initializer_list<std::u16string> arguments) {
  // From the highest number down, so that "%1" never eats the start of
  // "%10".
  int n = static_cast<int>(arguments.size());
  for (auto it = std::rbegin(arguments); it != std::rend(arguments);
       ++it, --n) {
    std::u16string mark = u"%";
    for (char c : std::to_string(n))
      mark += static_cast<char16_t>(c);
    // The search resumes behind the inserted text, so an argument that contains its own mark is
    // not expanded again: "%1/%1" with "a%1" gives "a%1/a%1" and the loop ends.
    for (size_t at = text.find(mark); at != std::u16string::npos;
         at = text.find(mark, at + it->size()))
      text.replace(at, mark.size(), *it);
  }
  return text;
}

void SetLocalizedStringSource(std::function<std::u16string(int id)> source) {
  Source() = std::move(source);
}
