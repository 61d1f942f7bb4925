// The file browser's context menu and frame widget, with the browser's
// pieces (window, command updater, main view, file view, shell menus) as
// the test's fakes.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/app/client_test_util.h"
#include "client/common/locale_pack.h"
#include "client/common/shell_trace.h"
#include "client/coresync/account/account_test_util.h"
#include "client/finder/finder_test_util.h"
#include "client/finder/shell_context_menu.h"
#include "client/finder/views/finder_context_menu_model.h"
#include "client/finder/views/finder_frame.h"
#include "client/finder/views/finder_frame_view.h"
#include "client/qui/views/kit.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// The browser controller with its command updater, placement and overlay
// answers recorded or set by the test.
class RecordingUpdater : public CommandUpdater {
 public:
  explicit RecordingUpdater(CommandExecutor* e) : CommandUpdater(e) {}
  std::map<int, bool> enabled;
  void UpdateCommandEnabled(int id, bool on) override { enabled[id] = on; }
};

// The object is its own command executor: its updater is constructed with this, so ids that pass
// the updater come back to the same finder. The base constructor runs before updater_ exists.
class FakeFinder : public Finder {
 public:
  FakeFinder() : Finder(nullptr), updater_(this) {}

  // Handed out by reference so that a test can empty the record between two menus. Reading a
  // missing id with operator[] adds it as false, so count has to be asked first when absence
  // matters.
  std::map<int, bool>& enabled() { return updater_.enabled; }
  // Counts the calls of SetOpenWithCommands, not the programs handed over.
  int open_with_handed = 0;
  // Read when a frame is initialised: the frame test expects a maximized window for 3 and a normal
  // one for 1.
  int show_state = 1;
  bool overlay = false;

  CommandUpdater* command_updater() override { return &updater_; }
  void SetOpenWithCommands(const ShellMenuHelper&) override {
    ++open_with_handed;
  }
  // The frame test compares the size, 700 by 500, and leaves the position out.
  QRect GetSavedWindowBounds() const override {
    return QRect(50, 60, 700, 500);
  }
  int GetSavedWindowShowState() const override { return show_state; }
  bool IsOverlayViewShown() const override { return overlay; }

 private:
  RecordingUpdater updater_;
};

// One object plays the frame's contents widget, the view and the menu delegate, so what the frame
// and the menu model ask for ends up in the same place. The tests create it with new, hand it to a
// FinderFrame and don't delete it themselves.
class FakeFinderView : public QWidget, public FinderView, public MenuDelegate {
 public:
  explicit FakeFinderView(Finder* finder) : finder_(finder) {}
  std::vector<int> executed;
  FinderFrame* frame_seen = nullptr;

  Finder* finder() override { return finder_; }
  MenuDelegate* menu_delegate() override { return this; }
  bool GetAccelerator(int id, QKeySequence* out) const override {
    // Just this id has a shortcut; for the others out stays as the caller left it.
    if (id != 53020)
      return false;
    *out = QKeySequence("Ctrl+C");
    return true;
  }
  void set_frame(FinderFrame* f) override { frame_seen = f; }
  std::u16string GetWindowTitle() const override { return u"Zembra"; }
  QWidget* GetContentsView() override { return this; }
  // A single id is disabled, so a test can tell an answer that was passed on from a constant true.
  bool IsCommandIdEnabled(int id) const override { return id != 53027; }
  void ExecuteCommand(int id) override { executed.push_back(id); }

 private:
  Finder* finder_;
};

// The lists and the call log are static because helpers are made by a factory while a model is
// being built. The test sets the answers before a helper exists and reads the log without having a
// pointer to it.
class FakeShellHelper : public ShellMenuHelper {
 public:
  static ShellMenuRecords items, open_with, new_records;
  static bool background;
  static std::vector<std::string> calls;

  void SetFiles(const std::vector<std::u16string>& paths) override {
    // The log keeps the file name alone, because the home folder is a test folder: a selected
    // a.txt is logged as "SetFiles a.txt" wherever it lies.
    std::string line = "SetFiles";
    for (const auto& p : paths)
      line.append(" ").append(
          std::filesystem::path(utf16_to_utf8(p)).filename().string());
    calls.push_back(line);
  }
  // Hands out copies of the test's lists; the middle record is left untouched.
  void Query(ShellMenuRecords* i, ShellMenuRecord*, ShellMenuRecords* o)
      override {
    *i = items;
    *o = open_with;
  }
  bool QueryBackground(const std::u16string&) override { return background; }
  const ShellMenuRecords& GetNewMenuRecords() const override {
    return new_records;
  }
  // Logged as id and flags, for example "Invoke 3,0".
  void InvokeCommand(int id, int flags) override {
    calls.push_back("Invoke " + std::to_string(id) + "," +
                    std::to_string(flags));
  }
};
ShellMenuRecords FakeShellHelper::items, FakeShellHelper::open_with,
    FakeShellHelper::new_records;
bool FakeShellHelper::background = false;
std::vector<std::string> FakeShellHelper::calls;

// A plain function, since the factory setter takes its address. The helper is allocated here and
// the tests don't delete it.
ShellMenuHelper* MakeFakeHelper() {
  return new FakeShellHelper();
}

class FakeFileView : public client_test::RecordingFileView {
 public:
  // The base receives the address of calls before calls is constructed, so until then it may keep
  // the pointer but not write through it.
  FakeFileView() : RecordingFileView("view", &calls) {}

  client_test::Lines calls;
  // Leads a menu model from the file view to the frame and on to the finder whose updater records
  // the states. It has to be set before a model is built.
  FinderFrame* frame_ = nullptr;
  uint32_t state = 0;
  bool can_paste = true;
  std::u16string pending;

  FinderFrame* frame() override { return frame_; }
  uint32_t GetSelectionState() const override { return state; }
  bool CanPaste() const override { return can_paste; }
  std::u16string GetCurrentPath() const override { return u"/sync"; }
  // Keeps the last name a menu pick asked for; a test empties pending to see that none was set.
  void set_new_item_name(const std::u16string& n) override { pending = n; }
};

// The label is given in UTF-8 and may hold an ampersand mark, as in "Text (&T)".
ShellMenuRecord Plain(int id, const char* label) {
  ShellMenuRecord r;
  r.id = id;
  r.label = utf8_to_utf16(label);
  return r;
}
ShellMenuRecord Separator() {
  ShellMenuRecord r;
  r.separator = true;
  return r;
}

// "id" per item, "-" per separator, "id{...}" per submenu.
std::string Shape(const SimpleMenuModel& m) {
  std::string out;
  for (const auto& item : m.items()) {
    // The blank goes in front of each entry but the first, so the text has no blank at either end
    // and can be compared whole.
    if (!out.empty())
      out += " ";
    if (item.type == SimpleMenuModel::Type::kSeparator) {
      out += "-";
      continue;
    }
    out += std::to_string(item.id);
    // The recursion gives a submenu the same format: 1001 with the one child 1002 reads
    // "1001{1002}".
    if (item.submenu)
      out.append("{").append(Shape(*item.submenu) + "}");
  }
  return out;
}

// Sets up a frame around the fake view and a fake file view that points to it. Each test then
// chooses a selection and state and builds its own FinderContextMenuModel, whose rows are fixed
// during construction.
class FinderMenu : public ::testing::Test {
 protected:
  FinderMenu() {
    // Qt needs the application object before the first widget is made.
    client_test::EnsureApplication();
    const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
    (void)source;
    // The desktop's language: the menus' screenshots show a user's texts.
    ui_kit_test::LoadDesktopPack();
    SetShellMenuHelperFactoryForTesting(&MakeFakeHelper);
    // These are static and would otherwise carry the previous test's entries over.
    FakeShellHelper::items.clear();
    FakeShellHelper::open_with.clear();
    FakeShellHelper::new_records.clear();
    FakeShellHelper::background = false;
    FakeShellHelper::calls.clear();
    view_ = new FakeFinderView(&finder_);
    frame_ = new FinderFrame(view_);
    file_view_.frame_ = frame_;
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a model looks for it.
    std::ofstream(home_.root + "/a.txt") << "a";
    file_ = utf8_to_utf16(home_.root + "/a.txt");
  }
  ~FinderMenu() override {
    // Without this reset, later tests in the same program would go on getting the fake helper.
    SetShellMenuHelperFactoryForTesting(nullptr);
    ResetLocalePackForTesting();
    // The close and its pending events are dealt with here in the body, while finder_, to which
    // the view points, is still alive; members are destroyed after the body.
    frame_->close();
    ui_kit_test::Settle();
  }

  client_test::ScopedHome home_;
  FakeFinder finder_;
  FakeFinderView* view_;
  FinderFrame* frame_;
  FakeFileView file_view_;
  std::u16string file_;
};

// Each row of the table sets the selection, the state bits and the shell's entries, builds a fresh
// model and compares its whole shape, then some enabled states. The rows share one finder and one
// file view, so the loop resets what a former row left.
TEST_F(FinderMenu, RowsByTheSelectionAndTheShownFolder) {
  const uint32_t kLocalDir = 0x100 | 0x4000000;
  // Entries another program adds to the file manager's menus.
  ShellMenuRecord sub = Plain(1001, "Scripts");
  sub.children = {Plain(1002, "Resize images")};
  struct Case {
    const char* what;
    int selected;  // 0, 1 (an existing file), 2, or 3 (one missing path)
    uint32_t state;
    bool search;
    bool shell;  // the shell gives entries and one open-with program
    std::string shape;
    std::map<int, bool> enabled;  // some recorded states
  } cases[] = {
      {"background of a local folder", 0, kLocalDir, false, false,
       "53409{53410 53411 53412 53413 53424 - 53414 53415} 53404 53407 53419 "
       "- 53022 - 53428{53429 - 53430 54001 54002 54003} - 53405 - 53416",
       {{53407, true}, {53022, true}, {53416, true}, {53430, true}}},
      {"background of search results", 0, kLocalDir, true, false,
       "53409{53410 53411 53412 53413 53424 53418 - 53414 53415} 53404 - "
       "53022 - 53405 - 53416",
       {{53418, true}}},
      {"background of a cloud-only folder", 0, 0x200, false, false,
       "53409{53410 53411 53412 53413 53424 - 53414 53415} 53404 53419 - "
       "53022 - 53428{53429 - 53430 54001 54002 54003} - 53405",
       {{53022, true}}},
      {"one local file", 1, 0x2 | 0x40000, false, true,
       "53401 53407 53419 - 900 - 53402 - 53426 - 1000 - 1001{1002} "
       "- 53408 - 53020 53021 53022 53027 53023 - 53416",
       {{53407, true}, {53426, false}, {53023, true}, {53408, true},
        {900, true}, {1001, true}, {1002, true}}},
      {"one local file gone from the disk", 3, 0x2 | 0x40000, false, false,
       "53401 53407 53419 - 53402 - 53426 - 53408 - 53020 53021 53022 "
       "53027 53023 - 53416",
       {{53407, false}, {53408, false}, {53416, false}, {53020, true}}},
      {"one file in search results", 1, 0x2 | 0x40000, true, false,
       "53417 - 53401 53407 53419 - 53402 - 53426 - 53408 - 53020 53021 "
       "53022 53027 53023 - 53416",
       {{53417, true}}},
      {"one cut folder", 1, 0x1 | 0x8 | 0x40000 | 0x10, false, true,
       "53401 53425 53419 - 900 - 53402 - 53427 - 53020 53021 53022 53027 "
       "53023",
       {{53425, false}, {53020, false}, {53023, false}, {53427, false}}},
      {"two items, shell entries", 2, 0x2 | 0x40000, false, true,
       "1000 - 1001{1002} - 53020 53021 53027",
       {{53020, true}}},
      {"two folders", 2, 0x1 | 0x10000, false, false,
       "53425 - 53020 53021 53027",
       {{53425, true}}},
      {"two files without shell entries", 2, 0x1 | 0x2, false, false,
       "53020 53021 53027",
       {{53027, true}}},
  };
  for (const Case& c : cases) {
    // A state left from the former row's menu would fail the check below that recorded ids belong
    // to this menu.
    finder_.enabled().clear();
    file_view_.selected.clear();
    // The value 1 selects a.txt, 2 selects a.txt and a missing path, and 3 selects the missing
    // path alone.
    if (c.selected == 1 || c.selected == 2)
      file_view_.selected.push_back(file_);
    if (c.selected >= 2)
      file_view_.selected.push_back(u"/not/on/disk");
    file_view_.state = c.state;
    file_view_.search = c.search;
    FakeShellHelper::items.clear();
    FakeShellHelper::open_with.clear();
    if (c.shell) {
      FakeShellHelper::items = {Plain(1000, "Compress..."), Separator(), sub};
      FakeShellHelper::open_with = {Plain(900, "Editor")};
    }
    // Built after the inputs are set, because the constructor already chooses the rows and records
    // their states.
    FinderContextMenuModel model(&file_view_);
    EXPECT_EQ(Shape(model), c.shape) << c.what;
    for (const auto& [id, on] : c.enabled) {
      // Asked before the lookup below, which would insert a missing id as false and so pass for an
      // expected false.
      ASSERT_TRUE(finder_.enabled().count(id)) << c.what << " " << id;
      EXPECT_EQ(finder_.enabled()[id], on) << c.what << " " << id;
    }
    // Every entry's state is recorded, and only theirs.
    for (const auto& [id, on] : finder_.enabled())
      EXPECT_NE(Shape(model).find(std::to_string(id)), std::string::npos)
          << c.what << " " << id;
    // Declared after the model and so destroyed before it; the menu's picks go to the model.
    QMenu menu;
    FillMenu(&menu, &model);
    menu.adjustSize();
    // The row's description becomes a file name: "two items, shell entries" turns into
    // "two_items__shell_entries", with one underscore for the comma and one for the blank.
    std::string name = c.what;
    std::replace(name.begin(), name.end(), ' ', '_');
    std::replace(name.begin(), name.end(), ',', '_');
    ui_kit_test::Shoot("context_menu_" + name, &menu);
  }
  // The shell's files: the selected ones on disk, in order.
  EXPECT_NE(std::find(FakeShellHelper::calls.begin(),
                      FakeShellHelper::calls.end(), "SetFiles a.txt"),
            FakeShellHelper::calls.end());
  // Three rows have shell entries, but the one with two selected items shows no open-with program,
  // which leaves two calls.
  EXPECT_EQ(finder_.open_with_handed, 2);
}

TEST_F(FinderMenu, SortChecksDelegateAndShellPicks) {
  // With this key and order, 53424 among the sort keys and 53415 of the two directions must be
  // ticked, and the others not.
  file_view_.key = 5;
  file_view_.order = 1;
  FakeShellHelper::background = true;
  // The list mixes what the name search has to cope with: a leading separator, marked labels, a
  // submenu whose second child repeats id 1, and an entry after that submenu.
  FakeShellHelper::new_records = {Separator(), Plain(1, "Text (&T)"),
                                  Plain(2, "文本(&W)")};
  ShellMenuRecord more = Plain(0, "More");
  more.children = {Plain(3, "Sheet"), Plain(1, "inner")};
  FakeShellHelper::new_records.push_back(more);
  FakeShellHelper::new_records.push_back(Plain(4, "after the submenu"));
  FinderContextMenuModel model(&file_view_);
  // The hook is the helper when QueryBackground answers true; the last test of this file sees null
  // for false.
  EXPECT_EQ(model.native_hook(), model.shell_helper());
  for (int id : {53410, 53411, 53412, 53413, 53418, 53414})
    EXPECT_FALSE(model.IsCommandIdChecked(id)) << id;
  EXPECT_TRUE(model.IsCommandIdChecked(53424));
  EXPECT_TRUE(model.IsCommandIdChecked(53415));
  EXPECT_FALSE(model.IsCommandIdChecked(53020));
  // The browser's answers and commands, through submenus too.
  EXPECT_FALSE(model.IsCommandIdEnabled(53027));
  EXPECT_TRUE(model.IsCommandIdEnabled(53020));
  QKeySequence key;
  EXPECT_TRUE(model.GetAcceleratorForCommandId(53020, &key));
  EXPECT_EQ(key, QKeySequence("Ctrl+C"));
  // The background menu begins with the sort submenu. The reference points into the model's own
  // list, so the model has to stay alive while it is used.
  const auto& sort = model.items()[0];
  ASSERT_NE(sort.submenu, nullptr);
  EXPECT_EQ(sort.label, LocalePackString(12816));  // the locale pack's
  EXPECT_FALSE(sort.label.empty());
  EXPECT_TRUE(sort.submenu->delegate()->IsCommandIdChecked(53424));
  sort.submenu->delegate()->ExecuteCommand(53411);
  model.ExecuteCommand(53404);
  EXPECT_EQ(view_->executed, (std::vector<int>{53411, 53404}));
  // The menu the kit builds from the model: its picks reach the same
  // commands, through submenus too.
  {
    QMenu menu;
    FillMenu(&menu, &model);
    QAction* refresh = nullptr;
    QMenu* sort_menu = nullptr;
    // The rows are found by their text from the locale pack, the same source the model took the
    // label from.
    for (QAction* a : menu.actions()) {
      if (a->text() == qui::ToQString(LocalePackString(12811)))
        refresh = a;
      if (a->menu() && a->text() == qui::ToQString(LocalePackString(12816)))
        sort_menu = a->menu();
    }
    ASSERT_TRUE(refresh && sort_menu);
    EXPECT_FALSE(menu.styleSheet().isEmpty());  // the kit's menu style
    refresh->trigger();
    for (QAction* a : sort_menu->actions()) {
      if (a->text() == qui::ToQString(LocalePackString(12818)))
        a->trigger();
    }
    // The first two ids come from the direct calls above, the last two from the triggered actions.
    EXPECT_EQ(view_->executed,
              (std::vector<int>{53411, 53404, 53404, 53411}));
  }

  // The new item's name is a prefix and the label without its bracketed mark. "Text (&T)" keeps
  // the blank before the bracket and gives "新建 Text ", while "文本(&W)" is joined on without a
  // blank. Id 1 finds the top-level entry, not the submenu's child.
  struct Pick {
    int id;
    const char* pending;
  } picks[] = {
      {1, "新建 Text "}, {2, "新建文本"}, {3, "新建 Sheet"},
      {4, "新建"},  // after the first submenu: not searched
      {99, "新建"},
  };
  for (const Pick& p : picks) {
    FakeShellHelper::calls.clear();
    // The command is invoked even for an id no record has, such as 99; the name is then the bare
    // prefix.
    model.RunForeignCommand(p.id);
    EXPECT_EQ(utf16_to_utf8(file_view_.pending), p.pending) << p.id;
    EXPECT_EQ(FakeShellHelper::calls,
              std::vector<std::string>{"Invoke " + std::to_string(p.id) + ",0"});
  }
  // With a selection the pick only runs.
  file_view_.selected = {file_};
  // The last pick left a name here, which would hide whether the next one sets any.
  file_view_.pending.clear();
  FinderContextMenuModel selected(&file_view_);
  selected.RunForeignCommand(1);
  EXPECT_TRUE(file_view_.pending.empty());
}

TEST_F(FinderMenu, FrameOpensAsSavedAndRescansUsbOnce) {
  EXPECT_EQ(view_->frame_seen, frame_);
  EXPECT_EQ(frame_->GetFinder(), &finder_);
  // Has to be set before InitFinderFrame, which reads the saved state.
  finder_.show_state = 3;
  frame_->InitFinderFrame();
  ui_kit_test::Settle();
  EXPECT_TRUE(frame_->IsMaximized());
  EXPECT_EQ(frame_->windowTitle(), "Zembra");
  QKeySequence key;
  EXPECT_TRUE(frame_->GetAccelerator(53020, &key));

  ScopedShellTrace trace;
  // Clears the scan's mark, so that finding it set at the end is due to the frames closed in this
  // test.
  ResetUsbRescanForTesting();
  finder_.overlay = true;
  frame_->Close();
  ui_kit_test::Settle();
  // The second frame shares the finder with the first, which is closed by now; the changed show
  // state takes effect on it alone.
  auto* view2 = new FakeFinderView(&finder_);
  auto* second = new FinderFrame(view2);
  finder_.show_state = 1;
  second->InitFinderFrame();
  ui_kit_test::Settle();
  EXPECT_FALSE(second->IsMaximized());
  EXPECT_EQ(second->geometry().size(), QSize(700, 500));
  second->Close();
  ui_kit_test::Settle();
  EXPECT_TRUE(UsbScanOnce::GetInstance()->scanned());
  // A frame for the next test's teardown.
  view_ = new FakeFinderView(&finder_);
  // The destructor calls close on frame_, so both members must point to a live pair again after
  // the first frame was closed.
  frame_ = new FinderFrame(view_);
}

// The browser's own command updater takes the states the menu records, and
// only enabled commands run through it.
TEST_F(FinderMenu, TheBrowsersUpdaterGatesItsCommands) {
  // A plain Finder instead of the fake, so the model's states go into the real updater.
  Finder finder(nullptr);
  auto* view = new FakeFinderView(&finder);
  auto* frame = new FinderFrame(view);
  // The file view is pointed to the local frame for this test, so the models built below reach the
  // local finder.
  file_view_.frame_ = frame;
  CommandUpdater* updater = finder.command_updater();
  // Enabled before a menu was built, so the false further down is the model's doing.
  EXPECT_TRUE(updater->IsCommandEnabled(53020));
  // One cut folder: copy, cut and rename shown disabled, open enabled.
  file_view_.selected = {file_};
  // The same bits as the table's cut folder, whose menu shows copy and rename disabled.
  file_view_.state = 0x1 | 0x8 | 0x40000 | 0x10;
  FinderContextMenuModel model(&file_view_);
  for (int id : {53020, 53021, 53023, 53425})
    EXPECT_FALSE(updater->IsCommandEnabled(id)) << id;
  EXPECT_TRUE(updater->IsCommandEnabled(53401));
  EXPECT_FALSE(finder.ExecuteCommandIfEnabled(53020));
  EXPECT_FALSE(finder.ExecuteCommandIfEnabled(53404));  // not on this menu
  EXPECT_TRUE(finder.ExecuteCommandIfEnabled(53010));   // enabled, does nothing
  // One local file on disk: the desktop link is offered and runs (what it
  // makes: FinderCommands.DesktopCommands); gone from the disk, it is not.
  file_view_.state = 0x2 | 0x40000;
  {
    FinderContextMenuModel local(&file_view_);
    EXPECT_NE(Shape(local).find("53408"), std::string::npos);
    EXPECT_TRUE(updater->IsCommandEnabled(53408));
    EXPECT_TRUE(finder.ExecuteCommandIfEnabled(53408));
  }
  // The row for 53408 stays in the menu for a missing file; the new model turns its recorded state
  // from true to false.
  file_view_.selected = {u"/not/on/disk"};
  {
    FinderContextMenuModel gone(&file_view_);
    EXPECT_FALSE(updater->IsCommandEnabled(53408));
    EXPECT_FALSE(finder.ExecuteCommandIfEnabled(53408));
  }
  // The file view goes back to the fixture's frame before the local finder is destroyed at the end
  // of the scope; closing and settling come first for the same reason.
  file_view_.frame_ = frame_;
  frame->close();
  ui_kit_test::Settle();
}

}  // namespace

namespace {

void WriteText(const std::string& path, const std::string& text) {
  // An output stream creates no folders, so the parents are made first. Binary mode writes the
  // bytes as given.
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string DesktopEntry(const std::string& name) {
  return "[Desktop Entry]\nType=Application\nName=" + name +
         "\nExec=" + name + " %f\n";
}

// The labels and ids of a record tree: "Alpha:53902", "-", ...
std::vector<std::string> Labels(const ShellMenuRecords& records) {
  std::vector<std::string> out;
  // Lists the given level alone; children are not followed.
  for (const ShellMenuRecord& r : records)
    out.push_back(r.separator ? "-"
                              : utf16_to_utf8(r.label) + ":" +
                                    std::to_string(r.id));
  return out;
}

// The Open With list from the desktop's MIME associations, through the
// client's own helper (no test factory).
TEST_F(FinderMenu, OpenWithProgramsFromTheDesktopsAssociations) {
  // With no factory set, the models below get the client's own helper.
  SetShellMenuHelperFactoryForTesting(nullptr);
  const char* old_dirs = std::getenv("XDG_DATA_DIRS");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_dirs ? old_dirs : "";
  ::setenv("XDG_DATA_DIRS", (home_.root + "/system").c_str(), 1);
  // The file types still come from the system's MIME database (Qt looks
  // for it in the data folders).
  std::filesystem::create_directories(home_.root + "/system");
  for (const char* db : {"/usr/share/mime", "/usr/local/share/mime"}) {
    // The first database found is linked and the loop ends; a second link of the same name would
    // throw.
    if (std::filesystem::exists(std::string(db) + "/mime.cache")) {
      std::filesystem::create_directory_symlink(db, home_.root + "/system/mime");
      break;
    }
  }
  const std::string apps = home_.root + "/system/applications/";
  WriteText(apps + "b.desktop", DesktopEntry("Beta"));
  WriteText(apps + "a.desktop", DesktopEntry("Alpha"));
  WriteText(apps + "c.desktop", DesktopEntry("Gamma"));
  std::string many = "[MIME Cache]\nimage/png=";
  // Makes 120 programs, p100 to p219, more than the 99 ids from 53901 to 53999.
  for (int i = 0; i < 120; ++i) {
    const std::string id =
        std::string("p").append(std::to_string(100 + i)) + ".desktop";
    WriteText(apps + id,
              DesktopEntry(std::string("P").append(std::to_string(100 + i))));
    many += id + ";";
  }
  WriteText(apps + "mimeinfo.cache", many + "\n");
  // Enumerated B, A, C.
  WriteText(apps + "mimeapps.list",
            "[Added Associations]\ntext/plain=b.desktop;a.desktop;c.desktop;\n");

  // The chooser's entry in the pack's language ("选择默认程序(&C)..." in
  // zh-CN).
  const std::vector<std::string> tail = {
      "-", utf16_to_utf8(qui::LocalizedStringOr(18411, u"选择默认程序(&C)...")) +
               ":54000"};
  {
    ShellContextMenu menu;
    menu.SetFiles({file_});
    ShellMenuRecords items, open_with;
    ShellMenuRecord one;
    menu.Query(&items, &one, &open_with);
    EXPECT_TRUE(items.empty());
    ASSERT_EQ(open_with.size(), 1u);
    EXPECT_EQ(open_with[0].id, ShellContextMenu::kOpenWithMenuId);
    // Ids follow the order of enumeration, Beta 53901, Alpha 53902 and Gamma 53903, while the list
    // is sorted by label. The command map must therefore be used to get from an id to its program.
    std::vector<std::string> want = {"Alpha:53902", "Beta:53901",
                                     "Gamma:53903"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(Labels(open_with[0].children), want);
    EXPECT_EQ(menu.GetOpenWithCommands(),
              (std::map<int, std::u16string>{{53901, u"b.desktop"},
                                             {53902, u"a.desktop"},
                                             {53903, u"c.desktop"}}));
    EXPECT_FALSE(menu.QueryBackground(utf8_to_utf16(home_.root)));
    EXPECT_TRUE(menu.GetNewMenuRecords().empty());
  }
  // The program list is capped by its ids: 120 candidates leave 99 entries, and with the separator
  // and the chooser the submenu has 101. A type without programs still gets those last two.
  struct Case {
    const char* what;
    std::string name;
    size_t entries;  // programs + separator + chooser; 0: no Open With
    int last_program;
  } cases[] = {
      {"no program for the type", "x.zz-none", 2, 0},  // binary bytes
      {"more programs than ids", "p.png", 99 + 2, 53999},
      {"a folder", "folder", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path = home_.root + "/" + c.name;
    // The explicit length 3 keeps the leading zero byte, which would otherwise end the literal and
    // leave the file empty.
    if (c.name == "folder")
      std::filesystem::create_directories(path);
    else
      WriteText(path, c.name == "p.png" ? std::string("x")
                                        : std::string("\x00\x01\x02", 3));
    ShellContextMenu menu;
    menu.SetFiles({utf8_to_utf16(path)});
    ShellMenuRecords items, open_with;
    ShellMenuRecord one;
    menu.Query(&items, &one, &open_with);
    if (c.entries == 0) {
      EXPECT_TRUE(open_with.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(open_with.size(), 1u) << c.what;
    const ShellMenuRecords& children = open_with[0].children;
    // A fatal check, because the next line steps two entries back from the end.
    ASSERT_EQ(children.size(), c.entries) << c.what;
    EXPECT_EQ(Labels({children.end() - 2, children.end()}), tail) << c.what;
    // Stays 0 when the helper lists no program.
    int highest = 0;
    for (const auto& [id, program] : menu.GetOpenWithCommands())
      highest = std::max(highest, id);
    EXPECT_EQ(highest, c.last_program) << c.what;
  }

  // In the browser's menu: one file gets the list (its programs handed to
  // the controller); the background keeps the browser's own New submenu.
  file_view_.selected = {file_};
  file_view_.state = 0x2 | 0x40000;
  {
    FinderContextMenuModel model(&file_view_);
    EXPECT_NE(Shape(model).find("53900{53902 53901 53903 - 54000}"),
              std::string::npos)
        << Shape(model);
    // The fixture's finder has seen no other model in this test, so the count is exactly one.
    EXPECT_EQ(finder_.open_with_handed, 1);
    EXPECT_TRUE(finder_.enabled()[53902]);
    QMenu menu;
    FillMenu(&menu, &model);
    menu.adjustSize();
    ui_kit_test::Shoot("finder_transfer_open_with_menu", &menu);
    for (QAction* action : menu.actions()) {
      if (action->menu()) {
        QMenu* sub = action->menu();
        // Five actions are the three programs, the separator and the chooser, which singles out
        // the Open With submenu.
        if (sub->actions().size() == 5) {
          EXPECT_EQ(sub->actions()[0]->text().toStdString(), "Alpha");
          sub->adjustSize();
          ui_kit_test::Shoot("finder_transfer_open_with_list", sub);
        }
      }
    }
  }
  file_view_.selected.clear();
  file_view_.state = 0x100 | 0x4000000;
  {
    FinderContextMenuModel model(&file_view_);
    EXPECT_NE(Shape(model).find("53428{53429 - 53430 54001 54002 54003}"),
              std::string::npos);
    // The client's helper declined the background query above, so no helper is hooked into the
    // menu.
    EXPECT_EQ(model.native_hook(), nullptr);
  }
  ::setenv("XDG_DATA_DIRS", saved.c_str(), 1);
}

}  // namespace
