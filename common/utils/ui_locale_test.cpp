// The language of the user interface: the desktop's variables in their
// order, Chinese regions and scripts, the user's stored choice.
#include "common/utils/ui_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ui_locale {
namespace {

// The table uses the three-argument overload, so results don't depend on the environment the test
// runs in.
TEST(UiLocale, DesktopVariablesInTheirOrder) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* locale;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", "zh-CN"},
      {nullptr, nullptr, "zh_TW.UTF-8", "zh-TW"},
      {nullptr, nullptr, "zh_HK.UTF-8", "zh-TW"},
      {nullptr, nullptr, "zh_MO", "zh-TW"},
      {nullptr, nullptr, "zh_SG.GB2312", "zh-CN"},
      {nullptr, nullptr, "zh", "zh-CN"},
      {nullptr, nullptr, "zh_Hant_TW.UTF-8", "zh-TW"},
      {nullptr, nullptr, "ZH_cn.utf8", "zh-CN"},
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {nullptr, nullptr, "de_DE.UTF-8", "en-US"},
      {nullptr, nullptr, "C", "en-US"},
      {nullptr, nullptr, "POSIX", "en-US"},
      {nullptr, nullptr, nullptr, "en-US"},
      {nullptr, nullptr, "", "en-US"},
      // LC_ALL over LC_MESSAGES over LANG; an empty one is passed over.
      {"en_GB.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8", "en-US"},
      {"", "zh_TW.UTF-8", "en_US.UTF-8", "zh-TW"},
      {nullptr, "", "zh_CN.UTF-8", "zh-CN"},
      {"zh_CN.UTF-8", nullptr, "en_US.UTF-8", "zh-CN"},
  };
  for (const Case& c : cases) {
    // A null pointer can't be appended to a std::string, so null prints as "-"; an empty variable
    // prints as nothing, which keeps the two apart in a failure message.
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " +
                 (c.lc_messages ? c.lc_messages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    EXPECT_EQ(DesktopLocale(c.lc_all, c.lc_messages, c.lang), c.locale);
  }
  // 0 is also the fallback for unknown names, so only the 1 and 2 checks prove that a name was
  // recognised.
  EXPECT_EQ(UiLanguageNumber("zh-CN"), 0);
  EXPECT_EQ(UiLanguageNumber("zh-TW"), 1);
  EXPECT_EQ(UiLanguageNumber("en-US"), 2);
}

// Each row rewrites the same real file. The rejected rows stop at different checks: an unshipped
// name, a number, an "intl" that is no object, no "intl" at all, a top-level array.
TEST(UiLocale, TheUsersChoiceInLocalState) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") /
      "ui_locale_test";
  fs::create_directories(dir);
  const std::string file = (dir / "Local State").string();
  struct Case {
    const char* text;
    const char* chosen;  // null: no choice
  } cases[] = {
      {R"({"intl":{"app_locale":"zh-TW"},"login":{}})", "zh-TW"},
      {R"({"intl":{"app_locale":"en-US"}})", "en-US"},
      {R"({"intl":{"app_locale":"fr-FR"}})", nullptr},  // no pack of it
      {R"({"intl":{"app_locale":7}})", nullptr},
      {R"({"intl":"zh-CN"})", nullptr},
      {R"({"login":{"nickname":"a"}})", nullptr},
      {R"([1,2])", nullptr},
      {"not json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream closes at the end of this statement, so the text is on file before
    // ReadChosenLocale opens it.
    std::ofstream(file, std::ios::trunc) << c.text;
    // The marker shows that a rejected file leaves the output string untouched.
    std::string out = "unchanged";
    EXPECT_EQ(ReadChosenLocale(file, &out), c.chosen != nullptr);
    EXPECT_EQ(out, c.chosen ? c.chosen : "unchanged");
  }
  std::string out;
  EXPECT_FALSE(ReadChosenLocale((dir / "missing").string(), &out));
  // EXPECT failures don't end the test, so the directory is removed even after a failed row.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ui_locale
