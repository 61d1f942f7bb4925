// The browser's commands on its open window: the start state, what each id
// does with the active view, the desktop and the engine, and the
// statistics each reports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/common/check.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/finder/data/file_item_info.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/finder_test_util.h"
#include "client/profiles/profile.h"
#include "platform/fs/folders.h"

namespace {

namespace fs = std::filesystem;
using client_test::Lines;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// Runs commands on a Finder whose file view is a recording fake, and compares what was recorded
// with expected lines. Each test sets the fake's selection and shown folder, calls the finder,
// then reads three logs: the calls on the view, the desktop actions caught by a hook, and the
// analytics records. The logs and the fake's state carry over between calls, so tests clear or
// drain them before a step they want to judge alone. The fixture signs in a user whose sync folder
// holds docs/a.txt, since sharing needs paths below that folder.
class FinderCommands : public client_test::EventsTest {
 protected:
  // The user and the sync folder are set up before the browser is made, so it starts on a
  // signed-in profile. The files are real because some commands look at the disk.
  FinderCommands() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_ + "/docs");
    std::ofstream(root_ + "/docs/a.txt") << "a";
    User* u = SignIn();
    u->info.user_id = 42;
    u->info.sync_dir = utf8_to_utf16(root_);
    SetLastUsedProfile("42");
    // The hook captures this and writes into desktop_, which is why the destructor has to remove
    // it again.
    finder_shell::SetDesktopHookForTesting(
        [this](const std::string& line) { desktop_.push_back(line); });
    browser_ =
        std::make_unique<client_test::FinderFixture>(GetDefaultProfile());
  }
  ~FinderCommands() override {
    // The browser goes first, while the hook and the data provider it may use still exist.
    browser_.reset();
    finder_shell::SetDesktopHookForTesting(nullptr);
    FolderDataProvider::DestroyInstance();
  }

  // A borrowed pointer, fetched anew on each call; it is null once a test has reset
  // browser_->finder.
  Finder* finder() { return browser_->finder.get(); }
  client_test::RecordingFileView& view() { return browser_->icon; }
  // The analytics records since the last call: "E1079", "P111=V1048 E1082",
  // "tavsync_finder_context_menu=2".
  Lines Stats() {
    Lines out;
    auto records = browser_engine_records();
    // The engine's list keeps growing, so reading starts at seen_: with 3 records seen and 5
    // present, records 3 and 4 are printed. A call whose result is ignored therefore discards what
    // came before.
    for (size_t i = seen_; i < records.size(); ++i) {
      const auto& r = records[i];
      std::string line;
      // Each property is followed by a blank and the event comes after them, which gives
      // "P111=V1048 E1082". A value record has no event and prints as name=number only.
      for (const auto& [k, v] : r->properties)
        line += k + "=" + v + " ";
      if (!r->event.empty())
        line += r->event;
      for (const auto& [k, v] : r->ints)
        line += k + "=" + std::to_string(v);
      out.push_back(line);
    }
    seen_ = records.size();
    return out;
  }
  std::vector<platform::com_ptr<client_test::FakeCtData>>
  browser_engine_records() {
    return browser_service_.engine->Records();
  }
  std::string R(const std::string& rest = "") { return root_ + rest; }

  std::string root_;
  // Constructed before the fixture's constructor body runs and destroyed after browser_, because
  // members are destroyed in reverse order.
  client_test::BrowserService browser_service_;
  // desktop_ is declared later and would be destroyed earlier, so the destructor resets the
  // browser explicitly instead of leaving that to the member order.
  std::unique_ptr<client_test::FinderFixture> browser_;
  Lines desktop_;
  size_t seen_ = 0;
};

TEST_F(FinderCommands, TheStartStateEnablesEightCommands) {
  CommandUpdater* updater = finder()->command_updater();
  for (int id : {53010, 53401, 53402, 53425, 53020, 53021, 53027, 53023}) {
    EXPECT_TRUE(updater->SupportsCommand(id)) << id;
    EXPECT_TRUE(updater->IsCommandEnabled(id)) << id;
  }
  EXPECT_FALSE(updater->SupportsCommand(53404));
  EXPECT_FALSE(finder()->ExecuteCommandIfEnabled(53404));  // never shown
  // The refused command must not have touched the view. The single Refresh line expected below
  // then comes from the call made after 53404 was enabled.
  EXPECT_TRUE(browser_->log.empty());
  updater->UpdateCommandEnabled(53404, true);
  EXPECT_TRUE(finder()->ExecuteCommandIfEnabled(53404));
  // This id is known but switched off, unlike 53404 above, which the updater had not heard of;
  // both are refused.
  updater->UpdateCommandEnabled(53023, false);
  EXPECT_FALSE(finder()->ExecuteCommandIfEnabled(53023));
  EXPECT_EQ(browser_->log, (Lines{"icon: Refresh true"}));
  {
    client_check::ScopedCheckCapture checks;
    updater->GetCommand(60000, false);  // a programming error, made anyway
    // The failed check is counted once, yet the entry exists afterwards and counts as enabled.
    EXPECT_EQ(checks.Count("Check failed: create. "), 1);
    EXPECT_TRUE(updater->IsCommandEnabled(60000));
  }
}

TEST_F(FinderCommands, EachIdOnTheActiveView) {
  const std::u16string a = utf8_to_utf16(R("/docs/a.txt"));
  view().current = utf8_to_utf16(R("/docs"));
  // The rows below share this state, so their order matters. From order 1, 53418 sets key 6; 53414
  // then yields "6 0", 53411 yields "3 0" and 53415 "3 1". Moving a sort row changes the expected
  // lines of those after it.
  view().key = 3;
  view().order = 1;
  // selected tells whether a.txt is selected for the row; view and stats are the complete logs
  // expected, so an extra call or record fails it as well.
  struct Case {
    int id;
    bool selected;
    Lines view;
    Lines stats;
  } cases[] = {
      {53010, true, {}, {}},
      {53420, true, {}, {}},
      {53422, true, {}, {}},
      {53423, true, {}, {}},
      {53020, true, {"icon: CopySelection"}, {}},
      {53021, true, {"icon: CutSelection"}, {}},
      {53023, true, {"icon: RenameSelected"}, {}},
      {53026,
       false,
       {"icon: CreateNewFolder"},
       {"tavsync_finder_context_menu=2"}},
      {53429, false, {"icon: CreateNewFolder"}, {"P111=V1048 E1082"}},
      {53027, true, {"icon: DeleteSelected true"}, {}},
      {53033,
       false,
       {"icon: CreateNewTextDocument"},
       {"tavsync_finder_context_menu=3"}},
      {53401, true, {"icon: OpenSelected"}, {}},
      {53404, false, {"icon: Refresh true"}, {}},
      {53405, false, {"icon: SelectAll true"}, {}},
      // Sort keys keep the direction; the directions keep the key.
      {53410, false, {"icon: SortItems 1 1"}, {"E1079"}},
      {53412, false, {"icon: SortItems 2 1"}, {"E1079"}},
      {53424, false, {"icon: SortItems 5 1"}, {"E1079"}},
      {53418, false, {"icon: SortItems 6 1"}, {"E1079"}},
      {53414, false, {"icon: SortItems 6 0"}, {"E1079"}},
      {53411, false, {"icon: SortItems 3 0"}, {"E1079"}},
      {53415, false, {"icon: SortItems 3 1"}, {"E1079"}},
      {53427, true, {"icon: ConvertToSynced " + R("/docs/a.txt")}, {"E1085"}},
      {53427, false, {}, {"E1085"}},
      {53430,
       false,
       {"icon: CreateNewFromTemplate 新建文本文档.txt"},
       {"P111=V1049 E1082"}},
      {54001,
       false,
       {"icon: CreateNewFromTemplate m16086"},
       {"P111=V1050 E1082"}},
      {54003,
       false,
       {"icon: CreateNewFromTemplate m16088"},
       {"P111=V1052 E1082"}},
      {777, true, {"icon: ExecuteContextMenuCommand 777"}, {}},
      {778, true, {"icon: ExecuteContextMenuCommand 778"}, {"E1086"}},
  };
  // Marks 778 as an archive entry, so of the two unlisted ids only that one reports E1086.
  view().archive_ids = {778};
  // Drops the records made while the browser was set up, which would otherwise count for the first
  // row.
  Stats();
  for (const Case& c : cases) {
    view().selected.clear();
    if (c.selected)
      view().selected = {a};
    browser_->log.clear();
    // Called directly, past ExecuteCommandIfEnabled, so rows can use ids that the start state does
    // not enable.
    finder()->ExecuteCommand(c.id);
    EXPECT_EQ(browser_->log, c.view) << c.id;
    EXPECT_EQ(Stats(), c.stats) << c.id;
  }
}

TEST_F(FinderCommands, PasteShareAndOpenWith) {
  const std::u16string a = utf8_to_utf16(R("/docs/a.txt"));
  // Paste: nothing selected → the shown folder; a file → nothing; a folder
  // → into it.
  finder()->ExecuteCommand(53022);
  view().selected = {a};
  finder()->ExecuteCommand(53022);
  FileItemInfo folder;
  folder.fileData.dwFileAttributes = kFileAttributeDirectory;
  folder.dwShellAttributes = kSfgaoFolder;
  // Paste judges the first item info but pastes into the first path, so both lists have to
  // describe the same folder.
  view().selected_infos = {folder};
  view().selected = {utf8_to_utf16(R("/docs"))};
  finder()->ExecuteCommand(53022);
  // Three pastes leave two lines, because the one with a file selected calls nothing on the view.
  EXPECT_EQ(browser_->log, (Lines{"icon: PasteIntoShownFolder",
                                  "icon: PasteInto " + R("/docs")}));

  // The Open With programs of the menu come first.
  browser_->log.clear();
  finder()->SetExtraCommands({{53901, u"/usr/bin/editor"}});
  // The argument is a reference to the finder's own map; the command below proves that 53901 is
  // still in it.
  finder()->SetExtraCommands(finder()->extra_commands());  // itself: kept
  finder()->ExecuteCommand(53901);
  EXPECT_EQ(browser_->log, (Lines{"icon: OpenWithProgram /usr/bin/editor"}));

  // Share: a task on the UI loop, for a controller still alive only.
  browser_->log.clear();
  // A folder info left over from the paste would send ShareSelection down the share-link branch
  // instead of the public link of one file.
  view().selected_infos.clear();
  view().selected = {a};
  finder()->ExecuteCommand(53402);
  EXPECT_TRUE(desktop_.empty());
  // Empties the record list before the loop runs, so what follows comes from the posted task.
  Stats();
  threads_.RunUi();
  // The browser's report, then the public-link window's own (made, shown).
  EXPECT_EQ(Stats(), (Lines{"E1071", "E1150", "E1148"}));
  OutsideChainHandler::DeleteForTesting();
  finder()->ExecuteCommand(53402);
  Finder::ResetForTesting();
  // No owner of the finder may remain when the loop runs; otherwise the task could still lock it
  // and would report E1071.
  browser_->finder.reset();  // the browser closed before the task ran
  threads_.RunUi();
  EXPECT_TRUE(Stats().empty());
}

TEST_F(FinderCommands, DesktopCommands) {
  const std::string a = R("/docs/a.txt");
  // current is the shown folder, empty for none. The docs folder and a.txt exist on disk, which is
  // how 53407 tells ShowFolders from ShowItems.
  struct Case {
    int id;
    std::vector<std::string> selected;
    std::string current;
    Lines desktop;
    Lines stats;
  } cases[] = {
      {53406, {a}, R("/docs"), {"OpenWith " + a}, {}},
      {54000, {a}, R("/docs"), {"OpenWith " + a}, {}},
      {53406, {}, R("/docs"), {}, {}},
      {53407, {a}, R("/docs"), {"ShowItems " + a}, {"E1080"}},
      {53407, {R("/docs")}, "", {"ShowFolders " + R("/docs")}, {"E1080"}},
      {53407, {}, R("/docs"), {"ShowFolders " + R("/docs")}, {"E1080"}},
      {53407, {}, "", {}, {"E1080"}},
      {53416, {a}, "", {"ShowItemProperties " + a}, {"E1083"}},
      {53416, {}, R("/docs"), {"ShowItemProperties " + R("/docs")}, {"E1083"}},
      {53416, {}, "", {}, {"E1083"}},
      {53417, {a}, "", {}, {}},
  };
  Stats();
  for (const Case& c : cases) {
    view().selected.clear();
    for (const auto& p : c.selected)
      view().selected.push_back(utf8_to_utf16(p));
    view().current = utf8_to_utf16(c.current);
    desktop_.clear();
    finder()->ExecuteCommand(c.id);
    EXPECT_EQ(desktop_, c.desktop) << c.id;
    EXPECT_EQ(Stats(), c.stats) << c.id;
  }

  // A link on the desktop, never replacing what is there.
  const std::string desktop =
      platform::known_folder_path(platform::known_folder::desktop);
  fs::create_directories(desktop);
  view().selected = {utf8_to_utf16(a)};
  finder()->ExecuteCommand(53408);
  // The link stores the full path of the item and carries its file name.
  EXPECT_EQ(fs::read_symlink(desktop + "/a.txt").string(), a);
  fs::remove(desktop + "/a.txt");
  // With an ordinary file of that name in place, the second command must not put a link there.
  std::ofstream(desktop + "/a.txt") << "mine";
  finder()->ExecuteCommand(53408);
  EXPECT_FALSE(fs::is_symlink(desktop + "/a.txt"));

  // Make cloud-only: the engine gets the selected paths.
  view().selected = {utf8_to_utf16(a)};
  finder()->ExecuteCommand(53426);
  // The trailing 0 is the second argument ExecuteCommand passes to the engine.
  EXPECT_EQ(browser_service_.engine->Count("ConvertToCloudFile(" + a + ", 0)"),
            1);
}

}  // namespace
