/*
 * Checks pack loading end to end: it writes two small pack files under HOME, loads them through
 * the singleton and compares the looked-up texts. The steps share one instance, so each check
 * depends on the loads before it.
 */
#include "common/dll_factory/locale_resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dll_factory {

namespace {

namespace fs = std::filesystem;

TEST(LocaleResources, PacksByLanguageAndTextsById) {
  fs::path dir = fs::path(std::getenv("HOME")) / "locale";
  // Packs left by an earlier run would spoil the missing-pack check below.
  fs::remove_all(dir);
  fs::create_directories(dir / "locales");
  // The doubled backslashes put escape sequences into the file for the parser to decode. There is
  // no zh-TW pack.
  std::ofstream(dir / "locales" / "en-US.strings")
      << "10088=Syncing\n"
         "10089=two\\nlines\\tand \\\\ slash\n"
         "note: not an entry\n"
         "x12=ignored\n"
         "10090="
      << std::string(300, 'a') << "\n";
  std::ofstream(dir / "locales" / "zh-CN.strings")
      << "10088=\xe5\x90\x8c\xe6\xad\xa5\n";
  const std::string folder = dir.string() + "/";

  locale_resources* r = locale_resources::GetInstance();
  EXPECT_EQ(r->LoadString(10088), u"");  // nothing loaded yet
  ASSERT_TRUE(r->LoadLocaleModuleFrom(folder, 2));
  EXPECT_EQ(r->locale_name(), "en-US");
  EXPECT_EQ(r->language(), 2);
  EXPECT_EQ(r->LoadString(10088), u"Syncing");
  EXPECT_EQ(r->LoadString(10089), u"two\nlines\tand \\ slash");
  // 300 characters were written; the cut leaves 259.
  EXPECT_EQ(r->LoadString(10090), std::u16string(259, u'a'));
  // The line "x12=" starts with a letter, so it defines no id 12.
  EXPECT_EQ(r->LoadString(12), u"");
  EXPECT_EQ(r->LoadString(77), u"");

  // Another value loads the zh-CN pack and keeps the locale name.
  ASSERT_TRUE(r->LoadLocaleModuleFrom(folder, 7));
  EXPECT_EQ(r->locale_name(), "en-US");
  EXPECT_EQ(r->LoadString(10088), u"\u540c\u6b65");
  // A missing pack loads nothing.
  EXPECT_FALSE(r->LoadLocaleModuleFrom(folder, 1));
  EXPECT_EQ(r->LoadString(10088), u"");
  locale_resources::Destroy();
}

}  // namespace

}  // namespace dll_factory
