// The message box: action tips, the code table, the queue and its strategy,
// tray-tip and bubble clicks, the corner bubble and the notifier start, and
// the item selection in the file manager; on the tray fixture with a
// recording tray host and browser, the UI loop on the manual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/common/client_constants.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/explorer_selector.h"
#include "client/coresync/msg_box.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/web_helper.h"
#include "client/finder/finder_shell.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/status_icon/status_icon.h"
#include "client/qui/views/styled_tips.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/sync/event.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/tray/tray_test_util.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;
using Lines = std::vector<std::string>;

// An action title is a name, an underscore and these 36 characters. The suffix needs something in
// front of it to count: on its own it is treated as an ordinary title.
constexpr char16_t kSuffix[] = u"9254E336-7415-4e3c-B2A8-C9A8809C4C36";

struct HostLog {
  Lines balloons;
  TrayIconHost::Listener listener;
};
// Hosts are made by a factory that captures nothing, so they reach the running test's log through
// this pointer. It has to be set for as long as a host exists.
HostLog* g_host = nullptr;

class RecordingTrayHost : public TrayIconHost {
 public:
  bool Add() override { return true; }
  void Remove() override {}
  void SetImage(int) override {}
  void SetToolTip(const std::u16string&) override {}
  // Each balloon becomes one line of title, contents and timeout, such as "second|t|5000".
  // Reporting success lets the box go on as if the balloon were on screen.
  bool ShowMessage(const std::u16string& title,
                   const std::u16string& contents,
                   int timeout_ms) override {
    g_host->balloons.push_back(utf16_to_utf8(title) + "|" +
                               utf16_to_utf8(contents) + "|" +
                               std::to_string(timeout_ms));
    return true;
  }
  // Keeps the callback so that ClickBalloon can play the user's click later.
  void SetListener(Listener listener) override {
    g_host->listener = std::move(listener);
  }
};

// The browser as the box asks it: every call one line; server paths for
// the paths under "/sync".
class RecordingBrowser : public MsgBoxBrowser {
 public:
  // The call is recorded whatever the answer. True means the system's file manager has taken over,
  // and the box then asks nothing more of the browser.
  bool OpenSystemExplorerOrFinder() override {
    calls.push_back("OpenSystemExplorerOrFinder");
    return system_answer;
  }
  // The select flag shows up in the recorded line, which is how the tests tell opening a path from
  // marking it in its folder.
  void NavigateToLocalPath(const std::u16string& p, bool select) override {
    calls.push_back("NavigateToLocalPath(" + utf16_to_utf8(p) +
                    (select ? ", select)" : ")"));
  }
  // Each path is followed by a semicolon, the last one too, so two paths read as
  // "SelectLocalPaths(a;b;)".
  void SelectLocalPaths(const std::vector<std::u16string>& paths) override {
    std::string line = "SelectLocalPaths(";
    for (const auto& p : paths)
      line += utf16_to_utf8(p) + ";";
    calls.push_back(line + ")");
  }
  void Open() override { calls.push_back("Open"); }
  void OpenCloudFileWebPage(const std::u16string& p) override {
    calls.push_back("OpenCloudFileWebPage(" + utf16_to_utf8(p) + ")");
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // With the sync folder cut off, its a.txt becomes "/a.txt"; a path elsewhere gives an empty
  // string. The call itself is not recorded.
  std::u16string LocalPathToServerPath(const std::u16string& p) override {
    return p.rfind(sync, 0) == 0 ? p.substr(sync.size()) : std::u16string();
  }
  void ShowOutsideChain(const std::u16string& server) override {
    calls.push_back("ShowOutsideChain(" + utf16_to_utf8(server) + ")");
  }
  void RequestShareList() override { calls.push_back("RequestShareList"); }

  std::u16string sync;
  bool system_answer = false;
  Lines calls;
};

Lines* g_opened = nullptr;
// Installed as a plain function pointer, which cannot carry the fixture with it; that is why the
// list is reached through a global.
bool RecordOpenedPage(const std::string& target) {
  g_opened->push_back(target);
  return true;
}

class Notices : public tray_test::TrayTest {
 protected:
  Notices() {
    // The log pointers are set before the hooks are installed and the tray handler starts, so
    // nothing can record through a null pointer.
    g_host = &host_;
    g_opened = &opened_;
    SetTrayIconHostFactoryForTesting(
        [] { return std::make_unique<RecordingTrayHost>(); });
    SetOpenHookForTesting(&RecordOpenedPage);
    // Each site has an address of its own, so an expected URL also shows which site it was built
    // from.
    sites_.www = u"http://127.0.0.1:18080";
    sites_.help = u"http://127.0.0.1:18082";
    sites_.forum = u"http://127.0.0.1:18083/forum";
    WebSites::SetForTesting(&sites_);
    WebHelper::ClearParkedForTesting();
    // Drops a box left over from an earlier test, so each test begins with an empty queue.
    MsgBox::DeleteForTesting();
    MsgBox::SetBrowserForTesting(&browser_);
    // These two flags are global and some tests change them. They are set here and put back in the
    // destructor, so the order of the tests does not matter.
    g_sync_tips_enabled = true;
    g_panels_locked = false;
    sync_ = home_.root + "/Sync";
    platform::make_dir_chain(sync_);
    // The browser and the signed-in user are given the same sync folder, so the box and the fake
    // agree on which paths lie inside it.
    browser_.sync = utf8_to_utf16(sync_);
    User* user = UserMgr::CreateUser(u"ann", false);
    user->info.sync_dir = utf8_to_utf16(sync_);
    user->info.signed_in = true;
    // A constructor cannot use the ASSERT macros, because they return from the function on
    // failure.
    EXPECT_TRUE(StatusTrayHandler::GetInstance()->Init());
  }
  // The box and the tray handler go first, while the browser, the log and the hooks they may still
  // call are in place. The global pointers are cleared last; the members they pointed to are
  // destroyed after this body.
  ~Notices() override {
    MsgBox::DeleteForTesting();
    MsgBox::SetBrowserForTesting(nullptr);
    StatusTrayHandler::DeleteForTesting();
    SetTrayIconHostFactoryForTesting(nullptr);
    SetOpenHookForTesting(nullptr);
    WebSites::SetForTesting(nullptr);
    WebHelper::ClearParkedForTesting();
    g_sync_tips_enabled = true;
    g_panels_locked = false;
    g_host = nullptr;
    g_opened = nullptr;
  }

  static MsgBox* box() { return MsgBox::GetInstance(); }
  // Builds a message the way the box receives it: paths travel in extra_texts and the URL in
  // detail_text. The show_time of 3000 has no effect on tray balloons, which the tests expect to
  // last 5000.
  static void Tip(const std::u16string& title,
                  const std::u16string& text,
                  int code,
                  std::vector<std::u16string> paths = {},
                  std::u16string url = u"") {
    MsgBoxMessage m;
    m.caption = title;
    m._text = text;
    m.code = code;
    m.show_time = 3000;
    m.extra_texts = std::move(paths);
    m.detail_text = std::move(url);
    box()->ShowMsg(m);
  }
  // The corner bubbles on screen.
  static std::vector<qui::MessageWindowView*> Bubbles() {
    std::vector<qui::MessageWindowView*> out;
    // Walks every top-level window and searches its descendants at any depth.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // A closed bubble may still exist while it waits to be deleted. Skipping hidden windows
      // keeps it out of the result.
      if (!top->isVisible())
        continue;
      for (QWidget* w : top->findChildren<QWidget*>()) {
        if (auto* b = dynamic_cast<qui::MessageWindowView*>(w))
          out.push_back(b);
      }
    }
    return out;
  }
  void ClickBalloon() {
    // A failed ASSERT leaves just this helper, not the calling test, but it does prevent calling
    // an empty listener.
    ASSERT_TRUE(host_.listener);
    host_.listener(TrayIconHost::kBalloonClick, 0, 0);
    Settle();
  }
  // Creates a real file with one character in the sync folder, since several actions and codes do
  // nothing for a path that does not exist.
  std::string File(const std::string& name) {
    const std::string path = sync_ + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }
  int Events(const std::string& id) { return Reported(id); }
  client_test::RecordingEngine& Engine() { return *notifying_->engine; }

  HostLog host_;
  Lines opened_;
  WebSites sites_;
  RecordingBrowser browser_;
  std::string sync_;
  // Stays empty unless a test installs the desktop hook that fills it.
  Lines desktop_;
};

TEST_F(Notices, ActionTitlesRunTheirActionAndShowNothing) {
  const std::string file = File("a.txt");
  const std::u16string ufile = utf8_to_utf16(file);
  struct Case {
    std::u16string title;
    std::u16string text;
    Lines browser;
    std::string command;  // the account manager's, "" for none
  };
  const std::u16string s(kSuffix);
  // Commands are written as a number and two arguments. The result action turns its text into the
  // first argument: "ok" gives "38 (1, 0)" and an empty text gives "38 (0, 0)". The path ending in
  // ".gone" was never created, so no page is opened for it.
  const std::vector<Case> cases = {
      {u"SEETOWEB_" + s, ufile, {"OpenCloudFileWebPage(" + file + ")"}, ""},
      {u"SEETOWEB_" + s, ufile + u".gone", {}, ""},
      {u"GETLINK_" + s, ufile, {"ShowOutsideChain(/a.txt)"}, ""},
      // Outside the sync folder: no link is asked for.
      {u"GETLINK_" + s, u"/elsewhere/a.txt", {}, ""},
      {u"SPACE_LACK_" + s, u"", {}, "32 (0, 0)"},
      {u"CLEAR_CACHE_OK_" + s, u"", {}, "35 (0, 0)"},
      {u"UPDATE_VIP_" + s, u"", {}, "39 (0, 0)"},
      {u"DERUV__RESULT_" + s, u"ok", {}, "38 (1, 0)"},
      {u"DERUV__RESULT_" + s, u"", {}, "38 (0, 0)"},
      {u"FILEEXPRESS_" + s, ufile, {}, ""},
      {u"SEEHISTORY_" + s, ufile, {}, ""},
      {u"X" + s, ufile, {}, ""},  // 37 characters: an unknown action
  };
  // The panels the commands would open stay shut (the commands are what
  // is checked here).
  g_panels_locked = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.title) + " " + utf16_to_utf8(c.text));
    // Both logs are emptied for each row, so a row is compared with its own effects alone.
    browser_.calls.clear();
    commands_.clear();
    Tip(c.title, c.text, 0);
    EXPECT_EQ(browser_.calls, c.browser);
    if (c.command.empty())
      EXPECT_TRUE(commands_.empty());
    else
      EXPECT_EQ(commands_.empty() ? "" : commands_.front(), c.command);
    // Even an unknown action is swallowed: it is neither queued nor shown as a balloon.
    EXPECT_TRUE(box()->queue().empty());
    EXPECT_TRUE(host_.balloons.empty());
  }
  // The upload action reports only.
  Tip(u"UPLOAD_" + s, u"", 0);
  EXPECT_EQ(Events("E1118"), 1);
  // The suffix alone is an ordinary tip.
  Tip(s, u"text", 4);
  // The panels are still locked at this point, so the lock does not hold back ordinary tips.
  EXPECT_EQ(box()->queue().size(), 1u);
  EXPECT_EQ(host_.balloons.size(), 1u);
}

TEST_F(Notices, StatusCountNoticesReachTheAccount) {
  struct Case {
    std::u16string text;
    int bits;
    std::u16string message;
  };
  // The first character gives the bits and the message starts at the third. In "2abc" the bits are
  // 2, the "a" is skipped and "bc" remains; "1x" sets 1 with an empty message. A text of fewer
  // than two characters changes nothing.
  for (const Case& c : std::vector<Case>{{u"1", 0, u""},
                                         {u"3", 0, u""},
                                         {u"", 0, u""},
                                         {u"2abc", 2, u"bc"},
                                         {u"1x", 1, u""}}) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    // Cleared for each row, so that the rows expecting zero cannot pass or fail on what an earlier
    // row left.
    g_current_user->info.message_bits = 0;
    g_current_user->info.message_text.clear();
    Tip(u"st_count", c.text, 0);
    EXPECT_EQ(g_current_user->info.message_bits, c.bits);
    EXPECT_EQ(g_current_user->info.message_text, c.message);
    EXPECT_TRUE(box()->queue().empty());
  }
}

TEST_F(Notices, CodesDecideWhatIsShownAndHow) {
  // 0-3: the first one after the first sign-in is dropped, later ones shown.
  prefs_->SetBoolean(prefs::kIsFirstLogin, true);
  // Being dropped also uses up the first sign-in state, because the next tip with the same code is
  // shown.
  Tip(u"first", u"t", 2);
  EXPECT_TRUE(box()->queue().empty());
  Tip(u"second", u"t", 2);
  ASSERT_EQ(box()->queue().size(), 1u);
  EXPECT_EQ(host_.balloons, Lines{"second|t|5000"});  // always 5000 ms
  EXPECT_TRUE(box()->queue()[0]->open_first_path);
  // 0-5 with sync tips off: queued as shown, never displayed.
  g_sync_tips_enabled = false;
  for (int code : {1, 4, 5})
    Tip(u"quiet", u"t", code);
  // One tip was queued before and three quiet ones have joined it, while the number of balloons
  // stays at one.
  EXPECT_EQ(box()->queue().size(), 4u);
  EXPECT_EQ(host_.balloons.size(), 1u);
  g_sync_tips_enabled = true;

  // 6, 7, 8, 51: bubbles with their icon flags; 6 and 51 open a page.
  struct Bubble {
    int code;
    int flag;
    std::u16string url;
    bool open_url;
  };
  // Each message carries its own address, but the code decides what becomes of it. Code 6 swaps it
  // for the jump page, code 7 drops it, and codes 8 and 51 keep it.
  for (const Bubble& b : std::vector<Bubble>{
           {6, 1, sites_.www + u"/html/jump.html?jump=nospace", true},
           {7, 1, u"", false},
           {8, 0, u"http://x.test/8", false},
           {51, 1, u"http://x.test/51", true}}) {
    SCOPED_TRACE(b.code);
    // Moves the manual clock past the busy time of the bubble before; otherwise codes 6 and 7
    // would have to wait in the queue.
    Advance(MsgBox::kBubbleBusyMs);
    Tip(u"bubble", u"text", b.code, {}, u"http://x.test/" +
                                            utf8_to_utf16(std::to_string(b.code)));
    MsgItem* shown = box()->current_bubble();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->code, b.code);
    EXPECT_EQ(shown->kind, 3);
    EXPECT_EQ(shown->duration, -1);
    EXPECT_EQ(shown->url, b.url);
    EXPECT_EQ(shown->open_url, b.open_url);
    const auto bubbles = Bubbles();
    ASSERT_EQ(bubbles.size(), 1u);  // the one before was closed
    EXPECT_EQ(bubbles[0]->style(), b.flag);
  }
  EXPECT_EQ(Events("E1129"), 1);  // code 51 shown

  // 11 and 15 close a code-6 or 7 bubble, never another; they are dropped.
  const size_t queued = box()->queue().size();
  Tip(u"x", u"t", 11);  // the bubble shown is code 51
  EXPECT_TRUE(box()->current_bubble());
  // The code-51 bubble is still open and has to finish its busy time before the code-6 bubble can
  // take its place.
  Advance(MsgBox::kBubbleBusyMs);
  Tip(u"nospace", u"t", 6);
  Tip(u"ok", u"t", 15);
  EXPECT_FALSE(box()->current_bubble());
  EXPECT_TRUE(Bubbles().empty());
  // Of the three messages sent since the size was noted, only the code-6 one was queued.
  EXPECT_EQ(box()->queue().size(), queued + 1);

  // 12: only for an existing path, worded from its name.
  host_.balloons.clear();
  // The first path was never created and the second is empty; neither leads to a balloon.
  Tip(u"t", u"x", 12, {utf8_to_utf16(sync_ + "/none.txt")});
  Tip(u"t", u"x", 12, {u""});
  EXPECT_TRUE(host_.balloons.empty());
  Tip(u"t", u"x", 12, {utf8_to_utf16(File("con.txt"))});
  ASSERT_EQ(host_.balloons.size(), 1u);
  // The title and text that were passed in are discarded. Both are built from the file name
  // followed by a string from the table.
  EXPECT_EQ(host_.balloons[0],
            "con.txt" + utf16_to_utf8(qui::LocalizedString(13400)) +
                "|con.txt" + utf16_to_utf8(qui::LocalizedString(13401)) +
                "|5000");
  EXPECT_EQ(box()->current_tip()->url, sites_.help + u"/ihelp/pc/27.html");

  // 13: the LAN tip is turned off (ApplySetting 6) and the help page set.
  prefs_->SetBoolean(prefs::kEnableLanAccelTip, true);
  Tip(u"lan", u"x", 13);
  // The setting was switched on just before, so finding it off proves that this tip changed it.
  EXPECT_FALSE(prefs_->GetBoolean(prefs::kEnableLanAccelTip));
  EXPECT_EQ(box()->current_tip()->url, sites_.help + u"/ihelp/comm-pc/33.html");
}

TEST_F(Notices, TheQueueKeepsFiftyAndNeverDropsWhatIsShown) {
  Tip(u"share", u"b", 8);  // the oldest entry, and the bubble shown
  MsgItem* bubble = box()->current_bubble();
  ASSERT_TRUE(bubble);
  for (int i = 0; i < 50; ++i)
    Tip(u"tip " + utf8_to_utf16(std::to_string(i)), u"t", 4);
  // 51 messages were sent for 50 places. The newest stands at the front: tip 49 at index 0, tip 1
  // at index 48 and the bubble at index 49. Tip 0 was dropped although the bubble is older,
  // because the bubble is still on screen.
  EXPECT_EQ(box()->queue().size(), MsgBox::kMaxQueue);
  EXPECT_EQ(box()->current_bubble(), bubble);
  EXPECT_EQ(box()->queue().back().get(), bubble);
  // The oldest tip went; the newest is the balloon shown.
  EXPECT_EQ(box()->queue()[0].get(), box()->current_tip());
  EXPECT_EQ(host_.balloons.back(), "tip 49|t|5000");
  EXPECT_EQ(box()->queue()[48]->title, u"tip 1");

  // Titles over 60 and texts over 250 characters are cut.
  const std::u16string t60(60, u'a'), t250(250, u'b');
  // One character over each limit: the text is cut to 60 or 250 characters and the three dots are
  // added on top, so a cut title is 63 long.
  Tip(t60 + u"c", t250 + u"d", 4);
  EXPECT_EQ(host_.balloons.back(), utf16_to_utf8(t60) + "...|" +
                                       utf16_to_utf8(t250) + "...|5000");
  // Exactly at the limits nothing is cut and no dots appear.
  Tip(t60, t250, 4);
  EXPECT_EQ(host_.balloons.back(),
            utf16_to_utf8(t60) + "|" + utf16_to_utf8(t250) + "|5000");
}

TEST_F(Notices, ASecondBubbleWaitsButAShareBubbleShowsAtOnce) {
  Tip(u"space", u"a", 6);
  MsgItem* first = box()->current_bubble();
  ASSERT_TRUE(first);
  Tip(u"folder", u"b", 7);  // within 5 s: not shown, the run stops
  EXPECT_EQ(box()->current_bubble(), first);
  // The waiting message is in the queue at the front, marked as not shown, so a later run can
  // still pick it up.
  EXPECT_FALSE(box()->queue()[0]->shown);
  Tip(u"share", u"c", 8);  // shown anyway, closing the open one
  ASSERT_TRUE(box()->current_bubble());
  EXPECT_EQ(box()->current_bubble()->code, 8);
  EXPECT_EQ(Bubbles().size(), 1u);
  EXPECT_FALSE(box()->queue()[1]->shown);  // the code-7 bubble still waits
  // Tests both sides of the limit: one millisecond before the end the bubble is still busy, and at
  // exactly kBubbleBusyMs it is free.
  Advance(MsgBox::kBubbleBusyMs - 1);
  EXPECT_TRUE(box()->bubble_busy());
  Advance(1);
  EXPECT_FALSE(box()->bubble_busy());
  Tip(u"tip", u"t", 4);  // the next arrival shows the waiting bubble
  ASSERT_TRUE(box()->current_bubble());
  EXPECT_EQ(box()->current_bubble()->code, 7);
  // Tips and bubbles are tracked separately, so this one arrival brings up both the waiting bubble
  // and its own balloon.
  EXPECT_TRUE(box()->current_tip());
}

TEST_F(Notices, TrayTipClicksRunTheirAction) {
  const std::string a = File("a.txt");
  const std::string b = File("b.txt");
  const std::u16string ua = utf8_to_utf16(a), ub = utf8_to_utf16(b);
  struct Case {
    int code;
    std::vector<std::u16string> paths;
    bool system;  // the user chose the system file manager
    int kind;     // the engine's kind of the first path's folder
    Lines calls;
    Lines commands;
  };
  // Code 300 asks for the system's file manager first and stops if that answers true. Otherwise
  // folder kind 1 opens the folder of the first path, kind 3 selects all the files, and a message
  // without paths just opens the browser. Codes 9 and 50 go straight to the path, and 50 also
  // selects it.
  const std::vector<Case> cases = {
      {103, {}, false, -1, {}, {"29 (1, 1)"}},
      {300, {ua, ub}, true, 1, {"OpenSystemExplorerOrFinder"}, {}},
      {300,
       {ua, ub},
       false,
       1,
       {"OpenSystemExplorerOrFinder", "NavigateToLocalPath(" + sync_ + ")"},
       {}},
      {300,
       {ua, ub},
       false,
       3,
       {"OpenSystemExplorerOrFinder",
        "SelectLocalPaths(" + a + ";" + b + ";)"},
       {}},
      {300, {}, false, -1, {"OpenSystemExplorerOrFinder", "Open"}, {}},
      {300, {}, true, -1, {"OpenSystemExplorerOrFinder"}, {}},
      // Codes 0-3 and 9 open the first path.
      {9, {ua}, false, -1, {"NavigateToLocalPath(" + a + ")"}, {}},
      {50, {ua}, false, -1, {"NavigateToLocalPath(" + a + ", select)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.paths.size()) +
                 (c.system ? " system" : ""));
    browser_.system_answer = c.system;
    Engine().path_sync_kind = c.kind < 0 ? -1 : c.kind;
    browser_.calls.clear();
    commands_.clear();
    Tip(u"t", u"x", c.code, c.paths);
    ASSERT_TRUE(box()->tip_busy());
    ClickBalloon();
    EXPECT_EQ(browser_.calls, c.calls);
    EXPECT_EQ(commands_, c.commands);
    // Handling the click ends the tip's busy state at once, without any time passing on the clock.
    EXPECT_FALSE(box()->tip_busy());
  }
  EXPECT_EQ(ReportedValue("tavsync_finder_main", 3), 1);
  // The engine was asked about the folder of the first path.
  EXPECT_EQ(Engine().Count("GetPathSyncState(" + sync_ + ")"), 2);

  // A url opens, as a plain page; web addresses only.
  Settle();
  opened_.clear();
  // No address is passed in: code 102 takes the forum page from the site table.
  Tip(u"forum", u"x", 102);
  ClickBalloon();
  EXPECT_EQ(opened_, Lines{"http://127.0.0.1:18083/forum"});
  Tip(u"bad", u"x", 4, {}, u"file:///etc/passwd");
  // Code 4 does not ask for its address to be opened, so the flag is set by hand on the newest
  // entry. The click must then leave the list of opened pages as it was.
  box()->queue()[0]->open_url = true;
  ClickBalloon();
  EXPECT_EQ(opened_, Lines{"http://127.0.0.1:18083/forum"});

  // While the account manager closes, a click does nothing.
  g_panels_locked = true;
  browser_.calls.clear();
  Tip(u"t", u"x", 9, {ua});
  ClickBalloon();
  EXPECT_TRUE(browser_.calls.empty());
  // The ignored click does not use up the tip, unlike the handled clicks above, which cleared this
  // state.
  EXPECT_TRUE(box()->tip_busy());
}

TEST_F(Notices, BubbleClicksAndTheCloseButton) {
  // The hook refers to this fixture, so it is removed at the end of the test, before the fixture
  // is gone.
  finder_shell::SetDesktopHookForTesting(
      [this](const std::string& line) { desktop_.push_back(line); });
  struct Case {
    int code;
    std::u16string url;
    Lines calls;
    Lines desktop;
    size_t parked;  // signed pages asked for
  };
  // A share bubble requests the share list and one signed page. The code-7 bubble shows the sync
  // folder on the desktop. The last row has an address that is not a web address, so its click
  // closes the bubble and opens nothing.
  const std::vector<Case> cases = {
      {8, u"http://127.0.0.1:18080/share", {"RequestShareList"}, {}, 1},
      {7, u"", {}, {"ShowItems " + sync_}, 0},
      {51, u"javascript:alert(1)", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    browser_.calls.clear();
    desktop_.clear();
    WebHelper::ClearParkedForTesting();
    Advance(MsgBox::kBubbleBusyMs);
    Tip(u"title", u"a notice to click", c.code, {}, c.url);
    auto bubbles = Bubbles();
    ASSERT_EQ(bubbles.size(), 1u);
    QWidget* window = bubbles[0]->window();
    ShowAndActivate(window);
    ClickInWindow(window, QPoint(60, 80));
    Settle();
    EXPECT_EQ(browser_.calls, c.calls);
    EXPECT_EQ(desktop_, c.desktop);
    EXPECT_EQ(WebHelper::ParkedForTesting().size(), c.parked);
    EXPECT_TRUE(Bubbles().empty());
    EXPECT_FALSE(box()->current_bubble());
    // The click frees the place immediately; the next bubble need not wait for the rest of the
    // busy time.
    EXPECT_FALSE(box()->bubble_busy());
  }
  EXPECT_EQ(Events("E1130"), 1);
  // The close button only closes.
  Tip(u"title", u"text", 8);
  auto bubbles = Bubbles();
  ASSERT_EQ(bubbles.size(), 1u);
  browser_.calls.clear();
  QWidget* close = bubbles[0]->close_button();
  ShowAndActivate(bubbles[0]->window());
  // The button's centre is relative to the button, so it is mapped to the window the click is sent
  // to.
  ClickInWindow(bubbles[0]->window(),
                close->mapTo(bubbles[0]->window(), close->rect().center()));
  Settle();
  // A click on the body of a code-8 bubble would have recorded RequestShareList, so an empty log
  // shows that the button took the click.
  EXPECT_TRUE(browser_.calls.empty());
  EXPECT_TRUE(Bubbles().empty());
  EXPECT_FALSE(box()->current_bubble());
  finder_shell::SetDesktopHookForTesting(nullptr);
}

TEST_F(Notices, TheCornerBubbleSitsInTheWorkAreasCorner) {
  // Flag 0 is produced with code 8 and flag 1 with code 6, so both bubble styles are placed and
  // photographed.
  for (int flag : {0, 1}) {
    Advance(MsgBox::kBubbleBusyMs);
    using panels_test::InLanguage;
    if (flag) {
      Tip(InLanguage(u"空间不足", u"Out of space"),
          InLanguage(u"您的空间已用完，文件无法继续同步。",
                     u"Your space is used up; files no longer sync."),
          6);
    } else {
      Tip(InLanguage(u"收到共享文件夹", u"A shared folder"),
          InLanguage(u"朋友邀请您加入共享文件夹“项目资料”",
                     u"A friend invites you to the shared folder \"Projects\""),
          8);
    }
    auto bubbles = Bubbles();
    ASSERT_EQ(bubbles.size(), 1u);
    QWidget* window = bubbles[0]->window();
    // The expected place is computed from the current work area and the bubble's own size hint, so
    // the check holds on a screen of any size.
    EXPECT_EQ(window->geometry(),
              qui::CornerBounds(qui::PrimaryWorkArea(), bubbles[0]->sizeHint()));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    panels_test::Shoot("corner_bubble_flag" + std::to_string(flag), window);
  }
}

TEST_F(Notices, TheNotifierStartsWithItsOneArgumentOrIsSkipped) {
  const std::string folder = home_.root + "/app";
  platform::make_dir_chain(folder);
  const std::string args = folder + "/args.txt";
  process_->process_launcher_thread();
  MsgBox::SetNotifierFolder(folder);
  client_globals().notifier_config = u"|config_path = /cfg";
  MsgBoxMessage m;
  // Set directly and not through Tip, which leaves the kind at its default. Kind 1 sends the
  // message to the external notifier program.
  m.kind = 1;
  box()->ShowMsg(m);  // no program: skipped
  // The launcher has looked for the program before it is written.
  auto looked = std::make_shared<platform::event>(platform::event::manual_reset);
  // This task is queued on the launcher thread behind the first message's lookup, so once it has
  // run, that lookup is over. Without the wait, the first message could find the program written
  // below and add a second line to the output. The shared pointer keeps the event alive even if
  // the wait times out.
  ASSERT_TRUE(ZembraThread::PostTask(ZembraThread::PROCESS_LAUNCHER, FROM_HERE,
                                     [looked] { looked->set(); }));
  ASSERT_TRUE(looked->wait(30000));
  // The script appends its argument count and first argument, so a second start would show up as
  // another line. The temporary stream closes with this statement, before the file is made
  // executable and run.
  std::ofstream(folder + "/ZembraNotify")
      << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << args << "'\n";
  ::chmod((folder + "/ZembraNotify").c_str(), 0700);
  box()->ShowMsg(m);
  std::string text;
  // The program runs as a separate process and writes in its own time, so the file is read again
  // and again until something is in it.
  ASSERT_TRUE(test_kit::eventually([&] {
    platform::read_whole_file(args, &text);
    return !text.empty();
  }));
  // The leading 1 is the argument count: the whole text arrives as a single argument despite its
  // spaces. The double bar is the script's separator followed by the bar that the argument itself
  // begins with.
  EXPECT_EQ(text, "1||pic_path = " + folder +
                      "/Resources/Images/ZembraNotify.png|config_path = /cfg\n");
  EXPECT_TRUE(box()->queue().empty());  // never queued
  // The folder and the configuration are not part of the fixture, so they are reset here for the
  // tests that follow.
  MsgBox::SetNotifierFolder("");
  client_globals().notifier_config.clear();
}

TEST_F(Notices, ItemSelectionShowsTheItemInItsFolder) {
  finder_shell::SetDesktopHookForTesting(
      [this](const std::string& line) { desktop_.push_back(line); });
  const std::string file = File("doc.txt");
  const std::string folder = sync_ + "/team";
  platform::make_dir_chain(folder);
  show_in_explorer(get_explorer_selector(), utf8_to_utf16(file));
  show_in_explorer(get_explorer_selector(), utf8_to_utf16(folder));
  show_in_explorer(get_explorer_selector(), utf8_to_utf16(sync_ + "/gone"));
  // Two lines for three requests: the missing path is passed over in silence. The folder is shown
  // as an item, in the same way as the file. The parentheses keep the commas in the braces out of
  // the macro's arguments.
  EXPECT_EQ(desktop_, (Lines{"ShowItems " + file, "ShowItems " + folder}));
  finder_shell::SetDesktopHookForTesting(nullptr);
}

}  // namespace
