// The tray: its status tick (icon, tooltip, the shut-down option's calls),
// its menu for each account state with the recent files, its commands, the
// icon over a recording tray host (limits, balloons, clicks, the retried
// add) and the float window's handler. The UI loop runs on the manual
// clock; the engine, the panels and the tray host record what reaches them.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_links.h"
#include "client/common/check.h"
#include "client/common/shell_trace.h"
#include "client/coresync/account/account_test_util.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/status_tray_menu_handler.h"
#include "client/coresync/suspension_handler.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/coresync/sync_status_json.h"
#include "client/coresync/web_helper.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/detail_list/sync_details_list_panel.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/status_icon/status_icon.h"
#include "client/qui/views/status_icon/status_icon_win.h"
#include "client/qui/views/status_icon/status_tray_menu.h"
#include "client/qui/views/status_icon/status_tray_win.h"
#include "interfaces/plexa.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

using Lines = std::vector<std::string>;
using platform::utf16_to_utf8;

// The desktop's tray as the icon drives it: every call one line.
struct TrayHostLog {
  Lines calls;
  bool available = true;
  TrayIconHost::Listener listener;
};
TrayHostLog* g_host_log = nullptr;

class RecordingTrayHost : public TrayIconHost {
 public:
  bool Add() override {
    g_host_log->calls.push_back(g_host_log->available ? "add" : "add refused");
    return g_host_log->available;
  }
  void Remove() override { g_host_log->calls.push_back("remove"); }
  void SetImage(int id) override {
    g_host_log->calls.push_back("image " + std::to_string(id));
  }
  void SetToolTip(const std::u16string& text) override {
    g_host_log->calls.push_back("tip " + utf16_to_utf8(text));
  }
  bool ShowMessage(const std::u16string& title,
                   const std::u16string& contents,
                   int timeout_ms) override {
    g_host_log->calls.push_back("balloon " + utf16_to_utf8(title) + "|" +
                                utf16_to_utf8(contents) + "|" +
                                std::to_string(timeout_ms));
    return true;
  }
  void SetListener(Listener listener) override {
    g_host_log->listener = std::move(listener);
  }
};

// The shut-down-after-sync option: every call one line.
class RecordingShutdownOption : public TrayShutdownOption {
 public:
  bool IsSyncing() override { return syncing; }
  void SetSyncing(bool s) override {
    calls.push_back(s ? "SetSyncing(true)" : "SetSyncing(false)");
    syncing = s;
  }
  void OnSyncFinished() override { calls.push_back("OnSyncFinished"); }
  void CheckScreenSaver() override { ++screen_saver_checks; }
  bool IsEnabled() override { return enabled; }
  void ToggleEnabled() override {
    calls.push_back("ToggleEnabled");
    enabled = !enabled;
  }
  Lines calls;
  bool syncing = false;
  bool enabled = false;
  int screen_saver_checks = 0;
};

class TrayRecordingObserver : public TrayStatusObserver {
 public:
  void OnTrayStatus(int code, const std::u16string& json, bool flag) override {
    calls.push_back(std::to_string(code) + " " + utf16_to_utf8(json) + " " +
                    (flag ? "1" : "0"));
  }
  void OnConvertToleveldb(int percent) override {
    calls.push_back("convert " + std::to_string(percent));
  }
  Lines calls;
};

std::vector<std::string>* g_opened_pages = nullptr;
bool RecordTrayPage(const std::string& target) {
  g_opened_pages->push_back(target);
  return true;
}

recent_sync_file RecentRecord(const std::u16string& path, uint8_t type) {
  recent_sync_file r;
  std::memset(r.bytes, 0, sizeof r.bytes);
  std::memcpy(r.bytes, path.data(),
              std::min<size_t>(path.size(), 299) * sizeof(char16_t));
  r.bytes[641] = type;
  return r;
}

class Tray : public client_test::AccountTest {
 protected:
  Tray() {
    client_test::EnsureApplication();
    g_host_log = &host_;
    SetTrayIconHostFactoryForTesting(
        [] { return std::make_unique<RecordingTrayHost>(); });
    StatusTrayHandler::SetShutdownOptionForTesting(&shutdown_);
    g_opened_pages = &pages_;
    SetOpenHookForTesting(&RecordTrayPage);
    sites_.www = u"http://127.0.0.1:18080";
    sites_.feedback = u"http://127.0.0.1:18081";
    WebSites::SetForTesting(&sites_);
    UserMgr::SetCommandObserverForTesting(
        [this](unsigned c, int64_t a, int64_t d, const CommandData&) {
          commands_.push_back(std::to_string(c) + " " + std::to_string(a) +
                              " " + std::to_string(d));
        });
    g_panels_locked = false;
    finder_shell::SetDesktopHookForTesting(
        [this](const std::string& line) { desktop_.push_back(line); });
  }
  ~Tray() override {
    finder_shell::SetDesktopHookForTesting(nullptr);
    Finder::ResetForTesting();
    FolderDataProvider::DestroyInstance();
    StatusTrayHandler::DeleteForTesting();
    UserMgr::SetCommandObserverForTesting(nullptr);
    WebSites::SetForTesting(nullptr);
    SetOpenHookForTesting(nullptr);
    StatusTrayHandler::SetShutdownOptionForTesting(nullptr);
    SetTrayIconHostFactoryForTesting(nullptr);
    g_host_log = nullptr;
    g_opened_pages = nullptr;
    g_panels_locked = false;
  }

  std::string SyncDir() {
    const std::string dir = home_.root + "/Sync";
    platform::make_dir_chain(dir);
    return dir;
  }

  StatusTrayHandler* tray() { return StatusTrayHandler::GetInstance(); }

  // A current account with the given flags.
  User* Account(bool signed_in, bool sync_started, bool paused = false) {
    User* u = UserMgr::CreateUser(u"ann", false);
    u->info.signed_in = signed_in;
    u->info.sync_started = sync_started;
    u->info.sync_dir_ready = sync_started;
    u->info.tray_flag = paused;
    u->info.user_id = 42;
    u->info.sync_dir = platform::utf8_to_utf16(SyncDir());
    SetLastUsedProfile("42");
    return u;
  }

  // One status tick later (the timer's period on the manual clock).
  void Tick() {
    threads_.clock.advance(StatusTrayHandler::kStatusPeriodMs);
    threads_.RunUi();
  }

  // The images the host was given, in order (and forgets the calls).
  Lines TakeImages() {
    Lines images;
    for (const auto& c : host_.calls)
      if (c.rfind("image ", 0) == 0)
        images.push_back(c.substr(6));
    host_.calls.clear();
    return images;
  }

  Lines Events() {
    Lines events;
    for (const auto& r : engine().Records())
      events.push_back(r->event);
    return events;
  }

  // The menu's entries as "id label[ off][ icon]" lines (submenus indented).
  static void Describe(const SimpleMenuModel& model,
                       const MenuDelegate& delegate,
                       const std::string& indent,
                       Lines* out) {
    for (const auto& item : model.items()) {
      if (item.type == SimpleMenuModel::Type::kSeparator) {
        out->push_back(indent + "--");
        continue;
      }
      std::string line =
          indent + std::to_string(item.id) + " " + utf16_to_utf8(item.label);
      if (!delegate.IsCommandIdEnabled(item.id))
        line += " off";
      if (!item.icon.isNull())
        line += " icon";
      out->push_back(line);
      if (item.submenu)
        Describe(*item.submenu, delegate, indent + "  ", out);
    }
  }
  Lines Menu(int mode = 0, bool browser_flag = false) {
    tray()->BuildMenu(mode, browser_flag);
    Lines out;
    Describe(*tray(), *tray(), "", &out);
    return out;
  }
  static std::string M(int id) { return "m" + std::to_string(id); }

  TrayHostLog host_;
  RecordingShutdownOption shutdown_;
  std::vector<std::string> pages_;
  Lines commands_;
  Lines desktop_;  // what the desktop's file manager was asked
  WebSites sites_;
};

// ---- The status tick ----

TEST_F(Tray, EachActivityShowsItsIconAndTheSyncingOnesAlternate) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> ticks;  // (state, activity) per tick
    Lines images;
    bool started = true;  // the account's sync has started
  } cases[] = {
      {"idle", {{0, 0}}, {"31004"}},
      {"syncing alternates from 31005",
       {{0, 1}, {0, 1}, {0, 1}, {0, 1}},
       {"31005", "31006", "31005", "31006"}},
      {"syncing after idle starts at 31005",
       {{0, 0}, {0, 1}, {0, 1}, {0, 0}, {0, 1}},
       {"31004", "31005", "31006", "31004", "31005"}},
      {"the fifth state alternates 31008 and 31009",
       {{0, 5}, {0, 5}, {0, 5}},
       {"31008", "31009", "31008"}},
      {"before the sync started the syncing state stands still",
       {{0, 1}, {0, 1}, {0, 1}},
       {"31002"},
       false},
      {"error", {{0, 2}}, {"31001"}},
      {"paused", {{0, 3}}, {"31003"}},
      {"state 1 wins over any activity",
       {{1, 0}, {1, 1}, {1, 2}},
       {"31002"}},  // one image: the icon skips a repeat
      {"an unknown activity shows nothing new", {{0, 0}, {0, 7}}, {"31004"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusTrayHandler::DeleteForTesting();
    Account(/*signed_in=*/true, c.started);
    ASSERT_TRUE(tray()->Init());
    host_.calls.clear();
    client_check::ScopedCheckCapture checks;
    for (auto [state, activity] : c.ticks) {
      tray()->OnSyncStatusChanged(state, activity, u"tip");
      Tick();
    }
    EXPECT_EQ(TakeImages(), c.images);
    EXPECT_EQ(checks.Count("Check failed: false. "),
              c.ticks.back().second == 7 ? 1 : 0);
  }
}

TEST_F(Tray, TheShutdownOptionHearsOfEachTickAndTheClosingFlagResetsTheStatus) {
  Account(/*signed_in=*/true, /*sync_started=*/true);
  ASSERT_TRUE(tray()->Init());
  // Idle finishes a sync; the first syncing tick after idle does not count
  // yet, the second in a row does; an error ends it.
  tray()->OnSyncStatusChanged(0, 0, u"t");
  Tick();
  EXPECT_EQ(shutdown_.calls, (Lines{"OnSyncFinished"}));
  tray()->OnSyncStatusChanged(0, 1, u"t");
  Tick();
  EXPECT_EQ(shutdown_.calls, (Lines{"OnSyncFinished"}));
  Tick();
  EXPECT_EQ(shutdown_.calls, (Lines{"OnSyncFinished", "SetSyncing(true)"}));
  Tick();  // already counted
  tray()->OnSyncStatusChanged(0, 0, u"t");
  Tick();
  tray()->OnSyncStatusChanged(0, 2, u"t");
  Tick();
  EXPECT_EQ(shutdown_.calls, (Lines{"OnSyncFinished", "SetSyncing(true)",
                                    "OnSyncFinished", "SetSyncing(false)"}));
  EXPECT_EQ(shutdown_.screen_saver_checks, 6);
  // The engine's stop (activity 4) is not kept.
  tray()->OnSyncStatusChanged(0, 4, u"");
  EXPECT_EQ(tray()->GetStatus().activity, 2);
  EXPECT_EQ(utf16_to_utf8(tray()->GetStatus().text), "t");
  // While the client closes, the status is (0, 2, empty) whatever comes.
  g_panels_locked = true;
  tray()->OnSyncStatusChanged(1, 1, u"late");
  EXPECT_EQ(tray()->GetStatus().state, 0);
  EXPECT_EQ(tray()->GetStatus().activity, 2);
  EXPECT_TRUE(tray()->GetStatus().text.empty());
  // Signed out: an idle tick does not finish a sync.
  g_panels_locked = false;
  g_current_user->info.signed_in = false;
  shutdown_.calls.clear();
  tray()->OnSyncStatusChanged(0, 0, u"t");
  Tick();
  EXPECT_EQ(shutdown_.calls, Lines{});
}

TEST_F(Tray, TheTooltipTheObserverAndTheLastStatusJsonFollowTheTick) {
  User* u = Account(true, true);
  u->info.activation_text_2 = u"{\"sync_status\":\"ok\"}";
  u->info.activation_state = 1;
  ASSERT_TRUE(tray()->Init());
  TrayRecordingObserver observer;
  tray()->SetStatusObserver(&observer);
  const std::u16string fits(127, u'x'), too_long(128, u'y');
  tray()->OnSyncStatusChanged(0, 1, fits);
  Tick();
  tray()->OnSyncStatusChanged(1, 0, too_long);
  Tick();
  Lines tips;
  for (const auto& c : host_.calls)
    if (c.rfind("tip ", 0) == 0)
      tips.push_back(c);
  EXPECT_EQ(tips, (Lines{"tip " + std::string(127, 'x')}));
  EXPECT_EQ(observer.calls, (Lines{"1 {\"sync_status\":\"ok\"} 1",
                                   "6 {\"sync_status\":\"ok\"} 1"}));
  EXPECT_EQ(utf16_to_utf8(GetLastStatusJson()), "{\"sync_status\":\"ok\"}");
  // The database conversion: the tooltip and the observer.
  host_.calls.clear();
  tray()->OnConvertToleveldb(42);
  EXPECT_EQ(host_.calls,
            (Lines{"tip Zembra " + utf16_to_utf8(tray()->version()) +
                   "\r\n本地数据库升级，42%"}));
  EXPECT_EQ(observer.calls.back(), "convert 42");
  tray()->SetStatusObserver(nullptr);
}

// What holds the sync, read from the status JSON at each tick in the words
// plexa_host says it in, takes the tooltip's status line and heads the menu
// (the pack here has none of the words: their English is said).
TEST_F(Tray, WhatHoldsTheSyncTakesTheTooltipAndHeadsTheMenu) {
  User* u = Account(true, true);
  ASSERT_TRUE(tray()->Init());
  struct row {
    int state, activity;
    const char* json;
    const char* trouble;  // empty: the engine's text stays
  };
  const row rows[] = {
      {0, 1, R"({"sync_unreachable":{"retry_in":65}})",
       "cannot reach the cloud, trying again in 1 min 5 s"},
      {6, 1, R"({"sync_unreachable":{"retry_in":0}})",
       "cannot reach the cloud, trying again now"},
      {0, 2, R"({"sync_blocked":"disk"})", "cannot sync: the disk is full"},
      {0, 2, R"({"sync_blocked":"cloud_space"})",
       "cannot sync: the cloud space is full"},
      {0, 2, R"({"sync_blocked":""})",
       "cannot sync: the cloud space or the disk is full"},
      {0, 1, R"({"sync_blocked":"disk"})", ""},  // not blocked any more
      {0, 2, R"({"sync_uploading":{"count":1}})", ""},
      {0, 1, "not json", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.json);
    u->info.activation_text_2 = platform::utf8_to_utf16(r.json);
    tray()->OnSyncStatusChanged(r.state, r.activity, u"engine words");
    host_.calls.clear();
    Tick();
    const std::string trouble = r.trouble;
    EXPECT_EQ(utf16_to_utf8(tray()->trouble()), trouble);
    const std::string tip =
        trouble.empty()
            ? "tip engine words"
            : "tip Zembra " + utf16_to_utf8(tray()->version()) + "\r\n" +
                  trouble;
    EXPECT_NE(std::find(host_.calls.begin(), host_.calls.end(), tip),
              host_.calls.end())
        << testing::PrintToString(host_.calls);
    const Lines menu = Menu();
    // After the recent files and a separator; offline (13630) only without
    // a line of its own.
    ASSERT_GT(menu.size(), 6u);
    if (!trouble.empty())
      EXPECT_EQ(menu[5], "53605 " + trouble + " off");
    else
      EXPECT_EQ(std::count_if(menu.begin(), menu.end(),
                              [](const std::string& l) {
                                return l.rfind("53605 ", 0) == 0;
                              }),
                0);
    EXPECT_EQ(menu[1], r.state == 6 ? "53602 m12002 off icon"
                                    : "53602 m12002 icon");
  }
  // While the account model closes nothing is said.
  u->info.activation_text_2 = u"{\"sync_unreachable\":{\"retry_in\":3}}";
  g_panels_locked = true;
  Tick();
  EXPECT_TRUE(tray()->trouble().empty());
}

// Notice 52: the items told between two ticks come in one balloon, at most
// five lines within the balloon's 255 characters, "…" for the rest.
TEST_F(Tray, ItemsNotSyncedComeInOneBalloonPerTick) {
  Account(true, true);
  ASSERT_TRUE(tray()->Init());
  host_.calls.clear();
  for (int32_t cause = 1; cause <= 7; ++cause)
    tray()->OnItemNotSynced(cause, u"/s/" + platform::utf8_to_utf16(
                                                std::to_string(cause)));
  Tick();
  Tick();
  Lines balloons;
  for (const auto& c : host_.calls)
    if (c.rfind("balloon ", 0) == 0)
      balloons.push_back(c);
  ASSERT_EQ(balloons.size(), 1u) << testing::PrintToString(host_.calls);
  EXPECT_EQ(balloons[0],
            "balloon m10000|cannot read file /s/1: permission denied\n"
            "cannot read folder /s/2: permission denied\n"
            "cannot sync /s/3: the name is not valid UTF-8\n"
            "cannot sync /s/4: it is a symbolic link\n"
            "cannot sync /s/5: it is neither a regular file nor a folder\n"
            "\u2026|5000");
  // One line too long for a balloon is cut to fit.
  host_.calls.clear();
  tray()->OnItemNotSynced(6, u"/" + std::u16string(300, u'x'));
  Tick();
  balloons.clear();
  for (const auto& c : host_.calls)
    if (c.rfind("balloon ", 0) == 0)
      balloons.push_back(c);
  ASSERT_EQ(balloons.size(), 1u) << testing::PrintToString(host_.calls);
  const std::u16string text = platform::utf8_to_utf16(balloons[0]);
  EXPECT_EQ(balloons[0].rfind("balloon m10000|cannot download /xxx", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 6), u"\u2026|5000");
  // "balloon m10000|" and "|5000" around at most 255 characters.
  EXPECT_LE(text.size(), 15u + 255u + 5u);
}

TEST_F(Tray, ASecondInitReportsItsCheckAndTheRemovedIconTakesNoMore) {
  ASSERT_TRUE(tray()->Init());
  {
    client_check::ScopedCheckCapture checks;
    ASSERT_TRUE(tray()->Init());
    EXPECT_EQ(checks.Count("Check failed: status_tray_win_.get() == NULL. "),
              1);
  }
  ASSERT_NE(tray()->icon(), nullptr);
  tray()->RemoveTrayIcon();
  EXPECT_EQ(tray()->icon(), nullptr);
  EXPECT_EQ(host_.calls.back(), "remove");
  host_.calls.clear();
  tray()->OnSyncStatusChanged(0, 0, u"t");
  Tick();
  tray()->SetToolTip(u"nothing");
  tray()->ShowBalloon(u"t", u"c", 1000, nullptr);
  EXPECT_EQ(host_.calls, Lines{});
}

TEST_F(Tray, WithoutItsWindowsJoinedTheTrayRunsWithNoIconAndNoImages) {
  InstallTrayWindows({});
  ASSERT_TRUE(tray()->Init());
  EXPECT_EQ(tray()->icon(), nullptr);
  EXPECT_EQ(tray()->tray_window(), nullptr);
  tray()->OnSyncStatusChanged(0, 1, u"t");
  Tick();
  tray()->ShowBalloon(u"t", u"c", 1000, nullptr);
  EXPECT_EQ(host_.calls, Lines{});
  // The menu is built all the same; only the theme's images are missing
  // (the help entry's blank image is the menu's own).
  const Lines menu = Menu();
  EXPECT_EQ(menu.front(), "53602 未登录 off");
  EXPECT_EQ(menu.back(), "53616 m12023");
  EXPECT_NE(std::find(menu.begin(), menu.end(), "  53613 m12020 icon"),
            menu.end());
  // Joined again, as the app does at start-up: the icon is made.
  InstallClientLinks();
  StatusTrayHandler::DeleteForTesting();
  ASSERT_TRUE(tray()->Init());
  ASSERT_NE(tray()->icon(), nullptr);
  EXPECT_EQ(host_.calls.front(), "add");
  EXPECT_EQ(Menu().back(), "53616 m12023 icon");
}

// ---- The menu ----

TEST_F(Tray, TheMenuFollowsTheAccountAndTheStatus) {
  const Lines tail = {"--",
                      "53610 m12015 icon",
                      "53612 m12017 icon",
                      "  53613 m12020 icon",
                      "  53614 m12021",
                      "  53611 m12016",
                      "  53615 m12022",
                      "--"};
  auto with_tail = [&](Lines head, Lines end) {
    head.insert(head.end(), tail.begin(), tail.end());
    head.insert(head.end(), end.begin(), end.end());
    return head;
  };
  ASSERT_TRUE(tray()->Init());
  // No account at all: signed out.
  EXPECT_EQ(Menu(), with_tail({"53602 未登录 off"}, {"53616 m12023 icon"}));
  // Signed in, sync not started.
  Account(true, false);
  EXPECT_EQ(Menu(),
            with_tail({"--", "53606 m12026 icon"}, {"53616 m12023 icon"}));
  // Syncing: the folder, the site, the recent files, pause, the option.
  Account(true, true);
  tray()->OnSyncStatusChanged(0, 0, u"t");
  const Lines running =
      with_tail({"53601 m12001 icon", "53602 m12002 icon", "53603 m12003 icon",
                 "  53700 空 off", "--", "53606 m12026 icon", "--",
                 "53608 m10114 icon", "53609 m12014"},
                {"53619 m12018", "53616 m12023 icon"});
  EXPECT_EQ(Menu(), running);
  // A photo import running: the item that shows its panel again.
  client_test::EnsureApplication();
  ImportPhotosMgr::GetInstance()->OpenImportingPanel(u"{\"total_cnt\":1}");
  Lines importing = running;
  importing.insert(importing.begin() + 6, "53618 m12024 icon");
  EXPECT_EQ(Menu(), importing);
  ImportPhotosMgr::GetInstance()->CloseImportingPanel(u"");
  EXPECT_EQ(Menu(), running);
  ImportPhotosMgr::DeleteForTesting();
  // Paused: resume.
  g_current_user->info.tray_flag = true;
  Lines paused = running;
  paused[7] = "53608 m10115 icon";
  EXPECT_EQ(Menu(), paused);
  g_current_user->info.tray_flag = false;
  // State 1: pause and the task page cannot be picked.
  tray()->OnSyncStatusChanged(1, 0, u"t");
  Lines failed = running;
  failed[7] = "53608 m10114 off icon";
  failed[8] = "53609 m12014 off";
  EXPECT_EQ(Menu(), failed);
  // State 6: offline, the site off.
  tray()->OnSyncStatusChanged(6, 0, u"t");
  EXPECT_EQ(Menu(), with_tail({"53601 m12001 icon", "53602 m12002 off icon",
                               "53603 m12003 icon", "  53700 空 off", "--",
                               "53605 m13630 off", "--", "53606 m12026 icon",
                               "--", "53608 m10114 icon", "53609 m12014"},
                              {"53619 m12018", "53616 m12023 icon"}));
  tray()->OnSyncStatusChanged(0, 0, u"t");
  // The option's tick while it is on.
  shutdown_.enabled = true;
  EXPECT_EQ(Menu().end()[-2], "53619 m12018 icon");
  shutdown_.enabled = false;
  // The browser's menu button: no sync folder; the search while its flag
  // is false.
  Lines browser = running;
  browser.erase(browser.begin());
  Lines search = browser;
  search.insert(search.begin() + 8, {"--", "53620 m12019 icon"});
  EXPECT_EQ(Menu(2, false), search);
  EXPECT_EQ(Menu(2, true), browser);
  // Closing: the quit item alone.
  g_panels_locked = true;
  EXPECT_EQ(Menu(), (Lines{"53616 退出  icon"}));
}

TEST_F(Tray, TheRecentFilesAreShortenedTypedAndNumberedByPosition) {
  Account(true, true);
  ASSERT_TRUE(tray()->Init());
  const std::u16string dir = u"/home/ann/Zembra/";
  const std::u16string stem24(24, u'b');
  engine().recent = {
      RecentRecord(dir + u"abcdefghijklmnopqrstuvwxyz.txt", 2),
      RecentRecord(dir + stem24 + u".doc", 4),
      RecentRecord(dir + u"skipped.bin", 3),
      RecentRecord(dir + u"gone.txt", 6),
      RecentRecord(dir + u"abcdefghijklmnopqrstuvwxyz", 2),
  };
  tray()->BuildMenu(0, false);
  const int at = tray()->IndexOfCommandId(53603);
  ASSERT_GE(at, 0);
  Lines recent;
  Describe(*tray()->items()[at].submenu, *tray(), "", &recent);
  EXPECT_EQ(recent, (Lines{"53700 abcdefghijklmnopqr...xyz.txt  icon",
                           "53701 " + std::string(24, 'b') + ".doc  icon",
                           "53703 gone.txt  off icon",
                           "53704 abcdefghijklmnopqr...xyz  icon",
                           "53621 m12025 icon"}));
  EXPECT_EQ(tray()->recent_paths().size(), 4u);
  EXPECT_EQ(tray()->recent_paths().count(53702), 0u);
  EXPECT_EQ(utf16_to_utf8(tray()->recent_paths().at(53701)),
            utf16_to_utf8(dir + stem24 + u".doc"));
  EXPECT_EQ(engine().Count("GetRecentSyncFiles(10)"), 1);
  // A pick opens its place, reported as "E1036"; the history item goes to
  // the transfer details window.
  ScopedShellTrace trace;
  tray()->ExecuteCommand(53700);
  tray()->ExecuteCommand(53621);
  threads_.RunUi();
  EXPECT_EQ(Events(), (Lines{"E1036", "E1037"}));
  ASSERT_NE(SyncDetailsPanelHandler::GetInstance()->panel(), nullptr);
  EXPECT_EQ(SyncDetailsListPanel::Of(SyncDetailsPanelHandler::GetInstance()->panel())
                ->tabs()
                ->selected(),
            1);
  SyncDetailsPanelHandler::ResetForTesting();
  // (shown in the file manager when the browser's preference says so)
  desktop_.clear();
  std::ofstream(SyncDir() + "/report.txt") << "r";
  engine().recent = {
      RecentRecord(dir + u"x.txt", 2),
      RecentRecord(platform::utf8_to_utf16(SyncDir()) + u"/report.txt", 4)};
  GetDefaultProfilePrefs()->SetBoolean("finder.show_system_explorer.show",
                                       true);
  tray()->BuildMenu(0, false);
  tray()->ExecuteCommand(53701);
  EXPECT_TRUE(desktop_.empty());  // after the menu's loop
  threads_.RunUi();
  EXPECT_EQ(desktop_, (Lines{"ShowItems " + SyncDir() + "/report.txt"}));
}

TEST_F(Tray, EachCommandDoesItsWorkAndReportsItsEvent) {
  Account(true, true);
  ASSERT_TRUE(tray()->Init());
  const std::string www = "http://127.0.0.1:18080";
  struct Case {
    int id;
    Lines events;
    Lines commands;
    Lines pages;
    const char* step;  // a call to an area not built yet
    int details_tab = -1;  // the transfer details window's tab (-1: none)
  } cases[] = {
      {53601, {"E1028"}, {}, {}, nullptr},
      {53602, {"E1029"}, {}, {}, nullptr},
      {53606, {}, {}, {}, nullptr, 0},
      {53609, {"E1039"}, {}, {www + "/html/jump.html?jump=task"}, nullptr},
      {53610, {"E1043"}, {"22 5 11"}, {}, nullptr},
      {53611,
       {"E1032"},
       {},
       {"http://127.0.0.1:18081/zembra-windows/feedbacks/new"},
       nullptr},
      {53613, {"E1030"}, {}, {www + "/html/jump.html?jump=task%20"}, nullptr},
      {53614, {"E1031"}, {}, {www + "/html/jump.html?jump=help"}, nullptr},
      {53615, {"E1033"}, {"22 6 1"}, {}, nullptr},
      {53618, {}, {}, {}, "ImportPhotosMgr::ShowImportingPanel"},
      // No browser window open: the event only (the open window's search
      // bar: FinderWindowTest.SearchByKeysResultsNavigateAndClose).
      {53620, {"E1097"}, {}, {}, nullptr},
      {53621, {"E1037"}, {}, {}, nullptr, 1},
      {53699, {}, {}, {}, nullptr},
      {53616, {"E1041"}, {"14 0 0"}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    engine().records.clear();
    commands_.clear();
    pages_.clear();
    desktop_.clear();
    ScopedShellTrace trace;
    tray()->ExecuteCommand(c.id);
    EXPECT_TRUE(Events().empty());  // nothing before the menu's loop ends
    threads_.RunUi();
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(commands_, c.commands);
    EXPECT_EQ(pages_, c.pages);
    if (c.step) {
      EXPECT_EQ(trace.Count(c.step), 1);
    }
    SyncDetailsListPanel* details =
        SyncDetailsListPanel::Of(SyncDetailsPanelHandler::GetInstance()->panel());
    EXPECT_EQ(details != nullptr, c.details_tab >= 0);
    if (details) {
      EXPECT_EQ(details->tabs()->selected(), c.details_tab);
      SyncDetailsPanelHandler::ResetForTesting();
    }
    if (c.id == 53601)  // the sync folder in the file manager
      EXPECT_EQ(desktop_, (Lines{"ShowFolders " + SyncDir()}));
    else
      EXPECT_EQ(desktop_, Lines{});
  }
  // The settings' tabs before the sync starts.
  g_current_user->info.sync_started = false;
  commands_.clear();
  StatusTrayMenuHandler::Run(53610);
  EXPECT_EQ(commands_, (Lines{"22 5 4"}));
  // The signed-in site goes through the engine's web login (parked until
  // its answer).
  EXPECT_FALSE(WebHelper::ParkedForTesting().empty());
  WebHelper::ClearParkedForTesting();
  // A page host that is no web address opens nothing.
  sites_.www = u"file:///etc";
  pages_.clear();
  StatusTrayMenuHandler::Run(53614);
  EXPECT_TRUE(pages_.empty());
  // Closing: the sync folder stays shut.
  g_panels_locked = true;
  desktop_.clear();
  engine().records.clear();
  StatusTrayMenuHandler::Run(53601);
  EXPECT_TRUE(desktop_.empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(Tray, PauseFlipsTheAccountsFlagAndTheOptionToggles) {
  ASSERT_TRUE(tray()->Init());
  // No account: nothing.
  StatusTrayMenuHandler::Run(53608);
  EXPECT_EQ(engine().Count("PauseSync"), 0);
  Account(true, true);
  StatusTrayMenuHandler::Run(53608);
  EXPECT_EQ(engine().Count("PauseSync"), 1);
  EXPECT_TRUE(g_current_user->info.tray_flag);
  EXPECT_EQ(Events(), (Lines{"E1038"}));
  StatusTrayMenuHandler::Run(53608);
  EXPECT_EQ(engine().Count("ResumeSync"), 1);
  EXPECT_FALSE(g_current_user->info.tray_flag);
  EXPECT_EQ(Events(), (Lines{"E1038"}));
  // Shut down after sync: the option toggles and reports "E1040" itself
  // (the running client's, tests/ui_kit/tray/sync_complete_shutdown_test.cpp),
  // the menu adds no event of its own.
  StatusTrayMenuHandler::Run(53619);
  StatusTrayMenuHandler::Run(53619);
  EXPECT_EQ(shutdown_.calls, (Lines{"ToggleEnabled", "ToggleEnabled"}));
  EXPECT_EQ(Events(), (Lines{"E1038"}));
}

// ---- The icon ----

TEST_F(Tray, TheIconDropsLongTextsAndSetsItsImageAgainAfterABalloon) {
  ASSERT_TRUE(tray()->Init());
  StatusIcon* icon = tray()->icon();
  host_.calls.clear();
  icon->SetToolTip(std::u16string(127, u'a'));
  icon->SetToolTip(std::u16string(128, u'b'));
  icon->SetImage(31004);
  icon->SetImage(31004);  // a repeat is skipped
  icon->DisplayBalloon(std::u16string(64, u't'), u"c", 1000);   // too long
  icon->DisplayBalloon(u"t", std::u16string(256, u'c'), 1000);  // too long
  EXPECT_EQ(icon->image_id(), 31004);
  icon->DisplayBalloon(std::u16string(63, u't'), std::u16string(255, u'c'),
                       5000);
  EXPECT_EQ(icon->image_id(), -1);
  icon->SetImage(31004);  // restores the status image
  EXPECT_EQ(host_.calls, (Lines{"tip " + std::string(127, 'a'), "image 31004",
                                "balloon " + std::string(63, 't') + "|" +
                                    std::string(255, 'c') + "|5000",
                                "image 31004"}));
}

class TrayBalloonReceiver : public BalloonClickReceiver {
 public:
  void OnBalloonClicked() override { ++clicks; }
  int clicks = 0;
};

TEST_F(Tray, ClicksAreCountedOverThreeHundredMillisecondsAndTheLeftOpens) {
  User* u = Account(true, true);
  ASSERT_TRUE(tray()->Init());
  ASSERT_TRUE(host_.listener);
  // One click: "E1027" after 300 ms; the sync folder opens and the open
  // panels are raised.
  host_.listener(TrayIconHost::kLeftDown, 10, 10);
  EXPECT_EQ(commands_, (Lines{"30 0 0"}));
  threads_.clock.advance(299);
  threads_.RunUi();
  EXPECT_EQ(Events(), Lines{});
  EXPECT_EQ(desktop_, (Lines{"ShowFolders " + SyncDir()}));
  threads_.clock.advance(1);
  threads_.RunUi();
  EXPECT_EQ(Events(), (Lines{"E1027"}));
  // A double click: "E1025" once.
  engine().records.clear();
  host_.listener(TrayIconHost::kLeftDown, 10, 10);
  threads_.clock.advance(100);
  threads_.RunUi();
  host_.listener(TrayIconHost::kLeftDouble, 10, 10);
  threads_.clock.advance(300);
  threads_.RunUi();
  EXPECT_EQ(Events(), (Lines{"E1025"}));
  // Without a ready folder the left click only raises the panels.
  u->info.sync_dir_ready = false;
  desktop_.clear();
  commands_.clear();
  host_.listener(TrayIconHost::kLeftUp, 10, 10);
  threads_.RunUi();
  EXPECT_TRUE(desktop_.empty());
  EXPECT_EQ(commands_, (Lines{"30 0 0"}));
  // A balloon's click reaches the receiver of the last balloon.
  TrayBalloonReceiver receiver;
  tray()->ShowBalloon(u"t", u"c", 1000, &receiver);
  host_.listener(TrayIconHost::kBalloonClick, 0, 0);
  EXPECT_EQ(receiver.clicks, 1);
  tray()->ShowBalloon(u"t", u"c", 1000, nullptr);
  host_.listener(TrayIconHost::kBalloonClick, 0, 0);
  EXPECT_EQ(receiver.clicks, 1);
}

TEST_F(Tray, WithoutATrayTheAddIsRetriedEveryHundredMilliseconds) {
  host_.available = false;
  ASSERT_TRUE(tray()->Init());
  auto* icon = static_cast<StatusIconWin*>(tray()->icon());
  EXPECT_FALSE(icon->added());
  tray()->OnSyncStatusChanged(0, 0, u"t");
  for (int i = 0; i < 5; ++i) {
    threads_.clock.advance(100);
    threads_.RunUi();
  }
  int refused = 0;
  for (const auto& c : host_.calls)
    refused += c == "add refused";
  EXPECT_EQ(refused, 6);  // at the start and at each 100 ms
  // A tray host starts: the icon comes with the status's image, and the
  // tries stop.
  host_.available = true;
  host_.calls.clear();
  threads_.clock.advance(100);
  threads_.RunUi();
  EXPECT_TRUE(icon->added());
  EXPECT_EQ(host_.calls, (Lines{"add", "image 31004"}));
  host_.calls.clear();
  threads_.clock.advance(1000);
  threads_.RunUi();
  for (const auto& c : host_.calls)
    EXPECT_EQ(c.rfind("add", 0), std::string::npos) << c;
  // The tray restarts: the icon is added again with its image.
  host_.calls.clear();
  static_cast<StatusTrayWin*>(tray()->tray_window())->OnTrayRestarted();
  EXPECT_EQ(host_.calls, (Lines{"remove", "add", "image 31004"}));
}

// ---- The float window ----

TEST_F(Tray, EveryHideOfTheFloatWindowReportsE1023AndNothingElseReports) {
  SuspensionHandler* handler = SuspensionHandler::GetInstance();
  handler->Show();
  handler->StartAnimation();
  handler->StopAnimation();
  EXPECT_EQ(Events(), Lines{});
  handler->Hide();
  handler->Hide();
  EXPECT_EQ(Events(), (Lines{"E1023", "E1023"}));
  EXPECT_EQ(handler, SuspensionHandler::GetInstance());
}

// ---- The menu on screen ----

// Runs the tray's right click; `act` runs once the menu shows (its QMenu)
// and must close it.
void RightClickTrayWith(TrayHostLog* host, std::function<void(QMenu*)> act) {
  QTimer::singleShot(0, [act] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QPointer<QMenu> shown(menu);
    act(menu);
    // A check that failed in `act` returned early: close the menu, so that
    // the failure is reported instead of the run waiting for ever.
    if (shown && shown->isVisible() && testing::Test::HasFailure())
      shown->close();
  });
  host->listener(TrayIconHost::kRightUp, 40, 40);
}

QAction* TrayMenuAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text)
      return a;
  return nullptr;
}

TEST_F(Tray, ARightClickShowsTheMenuBuiltAfreshAndAMouseClickRunsIt) {
  ui_kit_test::LoadDesktopPack();
  Account(true, true);
  engine().recent = {RecentRecord(u"/home/ann/Zembra/report.txt", 2)};
  ASSERT_TRUE(tray()->Init());
  tray()->OnSyncStatusChanged(0, 1, u"t");
  // Pause with a real mouse click on its line.
  RightClickTrayWith(&host_, [](QMenu* menu) {
    ui_kit_test::ShootScreen("tray_menu_syncing",
                             menu->geometry().adjusted(-2, -2, 2, 2));
    QAction* pause =
        TrayMenuAction(menu, qui::ToQString(GetLocalizedString(10114)));
    ASSERT_NE(pause, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(pause).center());
  });
  EXPECT_EQ(Events(), (Lines{"E1034"}));
  threads_.RunUi();
  EXPECT_EQ(engine().Count("PauseSync"), 1);
  EXPECT_TRUE(g_current_user->info.tray_flag);
  // Shown again: now "resume"; the recent file's submenu lists the file.
  RightClickTrayWith(&host_, [](QMenu* menu) {
    EXPECT_NE(TrayMenuAction(menu, qui::ToQString(GetLocalizedString(10115))),
              nullptr);
    QAction* recent =
        TrayMenuAction(menu, qui::ToQString(GetLocalizedString(12003)));
    ASSERT_TRUE(recent && recent->menu());
    EXPECT_NE(TrayMenuAction(recent->menu(), "report.txt "), nullptr);
    menu->close();
  });
  // Signed out, and closing: the menu of each state on screen.
  g_current_user->info.signed_in = false;
  RightClickTrayWith(&host_, [](QMenu* menu) {
    ui_kit_test::ShootScreen("tray_menu_signed_out",
                             menu->geometry().adjusted(-2, -2, 2, 2));
    QAction* signed_out = TrayMenuAction(
        menu, qui::ToQString(qui::LocalizedStringOr(17787, u"未登录")));
    // Closed first: a failed check must not leave the menu open.
    menu->close();
    ASSERT_NE(signed_out, nullptr);
    EXPECT_FALSE(signed_out->isEnabled());
  });
  g_current_user->info.signed_in = true;
  g_current_user->info.tray_flag = false;
  tray()->OnSyncStatusChanged(6, 0, u"t");
  RightClickTrayWith(&host_, [](QMenu* menu) {
    ui_kit_test::ShootScreen("tray_menu_offline",
                             menu->geometry().adjusted(-2, -2, 2, 2));
    menu->close();
  });
  g_panels_locked = true;
  RightClickTrayWith(&host_, [](QMenu* menu) {
    ui_kit_test::ShootScreen("tray_menu_closing",
                             menu->geometry().adjusted(-2, -2, 2, 2));
    EXPECT_EQ(menu->actions().size(), 1);
    menu->close();
  });
  EXPECT_EQ(Events(),
            (Lines{"E1034", "E1038", "E1034", "E1034", "E1034", "E1034"}));
}

}  // namespace
