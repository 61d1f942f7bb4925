/*
 * Checks the folder paths, the autostart entry and the fixed client tables. The folder and
 * autostart tests each hold a ScopedHome and compare against paths built from it. The autostart
 * tests work on the real file: they write variants of the entry, call SetAutoStart, then read the
 * result back.
 */
#include "client/common/app_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "client/app/client_test_util.h"
#include "client/common/client_constants.h"
#include "client/common/locale_pack.h"
#include "platform/config/ini_file.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace {

// The same `path` is reused for each call, so every check also shows that the earlier value was
// replaced.
TEST(AppFolders, FoldersFollowTheXdgHome) {
  client_test::ScopedHome home;
  std::string path;
  ASSERT_TRUE(GetUserDataDirectory(&path));
  EXPECT_EQ(path, home.user_data());
  EXPECT_FALSE(platform::path_exists(path));  // never made here
  ASSERT_TRUE(GetUserDocumentsDirectory(&path));
  EXPECT_EQ(path, home.root + "/Documents");
  ASSERT_TRUE(GetUserDownloadsDirectorySafe(&path));
  EXPECT_EQ(path, home.root + "/Documents/Downloads");
  ASSERT_TRUE(GetUserDesktop(&path));
  EXPECT_EQ(path, home.root + "/Desktop");
  ASSERT_TRUE(GetDefaultDownloadDirectory(&path));
  EXPECT_EQ(path, home.root + "/Downloads");
}

TEST(AppFolders, TheAutoStartEntrySpeaksThePacksLanguage) {
  client_test::ScopedHome home;
  // Needs ZEMBRA_SOURCE_DIR in the environment, since the packs are read from the source tree.
  const std::string locales =
      std::string(std::getenv("ZEMBRA_SOURCE_DIR")) + "/locales";
  for (const char* locale : {"en-US", "zh-CN"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(LoadLocalePack(locales, locale));
    // Without this the second round would find an entry with the same command, SetAutoStart would
    // leave it alone, and the file would still hold the en-US texts.
    platform::remove_file(AutoStartFilePath());
    SetAutoStart(true);
    platform::ini_file entry;
    std::string text;
    ASSERT_TRUE(platform::read_whole_file(AutoStartFilePath(), &text));
    entry.parse(text);
    const std::string* name = entry.find("Desktop Entry", "Name");
    const std::string* comment = entry.find("Desktop Entry", "Comment");
    ASSERT_TRUE(name && comment);
    EXPECT_EQ(*name, platform::utf16_to_utf8(LocalePackString(10000)));
    EXPECT_EQ(*comment, platform::utf16_to_utf8(LocalePackString(17681)));
  }
  // The pack loaded last, zh-CN, is still active here; its description must mention the product
  // name.
  EXPECT_NE(platform::utf16_to_utf8(LocalePackString(17681)).find("Zembra"),
            std::string::npos);
  // The pack is global state, so it is put back for the tests that follow.
  ResetLocalePackForTesting();
  SetAutoStart(false);
}

TEST(AppFolders, AutoStartIsWrittenOnceAndCaseIsIgnored) {
  client_test::ScopedHome home;
  const std::string file = AutoStartFilePath();
  EXPECT_EQ(file, home.config + "/autostart/zembra.desktop");
  std::string command;
  // No entry has been written yet, which must read as a failure rather than as an empty command.
  EXPECT_FALSE(GetAutoStartCommand(&command));

  SetAutoStart(true);
  ASSERT_TRUE(GetAutoStartCommand(&command));
  EXPECT_EQ(command, AutoStartCommandForThisProgram());
  // The switch is 25 characters long with its leading space, so this compares exactly the tail
  // after the quoted path.
  EXPECT_EQ(command.substr(command.size() - 25), " --glintsync_auto_startup");
  struct stat first;
  ASSERT_EQ(::stat(file.c_str(), &first), 0);

  // Enabling again with the same program: not rewritten.
  ASSERT_TRUE(platform::write_file_atomic(
      file, "[Desktop Entry]\nExec=" + [&] {
        std::string upper = command;
        for (char& c : upper)
          c = static_cast<char>(toupper(c));
        return upper;
      }() + "\n"));
  struct stat upper;
  ASSERT_EQ(::stat(file.c_str(), &upper), 0);
  SetAutoStart(true);
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The inode number identifies the file itself, so an equal number shows that the upper-cased
  // file was not replaced by a new one.
  EXPECT_EQ(after.st_ino, upper.st_ino);  // a case-only difference is kept

  // A different program: rewritten.
  ASSERT_TRUE(platform::write_file_atomic(
      file,
      "[Desktop Entry]\nExec=\"/old/zembra\" --glintsync_auto_startup\n"));
  SetAutoStart(true);
  ASSERT_TRUE(GetAutoStartCommand(&command));
  EXPECT_EQ(command, AutoStartCommandForThisProgram());

  // The entry now holds a command, so disabling deletes the file; the empty entry below takes the
  // other branch.
  SetAutoStart(false);
  EXPECT_FALSE(platform::path_exists(file));
  // An existing empty entry reads (empty) and survives disabling.
  ASSERT_TRUE(platform::write_file_atomic(file, "[Desktop Entry]\nExec=\n"));
  EXPECT_TRUE(GetAutoStartCommand(&command));
  EXPECT_EQ(command, "");
  SetAutoStart(false);
  EXPECT_TRUE(platform::path_exists(file));
}

// Pins sizes and a few positions, so an entry inserted or dropped in the middle shows up; index 26
// is the last of the 27 invalid names.
TEST(ClientConstants, TablesHoldTheirFixedEntries) {
  EXPECT_EQ(client_constants::kIgnoredNames.size(), 5u);
  ASSERT_EQ(client_constants::kInvalidNames.size(), 27u);
  EXPECT_EQ(client_constants::kInvalidNames[4], u"com0");
  EXPECT_EQ(client_constants::kInvalidNames[24], u".zembra");
  EXPECT_EQ(client_constants::kInvalidNames[26], u"system volume information");
  EXPECT_EQ(client_constants::kIgnoredExtensionDefaults.size(), 12u);
  // The defaults live in their own table; the global list starts out empty and is not filled from
  // it here.
  EXPECT_TRUE(client_globals().ignored_extensions.empty());
}

}  // namespace
