// The move tool's command line as a table: fields split at '?', trimmed,
// exactly three; the profile; the old folder; nesting either way.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/move_tool/move_arguments.h"
#include "tools/test/tool_test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(MoveArguments, ParsedOrRefused) {
  tool_test::TempFolder temp;
  const std::string t = temp.path;
  fs::create_directories(t + "/Sync/inner");
  fs::create_directories(t + "/Sync2");
  const struct {
    std::string text;
    bool ok;
    std::string old_folder, new_folder, profile;
  } kCases[] = {
      {t + "/Sync?" + t + "/New?42", true, t + "/Sync", t + "/New", "42"},
      // Blanks around the fields are trimmed.
      {"  " + t + "/Sync  ?\t" + t + "/New ? 42 ", true, t + "/Sync",
       t + "/New", "42"},
      // A name that only shares a prefix is not inside.
      {t + "/Sync?" + t + "/Sync2/x?42", true, t + "/Sync", t + "/Sync2/x",
       "42"},
      {t + "/Sync?" + t + "/Syncing?42", true, t + "/Sync", t + "/Syncing",
       "42"},
      // Field count.
      {t + "/Sync?" + t + "/New", false, "", "", ""},
      {t + "/Sync?" + t + "/New?42?x", false, "", "", ""},
      {t + "/Sync?" + t + "/New?42?", false, "", "", ""},
      {"", false, "", "", ""},
      // The profile: present and a plain name.
      {t + "/Sync?" + t + "/New?", false, "", "", ""},
      {t + "/Sync?" + t + "/New?   ", false, "", "", ""},
      {t + "/Sync?" + t + "/New?../x", false, "", "", ""},
      {t + "/Sync?" + t + "/New?..", false, "", "", ""},
      // The old folder must exist as a folder.
      {t + "/Missing?" + t + "/New?42", false, "", "", ""},
      {"?" + t + "/New?42", false, "", "", ""},
      // The new folder: given and absolute.
      {t + "/Sync??42", false, "", "", ""},
      {t + "/Sync?New?42", false, "", "", ""},
      // Nesting either way, the same folder, case ignored.
      {t + "/Sync?" + t + "/Sync/inner/new?42", false, "", "", ""},
      {t + "/Sync?" + t + "/SYNC/new?42", false, "", "", ""},
      {t + "/Sync/inner?" + t + "/Sync?42", false, "", "", ""},
      {t + "/Sync?" + t + "/Sync?42", false, "", "", ""},
      {t + "/Sync?" + t + "/Sync/?42", false, "", "", ""},
      {t + "/Sync?" + t + "/Sync/inner/..?42", false, "", "", ""},
  };
  for (const auto& c : kCases) {
    move_tool::MoveArguments got;
    ASSERT_EQ(c.ok, move_tool::ParseMoveArguments(c.text, &got)) << c.text;
    if (!c.ok)
      continue;
    EXPECT_EQ(c.old_folder, got.old_folder) << c.text;
    EXPECT_EQ(c.new_folder, got.new_folder) << c.text;
    EXPECT_EQ(c.profile, got.profile) << c.text;
  }
}

TEST(MoveArguments, ContainmentAfterMakingAbsolute) {
  EXPECT_TRUE(move_tool::FolderContains("/a/b", "/a/b/c"));
  EXPECT_TRUE(move_tool::FolderContains("/a/B", "/A/b/c"));
  EXPECT_TRUE(move_tool::FolderContains("/a/x/../b", "/a/b/c"));
  EXPECT_TRUE(move_tool::FolderContains("/", "/a"));
  EXPECT_FALSE(move_tool::FolderContains("/a/b", "/a/bc"));
  EXPECT_FALSE(move_tool::FolderContains("/a/b", "/a/b"));
  EXPECT_FALSE(move_tool::FolderContains("/a/b/c", "/a/b"));
}

TEST(MoveArguments, ArgumentsJoinAsOneText) {
  EXPECT_EQ("/a b?/c?1",
            move_tool::ArgumentText({"/a", "b?/c?1"}));
  EXPECT_EQ("", move_tool::ArgumentText({}));
}

}  // namespace
