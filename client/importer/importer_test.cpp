/*
 * Writes old-style settings files into a temporary home, runs the importer over them and reads the
 * resulting JSON back from disk. Old lays down the input, Run drives the singleton, and
 * LocalState, Json and Str turn the output into text that can be compared. An importer run is
 * skipped once "Local State" exists, so a test that imports twice must first remove that file, and
 * it also drops the instance to start from fresh members. The checks cover both sides of the move:
 * what arrives in the user-data folder and what is left of the old files.
 */
#include "client/importer/importer.h"

#include <gtest/gtest.h>

#include "client/app/client_test_util.h"
#include "client/common/app_folders.h"
#include "client/common/json_value.h"
#include "client/prefs/json_pref_store.h"
#include "client/prefs/registered_prefs.h"
#include "common/utils/base64.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/secret/user_secret.h"

namespace {

class Import : public ::testing::Test {
 protected:
  // The importer is a singleton and would outlive the test. The destructor body runs before the
  // members are destroyed, so the instance goes while home_ and threads_ still exist.
  ~Import() override { Importer::DeleteInstance(); }

  void Old(const std::string& relative, const std::string& text) {
    const std::string path = home_.old_base() + "/" + relative;
    // The path has at least the slash added above, so rfind finds one. "account2/200/info.dat"
    // creates the folder account2/200, while "setting.st" creates the old base folder itself.
    ASSERT_TRUE(platform::make_dir_chain(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(platform::write_file_atomic(path, text));
  }
  std::unique_ptr<Value> Json(const std::string& path) {
    std::string text;
    // Null stands for a file that cannot be read, so callers assert on the pointer before they use
    // it.
    if (!platform::read_whole_file(path, &text))
      return nullptr;
    return JsonToValue(text, nullptr);
  }
  std::unique_ptr<Value> LocalState() {
    return Json(home_.user_data() + "/Local State");
  }
  static std::string Str(const Value& root, const char* path) {
    const Value* v = nullptr;
    std::string s = "<none>";
    // A string value fills s inside the condition and skips the block; booleans and integers are
    // converted within it.
    if (root.GetPath(path, &v) && !v->GetAsString(&s)) {
      bool b;
      int i;
      if (v->GetAsBoolean(&b))
        s = b ? "true" : "false";
      else if (v->GetAsInteger(&i))
        s = std::to_string(i);
    }
    return s;
  }
  void Run() { Importer::GetInstance()->Run(); }

  // Declared before threads_, so it is built first and destroyed last.
  client_test::ScopedHome home_;
  client_test::ClientThreads threads_;
};

TEST_F(Import, GroupsABCAndTheirConversions) {
  // The values cover lenient integer reading: "12ab" is expected as 12. The blanks before -7 are
  // already gone when the number is read, because SplitPair trims both pieces.
  Old("setting.st",
      "[Statistics]\nglintsync_trayicon_rbuttondown=12ab\n"
      "glintsync_dir_change=Y\nglintsync_dir_new=/home/x/Zembra\n"
      "glintsync_open_help=  -7\nunrelated=1\n");
  // Booleans come as 0, 1, y and N here. The mixed-case section and key names match because Parse
  // lower-cases both.
  Old("Appsetting.cfg",
      "[GlintSync Setting Value]\nEnableTaskbarTips=0\nEnableLanAccel=y\n"
      "EnableHttps=N\nEnableVirtualDisk=1\nuser_upload_speed_limit=300\n"
      "SyncDirectory=/data/sync\n");
  Old("user.db",
      "[property]\nacc=old@mail.cn\nacctype=2\naccphone=13812345678\n");
  Run();
  std::unique_ptr<Value> ls = LocalState();
  ASSERT_TRUE(ls);
  EXPECT_EQ(Str(*ls, "user_experience.tray_icon.rbutton_click"), "12");
  EXPECT_EQ(Str(*ls, "user_experience.sync_dir.default_changed"), "true");
  EXPECT_EQ(Str(*ls, "user_experience.sync_dir.changed_path"),
            "/home/x/Zembra");
  EXPECT_EQ(Str(*ls, "user_experience.tray_menu.open_help_page"), "-7");
  EXPECT_EQ(Str(*ls, "setting.sync_tips.enabled"), "false");
  EXPECT_EQ(Str(*ls, "setting.lan_sync.enabled"), "true");
  EXPECT_EQ(Str(*ls, "setting.https.enabled"), "false");
  EXPECT_EQ(Str(*ls, "setting.my_zembra_disk.enabled"), "true");
  EXPECT_EQ(Str(*ls, "setting.upload_speed_limit"), "300");
  EXPECT_EQ(Str(*ls, "setting.bind_sync_directory"), "/data/sync");
  // The key is written as false, not left out, although no line in the old files supplies it.
  EXPECT_EQ(Str(*ls, "setting.auto_start.enabled"), "false");  // no entry
  EXPECT_EQ(Str(*ls, "login.nickname"), "13812345678");        // the phone name
  EXPECT_EQ(Str(*ls, "login.last_used_account_type"), "2");
  EXPECT_EQ(Str(*ls, "setting.proxy_schemes"), "<none>");  // no proxy entry
  for (const char* f : {"setting.st", "Appsetting.cfg", "user.db"})
    EXPECT_FALSE(platform::path_exists(home_.old_base() + "/" + f)) << f;
}

TEST_F(Import, ProxyEntryTable) {
  struct Case {
    const char* what;
    const char* info;
    const char* schemes;
    const char* type;
    const char* port;
    const char* auth;
    const char* password;  // opened from the stored form
  };
  // Elements are counted from 0 and split at ';'. With six of them nothing is imported. With
  // seven, a 1 in element 5 gives scheme 1 and no server details, whatever element 0 says.
  // Otherwise element 0 decides: 0 gives scheme 0, 1 gives scheme 2 with type 1, 2 gives scheme 2
  // with type 0, and 3 gives nothing. The blanks in the fourth row must be trimmed from port and
  // password.
  const Case cases[] = {
      {"six elements", "1;h;8080;u;p;0", "<none>", "<none>", "<none>", "<none>",
       ""},
      {"element 5 wins", "1;h;8080;u;p;1;x", "1", "<none>", "<none>", "<none>",
       ""},
      {"none", "0;h;8080;u;p;0;x", "0", "<none>", "<none>", "<none>", ""},
      {"http with user",
       " 1 ; proxy.lan ; 3128 ; bob ; proxy-pass-7391 ; 0 ; x", "2", "1",
       "3128", "true", "proxy-pass-7391"},
      {"socks without user", "2;h;1080;;;0;x", "2", "0", "1080", "false", ""},
      {"other mode", "3;h;1;u;p;0;x", "<none>", "<none>", "<none>", "<none>",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An existing "Local State" marks the import as done, so without this the second case would
    // read the first one's result.
    platform::remove_file(home_.user_data() + "/Local State");
    Importer::DeleteInstance();
    // Written anew for every case, since the previous run has deleted it.
    Old("Appsetting.cfg",
        std::string("[glintsync setting value]\nproxy_info=") + c.info + "\n");
    Run();
    std::unique_ptr<Value> ls = LocalState();
    ASSERT_TRUE(ls);
    EXPECT_EQ(Str(*ls, "setting.proxy_schemes"), c.schemes);
    EXPECT_EQ(Str(*ls, "setting.proxy_type"), c.type);
    EXPECT_EQ(Str(*ls, "setting.proxy_type_shadow"), c.type);
    EXPECT_EQ(Str(*ls, "setting.proxy_server_port"), c.port);
    EXPECT_EQ(Str(*ls, "setting.proxy_server_port_shadow"), c.port);
    EXPECT_EQ(Str(*ls, "setting.proxy_auth.enabled"), c.auth);
    // The old file goes even in the cases where its proxy entry gave no preference.
    EXPECT_FALSE(platform::path_exists(home_.old_base() + "/Appsetting.cfg"));
    // The password is never stored in clear (a password long enough that
    // the enciphered text cannot hold it by chance).
    std::string stored = Str(*ls, "setting.proxy_auth_password");
    // Searching for an empty string finds it at position 0, so the check would fail for cases
    // without a password.
    if (*c.password) {
      EXPECT_EQ(stored.find(c.password), std::string::npos);
    }
    std::string opened;
    // An absent and an empty stored password both leave opened empty, which is why the table has
    // "" for either. Anything else must decode from base64 and then unseal for this user.
    if (stored != "<none>" && !stored.empty()) {
      ASSERT_TRUE(platform::unprotect_for_user(base64_decode(stored), &opened));
    }
    EXPECT_EQ(opened, c.password);
  }
}

TEST_F(Import, AccountsHistoryFilesAndFolders) {
  // sync_root is the one key here that is not imported; it has to survive in the moved file.
  // Account 200 is created before 100, so the expected history order cannot come from creation
  // order.
  Old("account2/200/info.dat",
      "[config]\nnickname=second\nComputerName=pc\nisdraged=Y\n"
      "suspension_x=40\nsync_root=/keep/me\n");
  Old("account2/200/pref.db", "engine prefs");
  Old("account2/100/info.dat", "[config]\nnickname=first\n");
  Old("account/300/info.dat", "[config]\nEnableLanAccelTip=N\n");
  Old("account/300/filecache.db", "cache");
  // The text stands before any section header, so Parse reports error 2 and yields no entries.
  Old("account/400/info.dat", "not an ini file\n");  // unreadable: skipped
  Old("account/500/pref.db", "no info");             // no info.dat at all
  Run();
  std::unique_ptr<Value> ls = LocalState();
  ASSERT_TRUE(ls);
  const Value* history = nullptr;
  ASSERT_TRUE(ls->GetPath("login.historyuserlist", &history));
  std::vector<std::string> names;
  for (const auto& item : history->list()) {
    std::string s;
    item->GetAsString(&s);
    names.push_back(s);
  }
  // "account2" nicknames by id, then the "account" ids that have an
  // "info.dat" (readable or not).
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "300", "400"}));

  const std::string ud = home_.user_data();
  // Accounts from "account2" land directly under the user-data folder, those from "account" under
  // its "account" subfolder.
  std::unique_ptr<Value> p200 = Json(ud + "/200/Preferences");
  ASSERT_TRUE(p200);
  EXPECT_EQ(Str(*p200, "login.user_name"), "second");
  EXPECT_EQ(Str(*p200, "local_host.computer_name"), "pc");
  EXPECT_EQ(Str(*p200, "user_experience.suspension.dragged"), "true");
  EXPECT_EQ(Str(*p200, "user_experience.suspension.position_x"), "40");
  std::unique_ptr<Value> p300 = Json(ud + "/account/300/Preferences");
  ASSERT_TRUE(p300);
  EXPECT_EQ(Str(*p300, "user.enable_lan_accel_tip"), "false");
  EXPECT_FALSE(platform::path_exists(ud + "/account/400/Preferences"));

  // Moved: the engine files and the rewritten info.dat, which keeps what
  // was not taken over.
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(ud + "/200/info.dat", &text));
  // The input had bare LF line ends. CR LF shows that the file was written again by Format, unlike
  // that of account 400 below.
  EXPECT_EQ(text, "[config]\r\nsync_root=/keep/me\r\n");
  EXPECT_TRUE(platform::read_whole_file(ud + "/200/pref.db", &text));
  EXPECT_EQ(text, "engine prefs");
  EXPECT_TRUE(platform::path_exists(ud + "/account/300/filecache.db"));
  ASSERT_TRUE(platform::read_whole_file(ud + "/account/400/info.dat", &text));
  EXPECT_EQ(text, "not an ini file\n");  // unreadable: moved unchanged
  EXPECT_TRUE(platform::path_exists(ud + "/account/500/pref.db"));
  EXPECT_FALSE(platform::path_exists(home_.old_base() + "/account"));
  EXPECT_FALSE(platform::path_exists(home_.old_base() + "/account2"));
}

TEST_F(Import, NothingOldGivesAnEmptyLocalStateAndOnlyOnce) {
  Run();
  std::unique_ptr<Value> ls = LocalState();
  ASSERT_TRUE(ls);
  // Not even setting.auto_start.enabled is present, which the first test does get from a run with
  // an old settings file.
  EXPECT_TRUE(ls->empty());
  // "Local State" present: old files that appear now are left alone.
  Old("setting.st", "[statistics]\nglintsync_open_help=3\n");
  Old("account/9/info.dat", "[config]\nnickname=x\n");
  // With a new instance, the file on disk is what has to stop the second import, not something
  // remembered in memory.
  Importer::DeleteInstance();
  Run();
  EXPECT_TRUE(platform::path_exists(home_.old_base() + "/setting.st"));
  EXPECT_TRUE(platform::path_exists(home_.old_base() + "/account/9/info.dat"));
  EXPECT_TRUE(LocalState()->empty());
}

// "Local State" cannot be written: nothing old is touched, so the next start
// imports again.
TEST_F(Import, OldFilesStayWhenLocalStateCannotBeWritten) {
  Old("setting.st", "[statistics]\nglintsync_open_help=3\n");
  Old("account2/1/info.dat", "[config]\nnickname=n\n");
  const std::string ls = home_.user_data() + "/Local State";
  // A folder holding a file where the state goes: no file can be renamed
  // over it, so the write fails (as root too).
  ASSERT_TRUE(platform::make_dir_chain(ls + "/blocker"));
  Run();
  std::string state;
  EXPECT_FALSE(platform::read_whole_file(ls, &state));
  EXPECT_TRUE(platform::path_exists(home_.old_base() + "/setting.st"));
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(
      home_.old_base() + "/account2/1/info.dat", &text));
  // Both the nickname and the bare LF are still there, so the file was not rewritten before the
  // state was safe.
  EXPECT_EQ(text, "[config]\nnickname=n\n");

  // The folder must be emptied first, because remove_dir is used for the then empty folder itself.
  platform::empty_dir_tree(ls);
  platform::remove_dir(ls);
  Importer::DeleteInstance();
  Run();
  ASSERT_TRUE(LocalState());
  EXPECT_EQ(Str(*LocalState(), "user_experience.tray_menu.open_help_page"),
            "3");
  EXPECT_FALSE(platform::path_exists(home_.old_base() + "/setting.st"));
  EXPECT_TRUE(platform::path_exists(home_.user_data() + "/1/info.dat"));
}

TEST_F(Import, AutoStartEntryIsCarriedOver) {
  SetAutoStart(true);
  // A settings file is supplied because a run without old files leaves "Local State" empty.
  Old("Appsetting.cfg", "[glintsync setting value]\nenablehttps=Y\n");
  Run();
  EXPECT_EQ(Str(*LocalState(), "setting.auto_start.enabled"), "true");
}

}  // namespace
