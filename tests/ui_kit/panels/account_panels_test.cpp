// The account panels on their real frames, opened through the account
// manager's real panel switcher and commands, with real key and mouse
// events and the UI loop on the manual clock: the about panel (the stored
// update, the update events, the update link), the space warning (the
// countdown, the place, the slide, the quit) and the activation panel (what
// "开通" sends, the waiting page, the closes).
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/common/install_info.h"
#include "client/common/locale_pack.h"
#include "client/common/zembra_paths.h"
#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/status_tray_menu_handler.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/update/update_handler.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/about_panel/about_view.h"
#include "client/qui/views/account_active/account_active_view.h"
#include "client/qui/views/account_active/account_panel_pieces.h"
#include "client/qui/views/account_active/account_panels.h"
#include "client/qui/views/account_merge/account_merge_view.h"
#include "client/qui/views/account_transfer/account_transfer_bind_view.h"
#include "client/qui/views/account_transfer/account_transfer_view.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/wizard_reg_and_login/active_panels.h"
#include <QBuffer>
#include <QImage>
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/space_warning_panel/space_warning_view.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/switcher_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "client/qui/views/wizard_reg_and_login/wizard_vip_buy_view.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace panels_test {
namespace {

// The factory given to the panel switcher: it builds the real account panel for the id and wraps
// it as the switcher expects. The second argument is not used.
SwitcherPanel* MakeAccountPanel(int id, SwitcherPanel*) {
  return SwitcherPanelView::Wrap(CreateAccountPanel(id));
}

// Shared by the open hook and the tests. The fixture's constructor empties it, since the static
// list outlives a single test.
std::vector<std::string>& DesktopOpened() {
  static std::vector<std::string> opened;
  return opened;
}
// Answers true, so the caller takes the open as done although nothing is launched.
bool RecordDesktopOpen(const std::string& target) {
  DesktopOpened().push_back(target);
  return true;
}

// Written to the registry as the installed version. The stored updates in the tests are measured
// against its fourth number, 1100: 1200 is newer, 900 is older.
constexpr char kInstalled[] = "1.0.0.1100";

// Installs the hooks that make the account panels testable and removes them again. Tests act
// through UserMgr::Command, and the observer logs each command as text and keeps a copy of its
// record. Command 22 takes a panel id and a page, where page 0 closes the panel; command 14 is the
// quit, which many tests check for by its absence.
class AccountPanels : public PanelsTest {
 protected:
  AccountPanels() {
    SetPanelFactoriesForTesting(&MakeAccountPanel, nullptr);
    UserMgr::SetCommandObserverForTesting(
        [this](unsigned c, int64_t arg, int64_t data, const CommandData& d) {
          // Gives lines such as "37 (1, 0)": the command, then its two arguments. The VIP test
          // compares this text to tell the codes apart.
          commands_.push_back(std::to_string(c) + " (" + std::to_string(arg) +
                              ", " + std::to_string(data) + ")");
          // Not each command carries a record. It is copied here because the command data belongs
          // to the sender and may be gone when the test looks.
          if (d.record)
            records_.push_back({c, *d.record});
        });
    platform::registry_create_key(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra");
    platform::registry_set_string(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra",
                                  "Version", kInstalled);
    FreshUpdateHandler();
    SetOpenHookForTesting(&RecordDesktopOpen);
    DesktopOpened().clear();
  }
  // A new handler that tells only its observers (no main interface, no
  // forced-update window from the failures of a check without a service).
  static void FreshUpdateHandler() {
    // The reset comes first, so that the flag is set on the new handler and not on the one being
    // thrown away.
    ZembraUpdateHandler::ResetForTesting();
    ZembraUpdateHandler::GetInstance()->SetObserversOnly(true);
  }
  ~AccountPanels() override {
    // The observer holds this fixture's pointer, so it goes before the closes below, whose
    // commands should no longer be recorded, and before the members are destroyed.
    UserMgr::SetCommandObserverForTesting(nullptr);
    Settle();
    // A test that stopped at a failed ASSERT may leave its panel open. Each id is asked for first,
    // as OpenView answers null for a panel that is not there.
    for (int id : {6, 8, 9, 10, 11, 12, 13, 14}) {
      if (g_panel_switcher && SwitcherPanelView::OpenView(id))
        SwitcherPanelView::OpenView(id)->ClosePanel();
    }
    Settle();
    SpaceWarningView::SetScreenForTesting(QRect(), QRect());
    // Taking the request also clears it, so a quit flag left by this test is not seen by the next
    // one.
    StatusTrayHandler::TakeQuitRequest();
    WizardVipBuyView::ResetAutoRetries();
    ZembraUpdateHandler::ResetForTesting();
    SetOpenHookForTesting(nullptr);
  }

  // Opens a panel the way the account manager does, by command 22, and returns its view, or null
  // when it did not open. A user is created first if the test has none.
  template <typename Panel>
  Panel* Open(int id, int page) {
    if (!g_current_user)
      UserMgr::CreateUser(u"ann", false);
    UserMgr::Command(22, id, page);
    return View<Panel>(id);
  }
  // The cast is unchecked: Panel must be the type that belongs to the id, such as AboutView for 6,
  // SpaceWarningView for 8 or AccountTransferView for 14. A panel that is not open gives null.
  template <typename Panel>
  Panel* View(int id) {
    return g_panel_switcher
               ? static_cast<Panel*>(SwitcherPanelView::OpenView(id))
               : nullptr;
  }
  // Counts over all the engine's records so far. Tests that loop over cases therefore take the
  // count before and compare the difference.
  int ReportCount(const std::string& event) {
    int n = 0;
    for (const auto& r : engine().Records())
      n += r->event == event;
    return n;
  }
  bool Reported(const std::string& event) { return ReportCount(event) > 0; }
  // The records sent with one command, as copies in the order they were sent. A command without a
  // record leaves no entry, so an empty result does not show that the command was never issued;
  // CommandCount is for that.
  std::vector<UserInfo> RecordsOf(unsigned command) const {
    std::vector<UserInfo> out;
    for (const auto& [c, info] : records_) {
      if (c == command)
        out.push_back(info);
    }
    return out;
  }
  static void Click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }

  std::string UpdateFolder() {
    std::string folder;
    PathService::Get(zembra::UPDATE_FOLDER, &folder);
    return folder;
  }
  // A downloaded installer stored as a finished download stores it.
  std::string StoreInstaller(const std::string& version) {
    const std::string dir = UpdateFolder() + "/" + version;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/setup.run";
    std::ofstream(path) << "installer " << version;
    StoredUpdate s;
    s.version = platform::utf8_to_utf16(version);
    s.url = u"https://127.0.0.1/z.zip";
    s.install_path = platform::utf8_to_utf16(path);
    s.type = 0;
    s.newversion = true;
    // The stream above is a temporary and closes at the end of its statement, so the digest and
    // size cover the complete file. They must match the file later for the update to be offered.
    EXPECT_TRUE(DigestOwnFile(path, &s.sha256, &s.size));
    ZembraUpdateHandler::GetInstance()->SaveUpdateInfo(s);
    return path;
  }
  // Looks at what is stored and not at the handler's memory of it. The version and the installer
  // path must both be gone.
  bool StoredCleared() {
    StoredUpdate s;
    ZembraUpdateHandler::GetInstance()->LoadUpdateInfo(&s);
    return s.version.empty() && s.install_path.empty();
  }
  // The expected text comes from the loaded locale pack by id, so the checks hold in whichever
  // language the tests run.
  static std::u16string Text(int id,
                             std::initializer_list<std::u16string> args = {}) {
    return FillPlaceholders(GetLocalizedString(id), args);
  }

  std::vector<std::pair<unsigned, UserInfo>> records_;
};

TEST(AccountPanelPieces, PlaceholdersAreFilledInOrder) {
  const struct {
    std::u16string text;
    std::vector<std::u16string> args;
    std::u16string filled;
  } kCases[] = {
      {u"版本 %s", {u"1.0.0.1"}, u"版本 1.0.0.1"},
      {u"磁盘 %s 空间，%s 秒", {u"/home/ann", u"7"}, u"磁盘 /home/ann 空间，7 秒"},
      {u"error %d.", {u"30001"}, u"error 30001."},
      // An argument holding a placeholder is not filled again.
      {u"%s and %s", {u"%s", u"b"}, u"%s and b"},
      {u"no placeholder", {u"x"}, u"no placeholder"},
      {u"%s %s", {u"one"}, u"one %s"},
  };
  for (const auto& c : kCases) {
    std::u16string out = c.text;
    // FillPlaceholders takes a braced list, whose length is fixed where it is written, so the
    // one-argument and two-argument cases need separate calls.
    if (c.args.size() == 1)
      out = FillPlaceholders(c.text, {c.args[0]});
    else
      out = FillPlaceholders(c.text, {c.args[0], c.args[1]});
    EXPECT_EQ(out, c.filled) << platform::utf16_to_utf8(c.text);
  }
}

// ---- About ----

TEST_F(AccountPanels, AboutFromTheTrayComparesTheStoredBuildAndChecks) {
  // The stored version is compared with kInstalled, 1.0.0.1100. Only a greater fourth number is
  // offered; an equal, smaller or missing one is dropped from the store and a check starts
  // instead. "1.0.1200" has three numbers, so its 1200 does not count as a build.
  const struct {
    const char* stored;  // nullptr: nothing stored
    bool offered;        // the link and icon 40811; else cleared and checking
  } kCases[] = {
      {"1.0.0.1200", true},
      {"1.0.0.1100", false},  // the same build
      {"1.0.0.900", false},
      {"1.0.1200", false},  // no fourth number
      {nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored ? c.stored : "nothing");
    // Each case needs its own handler: HasSession would otherwise still be true from an earlier
    // case that started a check.
    FreshUpdateHandler();
    ZembraUpdateHandler::GetInstance()->ClearUpdateInfo();
    const std::string path = c.stored ? StoreInstaller(c.stored) : "";
    if (!g_current_user)
      UserMgr::CreateUser(u"ann", false);
    StatusTrayMenuHandler::HandleMenuClick(53615);  // the tray's about item
    Settle();
    AboutView* view = View<AboutView>(6);
    ASSERT_TRUE(view);
    ZembraUpdateHandler* handler = ZembraUpdateHandler::GetInstance();
    EXPECT_EQ(view->widget()->size(), QSize(400, 294));
    EXPECT_EQ(view->version_label()->text(),
              qui::ToQString(Text(10096, {platform::utf8_to_utf16(kInstalled)})));
    if (c.offered) {
      EXPECT_FALSE(view->update_link()->isHidden());
      EXPECT_EQ(view->status_icon_id(), AboutView::kReadyIcon);
      EXPECT_TRUE(view->throbber()->isHidden());
      EXPECT_EQ(view->status_label()->text(),
                qui::ToQString(Text(13609, {platform::utf8_to_utf16(c.stored)})));
      EXPECT_EQ(view->installer_path(), platform::utf8_to_utf16(path));
      // A stored newer build is enough for the offer, so the panel opens without asking the
      // service, and the stored update stays for the click.
      EXPECT_FALSE(handler->HasSession());  // no check
      EXPECT_FALSE(StoredCleared());
    } else {
      EXPECT_TRUE(view->update_link()->isHidden());
      EXPECT_TRUE(StoredCleared());
      // A check was started; the panel follows it: here no update service
      // answers, so it ends failed.
      EXPECT_TRUE(handler->HasSession());
      EXPECT_TRUE(handler->about_panel_open());
      // The session remains although the check is over: with no service to answer, the failure has
      // already reached the panel by the time Settle returns.
      EXPECT_FALSE(handler->IsChecking());
      EXPECT_EQ(view->status_icon_id(), AboutView::kFailedIcon);
      // With nothing stored just the failed icon is checked, not the text.
      if (c.stored) {
        EXPECT_EQ(view->status_label()->text(),
                  qui::ToQString(Text(13607, {GetLocalizedString(10000),
                                              platform::utf8_to_utf16(
                                                  kInstalled)})));
      }
    }
    Shoot(std::string("about_") + (c.offered ? "ready" : "checking"),
          view->widget());
    // OK closes the window; the client keeps running.
    QPointer<qui::Widget> window = view->widget();
    // A QPointer turns null when its widget is destroyed, so the check after Settle shows that the
    // window is really deleted and not merely hidden.
    Click(view->ok_button());
    Settle();
    EXPECT_FALSE(window);
    EXPECT_FALSE(View<AboutView>(6));
    EXPECT_FALSE(handler->about_panel_open());
    EXPECT_EQ(CommandCount(14), 0);
  }
  EXPECT_TRUE(Reported("E1033"));
}

TEST_F(AccountPanels, AboutFollowsTheUpdateEvents) {
  AboutView* view = Open<AboutView>(6, 1);
  ASSERT_TRUE(view);
  ZembraUpdateHandler* handler = ZembraUpdateHandler::GetInstance();
  const std::u16string version = platform::utf8_to_utf16(kInstalled);
  // The type decides what event 2 does: 0 shows the version in the panel, 1 is a forced update and
  // closes it, as the end of this test shows.
  auto available = [](int type) {
    UpdateRecord r;
    r.available = std::make_unique<UpdateAvailableInfo>();
    r.available->description = u"2.0";
    r.available->type = type;
    return r;
  };
  auto progress = [] {
    UpdateRecord r;
    r.text = std::make_unique<std::u16string>(u"42%");
    return r;
  };
  // The events the panel can receive, by code and value. Codes 1 to 6 change the text alone, 8 and
  // 11 end the check with an icon, and 0, 7 and 9 leave the panel as it is. The record is a
  // function because UpdateRecord owns its parts through unique_ptr, so each case builds a fresh
  // one.
  const struct {
    int code, value;
    std::function<UpdateRecord()> record;
    std::u16string text;  // empty: the text stays
    int icon;             // 0: unchanged
  } kCases[] = {
      {1, 0, {}, Text(13600), 0},
      {2, 0, [&] { return available(0); }, Text(13601, {u"2.0"}), 0},
      {3, 0, {}, Text(13602), 0},
      {4, 0, progress, Text(13603, {u"42%"}), 0},
      {5, 0, {}, Text(13604), 0},
      {6, 0, {}, Text(13605), 0},
      {7, 0, {}, u"", 0},
      {8, 5, {}, Text(13607, {GetLocalizedString(10000), version}), 40813},
      {8, 2, {}, Text(13606), 40813},
      {11, 4, {}, Text(13608, {u"30001"}), 40812},
      {11, 6, {}, Text(13608, {u"30002"}), 40812},
      {11, 9, {}, Text(13608, {u"30003"}), 40812},
      {11, 8, {}, Text(13608, {u"30004"}), 40812},
      {11, 7, {}, u"", 40812},
      {0, 0, {}, u"", 0},
      {9, 0, {}, u"", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.value));
    // A marker that no event produces, so a case with an empty text can tell "left alone" from
    // "set again to the same words".
    view->status_label()->setText("before");
    const UpdateRecord record = c.record ? c.record() : UpdateRecord();
    handler->OnUpdateEvent(c.code, c.value, record);
    EXPECT_EQ(view->status_label()->text(),
              c.text.empty() ? QString("before") : qui::ToQString(c.text));
    // The codes with an icon are the final ones: the icon takes the throbber's place and the
    // handler no longer counts as checking. For the others nothing is said about the icon.
    if (c.icon != 0) {
      EXPECT_EQ(view->status_icon_id(), c.icon);
      EXPECT_FALSE(view->status_icon()->isHidden());
      EXPECT_TRUE(view->throbber()->isHidden());
      EXPECT_FALSE(handler->IsChecking());
    }
  }
  // The picture shows a failure as the user reads it.
  handler->OnUpdateEvent(11, 4, UpdateRecord());
  EXPECT_EQ(view->status_label()->text(),
            qui::ToQString(Text(13608, {u"30001"})));
  Shoot("about_failed", view->widget());
  // A forced update closes the panel quietly.
  QPointer<qui::Widget> window = view->widget();
  // The same code as the second case, but with type 1. The panel goes away by itself, and no quit
  // is sent with it.
  handler->OnUpdateEvent(2, 0, available(1));
  Settle();
  EXPECT_FALSE(window);
  EXPECT_FALSE(handler->about_panel_open());
  EXPECT_EQ(CommandCount(14), 0);
}

TEST_F(AccountPanels, AboutRunsOnlyTheDownloadedPackage) {
  AboutView* view = Open<AboutView>(6, 1);
  ASSERT_TRUE(view);
  // Without an installer path the link does nothing.
  view->UpdateLinkClicked();
  // The panel was opened by command 22 with nothing stored, so it has no path to open yet.
  EXPECT_TRUE(DesktopOpened().empty());

  // A package arrives while the panel is open: it is stored with its
  // digest and offered.
  const std::string dir = UpdateFolder() + "/1.0.0.1300";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/setup.run";
  std::ofstream(path) << "new client";
  UpdateRecord package;
  package.package = std::make_unique<UpdatePackageInfo>();
  package.package->version = "1.0.0.1300";
  package.package->installer_path = platform::utf8_to_utf16(path);
  package.package->url = "https://127.0.0.1/p.zip";
  // Event 10 is a finished package. The handler saves it, which the LoadUpdateInfo below confirms,
  // and the open panel switches to the ready icon with the link.
  ZembraUpdateHandler::GetInstance()->OnUpdateEvent(10, 0, package);
  EXPECT_FALSE(view->update_link()->isHidden());
  EXPECT_EQ(view->status_icon_id(), AboutView::kReadyIcon);
  Shoot("about_update_ready", view->widget());
  StoredUpdate stored;
  ZembraUpdateHandler::GetInstance()->LoadUpdateInfo(&stored);
  EXPECT_EQ(stored.version, u"1.0.0.1300");
  EXPECT_TRUE(stored.newversion);

  // The file changed after it was stored: not run, the offer withdrawn.
  std::ofstream(path, std::ios::app) << "tail";
  // The appended bytes change both size and digest, so the file no longer matches what was stored.
  // The click must open nothing, hide the link and clear the stored update.
  QTest::mouseClick(view->update_link(), Qt::LeftButton, {},
                    view->update_link()->rect().center());
  EXPECT_TRUE(DesktopOpened().empty());
  EXPECT_TRUE(view->update_link()->isHidden());
  EXPECT_EQ(view->status_icon_id(), AboutView::kFailedIcon);
  EXPECT_TRUE(StoredCleared());

  // The genuine package is handed to the desktop.
  ZembraUpdateHandler::GetInstance()->OnUpdateEvent(10, 0, package);
  // The second event stores the file as it is now, tail included, so the same path matches its new
  // digest and is opened. The list then holds exactly one entry, from this click and not from the
  // refused one.
  QTest::mouseClick(view->update_link(), Qt::LeftButton, {},
                    view->update_link()->rect().center());
  EXPECT_EQ(DesktopOpened(), std::vector<std::string>{path});
  // Enter closes the panel without quitting.
  QPointer<qui::Widget> window = view->widget();
  ShowAndActivate(view->widget());
  QTest::keyClick(view, Qt::Key_Return);
  Settle();
  EXPECT_FALSE(window);
  EXPECT_EQ(CommandCount(14), 0);
}

// ---- Space warning ----

TEST_F(AccountPanels, SpaceWarningCountsDownSlidesOutAndQuits) {
  // A 1920 by 1080 monitor whose work area ends at 1040, which leaves 40 pixels at the bottom
  // outside it. The positions below depend on both rectangles.
  SpaceWarningView::SetScreenForTesting(QRect(0, 0, 1920, 1040),
                                        QRect(0, 0, 1920, 1080));
  UserMgr::CreateUser(u"ann", false);
  const std::u16string folder =
      platform::utf8_to_utf16(home_.root) + u"/Zembra";
  user()->info.sync_dir = folder;
  const SyncAnchor* anchor = nullptr;
  const std::vector<SyncAnchor> anchors = ListSyncAnchors();
  anchor = FindSyncAnchor(anchors, folder);
  // The message names the root of the sync folder's anchor. Without an anchor the name is empty,
  // and the expected text is built from the same value.
  const std::u16string drive = anchor ? anchor->root : u"";
  // Command 32 is the engine's warning of low space. It opens panel 8 and reports the event; sent
  // again while the panel is open, it keeps the same view.
  UserMgr::Command(32);
  EXPECT_TRUE(Reported("E1159"));
  SpaceWarningView* view = View<SpaceWarningView>(8);
  ASSERT_TRUE(view);
  // The 416 by 182 window stands 10 pixels from the right edge, x = 1920 - 426 = 1494, and on the
  // bottom of the work area, y = 1040 - 182 = 858.
  EXPECT_EQ(view->widget()->geometry(), QRect(1494, 858, 416, 182));
  EXPECT_TRUE(view->widget()->windowFlags() & Qt::Tool);
  EXPECT_TRUE(view->widget()->windowFlags() & Qt::WindowStaysOnTopHint);
  Shoot("space_warning", view->widget());
  // A second request only re-binds it.
  UserMgr::Command(32);
  EXPECT_EQ(View<SpaceWarningView>(8), view);
  // Enter is taken by the panel and does nothing visible.
  QTest::keyClick(view, Qt::Key_Return);

  // Each number must stand for a full second: after 999 ms it is unchanged, and one more
  // millisecond takes it down. Ten such steps lead from 10 to 0, and the slide must not exist
  // before 0 is reached.
  for (int left = 10; left >= 0; --left) {
    SCOPED_TRACE(left);
    EXPECT_EQ(view->message_label()->text(),
              qui::ToQString(SpaceWarningView::MessageText(drive, left)));
    EXPECT_EQ(view->countdown(), left);
    if (left > 0) {
      EXPECT_FALSE(view->slide());
      Advance(999);
      EXPECT_EQ(view->countdown(), left);
      Advance(1);
    }
  }
  ASSERT_TRUE(view->slide());
  // The slide begins where the window already stands: 1080 - 222 is the 858 checked above, so
  // nothing jumps.
  EXPECT_EQ(view->widget()->y(), 1080 - 222);
  // Half of the 500 ms slide. The offset from the monitor's bottom has halved from 222 to 111,
  // which puts the window at y = 969, and the quit has not been asked for yet.
  Advance(250);
  EXPECT_EQ(view->widget()->y(), 1080 - 111);
  EXPECT_FALSE(StatusTrayHandler::TakeQuitRequest());
  EXPECT_EQ(CommandCount(14), 0);
  // Where the window stands, and the tray's flag, when the quit runs.
  QPoint at_quit;
  bool flag_at_quit = false;
  QPointer<qui::Widget> window = view->widget();
  // Replaces the fixture's observer, so it has to log command 14 itself for CommandCount to find
  // it. It refers to locals of this test and is removed below before they go out of scope.
  UserMgr::SetCommandObserverForTesting(
      [&](unsigned c, int64_t, int64_t, const CommandData&) {
        if (c != 14)
          return;
        commands_.push_back("14 (0, 0)");
        if (window)
          at_quit = window->pos();
        // Taken inside the observer to show that the flag is already set when the quit command
        // runs. Since taking clears it, the last check of the test finds it false.
        flag_at_quit = StatusTrayHandler::TakeQuitRequest();
      });
  Advance(250);
  Settle();
  UserMgr::SetCommandObserverForTesting(nullptr);
  EXPECT_EQ(CommandCount(14), 1);
  // At the end of the slide the offset is 0 and the window's top is at 1080, just below the
  // monitor, while the window still exists.
  EXPECT_EQ(at_quit, QPoint(1494, 1080));
  EXPECT_TRUE(flag_at_quit);
  EXPECT_FALSE(StatusTrayHandler::TakeQuitRequest());
}

TEST(SpaceWarningGeometry, TheSlideStartsWhereShownAndEndsBelowTheScreen) {
  const QRect monitor(0, 0, 1920, 1080);
  // The offset runs from the window's shown place to the monitor's bottom and shrinks in a
  // straight line with v. With a work height of 980 it starts at 1080 - (980 - 182) = 282; at v =
  // 0.25 three quarters are left, 211.5, which is cut to 211.
  const struct {
    int work_height;
    double v;
    int offset;
  } kCases[] = {
      {1040, 0, 222}, {1040, 0.5, 111}, {1040, 1, 0},
      {980, 0, 282},  {980, 0.25, 211}, {980, 1, 0},
      {1080, 0, 182},
  };
  for (const auto& c : kCases) {
    const QRect work(0, 0, 1920, c.work_height);
    EXPECT_EQ(SpaceWarningView::SlideOffset(work, monitor, c.v), c.offset)
        << c.work_height << " " << c.v;
    EXPECT_EQ(SpaceWarningView::SlidePosition(work, monitor, c.v),
              QPoint(1494, 1080 - c.offset));
  }
  // At 0 the window stands where it was shown.
  EXPECT_EQ(SpaceWarningView::SlidePosition(QRect(0, 0, 1920, 980), monitor, 0),
            QPoint(1920 - 426, 980 - 182));
}

TEST_F(AccountPanels, SpaceWarningNamesTheSyncFoldersDrive) {
  const std::u16string home = platform::utf8_to_utf16(home_.root);
  const std::vector<SyncAnchor> anchors = ListSyncAnchors();
  const SyncAnchor* anchor = FindSyncAnchor(anchors, home + u"/Zembra");
  // The first case needs a real anchor to compare with, so the test stops here if the home folder
  // has none.
  ASSERT_TRUE(anchor);
  // A folder that lies under no anchor, or no folder at all, gives an empty drive name and still a
  // message.
  const struct {
    std::u16string folder;
    std::u16string drive;
  } kCases[] = {
      {home + u"/Zembra", anchor->root},
      {u"/nonexistent-root-folder/Zembra", u""},
      {u"", u""},
  };
  UserMgr::CreateUser(u"ann", false);
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.folder));
    user()->info.sync_dir = c.folder;
    UserMgr::Command(22, 8, 1);
    SpaceWarningView* view = View<SpaceWarningView>(8);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->message_label()->text(),
              qui::ToQString(SpaceWarningView::MessageText(c.drive, 10)));
    // Closed before the countdown can run out, so each case opens a new panel that starts at 10
    // and none of them reaches the quit.
    view->ClosePanel();
    Settle();
  }
  EXPECT_EQ(CommandCount(14), 0);
}

// ---- VIP purchase ----

TEST_F(AccountPanels, VipOptionsReachCommand37AsTheirCodes) {
  // The code sent with command 37 is the index of the chosen option, so option 3 gives 2. The
  // frame's close button drops the choice: even with option 3 selected it sends 0. The note
  // belongs to option 3 and shows while that is chosen.
  const struct {
    const char* what;
    int option;          // 0-2 clicked before the close; -1 none
    int close;           // 0 OK, 1 Enter, 2 the frame's close button
    int code;
    bool note;
  } kCases[] = {
      {"option 1, OK", 0, 0, 0, false},
      {"option 2, OK", 1, 0, 1, false},
      {"option 3, OK", 2, 0, 2, true},
      {"option 3, Enter", 2, 1, 2, true},
      {"the first option as it starts, Enter", -1, 1, 0, false},
      {"option 3, the frame's close", 2, 2, 0, true},
  };
  UserMgr::CreateUser(u"ann", false);
  // Option 2 is shown only with this flag, and one of the cases has to click it.
  user()->info.login_extra = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The counts below are for one case, so the commands of the earlier ones are dropped.
    commands_.clear();
    auto* view = Open<WizardVipBuyView>(9, 1);
    ASSERT_TRUE(view);
    // No automatic retry is pending; otherwise the panel could close by itself before the click.
    ASSERT_EQ(view->auto_retry_pause_ms(), 0);
    ShowAndActivate(view->widget());
    if (c.option >= 0)
      Click(view->option(c.option));
    EXPECT_EQ(!view->note()->isHidden(), c.note);
    QPointer<qui::Widget> window = view->widget();
    if (c.close == 0)
      Click(view->ok_button());
    else if (c.close == 1)
      QTest::keyClick(view, Qt::Key_Return);
    else
      Click(view->frame_view()->close_button());
    Settle();
    EXPECT_FALSE(window);
    EXPECT_EQ(CommandCount(37), 1);
    EXPECT_EQ(std::count(commands_.begin(), commands_.end(),
                         "37 (" + std::to_string(c.code) + ", 0)"),
              1);
    EXPECT_EQ(CommandCount(14), 0);
  }
  // Code 1 asked the engine again; the others did not.
  EXPECT_EQ(engine().Count("SetDeRuv"), 1);
}

TEST_F(AccountPanels, VipWithoutTheOfferIsShorterAndHidesOption2) {
  UserMgr::CreateUser(u"ann", false);
  for (bool offer : {true, false}) {
    SCOPED_TRACE(offer);
    user()->info.login_extra = offer;
    auto* view = Open<WizardVipBuyView>(9, 1);
    ASSERT_TRUE(view);
    // The offer adds 95 pixels of content, 379 against 284, and the frame adds 31 to both: 410 or
    // 315 high in all.
    EXPECT_EQ(view->widget()->size(), QSize(510, (offer ? 379 : 284) + 31));
    EXPECT_EQ(view->option(1)->isHidden(), !offer);
    EXPECT_EQ(view->text(1)->isHidden(), !offer);
    // The first option is the preset in both forms, so hiding option 2 never leaves the panel
    // without a choice.
    EXPECT_TRUE(view->option(0)->checked());
    Shoot(offer ? "vip_offer" : "vip_no_offer", view->widget());
    view->ClosePanel();
    Settle();
  }
}

TEST_F(AccountPanels, AFailedVipRequestIsRetriedABoundedNumberOfTimes) {
  UserMgr::CreateUser(u"ann", false);
  user()->info.login_extra = false;
  // The first failures: the panel stays hidden and closes itself after a
  // growing pause, asking the engine again (code 1).
  int pause = WizardVipBuyView::kFirstRetryPauseMs;
  for (int retry = 1; retry <= WizardVipBuyView::kAutoRetries; ++retry) {
    SCOPED_TRACE(retry);
    // Command 38 brings the result of the VIP request, 1 for a failure and 0 for a success. A
    // failure opens panel 9 again, and the number of failures so far decides whether it hides and
    // retries or waits for the user.
    UserMgr::Command(38, 1, 0);
    auto* view = View<WizardVipBuyView>(9);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->auto_retry_pause_ms(), pause);
    EXPECT_FALSE(view->widget()->isVisible());
    // Option 2 chosen because of the message, though hidden here.
    EXPECT_TRUE(view->option(1)->checked());
    // One millisecond short of the pause the engine must not have been asked again. The next one
    // closes the hidden panel and adds exactly one request.
    Advance(pause - 1);
    EXPECT_EQ(engine().Count("SetDeRuv"), retry - 1);
    Advance(1);
    Settle();
    EXPECT_FALSE(View<WizardVipBuyView>(9));
    EXPECT_EQ(engine().Count("SetDeRuv"), retry);
    pause *= 2;
  }
  // Then the panel waits for the user, showing the failure.
  UserMgr::Command(38, 1, 0);
  auto* view = View<WizardVipBuyView>(9);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->auto_retry_pause_ms(), 0);
  EXPECT_TRUE(view->widget()->isVisible());
  ASSERT_TRUE(view->message_label());
  EXPECT_EQ(view->message_label()->text(),
            ShownQ(17691, u"通讯失败，请重试。"));
  EXPECT_TRUE(view->option(1)->checked());
  Shoot("vip_failed", view->widget());
  // A minute passes without a new request: once the automatic retries are used up, the visible
  // panel has no timer and the count stays at kAutoRetries.
  Advance(60000);
  Settle();
  EXPECT_EQ(engine().Count("SetDeRuv"), WizardVipBuyView::kAutoRetries);
  // A press hides the message; OK asks again.
  Click(view->option(1));
  EXPECT_TRUE(view->message_label()->isHidden());
  Click(view->ok_button());
  Settle();
  EXPECT_EQ(engine().Count("SetDeRuv"), WizardVipBuyView::kAutoRetries + 1);
  // The user's choice starts the count again.
  UserMgr::Command(38, 1, 0);
  view = View<WizardVipBuyView>(9);
  ASSERT_TRUE(view);
  // The user's OK has cleared the failure count, so this failure is treated as a first one, with a
  // hidden panel and the shortest pause.
  EXPECT_EQ(view->auto_retry_pause_ms(), WizardVipBuyView::kFirstRetryPauseMs);
  // Lets this automatic retry run, so that the count is no longer at zero when the next part
  // begins.
  Advance(WizardVipBuyView::kFirstRetryPauseMs);
  Settle();
  // A success does too.
  UserMgr::Command(38, 1, 0);
  UserMgr::Command(38, 1, 0);
  Advance(2000);
  Settle();
  // The failures above have used up part of the count. The success resets it, so the failure that
  // follows gets the first pause again and not a doubled one.
  UserMgr::Command(38, 0, 0);
  Settle();
  UserMgr::Command(38, 1, 0);
  view = View<WizardVipBuyView>(9);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->auto_retry_pause_ms(), WizardVipBuyView::kFirstRetryPauseMs);
}

// ---- Merge ----

MergeAccount Entry(int64_t handle, int32_t kind, std::string a, std::string b,
                   std::string c) {
  MergeAccount e;
  // The handle is split into two 32-bit halves, low first: 0x7FFFFFFF00000005 becomes 5 and
  // 0x7FFFFFFF. Going through uint64_t keeps the mask and the shift free of the sign.
  e.values[0] = static_cast<int32_t>(static_cast<uint64_t>(handle) & 0xFFFFFFFFu);
  e.values[1] = static_cast<int32_t>(static_cast<uint64_t>(handle) >> 32);
  // Kind 2 marks the user's own account. The other kinds used here, 0, 1 and 3, are taken as the
  // partner's.
  e.values[2] = kind;
  e.texts[0] = std::move(a);
  e.texts[1] = std::move(b);
  e.texts[2] = std::move(c);
  return e;
}

class MergePanel : public AccountPanels {
 protected:
  // Sends the accounts as the engine's offer does, with command 45, and shows panel 11 so that it
  // can take key and mouse events. The list is moved into the command. Returns null if the panel
  // did not open, which callers must check.
  AccountMergeView* Offer(std::vector<MergeAccount> list) {
    if (!g_current_user)
      UserMgr::CreateUser(u"ann", false);
    CommandData d;
    d.merge_accounts =
        std::make_unique<std::vector<MergeAccount>>(std::move(list));
    UserMgr::Command(45, 0, 0, std::move(d));
    Settle();
    auto* view = View<AccountMergeView>(11);
    if (view)
      ShowAndActivate(view->widget());
    return view;
  }
  // isHidden looks at the widget's own state and not at whether its window is on screen, so the
  // answer does not depend on the parents. An empty group counts as hidden, and in AllShown as
  // shown.
  static bool AllHidden(const std::vector<QWidget*>& group) {
    for (QWidget* w : group) {
      if (!w->isHidden())
        return false;
    }
    return true;
  }
  static bool AllShown(const std::vector<QWidget*>& group) {
    for (QWidget* w : group) {
      if (w->isHidden())
        return false;
    }
    return true;
  }
};

TEST_F(MergePanel, KindTwoIsTheOwnAccountAndTheLastOfAKindWins) {
  // Needs both halves of the split handle: a panel that kept the low half alone would report 5.
  const int64_t big = 0x7FFFFFFF00000005LL;
  // The second case has two entries of each sort in mixed order: own 31 then 32, partner 21 then
  // 22, so 32 and 22 must win. The third has no own account, which leaves handle 0 and an empty
  // name.
  const struct {
    const char* what;
    std::vector<MergeAccount> list;
    int64_t own, partner;
    std::u16string own_text, member, email, phone;
  } kCases[] = {
      {"own then partner",
       {Entry(11, 2, "ann", "ann@z.test", ""),
        Entry(big, 1, "p@lumora.test", "13800000000", "lumo")},
       11, big, u"ann", u"lumo", u"p@lumora.test", u"13800000000"},
      {"partner first, two of each",
       {Entry(21, 0, "a@l", "1", "first"), Entry(31, 2, "old", "", ""),
        Entry(22, 3, "b@l", "2", "second"), Entry(32, 2, "new", "", "")},
       32, 22, u"new", u"second", u"b@l", u"2"},
      {"markup is text", {Entry(41, 1, "<b>x</b>", "", "<i>y</i>")}, 0, 41,
       u"", u"<i>y</i>", u"<b>x</b>", u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    AccountMergeView* view = Offer(c.list);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->page(), 8);
    EXPECT_EQ(view->own_handle(), c.own);
    EXPECT_EQ(view->partner_handle(), c.partner);
    EXPECT_EQ(view->own_label(0)->text(), qui::ToQString(c.own_text));
    // The own account's names are wide enough to read.
    EXPECT_GE(view->own_label(0)->width(), 150);
    // The panel's order differs from the entry's: the member name is the third text, the e-mail
    // the first and the phone the second.
    EXPECT_EQ(view->partner_value(0)->text(), qui::ToQString(c.member));
    EXPECT_EQ(view->partner_value(1)->text(), qui::ToQString(c.email));
    EXPECT_EQ(view->partner_value(2)->text(), qui::ToQString(c.phone));
    // With plain text the label shows "<b>x</b>" as it is written; Qt's automatic format could
    // take it for markup.
    EXPECT_EQ(view->partner_value(0)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(AllShown(view->proposal_group()));
    EXPECT_TRUE(AllHidden(view->result_group()));
    view->ClosePanel();
    Settle();
  }
  EXPECT_TRUE(Reported("E1014"));
}

TEST_F(MergePanel, MergeSendsPartnerFirstAndOkGoesOnWithTheResult) {
  AccountMergeView* view = Offer({Entry(11, 2, "ann", "ann@z.test", ""),
                                  Entry(99, 1, "p@l.test", "138", "lumo")});
  ASSERT_TRUE(view);
  Shoot("merge_proposal", view->widget());
  Click(view->button());
  Settle();
  EXPECT_TRUE(Reported("E1015"));
  const auto sent = RecordsOf(46);
  ASSERT_EQ(sent.size(), 1u);
  // The two handles have separate fields that must not be swapped: activation_hid is the
  // partner's, 99, and merge_hid the own one, 11. The engine call takes them in the same order.
  EXPECT_EQ(sent[0].activation_hid, 99);
  EXPECT_EQ(sent[0].merge_hid, 11);
  EXPECT_EQ(engine().Count("SendMergeHID(99, 11)"), 1);
  EXPECT_TRUE(view->busy());
  QTest::keyClick(view, Qt::Key_Return);  // busy: ignored
  EXPECT_EQ(RecordsOf(46).size(), 1u);

  // The result with a zero handle: "确定" does nothing.
  CommandData zero;
  zero.user_id = std::make_unique<int64_t>(0);
  // Command 47 brings the result of the merge, ends the busy state and moves the panel to page 9.
  // A zero handle names no account to go on with.
  UserMgr::Command(47, 0, 0, std::move(zero));
  Settle();
  EXPECT_TRUE(Reported("E1017"));
  EXPECT_EQ(view->page(), 9);
  EXPECT_FALSE(view->busy());
  EXPECT_TRUE(AllHidden(view->proposal_group()));
  EXPECT_TRUE(AllShown(view->result_group()));
  EXPECT_FALSE(view->button()->isHidden());
  EXPECT_EQ(view->button()->text(), Shown(10265, u"确定"));
  // The result page repeats the partner's names from the offer, since command 47 carries a handle
  // and no names.
  EXPECT_EQ(view->result_value(0)->text(), "lumo");
  EXPECT_EQ(view->result_value(1)->text(), "p@l.test");
  // Enter and the button are two ways to the same action, so both are tried before checking that
  // no command 48 was sent.
  QTest::keyClick(view, Qt::Key_Return);
  Click(view->button());
  Settle();
  EXPECT_TRUE(RecordsOf(48).empty());

  // With the handle: command 48, the panel closed without a quit or E1016.
  CommandData result;
  result.user_id = std::make_unique<int64_t>(777);
  // A second result while page 9 is showing replaces the zero handle, and the same button now
  // works.
  UserMgr::Command(47, 0, 0, std::move(result));
  Settle();
  Shoot("merge_result", view->widget());
  QPointer<qui::Widget> window = view->widget();
  Click(view->button());
  Settle();
  const auto done = RecordsOf(48);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].user_id, 777);
  EXPECT_EQ(engine().Count("GetAccountDetails(777)"), 1);
  EXPECT_FALSE(window);
  // The event belongs to leaving the proposal, page 8. This close comes from page 9, after the
  // merge is done.
  EXPECT_FALSE(Reported("E1016"));
  EXPECT_EQ(CommandCount(14), 0);
}

TEST_F(MergePanel, ClosingOnTheProposalPageReportsE1016) {
  const struct {
    int page;
    bool reported;
  } kCases[] = {{8, true}, {9, false}, {101, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.page);
    const int before = ReportCount("E1016");
    AccountMergeView* view = Offer({Entry(1, 2, "a", "", "")});
    ASSERT_TRUE(view);
    // The first command moves the open panel to the page under test, the second closes it with
    // page 0. The page it stood on at that moment decides whether E1016 is reported.
    UserMgr::Command(22, 11, c.page);
    UserMgr::Command(22, 11, 0);
    Settle();
    EXPECT_FALSE(View<AccountMergeView>(11));
    EXPECT_EQ(ReportCount("E1016") - before, c.reported ? 1 : 0);
  }
  // The frame's close quits, without an event.
  AccountMergeView* view = Offer({Entry(1, 2, "a", "", "")});
  ASSERT_TRUE(view);
  const int before = ReportCount("E1016");
  // The button asks for a quit and does not report anything itself. The one E1016 counted below
  // comes from the panel being closed on page 8 while the quit takes things down.
  Click(view->frame_view()->close_button());
  Settle();
  EXPECT_EQ(CommandCount(14), 1);
  // The quit's teardown closed it on the proposal page.
  EXPECT_EQ(ReportCount("E1016"), before + 1);
}

// ---- Partner bind and account transfer ----

// A small PNG: what the captcha service sends.
std::string CaptchaPng() {
  QImage image(60, 24, QImage::Format_RGB32);
  image.fill(QColor(200, 220, 240));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // The picture is binary and may hold zero bytes; toStdString keeps the full length.
  return bytes.toStdString();
}

// Plays the engine's side of binding and transferring an account: Adjust makes the request that
// opens a panel, AdjustResult answers what the panel sent. The kind has to be the same in both, 1
// for a bind and 0 for a transfer.
class TransferPanels : public MergePanel {
 protected:
  // The engine's adjustment: `list` empty asks for a bind (panel 12), else
  // offers the accounts to move to (panel 14).
  void Adjust(std::vector<MergeAccount> list, int kind, int64_t result) {
    if (!g_current_user)
      UserMgr::CreateUser(u"ann", false);
    auto record = std::make_unique<UserInfo>();
    // Two different numbers, so that a swap shows. The engine gets them back as one value, (72 <<
    // 32) | 71.
    record->adjust_param_1 = 71;
    record->adjust_param_2 = 72;
    record->adjust_kind = kind;
    record->merge_accounts = std::move(list);
    // The account to go on with when the user is done. It comes back in the record of command 54
    // unless a later result replaces it.
    record->user_id = result;
    UserMgr::Command(50, 0, 0, CommandData::Record(std::move(record)));
    Settle();
  }
  void AdjustResult(int error, int kind, int64_t result) {
    auto record = std::make_unique<UserInfo>();
    record->adjust_kind = kind;
    record->user_id = result;
    // The error travels as the command's first argument: 0 is success, and the tests use 2 for an
    // account that does not exist.
    UserMgr::Command(52, error, 0, CommandData::Record(std::move(record)));
    Settle();
  }
  // Empties the box, then clicks near its left edge for the focus and types with real key events.
  // The keys go to the inner text field, since the box is just its frame.
  static void Type(qui::EditText* box, const QString& text) {
    box->SetText(u"");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(20, box->height() / 2));
    QTest::keyClicks(box->textfield(), text);
  }
  // The transfer form is held by ActivePanels and not by the panel switcher, so View can't find
  // it. Null once the form is closed.
  AccountTransferLoginView* Form() {
    return ActivePanels::GetInstance()->Get<AccountTransferLoginView>(
        ActivePanels::kTransferLoginForm);
  }
};

TEST_F(TransferPanels, BindSendsTheTrimmedMemberNameAndSucceeds) {
  Adjust({}, 1, 500);
  auto* bind = View<AccountTransferBindView>(12);
  ASSERT_TRUE(bind);
  EXPECT_EQ(bind->page(), 12);
  EXPECT_TRUE(Reported("E1134"));
  EXPECT_EQ(bind->frame_view()->title(), Shown(18106, u"绑定Lumora账号"));
  Shoot("bind_page12", bind->widget());
  // Goes from the explanation to the form: panel 12 closes and panel 13 opens. The old bind
  // pointer must not be used after this, and it is fetched again once the bind has succeeded.
  Click(bind->button());
  Settle();
  EXPECT_FALSE(View<AccountTransferBindView>(12));
  auto* confirm = View<AccountTransferBindConfirmView>(13);
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(Reported("E1136"));
  EXPECT_EQ(confirm->widget()->size(), AccountTransferBindConfirmView::kWindow);
  ShowAndActivate(confirm->widget());

  // An empty password is refused here.
  Type(confirm->member_box(), "  lumo  ");
  Click(confirm->button());
  EXPECT_FALSE(confirm->message_label()->isHidden());
  EXPECT_EQ(confirm->message_label()->text(),
            ShownQ(18118, u"密码不能为空，请输入密码！"));
  EXPECT_TRUE(RecordsOf(51).empty());

  Type(confirm->password_box(), "pw 1");
  Click(confirm->button());
  Settle();
  const auto sent = RecordsOf(51);
  ASSERT_EQ(sent.size(), 1u);
  // What reaches command 51: the typed values, the kind 1 and the numbers from Adjust unchanged,
  // with the current user's name beside them.
  EXPECT_EQ(sent[0].account, u"lumo");
  EXPECT_EQ(sent[0].password, u"pw 1");
  EXPECT_EQ(sent[0].adjust_param_3, 1);
  EXPECT_EQ(sent[0].user_id, 500);
  EXPECT_EQ(sent[0].adjust_param_1, 71);
  EXPECT_EQ(sent[0].adjust_param_2, 72);
  EXPECT_EQ(sent[0].text_c, u"ann");
  EXPECT_TRUE(confirm->busy());
  // While the answer is awaited the name is shown as text in place of the box, so it can't be
  // edited under a running request.
  EXPECT_TRUE(confirm->member_box()->isHidden());
  EXPECT_EQ(confirm->member_display()->text(), u"lumo");
  // The fake engine logs the length of the password and not the password: "pw 1" is 4 characters.
  // The empty third part is the captcha, as none was asked for.
  EXPECT_EQ(engine().Count("AdjustMergeAccount(lumo, 4 chars, , " +
                           std::to_string((72ULL << 32) | 71) + ", 1)"),
            1);

  // Success: the confirm panel goes, the bind panel shows its last page.
  AdjustResult(0, 1, 600);
  EXPECT_FALSE(View<AccountTransferBindConfirmView>(13));
  bind = View<AccountTransferBindView>(12);
  ASSERT_TRUE(bind);
  EXPECT_EQ(bind->page(), 13);
  EXPECT_TRUE(Reported("E1139"));
  EXPECT_EQ(bind->frame_view()->title(), Shown(18111, u"绑定成功"));
  EXPECT_EQ(bind->button()->text(), Shown(18109, u"完成"));
  EXPECT_TRUE(bind->explanation()->isHidden());
  EXPECT_FALSE(bind->success_line(1)->isHidden());
  EXPECT_EQ(bind->success_line(1)->text(),
            qui::ToQString(FillPlaceholders(GetLocalizedString(16080), {u"ann"})));
  Shoot("bind_page13", bind->widget());
  QTest::keyClick(bind, Qt::Key_Return);
  Settle();
  EXPECT_FALSE(View<AccountTransferBindView>(12));
  ASSERT_EQ(RecordsOf(54).size(), 1u);
  EXPECT_EQ(RecordsOf(54)[0].user_id, 600);
  EXPECT_EQ(engine().Count("GetAccountDetails(600)"), 1);
  // Finishing is neither a quit (14) nor the command that the frame's close button sends on the
  // unfinished bind pages (28).
  EXPECT_EQ(CommandCount(14) + CommandCount(28), 0);
}

TEST_F(TransferPanels, TheFramesCloseDecidesByTitleAndSubPage) {
  const struct {
    const char* what;
    // A function and not a widget, since the panel must be opened inside the loop, after the
    // command log was cleared and the event count taken.
    std::function<QWidget*()> open;  // answers the frame's close button
    unsigned command;
    const char* event;  // "" none
  } kCases[] = {
      {"bind", [this] {
         Adjust({}, 1, 5);
         return View<AccountTransferBindView>(12)->frame_view()->close_button();
       }, 28, "E1135"},
      {"bind confirm", [this] {
         Adjust({}, 1, 5);
         UserMgr::Command(22, 12, 0);
         UserMgr::Command(22, 13, 14);
         return View<AccountTransferBindConfirmView>(13)
             ->frame_view()->close_button();
       }, 28, "E1137"},
      {"bind success", [this] {
         Adjust({}, 1, 5);
         // The same panel 12 as in the first case, but on its success page 13. There the close
         // button sends 14 and no event, where the first page sends 28 with E1135.
         UserMgr::Command(22, 12, 13);
         return View<AccountTransferBindView>(12)->frame_view()->close_button();
       }, 14, ""},
      {"transfer", [this] {
         Adjust({Entry(3, 1, "a", "b", "")}, 0, 5);
         return View<AccountTransferView>(14)->frame_view()->close_button();
       }, 14, "E1141"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    commands_.clear();
    const int before = c.event[0] ? ReportCount(c.event) : 0;
    QWidget* close = c.open();
    ASSERT_TRUE(close);
    Click(close);
    Settle();
    EXPECT_EQ(CommandCount(c.command), 1);
    // The two ways out exclude each other, so the command that was not expected must be absent.
    EXPECT_EQ(CommandCount(c.command == 14 ? 28 : 14), 0);
    if (c.event[0]) {
      EXPECT_EQ(ReportCount(c.event), before + 1);
    }
    // Page 0 closes whichever of the three panels is still open, so the next case starts without
    // one.
    for (int id : {12, 13, 14})
      UserMgr::Command(22, id, 0);
    Settle();
    // A case that ended in command 14 may have taken the user with it, and the next one needs a
    // user.
    if (!g_current_user)
      UserMgr::CreateUser(u"ann", false);
  }
}

TEST_F(TransferPanels, BindConfirmShowsTheCaptchaAndHidesItForAMessage) {
  Adjust({}, 1, 5);
  UserMgr::Command(22, 12, 0);
  UserMgr::Command(22, 13, 14);
  auto* confirm = View<AccountTransferBindConfirmView>(13);
  ASSERT_TRUE(confirm);
  // Code 20014 asks for a captcha and carries its picture. The window grows to make room for the
  // row.
  ActivePanels::GetInstance()->OnCaptchaResult({{20014, CaptchaPng()}});
  EXPECT_EQ(confirm->widget()->size(),
            AccountTransferBindConfirmView::kWindowWithCaptcha);
  EXPECT_FALSE(confirm->captcha_box()->isHidden());
  EXPECT_EQ(confirm->message_label()->text(), ShownQ(18114, u"请输入验证码"));
  EXPECT_FALSE(confirm->captcha_image()->pixmap().isNull());
  Shoot("bind_confirm_captcha", confirm->widget());
  // A wrong code keeps the size.
  ActivePanels::GetInstance()->OnCaptchaResult({{40010, CaptchaPng()}});
  EXPECT_EQ(confirm->widget()->size(),
            AccountTransferBindConfirmView::kWindowWithCaptcha);
  EXPECT_EQ(confirm->message_label()->text(),
            ShownQ(18119, u"验证码输入错误，请重试"));

  // "正在登录..." is never shown.
  user()->info.status_text = u"正在登录...";
  // Binding the panel again with the signing-in status hides the message but leaves the captcha
  // row, which the next step needs to be showing.
  UserMgr::Command(22, 13, 1);
  EXPECT_TRUE(confirm->message_label()->isHidden());
  EXPECT_FALSE(confirm->captcha_box()->isHidden());

  // A refused bind while the captcha shows: the row goes, the message shows.
  AdjustResult(2, 1, 5);  // 2: no such account
  EXPECT_EQ(View<AccountTransferBindConfirmView>(13), confirm);
  EXPECT_EQ(confirm->widget()->size(), AccountTransferBindConfirmView::kWindow);
  EXPECT_TRUE(confirm->captcha_box()->isHidden());
  EXPECT_FALSE(confirm->message_label()->isHidden());
  EXPECT_EQ(confirm->message_label()->text(),
            qui::ToQString(GetLocalizedString(10093)));
  // The panel has taken the refusal text from the user's state and cleared it, so the text is not
  // shown a second time.
  EXPECT_TRUE(user()->info.status_text.empty());
  EXPECT_FALSE(confirm->member_box()->isHidden());
  // The links and the button side by side, none on another.
  const QRect sign_up = confirm->register_link()->geometry();
  const QRect other = confirm->other_account_link()->geometry();
  // The order from left to right is sign-up link, other-account link, button, and each pair must
  // have a gap between them.
  EXPECT_GT(other.left(), sign_up.right());
  EXPECT_LT(other.right(), confirm->button()->geometry().left());
  Shoot("bind_confirm", confirm->widget());
}

TEST_F(TransferPanels, EachCandidateHandsTheFormItsOwnHandle) {
  // The halves are 2 and 1, so a handle cut to 32 bits would arrive as 2 and fail the comparison
  // with the form.
  const int64_t big = 0x100000002LL;
  // The label joins the entry's first two texts with a line break and leaves out an empty one:
  // "one@l" and "139" give two lines, "" and "two" give one. With three candidates no single
  // button is pressed, and the second one must be hidden.
  const struct {
    std::vector<MergeAccount> list;
    int buttons;
    std::vector<std::u16string> texts;
  } kCases[] = {
      {{Entry(big, 1, "one@l", "139", "")}, 1, {u"one@l\n139"}},
      {{Entry(big, 1, "one@l", "", ""), Entry(9, 1, "", "two", "")},
       2,
       {u"one@l", u"two"}},
      {{Entry(1, 1, "a", "", ""), Entry(2, 1, "b", "", ""),
        Entry(3, 1, "c", "", "")},
       0,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.buttons);
    Adjust(c.list, 0, 5);
    auto* panel = View<AccountTransferView>(14);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(Reported("E1140"));
    ShowAndActivate(panel->widget());
    EXPECT_EQ(panel->transfer_button(1)->isHidden(), c.buttons != 2);
    if (c.buttons == 2)
      Shoot("transfer_two", panel->widget());
    else if (c.buttons == 1)
      Shoot("transfer_one", panel->widget());
    for (int i = 0; i < c.buttons; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(panel->account_label(i)->text(), qui::ToQString(c.texts[i]));
      const int before = ReportCount("E1143");
      Click(panel->transfer_button(i));
      AccountTransferLoginView* form = Form();
      ASSERT_TRUE(form);
      EXPECT_EQ(ReportCount("E1143"), before + 1);
      // The candidate stays pending while its form is open. A later success uses this mark to tell
      // which account was moved, so closing the form has to clear it.
      EXPECT_TRUE(panel->pending(i));
      EXPECT_EQ(form->handle(), MergeAccountHandle(c.list[i]));
      EXPECT_EQ(form->account_text()->text(), qui::ToQString(c.texts[i]));
      EXPECT_EQ(form->window_widget()->size(),
                AccountTransferLoginView::kWindow);
      EXPECT_EQ(form->window_widget()->geometry().center(),
                panel->widget()->geometry().center());
      // The verification window's close: the client goes on, nothing pends.
      const int closes = ReportCount("E1144");
      // The close button belongs to the form's own frame type, hence the cast. This window's close
      // is not a quit: the form goes, E1144 is reported and the panel stays.
      Click(static_cast<AccountTransferVerifyFrame*>(
                form->window_widget()->frame_view())
                ->close_button());
      Settle();
      EXPECT_FALSE(Form());
      EXPECT_EQ(ReportCount("E1144"), closes + 1);
      EXPECT_FALSE(panel->pending(i));
      EXPECT_EQ(CommandCount(14), 0);
    }
    UserMgr::Command(22, 14, 0);
    Settle();
  }
}

TEST_F(TransferPanels, TheFormSendsTheFirstLineAndFollowsTheResults) {
  // The label will have two lines, the padded address and "139". The blanks check that the form
  // trims what it sends as the account.
  Adjust({Entry(41, 1, "  one@l  ", "139", ""), Entry(42, 1, "two", "", "")},
         0, 5);
  auto* panel = View<AccountTransferView>(14);
  ASSERT_TRUE(panel);
  ShowAndActivate(panel->widget());
  Click(panel->transfer_button(0));
  AccountTransferLoginView* form = Form();
  ASSERT_TRUE(form);
  Shoot("transfer_form", form->window_widget());

  // The captcha row: 205 -> 248, kept on a second result.
  ActivePanels::GetInstance()->OnCaptchaResult({{20014, CaptchaPng()}});
  EXPECT_EQ(form->window_widget()->size(),
            AccountTransferLoginView::kWindowWithCaptcha);
  ActivePanels::GetInstance()->OnCaptchaResult({{40010, CaptchaPng()}});
  EXPECT_EQ(form->window_widget()->size(),
            AccountTransferLoginView::kWindowWithCaptcha);
  EXPECT_EQ(form->message_label()->text(),
            ShownQ(18119, u"验证码输入错误，请重试"));
  Shoot("transfer_form_captcha", form->window_widget());

  // Set directly and not typed; the keyboard path is covered by the bind test.
  form->password_box()->SetText(u"secret");
  form->captcha_box()->SetText(u"ab12");
  form->OkBtnPressed();
  Settle();
  auto sent = RecordsOf(51);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].account, u"one@l");  // first line, trimmed
  EXPECT_EQ(sent[0].adjust_param_3, 0);
  EXPECT_EQ(sent[0].user_id, 41);
  EXPECT_EQ(sent[0].captcha_code, u"ab12");
  EXPECT_TRUE(form->busy());
  EXPECT_TRUE(form->captcha_box()->isHidden());
  EXPECT_EQ(form->captcha_display()->text(), u"ab12");
  // Count matches part of a logged call, so the text can stop before the combined number and the
  // kind. "secret" is 6 characters.
  EXPECT_EQ(engine().Count("AdjustMergeAccount(one@l, 6 chars, ab12, "), 1);

  // A refusal with the row shown: the row goes, the message shows.
  AdjustResult(2, 0, 5);
  EXPECT_FALSE(form->busy());
  EXPECT_EQ(form->window_widget()->size(), AccountTransferLoginView::kWindow);
  EXPECT_TRUE(form->captcha_box()->isHidden());
  EXPECT_EQ(form->message_label()->text(),
            qui::ToQString(GetLocalizedString(10093)));
  // "正在登录..." clears the label.
  UserMgr::SetUserState([] {
    UserInfo i;
    i.status_text = u"正在登录...";
    return i;
  }(), 9);
  // Asks the form to read the status text again, the same step it takes after an answer. The
  // signing-in text must empty the label and not appear in it.
  form->ShowResult();
  EXPECT_TRUE(form->message_label()->isHidden());

  // Page 16 without a pending candidate: only the event.
  panel->ClearPending();
  const int before = ReportCount("E1145");
  UserMgr::Command(22, 14, 16);
  EXPECT_EQ(ReportCount("E1145"), before + 1);
  EXPECT_FALSE(panel->transfer_button(0)->isHidden());
  EXPECT_EQ(panel->third_button()->text(), Shown(18121, u"暂不迁移"));

  // Success: the form goes, the candidate is marked moved.
  Click(panel->transfer_button(1));
  form = Form();
  ASSERT_TRUE(form);
  form->password_box()->SetText(u"x");
  form->OkBtnPressed();
  // The second candidate was the pending one, so it alone turns into the done picture. The first
  // keeps its button and can still be moved.
  AdjustResult(0, 0, 5);
  EXPECT_FALSE(Form());
  EXPECT_TRUE(panel->transfer_button(1)->isHidden());
  EXPECT_FALSE(panel->done_image(1)->isHidden());
  EXPECT_FALSE(panel->transfer_button(0)->isHidden());
  EXPECT_EQ(panel->third_button()->text(), Shown(18122, u"迁移完成"));
  // The new text may be wider than the old one, and the button must not grow past the edge of its
  // parent.
  EXPECT_TRUE(panel->third_button()->parentWidget()->rect().contains(
      panel->third_button()->geometry()));
  Shoot("transfer_done", panel->widget());
  Click(panel->third_button());
  Settle();
  EXPECT_FALSE(View<AccountTransferView>(14));
  ASSERT_EQ(RecordsOf(54).size(), 1u);
  EXPECT_EQ(RecordsOf(54)[0].user_id, 5);
  // This event is for leaving without a transfer; here one account was moved before the button was
  // pressed.
  EXPECT_FALSE(Reported("E1142"));
}

// A button whose text needs more room than its place grows about the
// place's centre, but never past its parent's edges.
TEST_F(AccountPanels, AButtonGrowsToItsTextInsideItsParent) {
  QWidget parent;
  parent.resize(200, 100);
  qui::CustomTextButton* button = MakeSkinTextButton(
      nullptr, u"A rather long button text", {38781, 38782, 38783},
      0xFFFFFFFF, &parent);
  const int needed = button->GetPreferredSize().width() + 8;
  // These bounds make the cases below mean what they say. From 91 on, growing about the centre
  // would pass the parent's edges: the place at x 130 has its centre at 159 and would end at 204,
  // beyond 199. Below 190 the last place is wide enough already.
  ASSERT_GT(needed, 90);
  ASSERT_LT(needed, 190);
  // QRect counts its right edge inclusively, so a place at 70 with width 60 ends at 129 and its
  // centre is (70 + 129) / 2 = 99. The second place ends at 189, which gives 189 - needed + 1 as
  // the left edge of the grown one.
  const struct {
    QRect place;
    int left;  // of the grown place
  } kCases[] = {
      {QRect(70, 10, 60, 28), 99 - needed / 2},  // about the centre (99)
      {QRect(130, 10, 60, 28), 189 - needed + 1},  // the right margin kept
      {QRect(10, 10, 60, 28), 10},                 // the left margin kept
      {QRect(10, 10, 190, 28), 10},                // room enough: unchanged
  };
  for (const auto& c : kCases) {
    const QRect grown = GrownToText(button, c.place);
    SCOPED_TRACE(c.place.x());
    EXPECT_EQ(grown.left(), c.left);
    EXPECT_EQ(grown.width(), std::max(needed, c.place.width()));
    EXPECT_EQ(grown.y(), c.place.y());
    EXPECT_TRUE(parent.rect().contains(grown));
  }
}

TEST_F(TransferPanels, AFormWithoutAnAccountIsNotLeftBusy) {
  Adjust({Entry(41, 1, "a", "", "")}, 0, 5);
  auto* panel = View<AccountTransferView>(14);
  ASSERT_TRUE(panel);
  // Built by hand and not through a candidate's button, since a button would give the form an
  // account.
  auto* form = new AccountTransferLoginView(panel->widget());
  form->SetAccount(u"");
  form->Show();
  form->password_box()->SetText(u"pw");
  form->OkBtnPressed();
  // The busy state ends when an answer arrives. Nothing was sent, so no answer would come and the
  // form would stay locked.
  EXPECT_FALSE(form->busy());
  EXPECT_TRUE(RecordsOf(51).empty());
  form->window_widget()->Close();
  Settle();
  // "暂不迁移" finishes with its event.
  Click(panel->third_button());
  Settle();
  EXPECT_TRUE(Reported("E1142"));
  // Finishing without a transfer still sends command 54 to go on with the account, just as
  // finishing after one does.
  EXPECT_EQ(RecordsOf(54).size(), 1u);
}

// ---- Activation ----

class ActivationPanel : public AccountPanels {
 protected:
  // Opens panel 10 as the engine does, with command 43 and the handle to activate in its record.
  // It creates the user each time, so it is called when there is none yet or the last one is gone.
  AccountActiveView* OpenActivation(int64_t hid) {
    UserMgr::CreateUser(u"ann", false);
    auto record = std::make_unique<UserInfo>();
    record->activation_hid = hid;
    UserMgr::Command(43, 0, 0, CommandData::Record(std::move(record)));
    Settle();
    auto* view = View<AccountActiveView>(10);
    if (view)
      ShowAndActivate(view->widget());
    return view;
  }
};

TEST_F(ActivationPanel, OpenSendsTheHandleOnceAndWaits) {
  // Larger than 32 bits, so a handle cut short on its way to the engine would be noticed.
  const int64_t hid = 0x1234567890LL;
  AccountActiveView* view = OpenActivation(hid);
  ASSERT_TRUE(view);
  EXPECT_TRUE(Reported("E1011"));
  EXPECT_EQ(view->widget()->size(), QSize(518, 381));
  EXPECT_FALSE(view->busy());
  EXPECT_FALSE(view->busy_cover().visible());
  Shoot("activation_page1", view->widget());

  Click(view->activate_button());
  Settle();
  EXPECT_TRUE(Reported("E1013"));
  const auto sent = RecordsOf(44);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].activation_hid, hid);
  EXPECT_EQ(engine().Count("SendAccountActiveHID(" + std::to_string(hid) + ")"),
            1);
  // Command 44 re-bound the panel with the waiting page first.
  EXPECT_TRUE(view->busy());
  EXPECT_TRUE(view->busy_cover().visible());
  EXPECT_TRUE(view->busy_cover().throbber()->running());
  Shoot("activation_page101", view->widget());
  // A second Enter and a click on the covered button are ignored.
  QTest::keyClick(view, Qt::Key_Return);
  // The click goes to the window at the button's place, so it lands on whatever lies on top there,
  // now the busy cover. A click sent straight to the button would go past the cover.
  ClickInWindow(view->widget(),
                view->activate_button()->geometry().center() +
                    view->mapTo(view->widget(), QPoint(0, 0)));
  Settle();
  EXPECT_EQ(RecordsOf(44).size(), 1u);
  EXPECT_EQ(engine().Count("SendAccountActiveHID"), 1);

  // Another page ends the wait; Enter activates again.
  UserMgr::Command(22, 10, 7);
  EXPECT_FALSE(view->busy());
  QTest::keyClick(view, Qt::Key_Return);
  Settle();
  EXPECT_EQ(RecordsOf(44).size(), 2u);
}

TEST_F(ActivationPanel, PagesClearTheMessageAndOnlyTheUsersCloseQuits) {
  AccountActiveView* view = OpenActivation(7);
  ASSERT_TRUE(view);
  // Page 7 while ready: only a pending message is cleared.
  user()->info.status_text = u"something";
  UserMgr::Command(22, 10, 7);
  EXPECT_TRUE(user()->info.status_text.empty());
  EXPECT_FALSE(view->busy_cover().visible());

  // Three ways to close the panel. The account manager's page 0 just closes it, while both of the
  // user's closes end in a quit, of which the frame's button alone is listed with an event.
  const struct {
    const char* how;
    std::function<void(AccountActiveView*)> close;
    bool quits;
    const char* event;
  } kCases[] = {
      {"the account manager (page 0)",
       [](AccountActiveView*) { UserMgr::Command(22, 10, 0); }, false, ""},
      {"the frame's close button",
       [](AccountActiveView* v) { Click(v->frame_view()->close_button()); },
       true, "E1012"},
      {"the system's close",
       [this](AccountActiveView* v) { SystemClose(v->widget()); }, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.how);
    commands_.clear();
    // The first case uses the panel opened above; each later one opens its own, as the case before
    // has destroyed it.
    if (!view)
      view = OpenActivation(7);
    ASSERT_TRUE(view);
    QPointer<qui::Widget> window = view->widget();
    c.close(view);
    QApplication::processEvents();
    // The user's close is refused: the quit, posted, closes everything.
    if (c.quits) {
      // The close itself is turned down, so at this moment the window is still up and no command
      // 14 has been seen. Settle then lets the posted quit run, and that takes the window away.
      EXPECT_TRUE(window && window->isVisible());
    }
    EXPECT_EQ(CommandCount(14), 0);
    Settle();
    EXPECT_EQ(CommandCount(14), c.quits ? 1 : 0);
    EXPECT_FALSE(window);
    if (c.event[0]) {
      EXPECT_TRUE(Reported(c.event));
    }
    // The view is destroyed by now. Null makes the next round open a new one and keeps the old
    // pointer from being used.
    view = nullptr;
  }
}

}  // namespace
}  // namespace panels_test
