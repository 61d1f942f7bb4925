// The browser controller: its preferences, the reveal and open entry
// points with the desktop recorded, the quit check, the view switch, the
// sync status, the switch that opens the window, and the engine's
// selective-sync and operation-item events reaching the open browser.
#include "client/finder/finder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "client/common/check.h"
#include "client/common/shell_trace.h"
#include "client/common/zembra_paths.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/status_tray_handler.h"
#include "client/finder/data/file_jobs.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder_shell.h"
#include "client/finder/finder_test_util.h"
#include "client/finder/views/finder_view.h"
#include "client/finder/window_sizer.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/message_box.h"
#include "platform/fs/whole_file.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

namespace fs = std::filesystem;
using client_test::Lines;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// A signed-in account with its profile, the desktop and the system's
// message boxes recorded, the engine a BrowserEngine.
class FinderTest : public client_test::EventsTest {
 protected:
  // Order matters here: the Qt application exists before anything that may need it, and the user
  // id 42 and the last used profile "42" must agree, because ViewSwitchKeepsFolderSortAndSelection
  // reads the saved preferences from the directory named 42. The hooks come last, so nothing of
  // the setup itself lands in desktop_ or boxes_.
  FinderTest() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_ + "/docs");
    std::ofstream(root_ + "/docs/a.txt") << "a";
    User* u = SignIn();
    u->info.user_id = 42;
    u->info.sync_dir = Root();
    SetLastUsedProfile("42");
    finder_shell::SetDesktopHookForTesting(
        [this](const std::string& line) { desktop_.push_back(line); });
    // Stands in for a blocking system box: the call is written down as caption, text and flags
    // joined by "|", and the answer comes back at once, so a test never waits for a click.
    finder_shell::SetMessageBoxHookForTesting(
        [this](const std::u16string& text, const std::u16string& caption,
               unsigned flags) {
          boxes_.push_back(utf16_to_utf8(caption) + "|" + utf16_to_utf8(text) +
                           "|" + std::to_string(flags));
          // With no answer queued the box counts as answered OK, which suits boxes that merely
          // inform. A test that expects a question has to queue its answers beforehand, in the
          // order they are asked.
          return answers_.empty() ? finder_shell::kIdOk : Next();
        });
  }
  // Both hooks capture this, so they are taken out before the members they write to are destroyed.
  // The controllers and the provider singleton are dropped here too, while browser_ still stands
  // as the engine's front end, so the next test starts without their state.
  ~FinderTest() override {
    finder_shell::SetDesktopHookForTesting(nullptr);
    finder_shell::SetMessageBoxHookForTesting(nullptr);
    Finder::ResetForTesting();
    FolderDataProvider::DestroyInstance();
  }

  // Takes the oldest queued answer. The queue must not be empty, since front() and erase() on an
  // empty vector are undefined; the box hook tests for that before it calls.
  int Next() {
    const int a = answers_.front();
    answers_.erase(answers_.begin());
    return a;
  }
  // The rest is appended as it is, so it must begin with a slash: "/docs" gives the docs folder
  // inside the sync folder, and no argument gives the sync folder itself.
  std::u16string Root(const std::string& rest = "") {
    return utf8_to_utf16(root_ + rest);
  }
  std::string R(const std::string& rest = "") { return root_ + rest; }
  PrefService* Prefs() { return GetDefaultProfilePrefs(); }
  // The fake engine behind the service; tests fill its states, listings and excluded folders
  // before they call the browser.
  client_test::BrowserEngine& engine2() { return *browser_.engine; }

  std::string root_;
  client_test::BrowserService browser_;
  // One line per desktop call, the action followed by its path, such as "ShowItems" for a selected
  // file and "ShowFolders" for an opened folder.
  Lines desktop_;
  // One line per system box as caption|text|flags, the flags in decimal. The quit questions end in
  // 52, the yes/no bits (4) and the warning bits (48) together.
  Lines boxes_;
  std::vector<int> answers_;
};

TEST_F(FinderTest, PreferencesAndTheSavedPlacement) {
  PrefService* p = Prefs();
  ASSERT_NE(p, nullptr);
  // The sixteen keys, in the order they are registered, with defaults.
  struct Key {
    const char* name;
    int type;  // 1 boolean, 2 integer, 6 dictionary
    // Booleans are held as 0 or 1 so that one table serves both kinds. For the dictionary the
    // number is not compared, only its presence and type.
    int value;
  } keys[] = {
      {"finder.show_system_explorer.set", 1, 0},
      {"finder.show_system_explorer.show", 1, 0},
      {"finder.window_placement", 6, 0},
      {"finder.window_placement.x", 2, 200},
      {"finder.window_placement.y", 2, 150},
      {"finder.window_placement.width", 2, 878},
      {"finder.window_placement.height", 2, 600},
      {"finder.window_placement.window_state", 1, 0},
      {"finder.window_view_mode", 2, 0},
      {"finder.listview_column_width.name", 2, 360},
      {"finder.listview_column_width.time", 2, 140},
      {"finder.listview_column_width.type", 2, 110},
      {"finder.listview_column_width.size", 2, 75},
      {"finder.listview_column_width.stat", 2, 140},
      {"finder.listview_sort.column", 2, 0},
      {"finder.listview_sort.asc", 1, 1},
  };
  // A key that was not registered ends the test at once, because the lines after the lookup
  // dereference the preference.
  for (const Key& k : keys) {
    const PrefService::Preference* pref = p->FindPreference(k.name);
    ASSERT_NE(pref, nullptr) << k.name;
    EXPECT_EQ(static_cast<int>(pref->GetType()), k.type) << k.name;
    if (k.type == 1) {
      EXPECT_EQ(p->GetBoolean(k.name), k.value != 0) << k.name;
    }
    if (k.type == 2) {
      EXPECT_EQ(p->GetInteger(k.name), k.value) << k.name;
    }
  }

  Finder finder(GetDefaultProfile());
  EXPECT_EQ(finder.GetWindowPlacementPrefName(), "finder.window_placement");
  // A non-empty app name is added to the key behind an underscore, giving such a window a
  // placement of its own; an empty name returns to the plain key.
  finder.set_app_name("x");
  EXPECT_EQ(finder.GetWindowPlacementPrefName(), "finder.window_placement_x");
  finder.set_app_name("");
  EXPECT_EQ(finder.GetSavedWindowShowState(), 1);  // nothing saved
  // Three sources in rising order of precedence: 1 when nothing is saved, 3 when the saved flag
  // says maximised, and the controller's own state above both. The flag is still true when 2 is
  // returned below.
  p->SetBoolean("finder.window_placement.window_state", true);
  EXPECT_EQ(finder.GetSavedWindowShowState(), 3);  // closed maximised
  finder.set_show_state(2);
  EXPECT_EQ(finder.GetSavedWindowShowState(), 2);  // its own state wins
  // The window sizer: the default until the window wrote its placement.
  MonitorInfoProvider::SetWorkAreasForTesting({QRect(0, 0, 1920, 1040)});
  // A saved x alone does not count as a written placement. The default of 1024 by 768 is centred
  // in the 1920 by 1040 work area instead: (1920 - 1024) / 2 = 448 and (1040 - 768) / 2 = 136.
  p->SetInteger("finder.window_placement.x", 300);
  EXPECT_EQ(finder.GetSavedWindowBounds(), QRect(448, 136, 1024, 768));
  // Once the width is written too, the saved rectangle is used. x and width are the written 300
  // and 900, while y and height come from the registered defaults, 150 and 600.
  p->SetInteger("finder.window_placement.width", 900);
  EXPECT_EQ(finder.GetSavedWindowBounds(), QRect(300, 150, 900, 600));
  // The work areas were set through a static function and would otherwise stay in force for tests
  // that run later in this process.
  MonitorInfoProvider::SetWorkAreasForTesting({});
}

TEST_F(FinderTest, OpeningShowsTheSyncFolderAndKeepsNoController) {
  // The fixture gives the browser no window, so opening falls back to the desktop's file manager
  // and the returned weak pointer is already expired. A second call does the same again, hence two
  // equal lines in desktop_.
  std::weak_ptr<Finder> first = Finder::Open(GetDefaultProfile());
  std::weak_ptr<Finder> second = Finder::Open(GetDefaultProfile());
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(second.expired());
  EXPECT_EQ(desktop_, (Lines{"ShowFolders " + R(), "ShowFolders " + R()}));
  EXPECT_TRUE(FinderList::GetFirst().expired());
  EXPECT_EQ(FinderList::Count(), 0u);
  {
    // The capture collects the failed check for a null profile so that it can be counted; the call
    // must still return an expired pointer.
    client_check::ScopedCheckCapture checks;
    EXPECT_TRUE(Finder::Open(nullptr).expired());
    EXPECT_EQ(checks.Count("Check failed: profile. "), 1);
  }

  // Command 29 (a second start of the client): the preference decides.
  desktop_.clear();
  // With no browser window open, both values of the preference end at the desktop's file manager,
  // so the two runs of the command expect the same single line.
  UserMgr::Command(29);
  EXPECT_EQ(desktop_, (Lines{"ShowFolders " + R()}));
  Prefs()->SetBoolean("finder.show_system_explorer.show", true);
  desktop_.clear();
  UserMgr::Command(29);
  EXPECT_EQ(desktop_, (Lines{"ShowFolders " + R()}));
  // The return value tells which way was taken: true when the preference sends the user to the
  // system's file manager, false when the browser is left to handle the request.
  EXPECT_TRUE(Finder::OpenSystemExplorerOrFinder());
  Prefs()->SetBoolean("finder.show_system_explorer.show", false);
  EXPECT_FALSE(Finder::OpenSystemExplorerOrFinder());
}

TEST_F(FinderTest, RevealTable) {
  const std::string file = R("/docs/a.txt");
  const std::string missing = R("/docs/gone.txt");
  // Having an entry here is what makes a path known to the engine: the fake fails for paths
  // without one. gone.txt gets none, which drives the row that ends at the sync folder.
  engine2().states[Root("/docs/a.txt")] = 4;
  engine2().states[Root("/docs")] = 2;
  engine2().states[Root("/cloud/c.txt")] = 3;
  // Makes /cloud a folder kept off the disk. It is never created on disk either, so c.txt exists
  // for the browser through the engine's answers alone.
  engine2().excluded = {Root("/cloud")};
  struct Case {
    const char* what;
    // The preference for the system's file manager. Together with in_system it picks the route:
    // either one being true keeps the request away from the open browser, whose expected calls are
    // then empty.
    bool pref;
    bool in_system;
    std::string path;
    // Whether cloud items are visible during the case. It decides the two /cloud rows: shown, the
    // browser goes to /cloud and selects c.txt; hidden, it goes to the sync folder and selects
    // that.
    bool cloud_shown;
    Lines desktop;
    Lines boxes;
    Lines view;  // the open browser's calls
  } cases[] = {
      // clang-format off
      {"pref: a folder opens", true, false, R("/docs"), true,
       {"ShowFolders " + R("/docs")}, {}, {}},
      {"pref: a file is selected in its folder", true, false, file, true,
       {"ShowItems " + file}, {}, {}},
      {"pref: a missing path opens the sync folder", true, false, missing,
       true, {"ShowFolders " + R()}, {}, {}},
      {"asked: a missing path says so once", false, true, missing, true, {},
       {"此位置不存在|此文件已被删除或修改|0"}, {}},
      {"asked: a file", false, true, file, true, {"ShowItems " + file}, {}, {}},
      {"browser: a synced file through the engine", false, false, file, true,
       {},
       {},
       {"window: Show", "icon: LeaveSearchMode", "window: SetToolbarMode false 0",
        "icon: NavigateToPath " + R("/docs") + " 0", "icon: ClearSelection",
        "icon: SelectItem " + file}},
      {"browser: unknown to the engine: the sync folder", false, false,
       missing, true, {}, {},
       {"window: Show", "icon: LeaveSearchMode", "window: SetToolbarMode false 0",
        "icon: NavigateToPath " + R() + " 0", "icon: ClearSelection",
        "icon: SelectItem " + R()}},
      {"browser: in a cloud-only folder, cloud items hidden", false, false,
       R("/cloud/c.txt"), false, {}, {},
       {"window: Show", "icon: LeaveSearchMode", "window: SetToolbarMode false 0",
        "icon: NavigateToPath " + R() + " 0", "icon: ClearSelection",
        "icon: SelectItem " + R()}},
      {"browser: in a cloud-only folder, cloud items shown", false, false,
       R("/cloud/c.txt"), true, {}, {},
       {"window: Show", "icon: LeaveSearchMode", "window: SetToolbarMode false 0",
        "icon: NavigateToPath " + R("/cloud") + " 0", "icon: ClearSelection",
        "icon: SelectItem " + R("/cloud/c.txt")}},
      // clang-format on
  };
  // Without a browser window the desktop's file manager shows the path
  // itself, never the sync folder in its stead.
  {
    // This block has to run before the FinderFixture below is made, since that fixture opens a
    // browser and HasBrowserWindow would then be true.
    Prefs()->SetBoolean("finder.show_system_explorer.show", false);
    ASSERT_FALSE(Finder::HasBrowserWindow());
    struct Bare {
      std::string path;
      bool in_system;
      Lines desktop, boxes;
    } bare[] = {
        {file, false, {"ShowItems " + file}, {}},
        {R("/docs"), false, {"ShowFolders " + R("/docs")}, {}},
        {missing, true, {}, {"此位置不存在|此文件已被删除或修改|0"}},
        {missing, false, {"ShowFolders " + R()}, {}},
    };
    for (const Bare& c : bare) {
      desktop_.clear();
      boxes_.clear();
      EXPECT_TRUE(Finder::NavigateToLocalPath(utf8_to_utf16(c.path),
                                              c.in_system));
      EXPECT_EQ(desktop_, c.desktop) << c.path;
      EXPECT_EQ(boxes_, c.boxes) << c.path;
    }
  }
  // From here on a recording browser is open, so the rows with pref and in_system both false are
  // answered by its views and window instead of the desktop.
  client_test::FinderFixture browser(GetDefaultProfile());
  ASSERT_TRUE(Finder::HasBrowserWindow());
  for (const Case& c : cases) {
    Prefs()->SetBoolean("finder.show_system_explorer.show", c.pref);
    FolderDataProvider::GetInstance()->IsCloudItemsVisible();
    FolderDataProvider::GetInstance()->SetCloudItemsVisible(c.cloud_shown);
    // A folder that no case leads to, so the browser rows have to navigate. Left over from the
    // previous row, the shown folder could already be the target, and the NavigateToPath line
    // would be missing.
    browser.icon.current = u"/elsewhere";
    desktop_.clear();
    boxes_.clear();
    // Cleared after the preference and the visibility were set, so that lines caused by the setup
    // do not mix with those of the call under test.
    browser.log.clear();
    // True is expected for all rows, the missing paths included, because a fallback or a message
    // also counts as handled. RevealLocalPath, further down, answers false for a missing path.
    EXPECT_TRUE(Finder::NavigateToLocalPath(utf8_to_utf16(c.path), c.in_system))
        << c.what;
    EXPECT_EQ(desktop_, c.desktop) << c.what;
    EXPECT_EQ(boxes_, c.boxes) << c.what;
    Lines view;
    // Lines about the fixture's start folder and about cloud visibility are left out, as they
    // belong to the setup and not to the reveal. rfind with position 0 is a starts-with test.
    for (const std::string& line : browser.log) {
      if (line.rfind("icon: NavigateToPath /nowhere", 0) != 0 &&
          line.rfind("icon: SetCloudItemsVisible", 0) != 0)
        view.push_back(line);
    }
    EXPECT_EQ(view, c.view) << c.what;
  }
  // An already shown folder is not navigated again.
  Prefs()->SetBoolean("finder.show_system_explorer.show", false);
  // With the view already at the file's folder, the expected log is the same as for a synced file
  // but without the NavigateToPath line; leaving search mode and clearing the selection still
  // happen.
  browser.icon.current = Root("/docs");
  browser.log.clear();
  EXPECT_TRUE(Finder::RevealLocalPath(utf8_to_utf16(file)));
  EXPECT_EQ(browser.log,
            (Lines{"window: Show", "icon: LeaveSearchMode",
                   "window: SetToolbarMode false 0", "icon: ClearSelection",
                   "icon: SelectItem " + file}));
  // Several paths, the first one replacing the selection.
  browser.log.clear();
  // The recorder empties its selection on a SelectItem without add, so finding both paths
  // afterwards proves that the second was added to the first.
  EXPECT_TRUE(Finder::RevealLocalPaths({utf8_to_utf16(file), Root("/docs")}));
  EXPECT_EQ(browser.icon.selected,
            (std::vector<std::u16string>{utf8_to_utf16(file), Root("/docs")}));
  // A missing path is not revealed.
  EXPECT_FALSE(Finder::RevealLocalPath(utf8_to_utf16(missing)));
}

TEST_F(FinderTest, QuittingClosesBoxesAndAsksAboutRunningJobsOnce) {
  client_test::FinderFixture browser(GetDefaultProfile());
  // Two styled boxes open: both closed, from a snapshot of the list.
  qui::ZembraStyleMessageBox::ShowMessageBox(nullptr, u"one", u"t", 0, nullptr,
                                             0);
  qui::ZembraStyleMessageBox::ShowMessageBox(nullptr, u"two", u"t", 0, nullptr,
                                             0);
  // Confirms that the two calls returned with their boxes still open; otherwise the empty list
  // checked after the quit attempt would prove nothing.
  ASSERT_EQ(qui::OpenMessageBoxList::Snapshot().size(), 2u);
  int stopped = 0;
  // Two copies and one deletion: three jobs but two kinds, so that one question per kind can be
  // told from one question per job.
  RegisterFileJob(FileJob::kCopy, [&] { ++stopped; });
  RegisterFileJob(FileJob::kDelete, [&] { ++stopped; });
  RegisterFileJob(FileJob::kCopy, [&] { ++stopped; });

  // No to the first question: the quit is cancelled, nothing else asked.
  answers_ = {finder_shell::kIdNo};
  // The styled boxes are closed before the first question is asked, so they are gone even though
  // this quit is cancelled. The jobs keep running and the browser stays in the list.
  EXPECT_FALSE(Finder::CloseAllForExit());
  EXPECT_TRUE(qui::OpenMessageBoxList::Snapshot().empty());
  EXPECT_EQ(
      boxes_,
      (Lines{
          "Zembra|正在向Zembra复制文件，退出将停止复制，是否继续退出？|52"}));
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(FinderList::Count(), 1u);

  // Yes to both: one question per kind, every job stopped, the windows
  // closed and the list emptied.
  boxes_.clear();
  // One answer for copying and one for deleting. The two copy jobs share the first, and all three
  // stop callbacks have run by the time the call returns.
  answers_ = {finder_shell::kIdYes, finder_shell::kIdYes};
  browser.log.clear();
  EXPECT_TRUE(Finder::CloseAllForExit());
  EXPECT_EQ(
      boxes_,
      (Lines{"Zembra|正在向Zembra复制文件，退出将停止复制，是否继续退出？|52",
             "Zembra|正在删除Zembra文件，退出将停止删除，是否继续退出？|52"}));
  EXPECT_EQ(stopped, 3);
  EXPECT_TRUE(RunningFileJobs().empty());
  EXPECT_EQ(browser.log, (Lines{"window: Close true"}));
  EXPECT_EQ(FinderList::Count(), 0u);
}

TEST_F(FinderTest, ViewSwitchKeepsFolderSortAndSelection) {
  client_test::FinderFixture browser(GetDefaultProfile());
  browser.icon.current = Root("/docs");
  // Sort key 3 and order 1 differ from the recorders' defaults of 1 and 0, so the list view can
  // only have them from the icon view. The selection is deliberately not in alphabetical order, to
  // show that its order is kept.
  browser.icon.key = 3;
  browser.icon.order = 1;
  browser.icon.selected = {Root("/docs/b"), Root("/docs/a")};

  // Asking for the mode already shown must not even write the preference; HasPrefPath would be
  // true if a value had been stored.
  browser.finder->SetViewMode(0);  // the current mode: nothing
  EXPECT_TRUE(browser.log.empty());
  EXPECT_FALSE(Prefs()->HasPrefPath("finder.window_view_mode"));

  // The sequence is part of the contract: the new view is shown and sorted before it navigates,
  // and the items are selected after that. The first SelectItem replaces the selection and the
  // later one carries add, so both survive.
  browser.finder->SetViewMode(1);
  EXPECT_EQ(browser.log,
            (Lines{"icon: SetShown false", "list: BecomeProviderObserver",
                   "list: SetShown true", "list: SetSortState 3 1",
                   "list: NavigateToPath " + R("/docs") + " 0",
                   "list: SelectItem " + R("/docs/b"),
                   "list: SelectItem " + R("/docs/a") + " add",
                   "list: RefreshLayout"}));
  EXPECT_EQ(browser.finder->GetActiveFileView(), &browser.list);
  EXPECT_EQ(Prefs()->GetInteger("finder.window_view_mode"), 1);
  // Written at once, not after the usual delay.
  ASSERT_TRUE(threads_.FlushFile());
  std::string text;
  std::string user_data;
  PathService::Get(zembra::USER_DATA_FOLDER, &user_data);
  // Read from the disk rather than through the service, since the service would return the new
  // value even if nothing had been saved yet.
  ASSERT_TRUE(platform::read_whole_file(user_data + "/42/Preferences", &text));
  EXPECT_NE(text.find("\"window_view_mode\": 1"), std::string::npos) << text;

  // A number that stands for neither view leaves the controller without an active one, so callers
  // of GetActiveFileView have to expect null.
  browser.finder->SetViewMode(7);  // no active view
  EXPECT_EQ(browser.finder->GetActiveFileView(), nullptr);
}

TEST_F(FinderTest, SyncStatusTextsReachTheStatusBarOnce) {
  client_test::FinderFixture browser(GetDefaultProfile());
  const std::u16string json = u"{\"sync_status\":\"同步中\"}";
  browser.finder->UpdateSyncStatus(1, json, 5);
  // Four calls give three lines: this repeat is dropped. Code 2 shows the fixed error text
  // whatever the JSON says, and text that does not parse becomes an empty string, which leaves the
  // two spaces in the last expected line.
  browser.finder->UpdateSyncStatus(1, json, 5);  // the same text: ignored
  browser.finder->UpdateSyncStatus(2, u"{\"sync_status\":\"x\"}", 0);
  browser.finder->UpdateSyncStatus(0, u"not json", 0);
  EXPECT_EQ(browser.log, (Lines{"window: UpdateSyncStatus 1 同步中 5",
                                "window: UpdateSyncStatus 2 同步错误 0",
                                "window: UpdateSyncStatus 0  0"}));
}

TEST_F(FinderTest, TheTraysStatusTickReachesTheOpenBrowser) {
  // The open browser is the tray's status receiver: each tick's status
  // JSON (with the number the engine sent beside it) reaches its status
  // bar, and the database conversion its tip.
  StatusTrayHandler* tray = StatusTrayHandler::GetInstance();
  ASSERT_TRUE(tray->Init());
  g_current_user->info.activation_text_2 = u"{\"sync_status\":\"同步中\"}";
  g_current_user->info.activation_state = 1;
  {
    // The inner scope closes the browser before the tray handler is deleted below, so the handler
    // is not removed while a browser is still its receiver.
    client_test::FinderFixture browser(GetDefaultProfile());
    tray->OnSyncStatusChanged(0, 1, u"t");
    // The status is delivered on the tray's periodic tick, so the test moves the clock on by one
    // period and then runs the UI queue. The database conversion needs neither and shows its
    // percentage directly.
    threads_.clock.advance(StatusTrayHandler::kStatusPeriodMs);
    threads_.RunUi();
    tray->OnConvertToleveldb(30);
    EXPECT_EQ(
        browser.log,
        (Lines{"window: UpdateSyncStatus 1 同步中 1",
               "window: ShowTip 正在进行本地数据库升级，暂时无法访问云端数据，"
               "请稍候。30%"}));
  }
  StatusTrayHandler::DeleteForTesting();
}

TEST_F(FinderTest, TheTestSwitchOpensTheWindowWhenTheSyncStarts) {
  ScopedShellTrace trace;
  // Without the switch: nothing.
  Finder::SetCommandLineForTesting({"zembra", "--other"});
  Finder::OnSyncStarted(Root());
  EXPECT_EQ(FinderList::Count(), 0u);
  // Without the window maker ("not joined"): no window, no controller kept.
  Finder::InstallWindowMaker(nullptr);
  // Without a maker the controller must not stay behind in FinderList, where it would pass for an
  // open browser.
  EXPECT_EQ(nullptr, Finder::OpenBrowserWindow(GetDefaultProfile(), Root()));
  EXPECT_EQ(FinderList::Count(), 0u);
  // With the switch and the maker: the browser window
  // (docs/file_browser_window.md), once per process.
  Finder::InstallWindowMaker(&FinderMainView::CreateFinderWindow);  // as the app does
  Finder::SetCommandLineForTesting({"zembra", "--finder-test"});
  Finder::OnSyncStarted(Root());
  ASSERT_EQ(FinderList::Count(), 1u);
  // The cast proves that the installed maker built the real window and not one of the recording
  // doubles.
  auto* main_view = dynamic_cast<FinderMainView*>(
      FinderList::GetFirst().lock()->window());
  ASSERT_TRUE(main_view);
  Finder::OnSyncStarted(Root());
  EXPECT_EQ(FinderList::Count(), 1u);
  // Unlike the recording window, the real one takes itself out of FinderList; the count is read
  // after pending events have been worked off.
  main_view->Close(true);
  ui_kit_test::Settle();
  EXPECT_EQ(FinderList::Count(), 0u);

  struct Case {
    std::vector<std::string> argv;
    std::string shown;
  } cases[] = {
      {{"zembra", "--finder-test"}, R()},
      {{"zembra", "--finder-test=" + R("/docs")}, R("/docs")},
  };
  // Static, so that the factory lambda below can use them without capturing. They outlive the
  // loop, and the log is made first because the window and the view keep its address.
  static client_test::Lines log;
  static client_test::RecordingWindow window(&log);
  static client_test::RecordingFileView view("icon", &log);
  for (const Case& c : cases) {
    // The switch works once per process, so the reset is needed for the window to open again in
    // each case.
    Finder::ResetForTesting();
    Finder::SetWindowFactoryForTesting([](Finder* f) -> FinderWindow* {
      f->SetFileViews(&view, nullptr);
      return &window;
    });
    Finder::SetCommandLineForTesting(c.argv);
    log.clear();
    Finder::OnSyncStarted(Root());
    std::shared_ptr<Finder> opened = FinderList::GetFirst().lock();
    ASSERT_TRUE(opened);
    EXPECT_EQ(
        log, (Lines{"window: Show", "icon: NavigateToPath " + c.shown + " 0"}));
  }
}

TEST_F(FinderTest, EngineEventsReachTheOpenBrowser) {
  SyncEventsNotify* raw = nullptr;
  ASSERT_EQ(SyncEventsNotify::Create(&raw), S_OK);
  platform::com_ptr<SyncEventsNotify> sink;
  // attach takes over the reference that Create handed out, without adding another, so the pointer
  // releases it exactly once.
  sink.attach(raw);
  sink->SetBrowser(FinderEventsReceiver());
  ScopedShellTrace trace;
  // Raises an event on the engine's thread, as the engine would, and then runs the UI queue, so
  // the effects are in place when it returns and can be checked directly.
  auto raise = [&](const std::function<void(IPlexaEvents*)>& event) {
    OnEngineThread([&] { event(sink.get()); });
    threads_.RunUi();
  };
  // Without a browser: nothing anywhere.
  raise([](IPlexaEvents* s) { s->OnSetSelSync(0); });

  client_test::FinderFixture browser(GetDefaultProfile());
  raise([](IPlexaEvents* s) { s->OnSetSelSync(0); });
  raise([](IPlexaEvents* s) { s->OnIsSelSync(1); });
  EXPECT_EQ(browser.log, (Lines{"icon: Refresh false", "icon: Refresh false"}));

  // Builds a one-row list that lives just for the length of the call, so a receiver may not keep a
  // pointer to it. The row's parent is relative to the sync folder: /docs and n.txt come out as
  // docs/n.txt below the root.
  auto items = [](int32_t flags) {
    return [flags](IPlexaEvents* s) {
      cloud_item rows[1] = {client_test::Row(u"/docs", u"n.txt")};
      operation_item_list list{1, rows};
      s->OnOperationItems(&list, flags);
    };
  };
  // The provider shows /docs: an added entry is held for it, a removed one
  // goes again.
  FolderDataProvider* provider = FolderDataProvider::GetInstance();
  std::vector<FileItemInfo> listed;
  // Listing makes /docs the folder the provider shows; the added entry is held for that folder.
  // The two flag values used below share bit 0x1 and differ in 0x4, which adds, and 0x8, which
  // removes.
  provider->ListFolder(Root("/docs"), &listed);
  raise(items(0x5));
  EXPECT_EQ(provider->cloud_entry_paths(),
            std::vector<std::u16string>{Root("/docs/n.txt")});
  raise(items(0x9));
  EXPECT_TRUE(provider->cloud_entry_paths().empty());
  browser.icon.pending_operation = true;
  raise(items(0x5));  // a pending operation of the view: not added
  EXPECT_TRUE(provider->cloud_entry_paths().empty());

  // A share answer: empty link, so the creator's page, for the shown folder.
  browser.icon.current = Root("/docs");
  raise([](IPlexaEvents* s) {
    // The caller owns these strings and frees them right after the event, so a receiver that works
    // on later needs its own copies. The empty link is a real string of length zero, not a null
    // pointer.
    BSTR link = SysAllocString(u"");
    BSTR folder = SysAllocString(u"/docs");
    BSTR creator = SysAllocString(u"ann");
    s->OnCreateShareFolderInternalResult(1, 0, link, 5, folder, creator);
    SysFreeString(link);
    SysFreeString(folder);
    SysFreeString(creator);
  });
  EXPECT_EQ(trace.Count("InfoPanelShareWizard(/docs, page 3, 0, ann, 0, 0)"),
            1);
}

// The system's boxes the browser shows: the missing location and the two
// quit questions, as the user sees them, and a real box answered.
TEST_F(FinderTest, SystemBoxes) {
  UseShownPack();  // the screenshots' language, when they are taken
  struct Case {
    const char* shot;
    std::u16string text, caption;
    unsigned flags;
    int buttons;
  } cases[] = {
      {"missing_location", ShownOr(17771, u"此文件已被删除或修改"),
       ShownOr(17772, u"此位置不存在"), finder_shell::kMbOk, 1},
      {"quit_while_copying",
       ShownOr(17773, u"正在向Zembra复制文件，退出将停止复制，是否继续退出？"),
       u"Zembra", finder_shell::kMbYesNo | finder_shell::kMbIconWarning, 2},
      {"quit_while_deleting",
       ShownOr(17774, u"正在删除Zembra文件，退出将停止删除，是否继续退出？"),
       u"Zembra", finder_shell::kMbYesNo | finder_shell::kMbIconWarning, 2},
  };
  for (const Case& c : cases) {
    // Builds the box without running it, so its text, caption and buttons can be checked and a
    // picture taken without a blocking loop.
    std::unique_ptr<QMessageBox> box =
        finder_shell::MakeSystemMessageBox(c.text, c.caption, c.flags);
    EXPECT_EQ(box->text().toStdU16String(), c.text);
    EXPECT_EQ(box->windowTitle().toStdU16String(), c.caption);
    EXPECT_EQ(static_cast<int>(box->buttons().size()), c.buttons);
    box->show();
    // The box takes its size when the window system has shown it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get())) << c.shot;
    ui_kit_test::Shoot(c.shot, box.get());
    box->close();
  }
  // The real box, answered No by a click.
  finder_shell::SetMessageBoxHookForTesting(nullptr);
  // Has to be queued before the blocking call below. That call runs an event loop of its own, in
  // which the timer fires and finds the box as the active modal widget.
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(finder_shell::SystemMessageBox(
                u"q", u"Zembra",
                finder_shell::kMbYesNo | finder_shell::kMbIconWarning),
            finder_shell::kIdNo);
}

}  // namespace
