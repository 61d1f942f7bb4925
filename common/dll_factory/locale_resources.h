// locale_resources: a module's loader of the locale string pack, the texts a
// plugin shows, chosen by numeric id.
//
// A pack is one file per language in the folder "locales/" beside the module:
// "zh-CN.strings", "zh-TW.strings" or "en-US.strings". Each line is
// "<decimal id>=<text>" in UTF-8; in the text, "\n", "\t" and "\\" stand for a
// line feed, a tab and a backslash. Lines that do not start with a number are
// ignored. Texts are handed out as UTF-16, cut to 259 characters as the fixed
// buffer of the string loader allowed.
//
// Created on first use; destroyed explicitly. Thread-safety: load before
// sharing; LoadString may then be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dll_factory {

class locale_resources {
 public:
  static locale_resources* GetInstance();
  static void Destroy();
  virtual ~locale_resources() = default;

  // Language 0 zh-CN, 1 zh-TW, 2 en-US; any other value loads the zh-CN pack
  // and leaves the locale name as it was. True when the pack was read.
  bool LoadLocaleModule(int language);
  // The same from an explicit folder (ending in '/').
  bool LoadLocaleModuleFrom(const std::string& folder, int language);

  // The text of `id`; empty when unknown or when no pack is loaded.
  std::u16string LoadString(uint32_t id) const;

  const std::string& path() const { return path_; }
  int language() const { return language_; }
  const std::string& locale_name() const { return locale_name_; }

 private:
  locale_resources() = default;

  std::string path_;
  int language_ = -1;
  std::string locale_name_;
  bool loaded_ = false;
  std::map<uint32_t, std::u16string> strings_;
};

}  // namespace dll_factory
