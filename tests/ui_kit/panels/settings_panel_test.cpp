// The settings panel (panel 5) through the account manager's real panel
// switcher, with real key and mouse events, the recording engine behind
// UserMgr::ApplySetting and real preferences: the tabs and the Apply
// button, the notifications, the connection pages and what their Apply
// hands on, the general page, and the sync-folder move on real temporary
// folders up to the start of the move tool.
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/common/zembra_process.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/setup_panel/devices_mgr_view.h"
#include "client/qui/views/setup_panel/move_checks.h"
#include "client/qui/views/setup_panel/network_pages.h"
#include "client/qui/views/setup_panel/normal_page_view.h"
#include "client/qui/views/setup_panel/setup_view.h"
#include "client/qui/views/wizard_reg_and_login/switcher_panel_view.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace panels_test {
namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;
using Lines = std::vector<std::string>;

// Opens panel 5 as the client does, by command 22 with tab flags, and reads the outcome from the
// engine's records and calls, the preferences and commands_. Click and Type settle before they
// return, so a test can check right after them.
class SettingsPanel : public PanelsTest {
 protected:
  // Clears factories set through the test hook, such as PanelLifeCycle's, so that the switcher
  // makes its own panels.
  SettingsPanel() { SetPanelFactoriesForTesting(nullptr, nullptr); }
  ~SettingsPanel() override {
    // Settling first lets commands that a test left posted run, and the check then deals with a
    // panel that is still open. The second Settle deletes it before the program folder is reset.
    Settle();
    if (g_panel_switcher && SwitcherPanelView::OpenView(5))
      UserMgr::Command(22, 5, 0);
    Settle();
    NormalPageView::SetProgramFolderForTesting("");
    // A quit (the move's command 14) stores the account, which makes the
    // browser's data provider: its threads go before the test's clock.
    FolderDataProvider::DestroyInstance();
  }

  // Can be called repeatedly: create_directories accepts a folder that exists.
  std::string SyncDir() {
    const std::string dir = home_.root + "/Sync";
    fs::create_directories(dir);
    return dir;
  }

  // A signed-in account (login name "ann" unless an e-mail or phone says
  // otherwise) whose sync folder is SyncDir().
  User* Account(const std::u16string& email = u"",
                const std::u16string& phone = u"",
                bool activated = false,
                bool signed_in = true) {
    User* u = UserMgr::CreateUser(u"ann", false);
    u->info.account = u"ann";
    u->info.signed_in = signed_in;
    u->info.sync_started = true;
    // The same id is named as the last used profile below and comes back as the last field of the
    // move tool's argument.
    u->info.user_id = 4242;
    u->info.email = email;
    u->info.phone = phone;
    u->info.email_activated = activated;
    u->info.sync_dir = utf8_to_utf16(SyncDir());
    SetLastUsedProfile("4242");
    return u;
  }

  // flags chooses the tabs: 11 gives the general, network and advanced pages, 4 the proxy page. On
  // an open panel that is not minimised the call binds it again and replaces its pages, so page
  // pointers taken earlier must be fetched anew. Null comes back when there is no panel.
  SetupView* Open(int flags) {
    UserMgr::Command(22, 5, flags);
    Settle();
    auto* panel =
        static_cast<SetupView*>(SwitcherPanelView::OpenView(5));
    if (panel)
      ShowAndActivate(panel->GetWidget());
    return panel;
  }

  void Click(QWidget* w) {
    PressOn(w, w->rect().center());
    Settle();
  }

  // Real keys into a text box: a click opens its editing field, Ctrl+A
  // and the typed text replace what it held.
  void Type(qui::EditSingleLine* edit, const QString& text) {
    // The panel may have lost the activation to another window since Open, and the editing field
    // needs it for the keys.
    edit->window()->activateWindow();
    QApplication::setActiveWindow(edit->window());
    PressOn(edit, edit->rect().center());
    QApplication::processEvents();
    // A failed ASSERT leaves just this helper; the test that called it goes on.
    ASSERT_NE(edit->edit_wnd(), nullptr) << "the box opened no field";
    QLineEdit* field = edit->edit_wnd()->field();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // keyClicks with an empty text sends no key and would leave the selected text in place, so
    // Delete removes it.
    if (text.isEmpty())
      QTest::keyClick(field, Qt::Key_Delete);
    else
      QTest::keyClicks(field, text);
    Settle();
  }

  Lines Events() {
    Lines events;
    // Records with an empty event name are left out; value reports are counted by ValueReports
    // instead.
    for (const auto& r : engine().Records())
      if (!r->event.empty())
        events.push_back(r->event);
    return events;
  }
  // Events with the page and view codes they carried: "E1060 P103=V1011".
  Lines EventsWithPairs() {
    Lines events;
    for (const auto& r : engine().Records()) {
      if (r->event.empty())
        continue;
      std::string line = r->event;
      for (const auto& [k, v] : r->properties)
        line += " " + k + "=" + v;
      events.push_back(line);
    }
    return events;
  }
  // Counts the records that carry key, whatever value they hold.
  int ValueReports(const std::string& key) {
    int n = 0;
    for (const auto& r : engine().Records())
      n += r->ints.count(key);
    return n;
  }
  // A prefix keeps the arguments out of the match: "SetProxyInfo" finds "SetProxyInfo(0, , 0, 0)",
  // so a test can count calls or compare them in full.
  Lines EngineCalls(const std::string& prefix) {
    Lines out;
    for (const auto& c : engine().calls)
      if (c.rfind(prefix, 0) == 0)
        out.push_back(c);
    return out;
  }
};

// ---- The panel ----

TEST_F(SettingsPanel, TabFlagsChooseThePagesAndAReBindBuildsThemAnew) {
  Account();
  SetupView* panel = Open(SetupView::kProxyTab);
  ASSERT_NE(panel, nullptr) << "command 22 for panel 5 made no panel";
  EXPECT_EQ(panel->GetWidget()->windowTitle(), ShownQ(10268, u"设置"));
  EXPECT_EQ(panel->GetWidget()->size(), QSize(632, 455 + 31));
  // One digit per tab in index order, general, network, advanced, proxy: "1110" means the first
  // three are on show.
  auto visible_tabs = [&] {
    std::string s;
    for (int i = 0; i < 4; ++i)
      s += panel->tab(i)->isVisible() ? "1" : "0";
    return s;
  };
  EXPECT_EQ(visible_tabs(), "0001");
  EXPECT_EQ(panel->current_page(), SetupView::kProxyPage);
  ASSERT_NE(panel->proxy_page(), nullptr);
  EXPECT_TRUE(panel->proxy_page()->isVisible());
  // The page takes what the tab column leaves: 119 + 513 is the window's width of 632.
  EXPECT_EQ(panel->proxy_page()->geometry(), QRect(119, 0, 513, 414));
  EXPECT_EQ(panel->general_page(), nullptr);
  EXPECT_EQ(panel->network_page(), nullptr);
  EXPECT_EQ(panel->advanced_page(), nullptr);
  // Hidden tabs take no room, so the proxy tab, last by index, sits at the top.
  EXPECT_EQ(panel->tab(3)->geometry(), QRect(0, 0, 118, 32));
  EXPECT_FALSE(panel->apply_button()->isEnabled());
  Shoot("settings_proxy_only", panel->GetWidget());

  // The tray's item once syncing: the same window, three tabs, the general
  // page on show; the proxy page of the first bind is gone.
  QPointer<QWidget> old_proxy = panel->proxy_page();
  ASSERT_EQ(Open(11), panel) << "a second window";
  EXPECT_TRUE(old_proxy.isNull());
  EXPECT_EQ(visible_tabs(), "1110");
  EXPECT_EQ(panel->current_page(), SetupView::kGeneralPage);
  ASSERT_NE(panel->general_page(), nullptr);
  EXPECT_TRUE(panel->general_page()->isVisible());
  EXPECT_FALSE(panel->network_page()->isVisible());
  EXPECT_FALSE(panel->advanced_page()->isVisible());
  // The third visible tab, each 32 pixels high, so y is 64.
  EXPECT_EQ(panel->tab(2)->geometry(), QRect(0, 64, 118, 32));
  Shoot("settings_general", panel->GetWidget());

  // The tab on show: nothing changes.
  QWidget* general = panel->general_page();
  Click(panel->tab(0));
  EXPECT_EQ(panel->current_page(), SetupView::kGeneralPage);
  // The pointer is compared to show that the click did not rebuild the page.
  EXPECT_EQ(panel->general_page(), general);
  EXPECT_FALSE(panel->apply_button()->isEnabled());
  // Another tab shows its page alone.
  const struct {
    int tab;
    int page;
    const char* shot;
  } tabs[] = {{1, SetupView::kNetworkPage, "settings_network"},
              {2, SetupView::kAdvancedPage, "settings_advanced"},
              {0, SetupView::kGeneralPage, nullptr}};
  for (const auto& t : tabs) {
    Click(panel->tab(t.tab));
    EXPECT_EQ(panel->current_page(), t.page);
    // Compares both ways, so a tab left checked after the switch fails too.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(panel->tab(i)->checked(), i == t.tab) << "the selected look";
    EXPECT_EQ(panel->network_page()->isVisible(),
              t.page == SetupView::kNetworkPage);
    EXPECT_EQ(panel->advanced_page()->isVisible(),
              t.page == SetupView::kAdvancedPage);
    EXPECT_EQ(panel->general_page()->isVisible(),
              t.page == SetupView::kGeneralPage);
    if (t.shot)
      Shoot(t.shot, panel->GetWidget());
  }
  EXPECT_EQ(0, checks_.Count("Check failed"));
}

TEST_F(SettingsPanel, ApplyAppliesOnlyChangedPagesAndKeepsTheirFlags) {
  Account();
  SetupView* panel = Open(11);
  ASSERT_NE(panel, nullptr);
  Click(panel->tab(1));
  NetworkPageView* network = panel->network_page();
  Type(network->upload_limit(), "300");
  EXPECT_TRUE(panel->apply_button()->isEnabled()) << "a change enables Apply";
  Click(panel->apply_button());
  // One call in total: opening the panel with the stored limits called no setter.
  EXPECT_EQ(EngineCalls("SetUploadSpeedLimit"),
            (Lines{"SetUploadSpeedLimit(300)"}));
  EXPECT_EQ(local()->GetInteger(prefs::kUploadSpeedLimit), 300);
  EXPECT_FALSE(panel->apply_button()->isEnabled());
  // The general page was not changed: its Apply (code 12 reports its value
  // pair every time) did not run.
  EXPECT_EQ(ValueReports("tavsync_new_feature_key"), 0);
  EXPECT_TRUE(network->IsChanged()) << "Apply keeps the flag";
  EXPECT_FALSE(panel->general_page()->IsChanged());

  // A later change and OK apply the network page again (its flag was kept).
  Type(network->download_limit(), "120");
  Click(panel->ok_button());
  EXPECT_EQ(EngineCalls("SetDownloadSpeedLimit"),
            (Lines{"SetDownloadSpeedLimit(120)"}));
  EXPECT_EQ(SwitcherPanelView::OpenView(5), nullptr) << "OK closes";
  EXPECT_EQ(CommandCount(14), 0) << "the settings panel never quits";
  EXPECT_EQ(ValueReports("tavsync_new_feature_key"), 0);

  // OK with Apply disabled applies nothing.
  panel = Open(11);
  Click(panel->tab(1));
  // Marks where the lists stand now, after the opening itself, so the checks below see just what
  // OK did.
  const size_t calls = engine().calls.size();
  const size_t records = engine().Records().size();
  Click(panel->ok_button());
  EXPECT_EQ(SwitcherPanelView::OpenView(5), nullptr);
  // The new calls are tested for the prefix "Set", so a query made while the panel closes would be
  // allowed.
  Lines after(engine().calls.begin() + calls, engine().calls.end());
  for (const auto& c : after)
    EXPECT_EQ(c.rfind("Set", 0), std::string::npos) << c;
  EXPECT_EQ(engine().Records().size(), records);

  // Cancel after a change applies nothing either.
  panel = Open(11);
  Click(panel->tab(1));
  Type(panel->network_page()->upload_limit(), "77");
  Click(panel->cancel_button());
  // 300 is the value stored by the first Apply; the typed 77 was dropped with the page.
  EXPECT_EQ(local()->GetInteger(prefs::kUploadSpeedLimit), 300);
  EXPECT_EQ(SwitcherPanelView::OpenView(5), nullptr);
}

TEST_F(SettingsPanel, NotificationsReachTheGeneralPage) {
  Account();
  GetDefaultProfilePrefs()->SetString(prefs::kImportPhotosImportPath,
                                      "/Pics/2024");
  // These 5 * 1024 * 1024 bytes are what the cache row later shows as "5.00MB".
  engine().cache_size = 5 * 1024 * 1024;
  SetupView* panel = Open(11);
  ASSERT_NE(panel, nullptr);
  NormalPageView* page = panel->general_page();
  // The line drops the leading slash and shows backslashes, while the folder to apply keeps the
  // stored form.
  EXPECT_EQ(page->import_box()->GetText(),
            Shown(13413, u"导入到：") + u"Pics\\2024");
  EXPECT_EQ(page->import_folder_to_apply(), u"/Pics/2024");

  // Bit 0x1 (command 23, as code 18 sends it): the line follows the stored
  // folder, Apply is enabled, and the stored folder is the one to apply.
  GetDefaultProfilePrefs()->SetString(prefs::kImportPhotosImportPath,
                                      "/Camera");
  UserMgr::Command(23, 1);
  Settle();
  EXPECT_EQ(page->import_box()->GetText(),
            Shown(13413, u"导入到：") + u"Camera");
  EXPECT_EQ(page->import_folder_to_apply(), u"/Camera");
  EXPECT_TRUE(panel->apply_button()->isEnabled());

  // Command 24: 0x140 with a false flag (import available), 0x40 with a
  // true one; the import button follows the flag and the auto-import box.
  GetDefaultProfilePrefs()->SetBoolean(prefs::kImportPhotosAutoImport, true);
  // The page reads the auto-import box from the preferences when it is built, so the change needs
  // a re-bind to show. The page pointer has to be fetched again with it.
  panel = Open(11);
  page = panel->general_page();
  EXPECT_TRUE(page->auto_import()->checked()) << "built from the stored value";
  // The stored auto-import value alone is not enough: the import does not count as available until
  // command 24 says so.
  EXPECT_FALSE(page->import_button()->isEnabled());
  EXPECT_FALSE(page->devices_button()->isEnabled());
  // 0 reports the import as available and 1 as unavailable, the reverse of a usual yes or no.
  UserMgr::Command(24, 0);
  Settle();
  EXPECT_TRUE(panel->photo_import());
  EXPECT_TRUE(page->import_button()->isEnabled());
  // The devices button opens the devices manager over the panel.
  ASSERT_TRUE(page->devices_button()->isEnabled());
  Click(page->devices_button());
  Settle();
  DevicesMgrView* devices = page->devices_manager();
  ASSERT_NE(devices, nullptr) << "the devices manager opened";
  EXPECT_TRUE(devices->window()->isVisible());
  EXPECT_EQ(devices->window()->parentWidget(), page->window())
      << "owned by the settings panel's window";
  Click(devices->cancel_button());
  Settle();
  EXPECT_EQ(page->devices_manager(), nullptr) << "closed by its cancel";
  UserMgr::Command(24, 1);
  Settle();
  EXPECT_FALSE(panel->photo_import());
  EXPECT_FALSE(page->import_button()->isEnabled());
  EXPECT_FALSE(page->devices_button()->isEnabled());

  // Bit 0x200 (command 35): the cache row is asked again.
  EXPECT_EQ(page->cache_label()->text(),
            ShownQ(13431, u"缓存大小：%s").replace("%s", "5.00MB"));
  // The new size is set first because command 35 makes the page ask for it.
  engine().cache_size = 0;
  UserMgr::Command(35);
  Settle();
  EXPECT_EQ(page->cache_label()->text(),
            ShownQ(13431, u"缓存大小：%s").replace("%s", "0B"));
  EXPECT_FALSE(page->clear_cache_link()->isEnabled());

  // A bind while minimised only restores: same pages, same tab.
  Click(panel->tab(2));
  QWidget* advanced = panel->advanced_page();
  panel->GetWidget()->showMinimized();
  QApplication::processEvents();
  ASSERT_TRUE(panel->GetWidget()->isMinimized());
  // On a panel that is not minimised, flag 4 would build the proxy page; the null proxy page at
  // the end shows that the flags were not used.
  UserMgr::Command(22, 5, 4);
  Settle();
  EXPECT_FALSE(panel->GetWidget()->isMinimized());
  EXPECT_EQ(panel->advanced_page(), advanced);
  EXPECT_EQ(panel->current_page(), SetupView::kAdvancedPage);
  EXPECT_EQ(panel->proxy_page(), nullptr);
}

// ---- The connection pages ----

TEST_F(SettingsPanel, LimitBoxesShowTheStoredLimitsClampedAndTakeFewDigits) {
  Account();
  // The upper bound is 999999 and the lower 0, so 1500000 and -4 land on the bounds and 512 passes
  // as it is.
  const struct {
    int stored;
    std::u16string shown;
  } cases[] = {{1500000, u"999999"}, {-4, u"0"}, {512, u"512"}, {0, u"0"}};
  for (const auto& c : cases) {
    local()->SetInteger(prefs::kUploadSpeedLimit, c.stored);
    local()->SetInteger(prefs::kDownloadSpeedLimit, c.stored);
    // The re-bind rebuilds the page, which is how the preferences just written reach the boxes.
    SetupView* panel = Open(11);
    EXPECT_EQ(panel->network_page()->upload_limit()->GetText(), c.shown)
        << c.stored;
    EXPECT_EQ(panel->network_page()->download_limit()->GetText(), c.shown);
  }
  SetupView* panel = Open(11);
  Click(panel->tab(1));
  NetworkPageView* network = panel->network_page();
  // Eight digits typed, six kept; the port below takes five of seven. The surplus is dropped at
  // the end of the text.
  Type(network->upload_limit(), "12345678");
  EXPECT_EQ(network->upload_limit()->GetText(), u"123456");
  // The port and host boxes can be edited once the custom proxy is chosen.
  Click(network->custom_proxy());
  Type(network->port(), "1234567");
  EXPECT_EQ(network->port()->GetText(), u"12345");
  Type(network->host(), "proxy.test");
  EXPECT_EQ(network->host()->GetText(), u"proxy.test");
}

TEST_F(SettingsPanel, NoProxyKeepsTheShadowCopyShownGreyed) {
  Account();
  // A custom SOCKS5 proxy in use, typed once.
  ProxyConfig custom(3, "127.0.0.1", 1080, "bob", "pw", true);
  ASSERT_TRUE(UserMgr::ApplySetting(10, &custom, false));
  ASSERT_TRUE(UserMgr::ApplySetting(11, &custom, false));
  // Drops calls made by the setup, so the list compared after Apply holds Apply's call alone.
  engine().calls.clear();

  SetupView* panel = Open(11);
  Click(panel->tab(1));
  NetworkPageView* network = panel->network_page();
  EXPECT_TRUE(network->custom_proxy()->checked());
  EXPECT_TRUE(network->socks5()->checked());
  EXPECT_EQ(network->host()->GetText(), u"127.0.0.1");
  EXPECT_EQ(network->password()->GetText(), u"pw");
  EXPECT_TRUE(network->user()->edit_enabled());
  // Choosing no proxy greys the auth fields too, although the setup's proxy has authentication
  // switched on.
  Click(network->no_proxy());
  EXPECT_FALSE(network->host()->edit_enabled());
  EXPECT_FALSE(network->user()->edit_enabled()) << "auth fields greyed";
  EXPECT_FALSE(network->type_label()->isEnabled());
  Click(panel->apply_button());
  // The engine gets an empty proxy and the preferences in use are cleared to match; what was typed
  // lives on in the shadow preferences alone.
  EXPECT_EQ(EngineCalls("SetProxyInfo"), (Lines{"SetProxyInfo(0, , 0, 0)"}));
  EXPECT_EQ(local()->GetInteger(prefs::kProxySchemes), 0);
  EXPECT_EQ(local()->GetString(prefs::kProxyServerHost), "");
  EXPECT_EQ(local()->GetInteger(prefs::kProxyServerPort), 0);
  EXPECT_EQ(local()->GetString(prefs::kProxyServerHostShadow), "127.0.0.1");
  EXPECT_EQ(local()->GetInteger(prefs::kProxyServerPortShadow), 1080);
  EXPECT_EQ(local()->GetString(prefs::kProxyAuthUsernameShadow), "bob");
  // GetProxyPassword opens the sealed value; reading the preference directly must give something
  // else.
  EXPECT_EQ(GetProxyPassword(local(), prefs::kProxyAuthPasswordShadow), "pw");
  EXPECT_NE(local()->GetString(prefs::kProxyAuthPasswordShadow), "pw")
      << "the password is stored sealed";
  // Closes the panel, so the next Open builds a new one from the preferences.
  Click(panel->ok_button());

  // Reopened: the shadow shows again, greyed until custom is chosen; the
  // network page's type follows the shadow (SOCKS5), the proxy page's the
  // proxy in use (HTTP after no proxy).
  panel = Open(11);
  network = panel->network_page();
  EXPECT_TRUE(network->no_proxy()->checked());
  EXPECT_EQ(network->host()->GetText(), u"127.0.0.1");
  EXPECT_EQ(network->port()->GetText(), u"1080");
  EXPECT_FALSE(network->host()->edit_enabled());
  EXPECT_FALSE(network->password()->edit_enabled());
  EXPECT_TRUE(network->socks5()->checked());
  panel = Open(4);
  ProxyPageView* proxy = panel->proxy_page();
  EXPECT_TRUE(proxy->http()->checked());
  EXPECT_FALSE(proxy->socks5()->checked());
  EXPECT_EQ(proxy->host()->GetText(), u"127.0.0.1");
  // Custom again: the fields and, with the box checked, the auth fields.
  Click(proxy->custom_proxy());
  EXPECT_TRUE(proxy->host()->edit_enabled());
  EXPECT_TRUE(proxy->user()->edit_enabled());
  // The custom proxy is still chosen; unchecking the box is what greys the user name.
  Click(proxy->auth());
  EXPECT_FALSE(proxy->user()->edit_enabled());
  EXPECT_FALSE(proxy->user_label()->isEnabled());
}

TEST_F(SettingsPanel, ACustomProxyWithoutHostOrValidPortChangesNothing) {
  Account();
  ProxyConfig in_use(2, "127.0.0.1", 3128, "", "", false);
  // Codes 10 and 11 together leave the proxy in use and its shadow copy filled before the panel
  // opens.
  ASSERT_TRUE(UserMgr::ApplySetting(10, &in_use, false));
  ASSERT_TRUE(UserMgr::ApplySetting(11, &in_use, false));
  const struct {
    const char* host;
    const char* port;
    bool applied;
  } cases[] = {
      {"", "3128", false},
      {"127.0.0.2", "65535", false},  // 65535 counts as no valid port
      {"127.0.0.2", "0", false},
      {"127.0.0.2", "65534", true},
  };
  for (const auto& c : cases) {
    engine().calls.clear();
    SetupView* panel = Open(4);
    ProxyPageView* proxy = panel->proxy_page();
    Type(proxy->host(), c.host);
    Type(proxy->port(), c.port);
    Click(panel->apply_button());
    // A refusal shows in three places: no engine call, the host in use unchanged and the shadow
    // host unchanged.
    EXPECT_EQ(EngineCalls("SetProxyInfo").size(), c.applied ? 1u : 0u)
        << c.host << ":" << c.port;
    EXPECT_EQ(local()->GetString(prefs::kProxyServerHost),
              c.applied ? c.host : "127.0.0.1");
    EXPECT_EQ(local()->GetString(prefs::kProxyServerHostShadow),
              c.applied ? c.host : "127.0.0.1")
        << "no shadow written for a refused proxy";
    // The scheme is custom in all rows; a refused input leaves it as the setup stored it.
    EXPECT_EQ(local()->GetInteger(prefs::kProxySchemes), 2);
    Click(panel->cancel_button());
  }
}

TEST_F(SettingsPanel, ApplyReportsTheSchemeAndLimitEvents) {
  Account();
  // (stored scheme, the radio chosen, SOCKS5 instead of HTTP) -> events.
  const struct {
    // Numbered like radio. {0, 0} and {1, 1} choose what is stored and report nothing, so a report
    // needs a change of scheme or, as in {2, 2, true}, of the proxy's type.
    int stored;
    int radio;  // 0 none, 1 system, 2 custom
    bool socks5;
    // P103 names the new choice: V1011 none, V1012 system, V1013 custom over HTTP, V1014 custom
    // over SOCKS5.
    Lines events;
  } cases[] = {
      {0, 1, false, {"E1060 P103=V1012"}},
      {0, 0, false, {}},
      {1, 0, false, {"E1060 P103=V1011"}},
      {1, 1, false, {}},
      {2, 0, false, {"E1060 P103=V1011"}},
      {2, 1, false, {"E1060 P103=V1012"}},
      {2, 2, true, {"E1060 P103=V1014"}},
      {0, 2, false, {"E1060 P103=V1013"}},
  };
  for (const auto& c : cases) {
    // Written straight to the preferences before Open, which builds the page from them. The shadow
    // host and port give the custom rows a valid proxy to apply.
    local()->SetInteger(prefs::kProxySchemes, c.stored);
    local()->SetString(prefs::kProxyServerHostShadow, "127.0.0.1");
    local()->SetInteger(prefs::kProxyServerPortShadow, 3128);
    local()->SetInteger(prefs::kProxyTypeShadow, 0);
    SetupView* panel = Open(11);
    Click(panel->tab(1));
    NetworkPageView* network = panel->network_page();
    // A radio that is already chosen is clicked too, for instance in {0, 0}; Apply must then
    // report nothing.
    Click(c.radio == 0   ? network->no_proxy()
          : c.radio == 1 ? network->system_proxy()
                         : network->custom_proxy());
    if (c.socks5)
      Click(network->socks5());
    engine().Records();
    // Records pile up over the rows, so the count before Apply marks where this row's events
    // begin.
    const size_t before = EventsWithPairs().size();
    Click(panel->apply_button());
    Lines events = EventsWithPairs();
    events.erase(events.begin(), events.begin() + before);
    EXPECT_EQ(events, c.events) << c.stored << " " << c.radio;
    Click(panel->cancel_button());
  }

  // "E1059" only when a limit box's text changed since the page was built,
  // and only from the network page.
  SetupView* panel = Open(11);
  Click(panel->tab(1));
  NetworkPageView* network = panel->network_page();
  const std::u16string upload = network->upload_limit()->GetText();
  // The text is changed and restored, so an edit has happened but the text equals what the page
  // was built with; that comparison decides about E1059.
  Type(network->upload_limit(), "9");
  Type(network->upload_limit(), qui::ToQString(upload));  // back again
  size_t before = Events().size();
  Click(panel->apply_button());
  Lines events = Events();
  EXPECT_EQ(std::count(events.begin() + before, events.end(), "E1059"), 0);
  // Emptying the box counts as a changed text, and is stored as the number 0.
  Type(network->download_limit(), "");
  before = Events().size();
  Click(panel->apply_button());
  events = Events();
  EXPECT_EQ(std::count(events.begin() + before, events.end(), "E1059"), 1);
  EXPECT_EQ(local()->GetInteger(prefs::kDownloadSpeedLimit), 0)
      << "an empty box is 0";
}

TEST_F(SettingsPanel, TheHttpsSwitchIsReportedOnEveryApplyWhileChecked) {
  Account();
  SetupView* panel = Open(4);
  ProxyPageView* proxy = panel->proxy_page();
  Shoot("settings_proxy_page", panel->GetWidget());
  Click(proxy->https());
  Click(panel->apply_button());
  EXPECT_EQ(EngineCalls("SetHttpsEnabled"), (Lines{"SetHttpsEnabled(1)"}));
  EXPECT_TRUE(local()->GetBoolean(prefs::kHttpsEnabled));
  // Unchanged, applied again after another change: reported again, the
  // engine not called again.
  Click(proxy->no_proxy());
  Click(panel->apply_button());
  Lines events = Events();
  // One for each of the two Applies: the report follows the box's state, the engine call its
  // change.
  EXPECT_EQ(std::count(events.begin(), events.end(), "E1062"), 2);
  EXPECT_EQ(EngineCalls("SetHttpsEnabled").size(), 1u);

  // The advanced page shows the stored switch; its Apply reports it too.
  panel = Open(11);
  Click(panel->tab(2));
  EXPECT_TRUE(panel->advanced_page()->https()->checked());
  Click(panel->advanced_page()->https());
  Click(panel->apply_button());
  EXPECT_EQ(EngineCalls("SetHttpsEnabled"),
            (Lines{"SetHttpsEnabled(1)", "SetHttpsEnabled(0)"}));
  events = Events();
  // Still 2: switching off reaches the engine with 0 but adds no E1062, since the box is unchecked
  // at that Apply.
  EXPECT_EQ(std::count(events.begin(), events.end(), "E1062"), 2);
}

TEST_F(SettingsPanel, TheSelectiveSyncButtonWaitsForTheEngineAndNoUpload) {
  // The button needs three things at once: the engine's answer, the notice, and a failing
  // upload_task, which stands for no upload running. Rows two to four take away one of them each.
  const struct {
    bool answered;
    bool notice;
    HRESULT upload;
    bool enabled;
  } cases[] = {{true, true, E_FAIL, true},
               {true, true, S_OK, false},
               {false, true, E_FAIL, false},
               {true, false, E_FAIL, false}};
  for (const auto& c : cases) {
    User* u = Account();
    u->info.sel_sync_flag = c.answered;
    u->info.sel_sync_notice = c.notice ? 1 : 0;
    engine().upload_task = c.upload;
    SetupView* panel = Open(11);
    EXPECT_EQ(panel->advanced_page()->sel_sync_button()->isEnabled(),
              c.enabled)
        << c.answered << c.notice << c.upload;
    if (c.enabled) {
      Click(panel->tab(2));
      // Drops the commands that opened the panel, so front() is the button's own.
      commands_.clear();
      Click(panel->advanced_page()->sel_sync_button());
      EXPECT_EQ(CommandCount(25), 1);
      EXPECT_EQ(commands_.front(), "25 (2, 0)");
      Lines events = Events();
      EXPECT_EQ(events.back(), "E1061");
    }
    Click(panel->cancel_button());
    Settle();
  }
}

// ---- The general page ----

TEST_F(SettingsPanel, TheBindingLinkFollowsTheAccountsEmailAndPhone) {
  // The link depends on which of the two is set: an e-mail alone leads to 10250 once activated and
  // to 10297 before that, a phone alone to 10291. With both or with neither there is no link.
  const struct {
    std::u16string email, phone;
    bool activated;
    int text;  // 0: hidden
    const char* event;
    const char* view;  // the pair's view code, or null
  } cases[] = {
      {u"a@b.cn", u"13800000000", true, 0, nullptr, nullptr},
      {u"", u"", false, 0, nullptr, nullptr},
      {u"a@b.cn", u"", true, 10250, "E1065", nullptr},
      {u"a@b.cn", u"", false, 10297, "E1042", "V1009"},
      {u"", u"13800000000", false, 10291, "E1064", nullptr},
  };
  for (const auto& c : cases) {
    Account(c.email, c.phone, c.activated);
    SetupView* panel = Open(11);
    NormalPageView* page = panel->general_page();
    EXPECT_EQ(page->binding_text(), c.text);
    EXPECT_EQ(page->binding_link()->isVisible(), c.text != 0);
    if (c.text) {
      const size_t before = EventsWithPairs().size();
      Click(page->binding_link());
      Lines events = EventsWithPairs();
      // An exact count, so a click reports once; it also keeps back() from reading an older event.
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back(), std::string(c.event) +
                                   (c.view ? std::string(" P102=") + c.view
                                           : std::string()));
    }
    Click(panel->cancel_button());
  }
}

TEST_F(SettingsPanel, WithoutALoginSignOutAndMoveAreDisabled) {
  Account(u"", u"", false, /*signed_in=*/false);
  SetupView* panel = Open(11);
  EXPECT_FALSE(panel->general_page()->sign_out_button()->isEnabled());
  EXPECT_FALSE(panel->general_page()->move_button()->isEnabled());
  // The account data behind the page is about to change, so the panel is closed and opened again
  // to read it.
  Click(panel->cancel_button());
  Account();
  panel = Open(11);
  NormalPageView* page = panel->general_page();
  EXPECT_TRUE(page->sign_out_button()->isEnabled());
  EXPECT_TRUE(page->move_button()->isEnabled());
  EXPECT_EQ(page->account_label()->text(),
            ShownQ(10249, u"当前账号：") + "ann");
  EXPECT_EQ(page->folder_box()->GetText(), utf8_to_utf16(SyncDir()));
  Click(page->sign_out_button());
  // The button posts the command, and it has run by now because Click settles.
  EXPECT_EQ(CommandCount(27), 1) << "sign out (posted)";
  EXPECT_EQ(Events().back(), "E1044");
}

TEST_F(SettingsPanel, TheCacheRowShowsTheSizeAndClearsThroughTheEngine) {
  Account();
  // While the engine is busy the row shows the calculating text and a running throbber, and
  // clearing is blocked.
  engine().cache_busy = 1;
  SetupView* panel = Open(11);
  NormalPageView* page = panel->general_page();
  EXPECT_EQ(page->cache_label()->text(),
            ShownQ(13435, u"缓存大小：正在计算..."));
  EXPECT_TRUE(page->throbber()->running());
  EXPECT_FALSE(page->clear_cache_link()->isEnabled());
  Shoot("settings_cache_busy", panel->GetWidget());
  Click(panel->cancel_button());

  engine().cache_busy = 0;
  // 3468000000 / 1073741824 is about 3.2298, shown with two decimals as "3.23GB"; the units are
  // powers of 1024.
  engine().cache_size = 3468000000LL;
  panel = Open(11);
  page = panel->general_page();
  EXPECT_EQ(page->cache_label()->text(),
            ShownQ(13431, u"缓存大小：%s").replace("%s", "3.23GB"));
  EXPECT_FALSE(page->throbber()->running());
  ASSERT_TRUE(page->clear_cache_link()->isEnabled());
  // Cancel in the box: nothing.
  Click(page->clear_cache_link());
  ASSERT_NE(page->open_box(), nullptr);
  // Button 0 is OK and button 1 Cancel, here and in the move's confirmation.
  Click(page->open_box()->buttons()[1]);
  EXPECT_EQ(EngineCalls("CacheFileOpt(2)").size(), 0u);
  // OK: command 34 once (the engine's clear), busy until 0x200 arrives.
  Click(page->clear_cache_link());
  ASSERT_NE(page->open_box(), nullptr);
  Click(page->open_box()->buttons()[0]);
  EXPECT_EQ(CommandCount(34), 1);
  EXPECT_EQ(EngineCalls("CacheFileOpt(2)").size(), 1u);
  EXPECT_EQ(Events().back(), "E1046");
  EXPECT_TRUE(page->throbber()->running());
  EXPECT_FALSE(page->clear_cache_link()->isEnabled());
  // The size after the clear is set by hand; command 35 then makes the page ask for it, which ends
  // the busy state.
  engine().cache_size = 0;
  UserMgr::Command(35);
  Settle();
  EXPECT_FALSE(page->throbber()->running());
  EXPECT_EQ(page->cache_label()->text(),
            ShownQ(13431, u"缓存大小：%s").replace("%s", "0B"));
  EXPECT_FALSE(page->clear_cache_link()->isEnabled()) << "0B: nothing to clear";
  EXPECT_EQ(CommandCount(34), 1);
}

TEST_F(SettingsPanel, ApplyReportsOnlyOptionsSwitchedOffAndStoresThem) {
  Account();
  local()->SetBoolean(prefs::kSyncTipsEnabled, true);
  // Already off, so staying off must not count as being switched off.
  local()->SetBoolean(prefs::kAutoStartEnabled, false);
  local()->SetBoolean(prefs::kLanSyncEnabled, true);
  GetDefaultProfilePrefs()->SetBoolean(prefs::kImportPhotosAutoImport, true);
  GetDefaultProfilePrefs()->SetString(prefs::kImportPhotosImportPath, "/P");
  SetupView* panel = Open(11);
  NormalPageView* page = panel->general_page();
  // Unchanged options: no event, no engine call, the disabled boxes and
  // the import folder written back as stored.
  Click(page->my_disk());
  Click(page->my_disk());
  engine().calls.clear();
  Click(panel->apply_button());
  Lines events = Events();
  for (const char* e : {"E1047", "E1055", "E1054", "E1056", "E1057", "E1058"})
    EXPECT_EQ(std::count(events.begin(), events.end(), e), 0) << e;
  EXPECT_EQ(EngineCalls("StopDevUzid").size(), 0u);
  EXPECT_TRUE(GetDefaultProfilePrefs()->GetBoolean(
      prefs::kImportPhotosAutoImport));
  EXPECT_EQ(GetDefaultProfilePrefs()->GetString(prefs::kImportPhotosImportPath),
            "/P");
  // Shows that the Apply did run, so the missing events above are not due to a click that did
  // nothing.
  EXPECT_EQ(ValueReports("tavsync_new_feature_key"), 1) << "code 12 ran";

  // Sync tips and LAN sync off: their events, in the design's order, and
  // the engine's LAN sync stopped.
  Click(page->sync_tips());
  Click(page->lan_sync());
  Click(panel->apply_button());
  events = Events();
  // Filled in recorded order, so the comparison checks the order of the events as well as which
  // ones there are.
  Lines off;
  for (const auto& e : events)
    if (e == "E1055" || e == "E1057" || e == "E1054" || e == "E1056")
      off.push_back(e);
  EXPECT_EQ(off, (Lines{"E1055", "E1057"}));
  EXPECT_FALSE(local()->GetBoolean(prefs::kSyncTipsEnabled));
  EXPECT_FALSE(local()->GetBoolean(prefs::kLanSyncEnabled));
  EXPECT_EQ(EngineCalls("StopDevUzid").size(), 1u);
}

// ---- The move ----

class MoveChecks : public SettingsPanel {
 protected:
  std::string Dir(const std::string& name) {
    const std::string dir = home_.root + "/" + name;
    fs::create_directories(dir);
    return dir;
  }
};

TEST_F(MoveChecks, TheChecksRefuseInTheirOrderOnRealFolders) {
  const std::string sync = SyncDir();
  std::ofstream(sync + "/a.bin") << std::string(1000, 'a');
  fs::create_directories(sync + "/inner");
  const std::string empty = Dir("Empty");
  const std::string full = Dir("Full");
  std::ofstream(full + "/x") << "x";
  // A link outside the sync folder that leads into it: the path looks unrelated as text and has to
  // be resolved to be refused.
  fs::create_symlink(sync + "/inner", home_.root + "/link-in");
  // A fixed size takes the place of walking the folder, which keeps these rows about the path
  // checks.
  auto size = [] { return std::optional<uint64_t>(1000); };
  // The rows show which check wins. /usr/share has content yet gives kUnusable, so that test comes
  // before the one for emptiness; sync/inner is empty and so reaches kInside. link-in/deeper does
  // not exist, yet the link above it is resolved, and a folder still to be made, like NotYet, is
  // accepted.
  const struct {
    std::string folder;
    int refusal;
  } cases[] = {
      {"", move_checks::kUnusable},
      {sync, move_checks::kUnusable},
      {sync + "/", move_checks::kUnusable},
      {"/", move_checks::kDriveRoot},
      {"/proc", move_checks::kDriveRoot},  // a mount of its own
      {"/proc/zembra-new", move_checks::kUnusable},
      {"/etc/zembra-new", move_checks::kUnusable},
      {"/usr/share", move_checks::kUnusable},
      {home_.root + "/Odd?Name", move_checks::kUnusable},
      {full, move_checks::kNotEmpty},
      {sync + "/inner", move_checks::kInside},
      {home_.root + "/link-in", move_checks::kInside},
      {home_.root + "/link-in/deeper", move_checks::kInside},
      {empty, 0},
      {home_.root + "/NotYet", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(move_checks::CheckMoveTarget(utf8_to_utf16(c.folder),
                                           utf8_to_utf16(sync), size),
              c.refusal)
        << c.folder;

  // The space check: exactly the size and 100 MiB free passes, a byte less
  // is refused; an unknown size skips it.
  const uint64_t free = *move_checks::FreeBytes(utf8_to_utf16(empty));
  // The subtraction below is unsigned and would wrap round on a nearly full volume.
  ASSERT_GT(free, move_checks::kSpareBytes);
  // With 10 GiB free, fits is about 9.9 GiB and the tolerance below 2 GiB, so sizes of about 7.9
  // and 11.9 GiB are tried: one well inside the limit and one well beyond it.
  const uint64_t fits = free - move_checks::kSpareBytes;
  // Other writers on the volume (a build beside the tests writes or frees
  // gigabytes between two reads of the free space): half of what fits, at
  // most 2 GiB.
  const uint64_t tolerance = std::min<uint64_t>(fits / 2, uint64_t{2} << 30);
  EXPECT_EQ(move_checks::CheckMoveTarget(
                utf8_to_utf16(empty), utf8_to_utf16(sync),
                [&] { return std::optional<uint64_t>(fits - tolerance); }),
            0);
  EXPECT_EQ(move_checks::CheckMoveTarget(
                utf8_to_utf16(empty), utf8_to_utf16(sync),
                [&] { return std::optional<uint64_t>(fits + tolerance); }),
            move_checks::kNoSpace);
  EXPECT_EQ(move_checks::CheckMoveTarget(utf8_to_utf16(empty),
                                         utf8_to_utf16(sync),
                                         [] { return std::nullopt; }),
            0);
}

TEST_F(MoveChecks, TheFolderSizeSumsFilesAndNeverFollowsLinks) {
  const std::string dir = Dir("Sized");
  std::ofstream(dir + "/a") << std::string(100, 'a');
  fs::create_directories(dir + "/sub/deep");
  std::ofstream(dir + "/sub/deep/b") << std::string(23, 'b');
  // These 5000 bytes can be reached from the measured folder just through two links, one to a
  // folder and one to a file. The sum stays at 100 + 23 = 123.
  const std::string outside = Dir("Outside");
  std::ofstream(outside + "/big") << std::string(5000, 'o');
  fs::create_symlink(outside, dir + "/to-outside");
  fs::create_symlink(outside + "/big", dir + "/big-link");
  EXPECT_EQ(move_checks::FolderSize(utf8_to_utf16(dir)), 123u);
  EXPECT_FALSE(move_checks::IsFolderNonEmpty(utf8_to_utf16(Dir("None"))));
  EXPECT_TRUE(move_checks::IsFolderNonEmpty(utf8_to_utf16(dir)));
  // '?' separates the fields and the space is passed on unescaped. A folder name holding a '?'
  // would blur the fields; CheckMoveTarget refuses such a name.
  EXPECT_EQ(move_checks::MoveToolArgument(u"/a b/Zembra", u"/c/New",
                                          1234567890123LL),
            "/a b/Zembra?/c/New?1234567890123");
}

// The move flow on the general page: the chooser is the real dialog (held
// by the page), answered as a user would; the tool is a script that writes
// its arguments down.
class MoveFlow : public MoveChecks {
 protected:
  MoveFlow() {
    tool_dir_ = Dir("program");
    const std::string tool = tool_dir_ + "/ZembraMoveTool";
    // Writes the number of arguments and the first argument on a line each, which lets the test
    // tell one argument from several.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \""
                        << tool_dir_ << "/ran.txt\"\n";
    ::chmod(tool.c_str(), 0755);
    // In place before the panel opens, so that the move starts the script instead of the client's
    // own tool.
    NormalPageView::SetProgramFolderForTesting(tool_dir_);
    Account();
    // Tests that open the panel again have to renew panel_ and page_, as the old pages are gone.
    panel_ = Open(11);
    page_ = panel_->general_page();
  }

  // Picks `folder` in the open chooser.
  void Choose(const std::string& folder) {
    QFileDialog* dialog = page_->chooser();
    ASSERT_NE(dialog, nullptr) << "no chooser open";
    EXPECT_EQ(dialog->windowTitle(), ShownQ(13419, u"选择文件夹"));
    // The user opens the folder in the dialog and presses OK.
    dialog->setDirectory(QString::fromStdString(folder));
    Settle();
    // Checks that the dialog took the folder before accepting it; a failure leaves this helper
    // with the dialog still open.
    ASSERT_EQ(dialog->selectedFiles().value(0).toStdString(), folder);
    // accept is protected in QFileDialog and public in QDialog, hence the cast.
    static_cast<QDialog*>(dialog)->accept();  // its OK button's slot
    // For a move the order matters: this Settle starts the size walk, FlushFile finishes it and
    // the last Settle delivers the answer, after which the next box is open.
    Settle();
    // The size walk runs on FILE and answers on UI.
    threads_.FlushFile();
    Settle();
  }
  std::string ToolRun() {
    // A missing file reads as an empty string, which the tests take as "the tool has not run".
    std::ifstream in(tool_dir_ + "/ran.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string tool_dir_;
  SetupView* panel_ = nullptr;
  NormalPageView* page_ = nullptr;
};

TEST_F(MoveFlow, ARefusalOrACancelReopensTheChooserAndOkStartsTheTool) {
  const std::string full = Dir("Full");
  std::ofstream(full + "/x") << "x";
  Click(page_->move_button());
  EXPECT_EQ(Events().back(), "E1045");
  Choose(full);
  ASSERT_NE(page_->open_box(), nullptr) << "no refusal";
  EXPECT_EQ(page_->chooser(), nullptr);
  EXPECT_EQ(ValueReports("tavsync_move_directory_key"), 1);
  Shoot("settings_move_refusal", page_->open_box()->widget());
  // The button of a refusal leads back to the chooser instead of ending the flow.
  Click(page_->open_box()->buttons()[0]);
  ASSERT_NE(page_->chooser(), nullptr) << "the chooser opens again";

  const std::string target = Dir("NewPlace");
  Choose(target);
  ASSERT_NE(page_->open_box(), nullptr) << "no confirmation";
  EXPECT_EQ(page_->open_box()->buttons().size(), 2u);
  Shoot("settings_move_confirm", page_->open_box()->widget());
  Click(page_->open_box()->buttons()[1]);  // Cancel
  ASSERT_NE(page_->chooser(), nullptr) << "the chooser opens again";
  EXPECT_TRUE(ToolRun().empty());

  Choose(target);
  ASSERT_NE(page_->open_box(), nullptr);
  Click(page_->open_box()->buttons()[0]);  // OK
  EXPECT_EQ(CommandCount(14), 1) << "the client quits";
  // The tool is a process of its own, so its output is polled for, up to 30 seconds.
  ASSERT_TRUE(test_kit::eventually([&] { return !ToolRun().empty(); }, 30000));
  EXPECT_EQ(ToolRun(), "1\n" + SyncDir() + "?" + target + "?4242\n")
      << "one argument: <old>?<new>?<user id>";
}

TEST_F(MoveFlow, CancellingTheChooserEndsTheFlow) {
  Click(page_->move_button());
  ASSERT_NE(page_->chooser(), nullptr);
  // Unlike a refusal or a cancelled confirmation, this ends the flow: no chooser and no box
  // follow.
  page_->chooser()->reject();
  Settle();
  EXPECT_EQ(page_->chooser(), nullptr);
  EXPECT_EQ(page_->open_box(), nullptr);
  EXPECT_EQ(CommandCount(14), 0);
  // Choosing the current folder itself is refused (nothing to move).
  Click(page_->move_button());
  Choose(SyncDir());
  ASSERT_NE(page_->open_box(), nullptr);
  // One button marks a refusal; a confirmation has two.
  EXPECT_EQ(page_->open_box()->buttons().size(), 1u);
}

TEST_F(MoveFlow, ClosingThePanelClosesTheOpenDialogAndStartsNothing) {
  const std::string target = Dir("NewPlace");
  // A confirmation open: the panel's Cancel closes it, nothing follows.
  Click(page_->move_button());
  Choose(target);
  // The box may be deleted along with the panel, so a QPointer is held, and either deleted or
  // hidden is accepted.
  QPointer<qui::ZembraStyleMessageBox> box = page_->open_box();
  ASSERT_FALSE(box.isNull());
  Click(panel_->cancel_button());
  Settle();
  EXPECT_TRUE(box.isNull() || !box->widget()->isVisible());
  EXPECT_EQ(SwitcherPanelView::OpenView(5), nullptr);
  // page_ belongs to the closed panel by now, so the search goes through the application's
  // windows.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<QFileDialog*>(w) && w->isVisible())
        << "a chooser opened again";
  EXPECT_EQ(CommandCount(14), 0);
  EXPECT_TRUE(ToolRun().empty());

  // The chooser open: the frame's close (the window system's) closes it.
  panel_ = Open(11);
  page_ = panel_->general_page();
  Click(page_->move_button());
  QPointer<QFileDialog> chooser = page_->chooser();
  ASSERT_FALSE(chooser.isNull());
  SystemClose(panel_->GetWidget());
  Settle();
  EXPECT_TRUE(chooser.isNull() || !chooser->isVisible());
  EXPECT_EQ(SwitcherPanelView::OpenView(5), nullptr);
  EXPECT_EQ(CommandCount(14), 0) << "the settings panel closes, no quit";
}

}  // namespace
}  // namespace panels_test

namespace panels_test {
namespace {

TEST_F(MoveFlow, TheImportFolderIsChosenInsideTheSyncFolderWithoutDotNames) {
  const std::string sync = SyncDir();
  fs::create_directories(sync + "/.hidden/x");
  fs::create_directories(sync + "/Pics/2024");
  const std::string outside = Dir("Elsewhere");
  GetDefaultProfilePrefs()->SetBoolean(prefs::kImportPhotosAutoImport, true);
  // The fixture opened the panel before the preference was set; binding again builds a page that
  // has read it, and page_ has to follow.
  panel_ = Open(11);
  page_ = panel_->general_page();
  UserMgr::Command(24, 0);  // the photo import is available
  Settle();
  ASSERT_TRUE(page_->import_button()->isEnabled());
  Click(page_->import_button());
  EXPECT_EQ(Events().back(), "E1053");
  ASSERT_NE(page_->chooser(), nullptr);
  EXPECT_EQ(page_->chooser()->directory().absolutePath().toStdString(), sync)
      << "opens at the sync folder";
  // Outside the sync folder: the chooser again, nothing taken.
  Choose(outside);
  ASSERT_NE(page_->chooser(), nullptr);
  // A folder outside is answered by the chooser alone, with no box, whereas a dot name brings a
  // box first.
  EXPECT_EQ(page_->open_box(), nullptr);
  // A component beginning with ".": refused, the chooser again on it.
  Choose(sync + "/.hidden/x");
  ASSERT_NE(page_->open_box(), nullptr);
  Click(page_->open_box()->buttons()[0]);
  ASSERT_NE(page_->chooser(), nullptr);
  EXPECT_EQ(page_->chooser()->directory().absolutePath().toStdString(),
            sync + "/.hidden/x");
  Choose(sync + "/Pics/2024");
  // The sync folder's path is cut off and the separators become backslashes, so /Pics/2024 below
  // it turns into Pics\2024. The same text is shown in the box and stored by Apply.
  EXPECT_EQ(page_->import_folder_to_apply(), u"Pics\\2024");
  EXPECT_EQ(page_->import_box()->GetText(),
            Shown(13413, u"导入到：") + u"Pics\\2024");
  Click(panel_->apply_button());
  EXPECT_EQ(GetDefaultProfilePrefs()->GetString(prefs::kImportPhotosImportPath),
            "Pics\\2024");
}

}  // namespace
}  // namespace panels_test
