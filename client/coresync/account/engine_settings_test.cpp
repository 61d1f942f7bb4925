// The engine settings: what each code stores, hands to the engine and
// reports; and the sync folder's bookmark line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "client/common/app_folders.h"
#include "client/coresync/account/account_test_util.h"
#include "client/coresync/account/computer_folder.h"
#include "client/coresync/account/engine_settings.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using client_test::AccountTest;

// Gives the tests both stores, local() for the local state and profile_ for the default profile,
// so they can check which one a code wrote to.
class Settings : public AccountTest {
 protected:
  Settings() {
    local()->SetString(prefs::kProfileLastUsed, "7");
    profile_ = GetDefaultProfilePrefs();
  }
  std::string Bookmarks() {
    std::string text;
    platform::read_whole_file(BookmarksFilePath(), &text);
    return text;
  }
  PrefService* profile_ = nullptr;
};

TEST_F(Settings, LimitsStoreOnceAndTellTheEngine) {
  // Forced, because an unforced call returns early when 0 is already stored, as the second call
  // shows.
  ASSERT_TRUE(ApplySetting(8, 0, true));
  EXPECT_EQ(engine().calls,
            (std::vector<std::string>{"SetUploadSpeedLimit(-1)"}));
  EXPECT_TRUE(ApplySetting(8, 0, false));  // unchanged: nothing
  EXPECT_EQ(engine().calls.size(), 1u);
  EXPECT_TRUE(ApplySetting(8, 300, false));
  EXPECT_EQ(engine().calls.back(), "SetUploadSpeedLimit(300)");
  EXPECT_EQ(local()->GetInteger(prefs::kUploadSpeedLimit), 300);
  EXPECT_TRUE(ApplySetting(9, 20, false));
  EXPECT_EQ(engine().calls.back(), "SetDownloadSpeedLimit(20)");
  EXPECT_TRUE(ApplySetting(7, 1, false));
  EXPECT_EQ(engine().calls.back(), "SetHttpsEnabled(1)");
  // LAN sync takes the tip flag of the profile.
  EXPECT_TRUE(ApplySetting(5, 0, false));
  EXPECT_EQ(engine().calls.back(), "StopDevUzid");
  EXPECT_TRUE(ApplySetting(5, 1, false));
  EXPECT_EQ(engine().calls.back(), "StartDevUzid(1)");
  // Code 6 ignores the 0 passed here: it clears the tip and starts LAN sync again, though it is
  // already on. The argument of StartDevUzid is the tip flag, 1 before and 0 now.
  EXPECT_TRUE(ApplySetting(6, 0, false));
  EXPECT_EQ(engine().calls.back(), "StartDevUzid(0)");
  EXPECT_FALSE(profile_->GetBoolean(prefs::kEnableLanAccelTip));
}

TEST_F(Settings, ProxyRefusesInvalidValuesAndSkipsUnchangedOnes) {
  const std::string long_user(256, 'u');
  // Each row breaks one rule of ProxyConfig and keeps the others: port 0, a port above 65535, an
  // empty host, and a user name of 256 bytes where 255 is the limit.
  struct Case {
    int port;
    const char* host;
    std::string user;
  } invalid[] = {{0, "proxy", ""},
                 {65536, "proxy", ""},
                 {8080, "", ""},
                 {8080, "proxy", long_user}};
  for (const Case& c : invalid) {
    ProxyConfig p(2, c.host, c.port, c.user, "", false);
    EXPECT_TRUE(p.invalid);
    EXPECT_FALSE(ApplySetting(10, &p, false)) << c.port << c.host;
  }
  // The refusal comes before the engine call and the writes, so neither store nor engine has
  // changed.
  EXPECT_TRUE(engine().calls.empty());
  EXPECT_EQ(local()->GetInteger(prefs::kProxySchemes), 0);

  ProxyConfig http(2, "proxy", 8080, "bob", "pw", true);
  EXPECT_TRUE(ApplySetting(10, &http, false));
  // Mode 2 gives record type 2, and use_system stays 0 because only mode 1 sets it.
  EXPECT_EQ(engine().calls.back(), "SetProxyInfo(2, proxy, 8080, 0)");
  EXPECT_EQ(local()->GetInteger(prefs::kProxySchemes), 2);
  EXPECT_EQ(local()->GetString(prefs::kProxyServerHost), "proxy");
  // The password is stored sealed, never in the clear.
  EXPECT_NE(local()->GetString(prefs::kProxyAuthPassword), "pw");
  EXPECT_EQ(GetProxyPassword(local(), prefs::kProxyAuthPassword), "pw");
  // The same again: no engine call, no write.
  const size_t n = engine().calls.size();
  // The comparison rebuilds a ProxyConfig from the preferences, password included, so a match also
  // shows that the sealed password reads back correctly.
  EXPECT_TRUE(ApplySetting(10, &http, false));
  EXPECT_EQ(engine().calls.size(), n);
  EXPECT_TRUE(ApplySetting(10, &http, true));  // forced: both
  EXPECT_EQ(engine().calls.size(), n + 1);

  // The start-up push reads it all back.
  engine().calls.clear();
  EXPECT_TRUE(ApplySetting(22, 0, false));
  // The limits were not set in this test, read as 0 and go out as -1. The list also fixes the
  // order of the calls in code 22.
  EXPECT_EQ(engine().calls,
            (std::vector<std::string>{
                "SetUploadSpeedLimit(-1)", "SetDownloadSpeedLimit(-1)",
                "SetProxyInfo(2, proxy, 8080, 0)", "SetHttpsEnabled(0)"}));
}

TEST_F(Settings, DeviceSwitchesAndOneTimeFlags) {
  const std::string key = std::string(prefs::kUsbDevicesPrefix) + "cam1";
  DeviceSetting show(key, 0, true);
  // With the window shown, code 16 registers both keys, which lets the next two lines read them.
  EXPECT_TRUE(ApplySetting(16, &show, false));
  EXPECT_TRUE(profile_->GetBoolean((key + ".show_window").c_str()));
  EXPECT_FALSE(profile_->GetBoolean((key + ".is_ignore").c_str()));
  // This record still has show_window at its default of true, but code 17 reads only is_ignore and
  // turns the stored window flag off.
  DeviceSetting ignore(key, 1, true);
  EXPECT_TRUE(ApplySetting(17, &ignore, false));
  EXPECT_TRUE(profile_->GetBoolean((key + ".is_ignore").c_str()));
  EXPECT_FALSE(profile_->GetBoolean((key + ".show_window").c_str()));

  profile_->SetBoolean(prefs::kIsFirstLogin, true);
  // The call that answers true also clears the flag, so the second one answers false.
  EXPECT_TRUE(ApplySetting(27, 0, false));
  EXPECT_FALSE(ApplySetting(27, 0, false));
  // A forced call answers false however often it is made, yet leaves the mark behind. That is why
  // the unforced call below does not get its one-time true.
  EXPECT_FALSE(ApplySetting(25, 0, true));
  EXPECT_FALSE(ApplySetting(25, 0, true));
  EXPECT_FALSE(ApplySetting(25, 0, false));  // already set
}

TEST_F(Settings, SyncStartRepairsALostAutostartEntryOnce) {
  ASSERT_TRUE(ApplySetting(3, 1, true));
  std::string command;
  ASSERT_TRUE(GetAutoStartCommand(&command));
  // Removes the entry without going through code 3, so the preference still says on: the mismatch
  // code 23 looks for.
  fs::remove(AutoStartFilePath());
  EXPECT_TRUE(ApplySetting(23, 0, false));
  EXPECT_FALSE(local()->GetBoolean(prefs::kAutoStartEnabled));
  // The preference is off by now, so this call does not ask for the command and sends no second
  // report.
  EXPECT_TRUE(ApplySetting(23, 0, false));
  int reports = 0;
  for (const auto& r : engine().Records())
    reports += r->ints.count("autostart_set_failed");
  EXPECT_EQ(reports, 1);
  // Sync tips follow the stored value; LAN sync is pushed (forced).
  EXPECT_EQ(engine().Count("StartDevUzid"), 2);
}

TEST_F(Settings, TheBookmarkLineIsOursAlone) {
  fs::create_directories(fs::path(BookmarksFilePath()).parent_path());
  // Two lines that are not ours: one with a label of its own and one with none, which must survive
  // as well.
  std::ofstream(BookmarksFilePath()) << "file:///home/x/Music Music\n"
                                        "file:///srv/share\n";
  ComputerFolderName name;
  ASSERT_EQ(name.name, u"m10069");
  ASSERT_TRUE(RegisterComputerFolder(u"/home/ann/My Sync", name));
  // The second call drops the line of the first and appends it again, so the file holds it once,
  // at the end.
  ASSERT_TRUE(RegisterComputerFolder(u"/home/ann/My Sync", name));
  EXPECT_EQ(Bookmarks(),
            "file:///home/x/Music Music\nfile:///srv/share\n"
            "file:///home/ann/My%20Sync m10069\n");
  EXPECT_TRUE(IsMyComputerEntryRegistered());
  ASSERT_TRUE(UnregisterComputerFolder(name));
  EXPECT_EQ(Bookmarks(), "file:///home/x/Music Music\nfile:///srv/share\n");
  EXPECT_FALSE(IsMyComputerEntryRegistered());
  EXPECT_FALSE(UnregisterComputerFolder(name));  // nothing of ours left

  // The user chose another language: the bookmark of the folder follows.
  ComputerFolderName other;
  // This label contains a blank. It is still read back whole, because the blank in the path is
  // written as %20 and the first real blank ends the URI.
  other.name = u"My Zembra";
  ASSERT_TRUE(RegisterComputerFolder(u"/home/ann/My Sync", name));
  // The old line does not carry the new label, so it is found by its URI instead.
  ASSERT_TRUE(RegisterComputerFolder(u"/home/ann/My Sync", other));
  EXPECT_EQ(Bookmarks(),
            "file:///home/x/Music Music\nfile:///srv/share\n"
            "file:///home/ann/My%20Sync My Zembra\n");
  ASSERT_TRUE(UnregisterComputerFolder(other));

  // Setting 4 registers the current account's folder.
  UserMgr::CreateUser(u"ann", false);
  // Code 4 adds the bookmark only for a folder that exists, so the account is pointed at the
  // test's home folder.
  g_current_user->info.sync_dir = platform::utf8_to_utf16(home_.root);
  EXPECT_TRUE(ApplySetting(4, 1, false));
  EXPECT_TRUE(IsMyComputerEntryRegistered());
  EXPECT_TRUE(ApplySetting(4, 0, false));
  EXPECT_FALSE(IsMyComputerEntryRegistered());
}

}  // namespace
