/*
 * Checks the INI reader on one untidy text and the writer on accepted and refused edits, both as
 * tables of cases. The second test also feeds serialized text back through the parser and expects
 * the same text again.
 */
#include "platform/config/ini_file.h"

#include <gtest/gtest.h>

namespace {

using platform::ini_file;

TEST(IniFile, ParseTable) {
  // The carriage returns must be gone from the header and the value, while the spaces around '='
  // in the "spaced" line belong to its name and its value.
  const char* text =
      "; comment\n"
      "orphan=before any section\n"
      "[Http]\r\n"
      "UserAgent=Agent/1.0 (x=y)\r\n"
      "spaced = kept \n"
      "# another comment\n"
      "no equals sign\n"
      "=no name\n"
      "useragent=second spelling ignored\n"
      "[broken\n"
      "lost=after a broken header\n"
      "[http]\n"
      "nocontent=1\n"
      "[empty]\n";
  ini_file ini;
  ini.parse(text);
  struct {
    const char* section;
    const char* name;
    const char* value;  // null: not found
  } cases[] = {
      {"http", "useragent", "Agent/1.0 (x=y)"},
      {"HTTP", "USERAGENT", "Agent/1.0 (x=y)"},
      {"http", "spaced ", " kept "},
      {"http", "spaced", nullptr},
      {"http", "nocontent", "1"},  // a repeated section merges
      {"http", "orphan", nullptr},
      {"http", "lost", nullptr},
      {"http", "", nullptr},
      {"empty", "x", nullptr},
      {"missing", "x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.name);
    const std::string* v = ini.find(c.section, c.name);
    if (!c.value) {
      EXPECT_EQ(v, nullptr);
    } else {
      // ASSERT stops the test here, since the next line dereferences the pointer.
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, c.value);
    }
  }
  EXPECT_TRUE(ini.has_section("EMPTY"));
  EXPECT_FALSE(ini.has_section("broken"));
}

TEST(IniFile, SetRefusesWhatALineCannotHoldAndRoundTrips) {
  ini_file ini;
  struct {
    const char* section;
    std::string name;
    std::string value;
    bool ok;
  } cases[] = {
      {"SOFTWARE\\Zembra Network\\Zembra", "Channel", "10001", true},
      {"SOFTWARE\\Zembra Network\\Zembra", "channel", "10002", true},
      {"s", "Version", "1.0 = one", true},
      {"s", "", "v", false},
      {"s", "a=b", "v", false},
      {"s", "[x", "v", false},
      {"s", ";x", "v", false},
      {"s", "#x", "v", false},
      {"s", "n", "two\nlines", false},
      {"s", "n", "cr\r", false},
      {"s", "n", std::string("nul\0byte", 8), false},
      {"s", "line\nbreak", "v", false},
      {"a]b", "n", "v", false},
  };
  // The rows share one object and run in order: the second finds "Channel" through "channel",
  // replaces 10001 with 10002 and keeps the first spelling.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ini.set(c.section, c.name, c.value), c.ok);
  }
  EXPECT_FALSE(ini.add_section("a]b"));
  EXPECT_FALSE(ini.has_section("a]b"));

  ini_file back;
  back.parse(ini.serialize());
  EXPECT_EQ(back.serialize(), ini.serialize());
  // Section "s" holds just Version, so the refused rows left neither an entry nor an "a]b"
  // section.
  EXPECT_EQ(ini.serialize(),
            "[SOFTWARE\\Zembra Network\\Zembra]\nChannel=10002\n"
            "[s]\nVersion=1.0 = one\n");
}

}  // namespace
