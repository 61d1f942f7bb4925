// The sync folder's checks on this system's paths, in a private home (the
// home anchor), and the folder's appearance, which writes nothing.
#include "client/coresync/sync_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/app/client_test_util.h"
#include "client/coresync/system_utils.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using platform::utf8_to_utf16;

TEST(SyncFolderChecks, PathsOfThisSystem) {
  client_test::ScopedHome home;
  const std::string h = home.root;
  fs::create_directories(h + "/existing");
  std::ofstream(h + "/a-file") << "x";
  const struct {
    std::string path;
    bool valid;   // IsValidSyncPathName
    bool usable;  // IsUsableSyncFolder
  } cases[] = {
      {"", false, false},
      {"relative/Zembra", false, false},
      {h + "/a/../Zembra", false, false},
      {h + "/./Zembra", false, false},
      {h + "//Zembra", false, false},
      {h + "/Zem\tbra", false, false},
      {h + "/Zem\nbra", false, false},
      {h + "/Zem\x7f"
           "bra",
       false, false},
      {h + "/Zem*bra", false, false},
      {h + "/Zem:bra", false, false},
      {h + "/Zem\\bra", false, false},
      {h + "/con/x", false, false},
      {h + "/x/LPT1", false, false},
      {h + "/con.txt", true, true},
      {h + "/console", true, true},
      {"/nowhere-anchored/Zembra", false, false},
      {h + "/Zembra", true, true},  // a valid new folder
      {h + "/Zembra/", true, true},
      {h + "/existing", true, true},  // an existing folder
      {h + "/a-file", true, false},   // an existing file
      {h, true, true},                // the anchor itself passes here
  };
  for (const auto& c : cases) {
    const std::u16string p = utf8_to_utf16(c.path);
    EXPECT_EQ(c.valid, IsValidSyncPathName(p)) << c.path;
    EXPECT_EQ(c.usable, IsUsableSyncFolder(p)) << c.path;
  }
  // ... and the callers refuse the anchor root.
  EXPECT_FALSE(IsBelowDriveRoot(utf8_to_utf16(h)));
  EXPECT_TRUE(IsBelowDriveRoot(utf8_to_utf16(h + "/Zembra")));
  EXPECT_FALSE(IsFreeOfDeviceNames(u"/a/Com9"));
  EXPECT_TRUE(IsFreeOfDeviceNames(u"/a/com10"));
  // Home is a candidate place.
  const std::vector<std::u16string> candidates = GetSyncCandidateDrives();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(utf8_to_utf16(h), candidates[0]);
}

// What the user is told of a refused folder names the check it failed.
TEST(SyncFolderChecks, AProblemIsToldByTheCheckThatFails) {
  client_test::ScopedHome home;
  const std::string h = home.root;
  fs::create_directories(h + "/existing");
  std::ofstream(h + "/a-file") << "x";
  const struct {
    std::string path;
    const char* starts;  // empty: no problem
  } cases[] = {
      {"relative/Zembra", "its path is not a plain absolute path"},
      {h + "/a/../Zembra", "its path is not a plain absolute path"},
      {"/nowhere-anchored/Zembra", "it is neither in your home folder"},
      {h + "/x/LPT1", "a folder of its path bears a reserved device name"},
      {h + "/a-file", "it is not a folder"},
      {h + "/Zembra", "it does not exist and could not be made"},
      {h, "it is the top of its drive or of your home folder"},
      {h + "/existing", ""},
  };
  for (const auto& c : cases) {
    const std::string got = SyncFolderProblem(utf8_to_utf16(c.path));
    EXPECT_EQ(got.rfind(c.starts, 0), 0u) << c.path << ": " << got;
    EXPECT_EQ(got.empty(), *c.starts == '\0') << c.path << ": " << got;
  }
  EXPECT_FALSE(fs::exists(h + "/Zembra")) << "nothing is made";
}

TEST(SyncFolderAppearance, TheDesktopIsRefusedAndNothingIsWrittenInside) {
  client_test::ScopedHome home;
  const std::string desktop = home.root + "/Desktop";
  const std::string folder = home.root + "/Zembra";
  fs::create_directories(desktop);
  fs::create_directories(folder);
  std::ofstream(folder + "/Desktop.ini") << "mine";
  EXPECT_EQ(0, SetSyncFolderAppearance(utf8_to_utf16(desktop),
                                       u"UserDirectoryXp.ico"));
  EXPECT_EQ(0, SetSyncFolderAppearance(utf8_to_utf16(desktop + "/"),
                                       u"UserDirectoryXp.ico"));
  EXPECT_EQ(1, SetSyncFolderAppearance(utf8_to_utf16(folder),
                                       u"UserDirectoryXp.ico"));
  EXPECT_TRUE(fs::is_empty(desktop));
  // The user's own file of that name stays as it was; nothing else came.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder))
    entries += e.path().filename() == "Desktop.ini";
  EXPECT_EQ(1u, entries);
  std::ifstream in(folder + "/Desktop.ini");
  std::string text;
  in >> text;
  EXPECT_EQ("mine", text);
  EXPECT_EQ(u"UserDirectoryWin7.ico",
            SyncFolderIconName(u"UserDirectoryXp.ico"));
  EXPECT_EQ(u"RecoveryDir.ico", SyncFolderIconName(u"RecoveryDir.ico"));
  // No sync folder (nobody is signed in): no shortcut.
  EXPECT_FALSE(CreateSyncFolderShortcut(u""));
  EXPECT_EQ(u"GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}",
            GetSingleInstanceMutexName());
}

}  // namespace
