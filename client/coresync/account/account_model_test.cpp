// The account record and file, the user manager's commands, the login step
// machine and the panel switching, on a private home with recording panels
// and a recording engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "client/app/client_links.h"
#include "client/common/check.h"
#include "client/common/user_lines.h"
#include "client/coresync/account/account_test_util.h"
#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "platform/config/profile_file.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using client_test::AccountTest;
using platform::utf8_to_utf16;

std::unique_ptr<UserInfo> Record() {
  return std::make_unique<UserInfo>();
}

// ---- Account record and account file ----

class AccountFile : public AccountTest {
 protected:
  std::optional<std::string> Key(const char* key) {
    return platform::profile_get_string(AccountFilePath(), "property", key);
  }
};

TEST_F(AccountFile, EachMaskBitWritesItsKeysOnly) {
  UserInfo info;
  info.account = u"ann@example.com";
  info.email = u"ann@example.com";
  info.phone = u"13800000000";
  info.user_id = 42;
  info.account_type = 1;
  info.sync_dir = u"/home/ann/Zembra";
  info.email_activated = true;
  info.signed_in = true;
  info.used_bytes = 512ll << 20;
  info.total_bytes = 2ll << 30;
  struct Case {
    uint32_t mask;
    std::vector<std::pair<const char*, const char*>> keys;  // nullptr: absent
  } cases[] = {
      {0x40, {{"acc", nullptr}}},  // no account-file bit: no file at all
      {0x04,
       {{"acc", "ann@example.com"},
        {"accemail", "ann@example.com"},
        {"accphone", "13800000000"},
        {"accid", "42"},
        {"acctype", "1"},
        {"syncdir", "/home/ann/Zembra"},
        {"isemailact", nullptr},
        {"flag", nullptr},
        {"mst", nullptr}}},
      {0x08, {{"isemailact", "1"}, {"isphoneact", "0"}}},
      {0x10, {{"flag", "Y"}}},
      {0x20,
       {{"ust", "512.00MB  25.0%"},
        {"lst", "1.50GB  75.0%"},
        {"mst", "2.00GB"},
        {"pe", "25"}}},
  };
  for (const Case& c : cases) {
    platform::remove_file(AccountFilePath());
    ASSERT_TRUE(UserInfo::Save(info, c.mask));
    EXPECT_EQ(fs::exists(AccountFilePath()), c.mask != 0x40) << c.mask;
    for (const auto& [key, value] : c.keys) {
      if (value)
        EXPECT_EQ(Key(key), std::string(value)) << c.mask << " " << key;
      else
        EXPECT_FALSE(Key(key)) << c.mask << " " << key;
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(AccountFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountFile, SpaceTextsSwitchToTheExactFormAndSignOutEmptiesThem) {
  UserInfo info;
  info.signed_in = true;
  info.total_bytes = 10ll << 30;
  info.used_bytes = 1;  // the free text would read as the total
  ASSERT_TRUE(UserInfo::Save(info, 0x20));
  EXPECT_EQ(Key("mst"), "10.00GB");
  EXPECT_EQ(Key("lst"), "9.99GB  99.9%");
  EXPECT_EQ(Key("ust"), "1B  0.1%");

  info.used_bytes = info.total_bytes = 0;  // a zero whole
  ASSERT_TRUE(UserInfo::Save(info, 0x20));
  EXPECT_EQ(Key("ust"), "0B  0%");
  EXPECT_EQ(Key("pe"), "0");

  // Sign-out stores an empty record: empty texts whatever the space.
  ASSERT_TRUE(UserInfo::Save(UserInfo(), 0x3F));
  for (const char* key : {"acc", "accemail", "syncdir", "ust", "lst", "mst"})
    EXPECT_EQ(Key(key), "") << key;
  EXPECT_EQ(Key("accid"), "0");
  EXPECT_EQ(Key("acctype"), "0");
  EXPECT_EQ(Key("isemailact"), "0");
  EXPECT_EQ(Key("flag"), "N");
  EXPECT_EQ(Key("pe"), "0");
  EXPECT_EQ(local()->GetString(prefs::kLoginNickname), "");
}

TEST_F(AccountFile, TheEnginesSpaceReportsReachTheFileWhileSyncing) {
  User* u = UserMgr::CreateUser(u"ann", false);
  u->info.signed_in = true;
  u->info.sync_started = true;
  u->info.total_bytes = 2ll << 30;
  u->info.used_bytes = 0;
  struct Case {
    int64_t used, total;
    const char* ust;
  } cases[] = {
      {512ll << 20, 2ll << 30, "512.00MB  25.0%"},  // only the used space
      {1ll << 30, 2ll << 30, "1.00GB  50.0%"},
      {1ll << 30, 4ll << 30, "1.00GB  25.0%"},      // a larger plan
  };
  for (const Case& c : cases) {
    UserInfo space;
    space.used_bytes = c.used;
    space.total_bytes = c.total;
    UserMgr::SetUserState(space, 1);
    EXPECT_EQ(Key("ust"), std::string(c.ust));
    EXPECT_EQ(u->info.used_bytes, c.used);
  }
  // Not syncing yet: nothing is written.
  u->info.sync_started = false;
  UserInfo space;
  space.used_bytes = 5;
  space.total_bytes = 4ll << 30;
  UserMgr::SetUserState(space, 1);
  EXPECT_EQ(Key("ust"), std::string("1.00GB  25.0%"));
}

TEST_F(AccountFile, LoginFactsRoundTripAndOddStoredValues) {
  UserInfo info;
  info.account = u"ann";
  info.phone = u"13912345678";
  info.account_type = 2;
  info.user_id = 77;
  info.sync_dir = u"/home/ann/Z";
  ASSERT_TRUE(UserInfo::Save(info, 0x03));
  EXPECT_EQ(local()->GetString(prefs::kLoginNickname), "13912345678");

  local()->SetString(prefs::kLoginUserId, "12ab");
  local()->SetString(prefs::kBindSyncDirectory, "/home/ann/Z/");
  UserInfo loaded;
  ASSERT_TRUE(UserInfo::Save(loaded, 0x02));
  EXPECT_EQ(loaded.account, u"13912345678");
  EXPECT_EQ(loaded.user_id, 0);  // not a number
  EXPECT_EQ(loaded.account_type, 2);
  EXPECT_EQ(loaded.sync_dir, u"/home/ann/Z");  // trailing '/' gone

  // Without the process object nothing is stored.
  client_check::ScopedCheckCapture checks;
  ZembraProcess* saved = g_process;
  g_process = nullptr;
  EXPECT_FALSE(UserInfo::Save(info, 0x03));
  g_process = saved;
  EXPECT_EQ(checks.Count("Check failed: false. "), 1);
}

TEST_F(AccountFile, AccountTypesAndHistory) {
  const std::pair<const char16_t*, int> types[] = {
      {u"ann@example.com", 1}, {u"13812345678", 2}, {u"12812345678", 0},
      {u"1381234567", 0},      {u"ann", 0},         {u"", 0}};
  for (const auto& [text, type] : types)
    EXPECT_EQ(AccountTypeOf(text), type) << platform::utf16_to_utf8(text);

  for (const char16_t* a : {u"d", u"c", u"b", u"a"})
    UserMgr::AddHistoryUser(a, false);
  UserMgr::AddHistoryUser(u"c", false);  // moves to the front
  EXPECT_EQ(UserMgr::GetHistoryUserList(),
            (std::vector<std::u16string>{u"c", u"a", u"b", u"d"}));
  UserMgr::AddHistoryUser(u"b", true);
  EXPECT_EQ(UserMgr::GetHistoryUserList(),
            (std::vector<std::u16string>{u"c", u"a", u"d"}));
  // Stored at once, read back by a fresh cache.
  UserMgr::ResetListCachesForTesting();
  EXPECT_EQ(UserMgr::GetHistoryUserList(),
            (std::vector<std::u16string>{u"c", u"a", u"d"}));
}

// ---- Commands ----

TEST_F(AccountTest, CommandsWithoutTheirRecordReportAndDoNothing) {
  UserMgr::Command(1);  // a current user and the panels
  threads_.RunUi();
  engine().calls.clear();
  for (unsigned command : {5u, 9u, 11u, 13u, 44u, 46u, 48u, 51u, 54u, 55u}) {
    client_check::ScopedCheckCapture checks;
    User* before = user();
    UserMgr::Command(command, 0, 0);
    EXPECT_EQ(checks.Count("Check failed: 0. "), 1) << command;
    EXPECT_EQ(user(), before) << command;
  }
  EXPECT_TRUE(engine().calls.empty()) << testing::PrintToString(engine().calls);
  // 21 without a record does nothing at all.
  client_check::ScopedCheckCapture checks;
  UserMgr::Command(21);
  EXPECT_TRUE(checks.lines().empty());
  // Payloads of commands that find no user are freed too (LeakSanitizer).
  UserMgr::ResetForTesting();
  CommandData d;
  d.status = std::make_unique<std::pair<int32_t, int32_t>>(0, 1);
  UserMgr::Command(17, 0, 0, std::move(d));
  UserMgr::CommandAsync(19, 0, 0, CommandData::Record(Record()));
  threads_.RunUi();
  EXPECT_EQ(checks.Count("Check failed: 0. "), 2);
}

TEST_F(AccountTest, LoginStatusFlagSetsOrKeepsTheExtraByte) {
  UserMgr::CreateUser(u"ann", false);
  struct Case {
    bool has_pair;
    int32_t flag;
    bool before;
    bool after;
  } cases[] = {{true, 1, false, true},
               {true, 0, true, false},
               {true, -1, true, true},
               {false, 0, true, false}};
  for (const Case& c : cases) {
    user()->info.login_extra = c.before;
    CommandData d;
    if (c.has_pair)
      d.status = std::make_unique<std::pair<int32_t, int32_t>>(9, c.flag);
    UserMgr::Command(17, 4, 0, std::move(d));  // 4: stays put
    EXPECT_EQ(user()->info.login_extra, c.after) << c.flag;
  }
}

TEST_F(AccountTest, RestartLocksAndMissingPaths) {
  UserMgr::Command(1);
  threads_.RunUi();
  UserMgr::Command(22, 6, 1);
  ASSERT_EQ(panels_.Page(6), 1);
  g_restart_requested = true;
  UserMgr::Command(22, 5, 4);  // ignored while restarting
  EXPECT_EQ(panels_.Page(5), 0);
  UserMgr::Command(22, 6, 0);  // a close still runs
  EXPECT_EQ(panels_.Page(6), 0);
  g_restart_requested = false;

  // 40: nothing for a missing path or before the user id is known.
  const std::string root = home_.root + "/root";
  UserMgr::Command(40, 0, 0, CommandData::Path(utf8_to_utf16(root)));
  user()->info.user_id = 5;
  UserMgr::Command(40, 0, 0, CommandData::Path(utf8_to_utf16(root)));
  EXPECT_EQ(engine().Count("ReloadSelSyncConfig"), 0);
  platform::make_dir_chain(root);
  UserMgr::Command(40, 0, 0, CommandData::Path(utf8_to_utf16(root + "/")));
  ASSERT_EQ(engine().Count("ReloadSelSyncConfig"), 1);
  EXPECT_EQ(engine().calls.back(),
            "ReloadSelSyncConfig(" + root + "/.zembra.cache/Index Data/5)");

  // 36 locks the panels: 29 does nothing, opens are skipped, closes run.
  client_test::RecordingPanel* about = panels_.Open(6);
  EXPECT_EQ(about, nullptr);
  UserMgr::Command(22, 6, 1);
  UserMgr::Command(36, 0, 0);
  EXPECT_TRUE(g_panels_locked);
  EXPECT_EQ(panels_.Page(6), 0);  // closed by 36
  const size_t before = panels_.log.size();
  UserMgr::Command(29, 1);
  UserMgr::Command(22, 5, 4);
  EXPECT_EQ(panels_.log.size(), before);
}

// ---- Login steps ----

class LoginSteps : public AccountTest {
 protected:
  void StartManual() {
    auto r = Record();
    r->account = u"ann";
    r->password = u"secret1";
    if (!g_panel_switcher)
      g_panel_switcher = new PanelSwitcher();
    UserMgr::Command(11, 0, 0, CommandData::Record(std::move(r)));
  }
};

TEST_F(LoginSteps, EachResultSetsItsFlagsMessageAndNextStep) {
  struct Case {
    int result;
    bool auto_login;
    int message;        // 0: empty
    int panel, page;    // the panel open afterwards (-1: none of 0-4)
    const char* flag;   // the flag set, or ""
    bool retry_posted;  // a retry is pending on the UI loop
  } cases[] = {
      {0, false, 0, 2, 1, "first_login", false},
      {0, true, 0, -1, 0, "known_account", false},
      {1, true, 0, 4, 1, "to_password_panel", false},  // message cleared
      {1, false, 10011, 0, 1, "to_password_panel", false},
      {2, true, 10093, -1, 0, "retry_later", true},
      {3, true, 0, 0, 1, "", false},
      {4, true, 10014, -1, 0, "", false},
      {5, true, 10009, -1, 0, "retry_later", true},
      {6, true, 10010, -1, 0, "retry_later", true},
      {7, false, 10013, 0, 1, "relogin_required", false},
      {8, true, 10010, -1, 0, "retry_later", true},
      {10, false, 16010, 0, 1, "to_password_panel", false},
      {11, true, 0, 4, 2, "to_password_page_2", false},
      {12, false, 10009, 0, 1, "activation_pending", false},
      {13, false, 10009, 0, 1, "merge_pending", false},
      {14, false, 16006, 0, 1, "relogin_required", false},
      {99, true, 0, 0, 1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    UserMgr::ResetForTesting();
    g_panel_switcher = new PanelSwitcher();
    User* u = UserMgr::CreateUser(u"ann", false);
    u->info.user_id = 9;
    u->info.sync_dir = utf8_to_utf16(home_.root + "/S");
    u->strategy.auto_login = c.auto_login;
    u->strategy.retry_count = 3;  // no immediate manual retry
    UserMgr::Command(17, c.result);
    threads_.RunUi();
    EXPECT_EQ(u->info.status_text, c.message ? M(c.message) : u"");
    for (int id = 0; id <= 4; ++id)
      EXPECT_EQ(panels_.Page(id), id == c.panel ? c.page : 0) << id;
    const UserStrategy& s = u->strategy;
    const std::string flag = c.flag;
    EXPECT_EQ(u->info.first_login, flag == "first_login");
    EXPECT_EQ(s.known_account, flag == "known_account");
    EXPECT_EQ(s.retry_later, flag == "retry_later");
    EXPECT_EQ(s.relogin_required, flag == "relogin_required");
    EXPECT_EQ(s.to_password_page_2, flag == "to_password_page_2");
    EXPECT_EQ(s.activation_pending, flag == "activation_pending");
    EXPECT_EQ(s.merge_pending, flag == "merge_pending");
    EXPECT_EQ(s.to_password_panel, flag == "to_password_panel");
    if (c.result == 0 && c.auto_login) {
      EXPECT_TRUE(u->info.sync_started);
    }
    // A retry is a new login attempt 10 s later.
    const int attempts = engine().Count("GetWebSessionInfo");
    threads_.clock.advance(10000);
    threads_.RunUi();
    EXPECT_EQ(engine().Count("GetWebSessionInfo") > attempts, c.retry_posted);
    for (auto& [id, p] : panels_.open)
      delete p;
    panels_.open.clear();
    panels_.page.clear();
  }
}

TEST_F(LoginSteps, AutomaticRetryEveryTenSecondsAndThreeManualRetries) {
  User* u = UserMgr::CreateUser(u"ann", false);
  g_panel_switcher = new PanelSwitcher();
  u->strategy.auto_login = true;
  u->info.sync_dir = utf8_to_utf16(home_.root);
  engine().session_name = "ann";
  engine().session_token = "tok";
  u->StartLogin();
  EXPECT_EQ(engine().Count("AutoLogin(ann, tok)"), 1);
  UserMgr::Command(17, 2);
  threads_.clock.advance(9999);
  threads_.RunUi();
  EXPECT_EQ(engine().Count("AutoLogin"), 1);
  threads_.clock.advance(1);
  threads_.RunUi();
  EXPECT_EQ(engine().Count("AutoLogin"), 2);  // again, as often as it fails
  UserMgr::Command(17, 5);
  threads_.clock.advance(10000);
  threads_.RunUi();
  EXPECT_EQ(engine().Count("AutoLogin"), 3);
  EXPECT_EQ(u->info.password, kAutoLoginPassword);

  // Manual: three immediate retries, then the login panel.
  engine().calls.clear();
  StartManual();
  EXPECT_EQ(panels_.Page(0), 101);
  EXPECT_EQ(engine().Count("Login(ann)"), 1);
  for (int i = 0; i < 3; ++i)
    UserMgr::Command(17, 2);
  EXPECT_EQ(engine().Count("Login(ann)"), 4);
  EXPECT_EQ(panels_.Page(0), 101);
  UserMgr::Command(17, 2);
  EXPECT_EQ(engine().Count("Login(ann)"), 4);
  EXPECT_EQ(panels_.Page(0), 1);
  EXPECT_EQ(user()->strategy.retry_count, 0);
}

TEST_F(LoginSteps, AutomaticLoginRefusals) {
  // Another account's stored session: no login, the login panel (0, 2).
  local()->SetString(prefs::kLoginNickname, "ann");
  local()->SetString(prefs::kLoginUserId, "7");
  engine().session_name = "bob";
  engine().session_token = "tok";
  UserMgr::Command(1);
  EXPECT_EQ(engine().Count("AutoLogin"), 0);
  EXPECT_EQ(engine().Count("Login"), 0);
  EXPECT_EQ(panels_.Page(0), 0);  // posted
  threads_.RunUi();
  EXPECT_EQ(panels_.Page(0), 1);
  EXPECT_EQ(engine().Count("SetConfigPath(" + home_.user_data() + "/7)"), 1);

  // The right session but a missing folder: the change-folder panel, no
  // engine login.
  UserMgr::ResetForTesting();
  panels_.open.clear();
  panels_.page.clear();
  local()->SetString(prefs::kBindSyncDirectory, home_.root + "/gone");
  engine().session_name = "ann";
  engine().calls.clear();
  UserMgr::Command(1);
  threads_.RunUi();
  EXPECT_EQ(panels_.Page(3), 1);
  EXPECT_TRUE(user()->strategy.sync_dir_missing);
  EXPECT_EQ(engine().Count("AutoLogin"), 0);
}

// A folder chosen in the choose-folder panel (command 13) that the checks
// refuse is said with its reason: one line for the user, and the panel
// opened again (wizard page 3) with a folder of its own and text 12905 and
// the reason as its message. A usable folder starts the sync, unsaid.
TEST_F(LoginSteps, ARefusedFolderIsSaidOnceWithItsReason) {
  std::string outside = "/tmp/zembra-outside-XXXXXX";
  ASSERT_NE(::mkdtemp(outside.data()), nullptr);
  const std::string file = home_.root + "/a-file";
  std::ofstream(file) << "x";
  struct Case {
    std::string folder;
    const char* reason;  // null: accepted
  };
  const Case cases[] = {
      {outside,
       "it is neither in your home folder nor on a drive of yours mounted "
       "below /media or /run/media"},
      {file, "it is not a folder"},
      {home_.root,
       "it is the top of its drive or of your home folder, not a folder "
       "inside it"},
      {home_.root + "/a/../b",
       "its path is not a plain absolute path (a part that is empty, \".\" "
       "or \"..\", or a character a folder name may not hold)"},
      {home_.root + "/Mine", nullptr},
  };
  std::vector<std::string> said;
  user_lines::SetSayForTesting(
      [&](const std::string& line) { said.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    UserMgr::ResetForTesting();
    said.clear();
    panels_.page.clear();
    g_panel_switcher = new PanelSwitcher();
    User* u = UserMgr::CreateUser(u"ann", false);
    u->info.user_id = 9;
    u->info.login_ready = u->info.signed_in = true;
    auto r = Record();
    r->sync_dir = utf8_to_utf16(c.folder);
    UserMgr::Command(13, 0, 0, CommandData::Record(std::move(r)));
    threads_.RunUi();
    if (!c.reason) {
      EXPECT_EQ(u->sync_dir_problem, "");
      EXPECT_EQ(u->info.sync_dir, utf8_to_utf16(c.folder));
      EXPECT_EQ(panels_.Page(2), 0);
      EXPECT_EQ(std::count_if(said.begin(), said.end(),
                              [](const std::string& l) {
                                return l.rfind("cannot use", 0) == 0;
                              }),
                0);
      continue;
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "cannot use " + c.folder + " as the sync folder: " +
                           c.reason);
    std::u16string reason = utf8_to_utf16(c.reason);
    reason[0] = u'I';
    EXPECT_EQ(u->info.status_text, M(12905) + u"\n" + reason + u".");
    EXPECT_TRUE(u->strategy.sync_dir_missing);
    EXPECT_EQ(panels_.Page(2), 1);  // the wizard's page 3
    EXPECT_NE(u->info.sync_dir, utf8_to_utf16(c.folder));
    EXPECT_FALSE(u->info.sync_started);
    for (auto& [id, p] : panels_.open)
      delete p;
    panels_.open.clear();
  }
  user_lines::SetSayForTesting(nullptr);
  fs::remove_all(outside);
}

TEST_F(LoginSteps, AccountDetailsPrepareThePathOrReportTheirError) {
  StartManual();
  auto details = Record();
  details->user_id = 31;
  details->email = u"ann@example.com";
  UserMgr::Command(19, 0, 0, CommandData::Record(std::move(details)));
  EXPECT_TRUE(user()->info.login_ready);
  EXPECT_EQ(user()->info.user_id, 31);
  EXPECT_EQ(engine().calls.back(), "WakeLogin(0)");
  EXPECT_EQ(engine().Count("SetConfigPath(" + home_.user_data() + "/31)"), 1);
  // A proposal: the new default folder.
  EXPECT_FALSE(user()->info.sync_dir.empty());

  struct Case {
    int error;
    bool auto_login;
    int message;
    bool retry;
  } cases[] = {{10203, false, 12904, false},
               {5, true, 12903, true},
               {5, false, 12903, false}};
  for (const Case& c : cases) {
    StartManual();
    user()->strategy.auto_login = c.auto_login;
    UserMgr::Command(19, c.error);
    EXPECT_EQ(user()->info.status_text, M(c.message)) << c.error;
    EXPECT_EQ(user()->strategy.retry_later, c.retry) << c.error;
    EXPECT_FALSE(user()->info.login_ready);
    threads_.clock.advance(10000);
    threads_.RunUi();
  }
}

TEST_F(LoginSteps, InputChecks) {
  struct Case {
    const char16_t* account;
    const char16_t* password;
    int message;
  } cases[] = {{u"", u"secret1", 10048},
               {u"ann", u"", 10015},
               {u"ann", u"12345", 10053},
               {u"ann", u"123456", 0}};
  for (const Case& c : cases) {
    UserInfo r;
    r.account = c.account;
    r.password = c.password;
    EXPECT_EQ(User::ValidateInput(r, 0x03), c.message == 0);
    EXPECT_EQ(r.status_text, c.message ? M(c.message) : u"");
  }
  // A failed login request returns to the login panel with the message.
  g_panel_switcher = new PanelSwitcher();
  auto r = Record();
  r->account = u"ann";
  r->password = u"12345";
  UserMgr::Command(11, 0, 0, CommandData::Record(std::move(r)));
  EXPECT_EQ(panels_.Page(0), 1);
  EXPECT_EQ(user()->info.status_text, M(10053));
  EXPECT_EQ(engine().Count("Login"), 0);
}

// A registration typed in the registration panel: a mobile number gets
// its SMS code sent and page 2; the code typed there reaches the engine with
// the number; the engine's answer is a message on page 2 or, registered,
// the sign-in. An e-mail account has no registration of the engine's.
TEST_F(LoginSteps, RegistrationByPhoneReachesTheEngine) {
  g_panel_switcher = new PanelSwitcher();
  auto r = Record();
  r->account = u"13800138000";
  r->password = u"secret1";
  UserMgr::Command(5, 0, 0, CommandData::Record(std::move(r)));
  EXPECT_EQ(panels_.Page(1), 2);
  EXPECT_EQ(engine().calls,
            std::vector<std::string>{"SendPhoneCode(13800138000)"});
  EXPECT_EQ(engine().Count("RegisterPhone"), 0);

  struct Step {
    const char16_t* code;
    int answer;     // the engine's result (command 6)
    int message;    // left in the record (0: none)
    int page;       // of the registration panel afterwards (0: closed)
    bool signs_in;  // the engine is asked to sign in
  } steps[] = {
      {u"111111", 154, 10221, 2, false},  // a wrong code: page 2 again
      {u"222222", 150, 0, 101, true},     // registered: the sign-in runs
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(platform::utf16_to_utf8(s.code));
    engine().calls.clear();
    auto code = Record();
    code->sms_code = s.code;
    UserMgr::Command(9, 0, 0, CommandData::Record(std::move(code)));
    EXPECT_EQ(panels_.Page(1), 101);  // busy while the engine works
    EXPECT_EQ(engine().calls,
              std::vector<std::string>{"RegisterPhone(13800138000, " +
                                       platform::utf16_to_utf8(s.code) + ")"});
    UserMgr::Command(6, s.answer);
    threads_.RunUi();
    EXPECT_EQ(user()->info.status_text, s.message ? M(s.message) : u"");
    EXPECT_EQ(panels_.Page(1), s.page);
    EXPECT_EQ(engine().Count("Login(13800138000)"), s.signs_in ? 1 : 0);
    EXPECT_EQ(user()->info.registered, s.signs_in);
  }

  // An e-mail account: back on page 1, nothing asked of the engine.
  engine().calls.clear();
  r = Record();
  r->account = u"ann@example.com";
  r->password = u"secret1";
  UserMgr::Command(5, 0, 0, CommandData::Record(std::move(r)));
  EXPECT_EQ(panels_.Page(1), 1);
  EXPECT_TRUE(engine().calls.empty()) << testing::PrintToString(engine().calls);
}

// ---- Panels ----

class Panels : public AccountTest {
 protected:
  Panels() { g_panel_switcher = new PanelSwitcher(); }
  PanelSwitcher& sw() { return *g_panel_switcher; }
};

TEST_F(Panels, WizardPageMap) {
  const int map[][3] = {{1, 1, 1},   {2, 0, 1},   {3, 2, 1},    {4, 3, 1},
                        {5, 4, 1},   {6, 1, 2},   {11, 4, 2},   {7, 0, 7},
                        {10, 0, 10}, {12, 0, 12}, {101, 0, 101}};
  for (const auto& m : map) {
    int panel = -1, page = -1;
    PanelSwitcher::MapWizardPage(m[0], &panel, &page);
    EXPECT_EQ(panel, m[1]) << m[0];
    EXPECT_EQ(page, m[2]) << m[0];
  }
}

// The windows the app installs make the panels unless a test's factories
// stand before them; with none installed nothing opens.
TEST_F(Panels, PanelsComeFromTheInstalledWindowsAndNoneOpenWithoutThem) {
  SetPanelFactoriesForTesting(nullptr, nullptr);
  InstallPanelWindows({});
  EXPECT_EQ(sw().Show(6, 1), 1);
  sw().controller(7)->Show(1);
  EXPECT_EQ(sw().controller(6)->view(), nullptr);
  EXPECT_EQ(sw().controller(7)->GetView(), nullptr);
  EXPECT_TRUE(panels_.log.empty());
  InstallPanelWindows({[](int id, SwitcherPanel*) -> SwitcherPanel* {
                         return new client_test::RecordingPanel(
                             client_test::PanelRecorder::current, id);
                       },
                       nullptr});
  sw().Show(6, 1);
  EXPECT_EQ(panels_.Page(6), 1);
  EXPECT_EQ(sw().controller(6)->view(), panels_.Open(6));
  sw().Show(6, 0);
  EXPECT_EQ(panels_.Page(6), 0);
  EXPECT_EQ(sw().controller(6)->view(), nullptr);
  InstallClientLinks();  // the running client's again
}

TEST_F(Panels, PositionsCarryAndPanelsReopenInPlace) {
  sw().Show(0, 2);
  ASSERT_NE(panels_.Open(0), nullptr);
  EXPECT_EQ(panels_.log.back(), "0 show 0,0,1");  // centred the first time
  panels_.Open(0)->MoveTo(100, 200);
  sw().Show(4, 1);  // change password, closes 0-3
  EXPECT_EQ(panels_.Page(4), 1);
  sw().Show(0, 2);
  EXPECT_EQ(panels_.Page(4), 1);  // not closed by the wizard
  EXPECT_EQ(panels_.log.back(), "0 show 100,200,0");  // where it was
  sw().Show(0, 3);  // choose folder takes the login panel's place
  EXPECT_EQ(panels_.Page(0), 0);
  EXPECT_EQ(panels_.Page(2), 1);
  EXPECT_NE(
      std::find(panels_.log.begin(), panels_.log.end(), "2 show 100,200,0"),
      panels_.log.end());
  EXPECT_EQ(panels_.Page(4), 1);
  // Re-requesting an open panel only re-binds it.
  const size_t n = panels_.log.size();
  sw().Show(2, 1);
  EXPECT_EQ(panels_.log.size(), n + 1 + 0 + 0) << panels_.log.back();
  EXPECT_EQ(panels_.log[n], "2 bind 1");
  sw().Show(0, 101);
  EXPECT_EQ(panels_.Page(0), 101);
  EXPECT_EQ(panels_.Page(2), 0);
  // Ids above 14 do nothing; a close of nothing is ignored.
  EXPECT_EQ(sw().Show(15, 1), 0);
  sw().OnPanelClosed(nullptr);
}

TEST_F(Panels, LocksAndTheSelectiveSyncWindow) {
  UserMgr::CreateUser(u"ann", false);
  sw().Show(5, 4);
  ASSERT_EQ(panels_.Page(5), 4);
  // The settings panel opens the selective-sync window (mode 2): modal.
  panels_.log.clear();
  UserMgr::Command(25, 2);
  ASSERT_NE(panels_.window, nullptr);
  EXPECT_FALSE(panels_.Open(5)->enabled());
  // It comes to the front, above the panel that waits for it.
  EXPECT_EQ(std::count(panels_.log.begin(), panels_.log.end(),
                       "7 foreground"),
            1);
  EXPECT_EQ(engine().calls.back(), "GetSelSyncPathList(, 2)");
  UserMgr::Command(25, 2);  // again: only brought forward
  EXPECT_EQ(engine().Count("GetSelSyncPathList"), 1);
  // Closing the settings panel cancels the choice and closes the window.
  sw().Show(5, 0);
  EXPECT_EQ(panels_.window, nullptr);
  EXPECT_EQ(engine().calls.back(), "SetSelSync(6)");
  EXPECT_EQ(user()->sel_sync.mode, 0);

  // From a folder panel (mode 1) the settings panel's close leaves it.
  sw().Show(5, 4);
  sw().Show(0, 3);
  UserMgr::Command(25, 1);
  ASSERT_NE(panels_.window, nullptr);
  sw().Show(5, 0);
  EXPECT_NE(panels_.window, nullptr);
  // The engine's list reaches the window.
  CommandData d;
  d.folders = std::make_unique<SelSyncFolderList>(2);
  UserMgr::Command(25, 4, 0, std::move(d));
  ASSERT_NE(panels_.window, nullptr);
  ASSERT_TRUE(panels_.window->folders);
  EXPECT_EQ(panels_.window->folders->size(), 2u);
  // Confirm, then the window's close: the cancel finds nothing pending.
  CommandData ex;
  ex.excluded = std::make_unique<std::vector<std::u16string>>(
      std::vector<std::u16string>{u"/a"});
  UserMgr::Command(25, 6, 0, std::move(ex));
  EXPECT_EQ(engine().calls.back(), "SetSelSync(1, /a)");
  sw().Show(7, 0);
  EXPECT_EQ(panels_.window, nullptr);
  EXPECT_TRUE(panels_.Open(2)->enabled());  // its owner works again
  EXPECT_EQ(engine().Count("SetSelSync"), 2);

  // Locked: opens do nothing, closes still run.
  g_panels_locked = true;
  EXPECT_EQ(sw().Show(5, 4), 0);
  EXPECT_EQ(panels_.Page(5), 0);
  sw().Show(2, 0);
  EXPECT_EQ(panels_.Page(2), 0);
}

}  // namespace
