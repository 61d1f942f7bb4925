// The browser's file views: the rules as tables (natural order and sort
// keys, grid and list geometry, the selection flags word, the navigation
// keys, type-ahead, texts), the items model's 200 ms batches, the icon view
// contents through real mouse and key events in a window whose controller
// is entered in FinderList, the file operations against a recording engine
// and a real folder, and FileOps on the disk.
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/full_screen_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/common/locale_pack.h"
#include "client/common/shell_trace.h"
#include "client/coresync/events_test_util.h"
#include "client/finder/data/file_jobs.h"
#include "client/finder/data/file_ops.h"
#include "client/finder/data/finder_view_rules.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder_shell.h"
#include "client/finder/finder_test_util.h"
#include "client/finder/folder_chooser.h"
#include "client/finder/views/finder_folder_items.h"
#include "client/finder/views/finder_list_view.h"
#include "client/finder/views/new_document_creator.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/frame/finder_scroll_bar.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace fv = finder_views;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

FileItemInfo Record(const std::u16string& name,
                    bool folder = false,
                    uint64_t size = 0,
                    uint64_t time = 0,
                    const std::u16string& parent = u"/s/") {
  FileItemInfo r;
  r.sFolderPath = parent;
  r.sFileName = name;
  if (folder) {
    r.fileData.dwFileAttributes = kFileAttributeDirectory;
    r.dwShellAttributes = kSfgaoFolder;
  }
  r.fileData.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  r.fileData.nFileSizeLow = static_cast<uint32_t>(size);
  r.fileData.ftLastWriteTime = time;
  return r;
}

std::vector<std::string> Names(const std::vector<FileItemInfo>& items,
                               const std::vector<int>& order) {
  std::vector<std::string> out;
  for (int i : order)
    out.push_back(utf16_to_utf8(items[static_cast<size_t>(i)].sFileName));
  return out;
}

std::vector<int> Sorted(const std::vector<FileItemInfo>& items,
                        int key,
                        bool descending) {
  std::vector<const FileItemInfo*> p;
  for (const FileItemInfo& i : items)
    p.push_back(&i);
  return fv::SortedOrder(p, key, descending);
}

// ---- The rules ----

TEST(FinderViewRules, NaturalOrderAndTheSortKeys) {
  struct Compare {
    const char16_t* a;
    const char16_t* b;
    int sign;
  } compares[] = {
      {u"a 2.txt", u"a 10.txt", -1}, {u"A", u"a", 0},
      {u"file007", u"file7", 0},     {u"x9", u"x10", -1},
      {u"abc", u"abd", -1},          {u"ab", u"a", 1},
      {u"2020", u"999", 1},          {u"Beta", u"alpha", 1},
  };
  for (const Compare& c : compares) {
    const int r = fv::NaturalCompare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign)
        << utf16_to_utf8(c.a) << " / " << utf16_to_utf8(c.b);
  }

  const std::vector<FileItemInfo> items = {
      Record(u"a 10.txt", false, 5, 30), Record(u"zeta", true, 0, 10),
      Record(u"a 2.txt", false, 900, 20), Record(u"b.doc", false, 5, 40),
      Record(u"Alpha", true, 0, 50),      Record(u"README", false, 1, 5),
  };
  struct Case {
    int key;
    bool descending;
    std::vector<std::string> names;
  } cases[] = {
      {fv::kSortArrival, false,
       {"a 10.txt", "zeta", "a 2.txt", "b.doc", "Alpha", "README"}},
      {fv::kSortName, false,
       {"Alpha", "zeta", "a 2.txt", "a 10.txt", "b.doc", "README"}},
      // Descending inverts everything: files before folders.
      {fv::kSortName, true,
       {"README", "b.doc", "a 10.txt", "a 2.txt", "zeta", "Alpha"}},
      // Folders by name, a file without an extension first, then by
      // extension (equal ones keep their arrival order).
      {fv::kSortType, false,
       {"Alpha", "zeta", "README", "b.doc", "a 10.txt", "a 2.txt"}},
      // Equal sizes by name.
      {fv::kSortSize, false,
       {"Alpha", "zeta", "README", "a 10.txt", "b.doc", "a 2.txt"}},
      {fv::kSortTime, false,
       {"zeta", "Alpha", "README", "a 2.txt", "a 10.txt", "b.doc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(items, Sorted(items, c.key, c.descending)), c.names)
        << "key " << c.key << (c.descending ? " descending" : "");
  }
  // The state key: by the flags, equal flags by name; the path key by the
  // parent folder.
  std::vector<FileItemInfo> states = {Record(u"b"), Record(u"a"),
                                      Record(u"c")};
  states[0].dwState = 4;
  states[2].dwState = 4;
  EXPECT_EQ(Names(states, Sorted(states, fv::kSortState, false)),
            (std::vector<std::string>{"a", "b", "c"}));
  std::vector<FileItemInfo> paths = {
      Record(u"x", false, 0, 0, u"/s/d10/"), Record(u"y", false, 0, 0, u"/s/d9/")};
  EXPECT_EQ(Names(paths, Sorted(paths, fv::kSortPath, false)),
            (std::vector<std::string>{"y", "x"}));

  // A presorted run of equal names stays in arrival order (stable).
  std::vector<FileItemInfo> same(50, Record(u"same"));
  for (size_t i = 0; i < same.size(); ++i)
    same[i].nIconIndex = static_cast<int32_t>(i);
  const std::vector<int> order = Sorted(same, fv::kSortName, false);
  for (size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(order[i], static_cast<int>(i));

  // Header columns and keys, with and without search.
  struct Column {
    int key;
    int folder_column;
    int search_column;
  } columns[] = {
      {fv::kSortName, 0, 0}, {fv::kSortPath, -1, 1}, {fv::kSortTime, 1, 2},
      {fv::kSortType, 2, 3}, {fv::kSortSize, 3, 4},  {fv::kSortState, 4, 5},
  };
  for (const Column& c : columns) {
    EXPECT_EQ(fv::ColumnForSortKey(c.key, false), c.folder_column) << c.key;
    EXPECT_EQ(fv::ColumnForSortKey(c.key, true), c.search_column) << c.key;
    if (c.folder_column >= 0) {
      EXPECT_EQ(fv::SortKeyForColumn(c.folder_column, false), c.key);
    }
    EXPECT_EQ(fv::SortKeyForColumn(c.search_column, true), c.key);
  }
  EXPECT_EQ(fv::SortKeyForColumn(5, false), -1);
}

TEST(FinderViewRules, GridAndListGeometry) {
  struct Width {
    int width;
    int columns;
  } widths[] = {{100, 1}, {260, 1}, {261, 2}, {369, 2}, {0, 1}, {384, 3}};
  for (const Width& w : widths)
    EXPECT_EQ(fv::GridColumnCount(w.width), w.columns) << w.width;
  // 7 items in 3 columns: 3 rows, 3 x 143 + 13 high, or the viewport.
  EXPECT_EQ(fv::GridContentsSize(384, 7, QSize(384, 100)), QSize(374, 442));
  EXPECT_EQ(fv::GridContentsSize(384, 7, QSize(384, 500)), QSize(384, 500));
  EXPECT_EQ(fv::GridItemOrigin(4, 3), QPoint(123 + 18, 143 + 13));
  EXPECT_EQ(fv::GridPositionAt(QPoint(10, 20), 3), 0);  // the caller tests
  EXPECT_EQ(fv::GridPositionAt(QPoint(130, 150), 3), 4);
  EXPECT_EQ(fv::GridPositionAt(QPoint(400, 10), 3), -1);

  // 1,000 list rows: (1000 + 1) x 26 high; the width is the columns'.
  const int columns = 360 + 140 + 110 + 75 + 140;
  EXPECT_EQ(fv::ListContentsSize(columns, 1000, QSize(600, 400)),
            QSize(10 + columns + 10, 26026));
  EXPECT_EQ(fv::ListContentsSize(columns, 1000, QSize(1200, 400)),
            QSize(1190, 26026));
  EXPECT_EQ(fv::ListContentsSize(columns, 3, QSize(1200, 400)),
            QSize(1200, 400));
  EXPECT_EQ(fv::ListContentsSize(columns, 3, QSize()), QSize());
}

TEST(FinderViewRules, SelectionFlagsWord) {
  using F = fv::ItemFacts;
  struct Case {
    const char* what;
    bool cloud_only;
    bool on_disk;
    std::vector<F> items;
    uint32_t flags;
  } cases[] = {
      {"empty synced folder", false, true, {}, 0x100 | 0x4000000 | 0x30000},
      {"empty cloud-only folder", true, false, {}, 0x200 | 0x30000},
      {"one plain file selected", false, true, {{1, true}},
       0x100 | 0x4000000 | 0x30000 | 2 | 0x40000},
      {"a cloud file (4|2) selected", false, true, {{4 | 2, true}},
       0x100 | 0x4000000 | 0x30000 | 1 | 4 | 0x80000},
      {"a cloud-only entry (4) selected", true, false, {{4, true}},
       0x200 | 0x30000 | 1 | 8 | 0x40000},
      {"an upload (0x20) not selected", false, true, {{0x20, false}},
       0x100 | 0x4000000 | 0x10000 | 0x400},
      {"an upload (0x20) selected", false, true, {{0x20, true}},
       0x100 | 0x4000000 | 0x400 | 0x10 | 2 | 0x40000 | 0x100000 |
           0x1000000},
      {"a download of a cloud file (2|0x40) selected", false, true,
       {{2 | 0x40, true}},
       0x100 | 0x4000000 | 0x800 | 0x20 | 2 | 0x80000 | 0x800000},
      {"an error (0x80) and a sync (8) among two", false, true,
       {{0x80, true}, {8, false}},
       0x100 | 0x4000000 | 0x4000 | 0x8000 | 0x1000 | 2 | 0x40000},
      {"a folder syncing (0x10) selected, a local one", false, true,
       {{0x10, true}},
       0x100 | 0x4000000 | 0x2000 | 0x80 | 2 | 0x40000 | 0x200000},
      {"a local download (0x40) selected", false, true, {{0x40, true}},
       0x100 | 0x4000000 | 0x800 | 0x20 | 2 | 0x40000 | 0x200000 |
           0x2000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fv::SelectionFlags(c.cloud_only, c.on_disk, c.items), c.flags)
        << c.what << std::hex << " got 0x"
        << fv::SelectionFlags(c.cloud_only, c.on_disk, c.items);
  }
}

TEST(FinderViewRules, NavigationKeysAndShiftRanges) {
  struct Case {
    fv::NavKey key;
    int d;
    int count;
    int columns;
    int page;
    int target;
    bool handled;
  } cases[] = {
      {fv::kKeyLeft, -1, 7, 3, 2, 0, true},
      {fv::kKeyLeft, 0, 7, 3, 2, 0, true},
      {fv::kKeyRight, 6, 7, 3, 2, 6, true},
      {fv::kKeyRight, 2, 7, 3, 2, 3, true},
      {fv::kKeyUp, 4, 7, 3, 2, 1, true},
      {fv::kKeyUp, 1, 7, 3, 2, 1, false},
      {fv::kKeyDown, 1, 7, 3, 2, 4, true},
      // From the last full row into the partial last row with no item
      // below: the last item, not handled.
      {fv::kKeyDown, 5, 7, 3, 2, 6, false},
      // In the last row: no move.
      {fv::kKeyDown, 6, 7, 3, 2, 6, false},
      {fv::kKeyDown, -1, 7, 3, 2, 0, true},
      {fv::kKeyPageUp, 6, 7, 3, 1, 3, true},
      {fv::kKeyPageUp, 2, 7, 3, 1, 0, false},
      {fv::kKeyPageDown, 0, 7, 3, 1, 3, true},
      {fv::kKeyPageDown, 5, 7, 3, 1, 6, false},
      {fv::kKeyHome, 5, 7, 3, 2, 0, false},
      {fv::kKeyEnd, 1, 7, 3, 2, 6, false},
      {fv::kKeyRight, -1, 0, 3, 2, -1, true},
  };
  for (const Case& c : cases) {
    const fv::NavResult r = fv::Navigate(c.key, c.d, c.count, c.columns, c.page);
    EXPECT_EQ(r.target, c.target) << "key " << c.key << " from " << c.d;
    EXPECT_EQ(r.handled, c.handled) << "key " << c.key << " from " << c.d;
  }
  // Shift+Down with 3..7 selected from 7 in 4 columns extends to 11;
  // Shift+Up from there shrinks the range from its end.
  EXPECT_EQ(fv::ShiftRange(3, 7, 11, false), std::make_pair(3, 11));
  EXPECT_EQ(fv::ShiftRange(3, 11, 7, true), std::make_pair(3, 7));
  EXPECT_EQ(fv::ShiftRange(3, 7, 1, true), std::make_pair(1, 7));
}

TEST(FinderViewRules, TypeAheadWithinEightHundredMilliseconds) {
  const std::vector<std::u16string> names = {u"apple", u"Avocado", u"banana",
                                             u"abacus", u"9lives"};
  fv::TypeAhead t;
  EXPECT_EQ(t.Feed(u'A', 1000, names, -1), 0);
  // A again within 800 ms: the next A... after the selected one.
  EXPECT_EQ(t.Feed(u'A', 1500, names, 0), 1);
  EXPECT_EQ(t.Feed(u'A', 2000, names, 1), 3);
  EXPECT_EQ(t.Feed(u'A', 2500, names, 3), 0);  // wraps once
  // AB quickly: from the selected item itself.
  fv::TypeAhead u;
  EXPECT_EQ(u.Feed(u'A', 1000, names, 2), 3);
  EXPECT_EQ(u.Feed(u'B', 1200, names, 3), 3);
  EXPECT_EQ(u.text(), u"AB");
  // More than 800 ms later the buffer starts again.
  EXPECT_EQ(u.Feed(u'B', 2001, names, 3), 2);
  EXPECT_EQ(u.text(), u"B");
  EXPECT_EQ(u.Feed(u'9', 2100, names, 2), -1);  // "B9" matches nothing
  EXPECT_EQ(u.Feed(u'9', 3000, names, 2), 4);
  EXPECT_EQ(u.Feed(u'[', 3100, names, 2), -1);  // not a letter or digit
}

TEST(FinderViewRules, TextsAndNames) {
  EXPECT_EQ(fv::DeleteQuestion({u"/s/x"}), u"确定要删除\"x\"吗？");
  EXPECT_EQ(fv::DeleteQuestion({u"/s/dir/"}), u"确定要删除\"dir\"吗？");
  EXPECT_EQ(fv::DeleteQuestion({u"/s/a", u"/s/b", u"/s/c"}),
            u"确定要删除这3项吗？");
  EXPECT_EQ(fv::SelectionCountText(2, 9), u"已选择2项（共9项）");
  EXPECT_EQ(fv::NumberedName(u"新建文件夹", 3), u"新建文件夹 (3)");
  EXPECT_EQ(fv::NumberedName(u"新建文本文档", 2, u".txt"),
            u"新建文本文档 (2).txt");
  EXPECT_EQ(fv::NumberedName(u"新建文本文档", 1, u".txt"), u"新建文本文档.txt");
  struct Name {
    std::u16string name;
    bool ok;
  } names[] = {{u"b.txt", true}, {u"", false},     {u".", false},
               {u"..", false},   {u"a/b", false},  {u"...", true},
               {std::u16string(u"a\0b", 3), false}};
  for (const Name& n : names)
    EXPECT_EQ(fv::IsAcceptableNewName(n.name), n.ok) << utf16_to_utf8(n.name);
}

TEST(FinderViewRules, AutoscrollStepsAndTheDropBorderColours) {
  // Pixels per 10 ms tick for a pointer that far past the visible part
  // (negative: above the top).
  const std::pair<int, int> steps[] = {
      {0, 0},    {1, 4},     {20, 80},   {21, 42},   {35, 70},
      {36, 108}, {50, 150},  {51, 204},  {-1, -4},   {-30, -120},
  };
  for (const auto& [beyond, step] : steps)
    EXPECT_EQ(fv::AutoscrollStep(beyond), step) << beyond;
  // Each outline a step darker than the one inside it; the innermost is
  // already one step below the base colour.
  EXPECT_EQ(fv::DropBorderColors(5),
            (std::vector<uint32_t>{0xFFD9DDF3, 0xFFCAD2F3, 0xFFBBC7F3,
                                   0xFFACBCF3, 0xFF9DB1F3}));
  EXPECT_EQ(fv::DropBorderColors(3).back(), 0xFFBBC7F3u);
}

// ---- The items model ----

TEST(FolderItemsBatches, AddsChangesRemovalsAndTheAwaitedName) {
  FolderItems items;
  items.current_path = u"/s/";
  items.Load({Record(u"b"), Record(u"a"), Record(u"c")}, 7);
  items.Sort(fv::kSortName, false);
  EXPECT_EQ(items.At(0)->info.sFileName, u"a");
  EXPECT_EQ(items.At(0)->info.nGeneration, 7u);

  // The awaited new folder: a name beginning with it (any case) arrives
  // at once, selected and in rename; one only containing it is queued.
  items.pending_new_name = u"新建文件夹";
  EXPECT_FALSE(items.OnItemAdded(Record(u"副本 新建文件夹"), false));
  EXPECT_EQ(items.queued(), 1u);
  EXPECT_TRUE(items.OnItemAdded(Record(u"新建文件夹 (2)"), false));
  FinderItem* fresh = items.TakeRenameItem();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->info.sFileName, u"新建文件夹 (2)");
  EXPECT_EQ(fresh->state, FinderItem::SELECTED | FinderItem::RENAME);
  EXPECT_TRUE(items.pending_new_name.empty());
  fresh->state = FinderItem::NORMAL;

  // A batch: the queued addition, an update to a name already shown (no
  // change), a rename, a removal of the anchor, another folder's item.
  items.set_anchor(items.FindByName(u"c"));
  FileItemInfo to_existing = Record(u"a");
  to_existing.sOldName = u"b";
  FileItemInfo renamed = Record(u"z");
  renamed.sOldName = u"b";
  items.QueueChange(FolderItems::kUpdate, to_existing);
  items.QueueChange(FolderItems::kUpdate, renamed);
  items.QueueChange(FolderItems::kRemove, Record(u"c"));
  items.QueueChange(FolderItems::kAdd, Record(u"x", false, 0, 0, u"/other/"));
  items.QueueChange(FolderItems::kAdd, Record(u"a"));  // shown already
  const FolderItems::Batch batch = items.ProcessPending(false);
  EXPECT_TRUE(batch.applied);
  EXPECT_EQ(items.queued(), 0u);
  EXPECT_EQ(items.anchor(), nullptr);
  std::vector<std::string> shown;
  for (FinderItem* i : items.InDisplayOrder())
    shown.push_back(utf16_to_utf8(i->info.sFileName));
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "z", "副本 新建文件夹",
                                             "新建文件夹 (2)"}));
  EXPECT_FALSE(items.RemoveByPath(u"/s/nothing"));

  // A late notice of an item the user took out does not bring it back.
  FileItemInfo late = Record(u"gone");
  late.bAdded = true;
  items.removed_by_click_path = u"/s/gone";
  items.QueueChange(FolderItems::kAdd, late);
  items.ProcessPending(false);
  EXPECT_EQ(items.FindByName(u"gone"), nullptr);

  // Names to select after a paste: selected as they come.
  items.SelectAll(false);
  items.names_to_select = {u"p1"};
  items.QueueChange(FolderItems::kAdd, Record(u"p1"));
  const FolderItems::Batch pasted = items.ProcessPending(false);
  ASSERT_NE(pasted.selected, nullptr);
  EXPECT_EQ(pasted.selected->info.sFileName, u"p1");
  EXPECT_TRUE(items.names_to_select.empty());
  EXPECT_FALSE(items.ProcessPending(false).applied);  // empty queue
}

}  // namespace

// ---- The views in a window ----

// The engine as the views ask it: rename and delete answers the test sets.
class ViewsEngine : public client_test::BrowserEngine {
 public:
  HRESULT rename_result = E_FAIL;
  HRESULT delete_ask_result = E_FAIL;  // selector 0: none is the engine's
  HRESULT has_exclusions = E_FAIL;

  HRESULT HasSelSyncIgnoreList() override { return has_exclusions; }

  HRESULT RenameCloudFile(const char16_t* path,
                          const char16_t* name) override {
    Note("RenameCloudFile(" + client_test::U8(path) + ", " +
         client_test::U8(name) + ")");
    return rename_result;
  }
  HRESULT AddCloudDir(const char16_t* path) override {
    Note("AddCloudDir(" + client_test::U8(path) + ")");
    return S_OK;
  }
  HRESULT DeleteCloudFiles(const plexa_text_list* l, int32_t v) override {
    BrowserEngine::DeleteCloudFiles(l, v);
    return v == 0 ? delete_ask_result : S_OK;
  }
  HRESULT ConvertToSyncFile(const plexa_text_list* l, int32_t v) override {
    Note("ConvertToSyncFile(" + std::to_string(l->count) + ", " +
         std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT CacheCloudFiles(const plexa_text_list* l, const char16_t*) override {
    Note("CacheCloudFiles(" + std::to_string(l->count) + ")");
    return S_OK;
  }
};

class ViewsService : public DownloadService {
 public:
  ViewsService() : engine(platform::make_com_object<ViewsEngine>()),
                   fake_host(platform::make_com_object<client_test::FakeHost>()) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine.get();
    host_ = fake_host.get();
  }
  ~ViewsService() override {
    plexa2_ = nullptr;
    host_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }

  platform::com_ptr<ViewsEngine> engine;
  platform::com_ptr<client_test::FakeHost> fake_host;
};

void Mouse(QWidget* w,
           QEvent::Type type,
           QPoint at,
           Qt::KeyboardModifiers mods = Qt::NoModifier,
           Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons buttons =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, mods);
  QApplication::sendEvent(w, &event);
}

void ClickAt(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = {}) {
  Mouse(w, QEvent::MouseButtonPress, at, mods);
  Mouse(w, QEvent::MouseButtonRelease, at, mods);
}

class FileViews : public client_test::EventsTest {
 protected:
  FileViews() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_);
    User* u = SignIn();
    u->info.user_id = 42;
    u->info.sync_dir = utf8_to_utf16(root_);
    SetLastUsedProfile("42");
    window_ = std::make_unique<QWidget>();
    window_->resize(400, 330);
    icon_ = new FinderIconView(window_.get());
    icon_->setGeometry(0, 0, 400, 330);
    list_ = new FinderIconView(window_.get());
    list_->hide();
    current_ = this;
    Finder::SetWindowFactoryForTesting([](Finder* finder) -> FinderWindow* {
      finder->SetFileViews(current_->icon_->contents(),
                           current_->list_->contents());
      return &current_->recording_window_;
    });
    finder_shell::SetDesktopHookForTesting(
        [this](const std::string& line) { desktop_.push_back(line); });
    FinderIconContents::SetOpenHookForTesting(
        [this](const std::string& line) { desktop_.push_back(line); });
  }
  ~FileViews() override {
    FinderIconContents::SetOpenHookForTesting(nullptr);
    FinderIconContents::SetUploadDialogForTesting(nullptr);
    finder_shell::SetDesktopHookForTesting(nullptr);
    for (auto* box : qui::ZembraStyleMessageBox::OpenBoxes())
      box->Close();
    finder_.reset();
    Finder::ResetForTesting();
    window_.reset();
    ui_kit_test::Settle();
    FolderDataProvider::DestroyInstance();
    current_ = nullptr;
  }

  void Touch(const std::string& relative, const std::string& text = "") {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative) << text;
  }
  FinderIconContents* Open(const std::string& relative = "") {
    window_->show();
    finder_ = Finder::OpenBrowserWindow(
        GetDefaultProfile(),
        utf8_to_utf16(relative.empty() ? root_ : root_ + "/" + relative));
    FinderIconContents* c = icon_->contents();
    // The shown view receives the provider's calls (the list view, made
    // last, had them).
    c->BecomeProviderObserver();
    c->setFocus();
    return c;
  }
  QPoint Center(FinderIconContents* c, int position) {
    return c->ItemRect(position).center();
  }
  std::vector<std::string> Selected(FinderIconContents* c) {
    std::vector<std::string> out;
    for (const std::u16string& p : c->GetSelectedItems())
      out.push_back(utf16_to_utf8(p.substr(p.rfind(u'/') + 1)));
    return out;
  }
  std::u16string Path(const std::string& relative) {
    return utf8_to_utf16(root_ + "/" + relative);
  }
  void Advance(uint64_t ms) {
    threads_.clock.advance(ms);
    threads_.RunUi();
  }
  // Runs the UI loop until the delete jobs are done.
  void WaitForFileJobs() {
    for (int i = 0; i < 2000 && !RunningFileJobs().empty(); ++i) {
      threads_.RunUi();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(RunningFileJobs().empty());
  }
  // Runs the clock in 10 ms steps (each step runs the timers due).
  void Ticks(int count) {
    for (int i = 0; i < count; ++i)
      Advance(10);
  }
  // The analytics records reported so far: "event" or "event key=value".
  std::vector<std::string> Stats() {
    std::vector<std::string> out;
    for (const auto& r : service_.engine->Records()) {
      std::string line = r->event.empty() ? r->name : r->event;
      for (const auto& [k, v] : r->properties)
        line += " " + k + "=" + v;
      for (const auto& [k, v] : r->ints)
        line += " " + k + "=" + std::to_string(v);
      for (const auto& [k, v] : r->texts) {
        if (k != "tavsync_channel")
          line += " " + k + "=" + v;
      }
      out.push_back(line);
    }
    return out;
  }
  // The item `name` turned into a cloud item with `state` (the provider's
  // answer for this listing).
  void SetCloudState(FinderIconContents* c, const std::u16string& name,
                     uint32_t state) {
    FileItemInfo r = c->items().FindByName(name)->info;
    r.bCloud = true;
    r.dwState = state;
    r.nGeneration = c->items().generation();
    c->OnItemStat(r);
  }
  std::vector<std::string> EngineCalls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : service_.engine->calls) {
      if (c.rfind(prefix, 0) == 0)
        out.push_back(c);
    }
    return out;
  }

  std::string root_;
  ViewsService service_;
  ScopedShellTrace trace_;
  client_test::Lines log_;
  client_test::RecordingWindow recording_window_{&log_};
  std::unique_ptr<QWidget> window_;
  FinderIconView* icon_ = nullptr;
  FinderIconView* list_ = nullptr;
  std::shared_ptr<Finder> finder_;
  std::vector<std::string> desktop_;
  static inline FileViews* current_ = nullptr;
};

TEST_F(FileViews, MouseSelectsClicksRangesAndTheBand) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  for (const char* n : {"a1", "a2", "a3", "a4", "a5", "a6", "a7"})
    Touch(n);
  FinderIconContents* c = Open();
  ASSERT_EQ(c->items().count(), 7);
  ASSERT_EQ(c->GetColumnCount(), 3);
  // The controller found through FinderList drives this view.
  ASSERT_EQ(FinderList::GetFirst().lock()->GetActiveFileView(), c);

  ClickAt(c, Center(c, 0));
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"a1"}));
  ClickAt(c, Center(c, 4), Qt::ShiftModifier);
  EXPECT_EQ(Selected(c),
            (std::vector<std::string>{"a1", "a2", "a3", "a4", "a5"}));
  EXPECT_EQ(c->status_text(), PackText(17791, {u"5", u"7"}));
  ClickAt(c, Center(c, 2), Qt::ControlModifier);
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"a1", "a2", "a4", "a5"}));
  // Shift-click ranges from the first selected item, whatever the anchor.
  ClickAt(c, Center(c, 6), Qt::ShiftModifier);
  EXPECT_EQ(Selected(c).size(), 7u);
  // x 10 is the first column's margin: the background; a plain press
  // there clears the selection.
  ClickAt(c, QPoint(10, 40));
  EXPECT_TRUE(Selected(c).empty());

  // The band: 2 pixels start nothing; further it selects what it meets.
  const QPoint start(300, 300);  // the empty cell after the last item
  Mouse(c, QEvent::MouseButtonPress, start);
  Mouse(c, QEvent::MouseMove, start + QPoint(2, -2));
  EXPECT_FALSE(c->band_active());
  Mouse(c, QEvent::MouseMove, QPoint(200, 100));
  EXPECT_TRUE(c->band_active());
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"a2", "a3", "a5", "a6"}));
  ui_kit_test::Shoot("finder_icon_view_band", window_.get());
  Mouse(c, QEvent::MouseButtonRelease, QPoint(200, 100));
  EXPECT_FALSE(c->band_active());
  EXPECT_EQ(Selected(c).size(), 4u);
  // A right press on the background clears it.
  Mouse(c, QEvent::MouseButtonPress, QPoint(10, 40), {}, Qt::RightButton);
  EXPECT_TRUE(Selected(c).empty());
}

TEST_F(FileViews, KeysMoveExtendAndTypeAhead) {
  for (const char* n : {"apple", "avocado", "banana", "cherry", "date",
                        "elder", "fig"})
    Touch(n);
  FinderIconContents* c = Open();
  ASSERT_EQ(c->GetColumnCount(), 3);
  QTest::keyClick(c, Qt::Key_Right);  // nothing selected: the first
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"apple"}));
  QTest::keyClick(c, Qt::Key_Down);
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"cherry"}));
  QTest::keyClick(c, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Selected(c),
            (std::vector<std::string>{"cherry", "date", "elder", "fig"}));
  QTest::keyClick(c, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"cherry"}));
  QTest::keyClick(c, Qt::Key_End);
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"fig"}));
  QTest::keyClick(c, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Selected(c).size(), 7u);

  // Type-ahead on the manual clock.
  c->ClearSelection();
  QTest::keyClick(c, Qt::Key_A);
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"apple"}));
  Advance(500);
  QTest::keyClick(c, Qt::Key_A);
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"avocado"}));
  Advance(900);
  QTest::keyClick(c, Qt::Key_B);
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"banana"}));

  // Edit mode: only its keys; Ctrl+C opens copy-to instead of copying.
  ASSERT_TRUE(c->SetEditMode(true));
  ClickAt(c, Center(c, 0));
  ClickAt(c, Center(c, 1));
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"apple", "avocado"}));
  QTest::keyClick(c, Qt::Key_Right);
  EXPECT_EQ(Selected(c).size(), 2u);
  std::vector<std::u16string> titles;
  SetFolderDialogHookForTesting([&](const FolderChoice& choice) {
    titles.push_back(choice.title);
    return std::u16string();  // cancelled: nothing copied
  });
  QTest::keyClick(c, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(c, Qt::Key_X, Qt::ControlModifier);
  SetFolderDialogHookForTesting(nullptr);
  EXPECT_EQ(titles, (std::vector<std::u16string>{
                        qui::LocalizedStringOr(18406, u"复制Zembra文件"),
                        qui::LocalizedStringOr(18407, u"移动Zembra文件")}));
  EXPECT_TRUE(RunningFileJobs().empty());
}

TEST_F(FileViews, UpSelectsTheFolderLeftAndBackRestoresTheSelection) {
  Touch("A/B/x");
  Touch("A/B/y");
  Touch("A/C/z");
  FinderIconContents* c = Open("A");
  ASSERT_TRUE(c->SelectItem(Path("A/C"), false));
  ASSERT_TRUE(c->Navigate(Path("A/B"), true));  // A kept with C selected
  ClickAt(c, Center(c, 1));
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"y"}));
  // Up: B, the folder left, is selected. (Backspace is the window's Back
  // button; a view outside the window has none.)
  QTest::keyClick(c, Qt::Key_Backspace);
  EXPECT_EQ(c->GetCurrentPath(), Path("A/B"));
  ASSERT_TRUE(c->Navigate(Path("A"), true));
  EXPECT_EQ(c->GetCurrentPath(), Path("A"));
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"B"}));
  // Up again to the sync folder: A selected.
  ASSERT_TRUE(c->Navigate(utf8_to_utf16(root_), true));
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"A"}));
  // Back into A with memory: C, as A was left (going up keeps nothing).
  ASSERT_TRUE(c->Navigate(Path("A"), true));
  EXPECT_EQ(Selected(c), (std::vector<std::string>{"C"}));
  // Without memory nothing is selected.
  ASSERT_TRUE(c->Navigate(Path("A/C"), false));
  EXPECT_TRUE(Selected(c).empty());
  // A double click on a folder enters it.
  ASSERT_TRUE(c->Navigate(Path("A"), false));
  Mouse(c, QEvent::MouseButtonPress, Center(c, 0));
  Mouse(c, QEvent::MouseButtonRelease, Center(c, 0));
  Mouse(c, QEvent::MouseButtonDblClick, Center(c, 0));
  EXPECT_EQ(c->GetCurrentPath(), Path("A/B"));
}

// A state answer asked for before the cell's picture came (the cells ask
// for their state as they are drawn) arrives after the picture: the
// picture stays while the file is unchanged, and goes with a changed file.
TEST_F(FileViews, AStateAnswerWithoutAPictureKeepsTheCellsPicture) {
  Touch("p.png");
  FinderIconContents* c = Open();
  ASSERT_EQ(c->items().count(), 1);
  const FinderItem* item = c->items().At(0);
  FileItemInfo stale = item->info;  // asked while the cell had no picture
  stale.dwState = 2;
  FileItemInfo pictured = item->info;
  pictured.dwState = 2;
  pictured.pThumbnail = std::make_unique<QImage>(16, 16, QImage::Format_RGB32);
  pictured.pThumbnail->fill(QColor(20, 160, 90));
  c->OnItemStat(pictured);
  ASSERT_TRUE(item->info.pThumbnail);
  c->OnItemStat(stale);
  ASSERT_TRUE(item->info.pThumbnail);
  EXPECT_EQ(item->info.pThumbnail->pixelColor(3, 3), QColor(20, 160, 90));
  EXPECT_EQ(item->info.dwState, 2u);
  // The file written since: its old picture is not kept.
  FileItemInfo changed = stale;
  changed.fileData.ftLastWriteTime += 10000000;
  c->OnItemStat(changed);
  EXPECT_FALSE(item->info.pThumbnail);
  EXPECT_EQ(item->info.fileData.ftLastWriteTime,
            changed.fileData.ftLastWriteTime);
}

// The cells ask for their state each time they are drawn, so an answer that
// changes nothing must not draw them again: each repaint would ask again for
// every cell in view, and the view would never rest (the provider's queue
// grew without end and held the folder's changes back). An answer that
// changes a cell repaints that cell alone.
TEST_F(FileViews, OnlyAStateAnswerThatChangesACellRepaintsIt) {
  for (const char* name : {"a.txt", "b.txt", "c.png"})
    Touch(name);
  FinderIconContents* c = Open();
  ASSERT_EQ(c->items().count(), 3);
  struct Paints : QObject {
    std::vector<QRect> rects;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint)
        rects.push_back(static_cast<QPaintEvent*>(e)->rect());
      return false;
    }
  } paints;
  c->installEventFilter(&paints);
  // The provider's own answers (to the view's first requests, and to the
  // cells' requests as they are drawn) come from its threads: each round
  // waits for them, so that none arrives late, in another case's round.
  FolderDataProvider* provider = FolderDataProvider::GetInstance();
  auto settle = [&] {
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(provider->FlushProviderThreadForTesting());
      ASSERT_TRUE(provider->FlushWorkersForTesting());
      threads_.RunUi();
      QApplication::processEvents();
    }
  };
  settle();
  // What each answer is made from: the cell's own record.
  auto answer = [&](int position) {
    FileItemInfo r = c->items().At(position)->info;
    r.nGeneration = c->items().generation();
    return r;
  };
  const struct {
    const char* what;
    std::function<void(FileItemInfo*)> change;
    bool repaints;
  } cases[] = {
      {"the same record", [](FileItemInfo*) {}, false},
      {"a new state", [](FileItemInfo* r) { r->dwState = 0x80; }, true},
      {"the same state again", [](FileItemInfo* r) { r->dwState = 0x80; },
       false},
      {"a written file",
       [](FileItemInfo* r) { r->fileData.ftLastWriteTime += 10000000; }, true},
      {"a first picture",
       [](FileItemInfo* r) {
         r->pThumbnail = std::make_unique<QImage>(16, 16, QImage::Format_RGB32);
         r->pThumbnail->fill(QColor(20, 160, 90));
       },
       true},
      {"the same picture", [](FileItemInfo*) {}, false},
      {"another picture",
       [](FileItemInfo* r) { r->pThumbnail->fill(QColor(200, 20, 20)); },
       true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const int position = 2;
    FileItemInfo r = answer(position);
    k.change(&r);
    paints.rects.clear();
    c->OnItemStat(r);
    settle();
    if (!k.repaints) {
      EXPECT_TRUE(paints.rects.empty()) << paints.rects.size() << " paints";
      continue;
    }
    ASSERT_FALSE(paints.rects.empty());
    for (const QRect& painted : paints.rects)
      EXPECT_TRUE(c->ItemRect(position).contains(painted))
          << painted.x() << "," << painted.y() << " " << painted.width()
          << "x" << painted.height();
  }
  c->removeEventFilter(&paints);
}

TEST_F(FileViews, ProviderChangesComeInBatchesOfTheirGeneration) {
  UseShownPack();  // the screenshots' language, when they are taken
  Touch("b");
  FinderIconContents* c = Open();
  c->BecomeProviderObserver();
  ASSERT_EQ(c->items().count(), 1);
  FileItemInfo added;
  added.sFolderPath = utf8_to_utf16(root_ + "/");
  added.sFileName = u"a";
  c->OnItemAdded(added);
  EXPECT_EQ(c->items().count(), 1);  // waits for the batch
  Advance(FinderIconContents::kBatchMs);
  ASSERT_EQ(c->items().count(), 2);
  EXPECT_EQ(c->items().At(0)->info.sFileName, u"a");  // sorted

  // A state answer of an earlier listing is dropped; one of this listing
  // is applied at once.
  FileItemInfo stat = c->items().At(1)->info;
  stat.dwState = 0x80;
  stat.nGeneration = c->items().generation() - 1;
  c->OnItemStat(stat);
  EXPECT_EQ(c->items().At(1)->info.dwState, 1u);
  stat.nGeneration = c->items().generation();
  c->OnItemStat(stat);
  EXPECT_EQ(c->items().At(1)->info.dwState, 0x80u);

  // The awaited new document (named in the running language) arrives at
  // once and goes into rename.
  const std::u16string doc_name = M(17784);
  NewDocumentCreator::GetInstance()->CreateNewDocument(utf8_to_utf16(root_),
                                                       doc_name);
  FileItemInfo doc = added;
  doc.sFileName = doc_name;
  c->OnItemAdded(doc);
  ASSERT_NE(c->editor(), nullptr);
  EXPECT_EQ(c->items().FindByName(doc_name)->state,
            FinderItem::SELECTED | FinderItem::RENAME);
  ui_kit_test::Shoot("finder_icon_view_rename", window_.get());
  // A removal the engine does not know, through the provider's observer.
  FolderDataProvider::GetInstance()->GetObserver()->OnItemRemoved(
      Path("a"));
  Advance(FinderIconContents::kBatchMs);
  EXPECT_EQ(c->items().FindByName(u"a"), nullptr);
}

// ---- Operations ----

TEST_F(FileViews, NewFoldersAndDocumentsTakeFreeNames) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  // The new folder's and document's names are the pack's texts of the
  // running language.
  const std::string document = PackText8(17784);
  ASSERT_EQ(document.substr(document.size() - 4), ".txt");
  const std::string document_stem = document.substr(0, document.size() - 4);
  Touch(document);
  FinderIconContents* c = Open();
  c->BecomeProviderObserver();
  const std::u16string base16 = PackText(12508);
  const std::string base = platform::utf16_to_utf8(base16);
  // The engine knows two; the disk has neither.
  service_.engine->states[Path(base)] = 2;
  service_.engine->states[Path(base + " (2)")] = 2;
  c->CreateNewFolder();
  EXPECT_TRUE(fs::is_directory(root_ + "/" + base + " (3)"));
  EXPECT_FALSE(fs::exists(root_ + "/" + base));
  c->CreateNewTextDocument();
  EXPECT_TRUE(fs::is_regular_file(root_ + "/" + document_stem + " (2).txt"));
  EXPECT_EQ(fs::file_size(root_ + "/" + document_stem + " (2).txt"), 0u);

  // In a cloud-only folder the engine makes it; once it is listed it is
  // selected and goes into rename.
  service_.engine->excluded.insert(Path("cloud"));
  ASSERT_TRUE(c->Navigate(Path("cloud"), false));
  trace_.Clear();
  c->CreateNewFolder();
  EXPECT_EQ(EngineCalls("AddCloudDir"),
            (std::vector<std::string>{"AddCloudDir(" + root_ +
                                      "/cloud/" + base + ")"}));
  EXPECT_FALSE(fs::exists(root_ + "/cloud"));
  EXPECT_EQ(trace_.Count("InfoPanelWait(" + PackText8(17794) + ")"), 1);
  c->OnAddCloudDirDone(true);
  FileItemInfo made;
  made.sFolderPath = Path("cloud/");
  made.sFileName = base16;
  made.fileData.dwFileAttributes = kFileAttributeDirectory;
  made.dwShellAttributes = kSfgaoFolder;
  made.bCloud = true;
  c->OnItemAdded(made);
  Advance(FinderIconContents::kBatchMs);
  EXPECT_EQ(Selected(c), (std::vector<std::string>{base}));
  EXPECT_NE(c->editor(), nullptr);
}

TEST_F(FileViews, RenameGoesToTheEngineOrTheDiskAndNeverReplaces) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  // The conflict panel: its title, the warning image, its message.
  const std::string conflict = "InfoPanelMessageBox(" + PackText8(17792) +
                               ", 38212, " + PackText8(17793) + ")";
  Touch("a.txt", "a");
  Touch("b.txt", "b");
  Touch("c.txt", "c");
  FinderIconContents* c = Open();
  service_.engine->states[Path("known.txt")] = 4;

  // Refused: a name the engine knows (the conflict panel), bad names, an
  // absent item the engine does not take.
  EXPECT_FALSE(c->CommitRename(Path("a.txt"), u"known.txt"));
  EXPECT_EQ(trace_.Count(conflict), 1);
  for (const std::u16string& bad : {std::u16string(u".."), std::u16string(u"x/y"),
                                    std::u16string()})
    EXPECT_FALSE(c->CommitRename(Path("a.txt"), bad));
  EXPECT_FALSE(c->CommitRename(Path("absent.txt"), u"n.txt"));
  EXPECT_EQ(EngineCalls("RenameCloudFile"),
            (std::vector<std::string>{"RenameCloudFile(" + root_ +
                                      "/absent.txt, n.txt)"}));
  // A name on the disk is never replaced: the panel, both files kept.
  trace_.Clear();
  EXPECT_FALSE(c->CommitRename(Path("a.txt"), u"b.txt"));
  EXPECT_EQ(trace_.Count(conflict), 1);
  EXPECT_EQ(std::ifstream(root_ + "/b.txt").get(), 'b');
  // The engine declines a local file: renamed on the disk.
  EXPECT_TRUE(c->CommitRename(Path("a.txt"), u"d.txt"));
  EXPECT_TRUE(fs::exists(root_ + "/d.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/a.txt"));
  EXPECT_NE(c->items().FindByName(u"d.txt"), nullptr);

  // The engine takes it: the view shows the new name at once, and no
  // second rename goes out before the answer.
  service_.engine->rename_result = S_OK;
  EXPECT_TRUE(c->CommitRename(Path("b.txt"), u"e.txt"));
  EXPECT_NE(c->items().FindByName(u"e.txt"), nullptr);
  EXPECT_TRUE(fs::exists(root_ + "/b.txt"));  // the engine does it
  const size_t calls = EngineCalls("RenameCloudFile").size();
  EXPECT_FALSE(c->CommitRename(Path("c.txt"), u"f.txt"));
  EXPECT_EQ(EngineCalls("RenameCloudFile").size(), calls);
  // The engine's refusal reaches the open browser: the old name again.
  finder_->OnRenameCloudFileResult(5);
  EXPECT_NE(c->items().FindByName(u"b.txt"), nullptr);
  EXPECT_TRUE(c->engine_rename_name().empty());

  // Through the rename box: F2, a name, Enter.
  service_.engine->rename_result = E_FAIL;
  ASSERT_TRUE(c->SelectItem(Path("c.txt"), false));
  QTest::keyClick(c, Qt::Key_F2);
  ASSERT_NE(c->editor(), nullptr);
  ui_kit_test::Shoot("finder_icon_view_rename_box", window_.get());
  c->editor()->setText("g.txt");
  QTest::keyClick(c->editor(), Qt::Key_Return);
  ui_kit_test::Settle();
  EXPECT_TRUE(fs::exists(root_ + "/g.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/c.txt"));
  EXPECT_EQ(c->editor(), nullptr);
}

TEST_F(FileViews, DeleteAsksForCloudItemsAndForGoodTrashesTheRest) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  Touch("x1");
  Touch("x2");
  Touch("x3");
  Touch("dir/inner");
  const std::string outside = home_.root + "/outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, root_ + "/dir/link");
  FinderIconContents* c = Open();

  // The engine holds them: our box asks, OK deletes through the engine.
  service_.engine->delete_ask_result = S_OK;
  for (const char* n : {"x1", "x2", "x3"})
    c->SelectItem(Path(n), true);
  QTest::keyClick(c, Qt::Key_Delete);
  qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), PackText(17790, {u"3"}));
  ui_kit_test::Shoot("finder_delete_box", box->window());
  trace_.Clear();
  c->OnMessageBoxClosed(FinderIconContents::kBoxDelete, 1);
  EXPECT_EQ(EngineCalls("DeleteCloudFiles").back(),
            "DeleteCloudFiles(" + root_ + "/x1, " + root_ + "/x2, " + root_ +
                "/x3, 1)");
  const std::vector<std::string> steps = trace_.steps();
  const std::string panel =
      "Finder::ShowOperationPanel(" + PackText8(17781) + ")";
  EXPECT_EQ(std::count(steps.begin(), steps.end(), panel), 1);
  box->Close();
  ui_kit_test::Settle();
  EXPECT_EQ(fv::DeleteQuestion(c->GetSelectedItems()), PackText(17790, {u"3"}));

  // Local only: Delete moves it to the Trash, no box.
  service_.engine->delete_ask_result = E_FAIL;
  ASSERT_TRUE(c->SelectItem(Path("x1"), false));
  QTest::keyClick(c, Qt::Key_Delete);
  WaitForFileJobs();
  EXPECT_FALSE(fs::exists(root_ + "/x1"));
  EXPECT_TRUE(fs::exists(home_.root + "/data/Trash/files/x1"))
      << "the Trash of XDG_DATA_HOME";

  // Shift+Delete: asked, then gone for good; the link is removed, its
  // target kept.
  ASSERT_TRUE(c->SelectItem(Path("dir"), false));
  QTest::keyClick(c, Qt::Key_Delete, Qt::ShiftModifier);
  box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), PackText(17789, {u"dir"}));
  c->OnMessageBoxClosed(FinderIconContents::kBoxDeleteForGood, 1);
  WaitForFileJobs();
  EXPECT_FALSE(fs::exists(root_ + "/dir"));
  EXPECT_EQ(std::ifstream(outside).get(), 'k');
  EXPECT_EQ(fv::DeleteQuestion({Path("dir")}), PackText(17789, {u"dir"}));
}

TEST_F(FileViews, OpenPreviewChooserUploadAndConvert) {
  UseShownPack();  // the screenshots' language, when they are taken
  Touch("notes.qqq");
  service_.engine->listings[utf8_to_utf16(root_)] = {
      client_test::Row(u"/", u"pic.jpg"),
      client_test::Row(u"/", u"doc.pdf")};
  QImage photo(200, 150, QImage::Format_RGB32);
  photo.fill(QColor(70, 140, 200));
  ASSERT_TRUE(photo.save(QString::fromStdString(root_ + "/photo.png")));
  FolderDataProvider* provider = FolderDataProvider::GetInstance();
  provider->SetCloudItemsVisible(true);
  FinderIconContents* c = Open();
  ASSERT_NE(c->items().FindByName(u"pic.jpg"), nullptr);
  // Painting asks the provider for the items' states; the picture's
  // thumbnail comes back to the view.
  c->RequestVisibleItemStats();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(provider->FlushProviderThreadForTesting());
    ASSERT_TRUE(provider->FlushWorkersForTesting());
    Advance(400);
  }
  ASSERT_NE(c->items().FindByName(u"photo.png"), nullptr);
  EXPECT_NE(c->items().FindByName(u"photo.png")->info.pThumbnail, nullptr);
  c->SelectItem(Path("notes.qqq"), false);
  EXPECT_EQ(utf16_to_utf8(c->items().FindByName(u"pic.jpg")->FullPath()), root_ + "/pic.jpg");
  ui_kit_test::Shoot("finder_icon_view_cloud_items", window_.get());

  // A cloud picture opens the preview.
  ASSERT_TRUE(c->SelectItem(Path("pic.jpg"), false));
  trace_.Clear();
  QTest::keyClick(c, Qt::Key_Return);
  {
    std::shared_ptr<Finder> browser = FinderList::GetFirst().lock();
    ASSERT_TRUE(browser && browser->preview());
    FullScreenPreview* preview = browser->preview();
    EXPECT_EQ(preview->pictures().size(), 2u);
    EXPECT_EQ(utf16_to_utf8(preview->current_path()), root_ + "/pic.jpg");
    ASSERT_TRUE(preview->widget());
    // Deleting the shown picture asks in a box of the preview's window
    // (a box of the browser would lie under the full-screen preview).
    browser->DeleteInView(preview->current_path(), preview->widget());
    qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->window()->parentWidget(), preview->widget());
    box->Close();
    ui_kit_test::Settle();
    preview->widget()->Close();
  }
  // A local file without a program for its type: the chooser.
  ASSERT_TRUE(c->SelectItem(Path("notes.qqq"), false));
  QTest::keyClick(c, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(desktop_,
            (std::vector<std::string>{"OpenWith " + root_ + "/notes.qqq"}));

  // The upload dialog's two folders and one file go to the copy.
  Touch("../up/f1/a");
  Touch("../up/f2/b");
  Touch("../up/file.txt");
  const std::string up = home_.root + "/up";
  FinderIconContents::SetUploadDialogForTesting([up] {
    return std::vector<std::u16string>{utf8_to_utf16(up + "/f1"),
                                       utf8_to_utf16(up + "/f2"),
                                       utf8_to_utf16(up + "/file.txt")};
  });
  c->StartUpload();
  WaitForFileJobs();
  EXPECT_TRUE(fs::exists(root_ + "/f1/a"));
  EXPECT_TRUE(fs::exists(root_ + "/f2/b"));
  EXPECT_TRUE(fs::exists(root_ + "/file.txt"));
  EXPECT_TRUE(fs::exists(up + "/file.txt"));  // copied, not moved

  // Convert in a cloud-only folder asks first.
  service_.engine->excluded.insert(Path("cloud"));
  c->ConvertToSynced({Path("cloud/x")});
  EXPECT_TRUE(EngineCalls("ConvertToSyncFile").empty());
  ASSERT_NE(qui::ZembraStyleMessageBox::last_shown(), nullptr);
  c->OnMessageBoxClosed(FinderIconContents::kBoxConvert, 1);
  EXPECT_EQ(EngineCalls("ConvertToSyncFile"),
            (std::vector<std::string>{"ConvertToSyncFile(1, 0)"}));
}

TEST(FileOpsOnDisk, RenameNeverReplacesAndDeleteNeverFollowsLinks) {
  const fs::path dir = fs::path(::testing::TempDir()) / "file_ops_test";
  fs::remove_all(dir);
  fs::create_directories(dir / "tree/sub");
  std::ofstream(dir / "a") << "a";
  std::ofstream(dir / "b") << "b";
  std::ofstream(dir / "target") << "t";
  fs::create_symlink(dir / "target", dir / "tree/sub/link");
  fs::create_directory_symlink(dir, dir / "tree/loop");
  const std::u16string a = utf8_to_utf16((dir / "a").string());
  struct Case {
    std::u16string name;
    FileOps::RenameResult result;
  } cases[] = {{u"b", FileOps::kExists}, {u"..", FileOps::kBadName},
               {u"x/y", FileOps::kBadName}, {u"c", FileOps::kDone}};
  for (const Case& c : cases)
    EXPECT_EQ(FileOps::Rename(a, c.name), c.result) << utf16_to_utf8(c.name);
  EXPECT_EQ(FileOps::Rename(a, u"d"), FileOps::kMissing);
  EXPECT_EQ(std::ifstream(dir / "b").get(), 'b');
  EXPECT_EQ(std::ifstream(dir / "c").get(), 'a');
  EXPECT_FALSE(FileOps::CreateEmptyFile(utf8_to_utf16((dir / "c").string())));
  EXPECT_TRUE(FileOps::CreateFolder(utf8_to_utf16((dir / "n/m").string())));
  EXPECT_TRUE(FileOps::CreateFolder(utf8_to_utf16((dir / "n/m").string())));

  EXPECT_TRUE(FileOps::DeleteNow({utf8_to_utf16((dir / "tree").string())},
                                 /*to_trash=*/false));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(std::ifstream(dir / "target").get(), 't');
  EXPECT_TRUE(fs::exists(dir / "c"));
  // A stopped job leaves what it has not reached.
  EXPECT_FALSE(FileOps::DeleteNow({utf8_to_utf16((dir / "c").string())},
                                  false, [] { return true; }));
  EXPECT_TRUE(fs::exists(dir / "c"));
  fs::remove_all(dir);
}

// The Trash's home is made when missing, and a trash that cannot be made
// keeps the file where it is: nothing lands in the working folder.
TEST(FileOpsOnDisk, TheTrashGetsItsHomeOrNothingMoves) {
  const fs::path dir = fs::path(::testing::TempDir()) / "file_ops_trash_test";
  fs::remove_all(dir);
  fs::create_directories(dir / "work");
  // The home on the files' own disk, so that its Trash is the one used.
  client_test::ScopedHome home;
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir / "work");
  std::ofstream(dir / "x") << "x";
  std::ofstream(dir / "y") << "y";
  std::ofstream(dir / "blocker") << "not a folder";
  const struct {
    fs::path data;  // XDG_DATA_HOME
    const char* name;
    bool trashed;
  } cases[] = {{dir / "home/.local/share", "x", true},
               {dir / "blocker/share", "y", false}};
  for (const auto& c : cases) {
    ::setenv("XDG_DATA_HOME", c.data.c_str(), 1);
    EXPECT_EQ(FileOps::DeleteNow({utf8_to_utf16((dir / c.name).string())},
                                 /*to_trash=*/true),
              c.trashed)
        << c.data;
    EXPECT_EQ(fs::exists(c.data / "Trash/files" / c.name), c.trashed) << c.data;
    EXPECT_EQ(fs::exists(dir / c.name), !c.trashed) << c.data;
  }
  EXPECT_EQ(fs::status(dir / "home/.local/share/Trash").permissions() &
                fs::perms::all,
            fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir / "work"));
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}

// ---- The list view ----

class ListViews : public FileViews {
 protected:
  ListViews() {
    window_->resize(760, 330);
    list_view_ = new FinderListView(window_.get());
    list_view_->setGeometry(0, 0, 760, 330);
  }
  PrefService* Prefs() { return GetDefaultProfile()->GetPrefs(); }
  FinderListView* list_view_ = nullptr;
};

TEST_F(ListViews, RowsColumnsWidthsAndTheHeader) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  Prefs()->SetInteger("finder.listview_column_width.stat", 100);
  Touch("b.txt", "bb");
  Touch("a.txt", "a");
  Touch("sub/x");
  list_view_->Init(utf8_to_utf16(root_));
  window_->show();
  FinderListViewContents* c = list_view_->contents();
  qui::ListHeaderView* header = list_view_->header();
  // A stored state width of 100 opens with 130, and is stored back.
  ASSERT_EQ(header->columns().size(), 5u);
  EXPECT_EQ(header->columns()[4].width, 130);
  EXPECT_EQ(Prefs()->GetInteger("finder.listview_column_width.stat"), 130);
  ASSERT_EQ(c->items().count(), 3);
  EXPECT_EQ(c->items().At(0)->info.sFileName, u"sub");

  // A click on the name column sorts descending and stores it; a second
  // click ascending again.
  const QPoint name_column(60, 12);
  ClickAt(header, name_column);
  EXPECT_EQ(c->items().At(0)->info.sFileName, u"b.txt");
  EXPECT_FALSE(Prefs()->GetBoolean("finder.listview_sort.asc"));
  EXPECT_EQ(Prefs()->GetInteger("finder.listview_sort.column"), 0);
  EXPECT_EQ(header->columns()[0].sort_state, 2);
  ClickAt(header, name_column);
  EXPECT_EQ(c->items().At(0)->info.sFileName, u"sub");
  EXPECT_TRUE(Prefs()->GetBoolean("finder.listview_sort.asc"));
  // The size column (index 3), by the header's x.
  ClickAt(header, QPoint(header->ColumnLeft(3) + 20, 12));
  EXPECT_EQ(Prefs()->GetInteger("finder.listview_sort.column"), 3);
  EXPECT_EQ(c->items().sort_key(), fv::kSortSize);

  // Rows: clicks select by row; the selection text.
  ClickAt(c, QPoint(40, 26 + 13));
  EXPECT_EQ(c->GetSelectedCount(), 1);
  c->SelectAll(true);
  EXPECT_EQ(c->status_text(), PackText(17791, {u"3", u"3"}));
  ui_kit_test::Shoot("finder_list_view_sorted", window_.get());

  // Search mode adds the folder column; resizing then leaves the stored
  // widths alone; leaving it brings the five columns back.
  c->SetSearchMode(true);
  ASSERT_EQ(header->columns().size(), 6u);
  EXPECT_EQ(header->columns()[1].title, PackText(17911));
  std::vector<qui::ListColumn> wider = header->columns();
  wider[2].width = 300;
  header->SetColumns(wider);
  EXPECT_EQ(Prefs()->GetInteger("finder.listview_column_width.time"), 140);
  FileItemInfo found;
  found.sFolderPath = Path("sub/");
  found.sFileName = u"x";
  found.nGeneration = c->items().generation();
  // The provider's answer for a search result of this search is queued as
  // an addition; one of the folder shown before is dropped.
  FileItemInfo stale = found;
  stale.sFileName = u"stale";
  stale.nGeneration = c->items().generation() - 1;
  c->OnItemStat(stale);
  c->OnItemStat(found);
  Advance(FinderIconContents::kBatchMs);
  ASSERT_EQ(c->items().count(), 1);
  EXPECT_EQ(c->items().At(0)->info.sFileName, u"x");
  ui_kit_test::Shoot("finder_list_view_search", window_.get());
  c->SetSearchMode(false);
  EXPECT_EQ(header->columns().size(), 5u);
  EXPECT_EQ(header->columns()[0].sort_state, 1);
  // Five columns again: the widths in effect are stored.
  EXPECT_EQ(Prefs()->GetInteger("finder.listview_column_width.time"), 300);
  wider = header->columns();
  wider[1].width = 170;
  header->SetColumns(wider);
  EXPECT_EQ(Prefs()->GetInteger("finder.listview_column_width.time"), 170);
}

TEST_F(ListViews, GeometryCellsAndTheHorizontalScroll) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  list_view_->Init(utf8_to_utf16(root_));
  window_->show();
  FinderListViewContents* c = list_view_->contents();
  std::vector<FileItemInfo> many;
  for (int i = 0; i < 1000; ++i)
    many.push_back(
        Record(std::u16string(u"f").append(utf8_to_utf16(std::to_string(i))),
               false, 1, 0, utf8_to_utf16(root_ + "/")));
  c->items().Load(many, FolderItems::NextGeneration());
  c->UpdateContentsSize(false);
  EXPECT_EQ(c->height(), 26026);
  EXPECT_EQ(c->ItemRect(3), QRect(10, 78, c->ColumnsWidth(), 27));
  EXPECT_EQ(c->ItemAt(QPoint(20, 78 + 5)), 3);
  EXPECT_EQ(c->ItemAt(QPoint(5, 78 + 5)), -1);  // left of the rows

  // Cells: an unread size shows neither type nor size; a cloud-only
  // folder's state is "cloud only".
  FinderItem unread;
  unread.info = Record(u"n.txt");
  unread.info.fileData.nFileSizeHigh = 0xFFFFFFFF;
  unread.info.fileData.nFileSizeLow = 0xFFFFFFFF;
  EXPECT_EQ(c->SizeText(unread), u"-1 B");
  FinderItem folder;
  folder.info = Record(u"cloud", true, 0, 0, Path(""));
  service_.engine->excluded.insert(Path("cloud"));
  EXPECT_EQ(c->TypeText(folder), PackText(17779));
  folder.info.dwState = 0x08;
  EXPECT_EQ(c->StateCell(folder), std::make_pair(38905, 14707));
  FinderItem synced;
  synced.info = Record(u"s.txt", false, 3, 0, Path(""));
  synced.info.dwState = 0x02;
  // A file's type: the desktop's name of its MIME type.
  EXPECT_EQ(c->TypeText(synced),
            QMimeDatabase().mimeTypeForName("text/plain").comment().toStdU16String());
  synced.info.dwState = 0x01;
  EXPECT_EQ(c->StateCell(synced), std::make_pair(0, 0));
  FinderItem in_search;
  in_search.info = Record(u"x", false, 0, 0, u"/s/deep/");
  EXPECT_EQ(c->FolderText(in_search), u"/s/deep");

  // The painted rows: the type and size cells of an unread size stay
  // empty; a cut icon is drawn at alpha 136.
  std::vector<FileItemInfo> two = {Record(u"read.txt", false, 2048, 0,
                                          utf8_to_utf16(root_ + "/")),
                                   Record(u"unread.txt", false, 0, 0,
                                          utf8_to_utf16(root_ + "/"))};
  two[1].fileData.nFileSizeHigh = 0xFFFFFFFF;
  two[1].fileData.nFileSizeLow = 0xFFFFFFFF;
  c->items().Load(two, FolderItems::NextGeneration());
  c->UpdateContentsSize(false);
  QImage red(16, 16, QImage::Format_ARGB32_Premultiplied);
  red.fill(QColor(255, 0, 0));
  for (int p = 0; p < 2; ++p)
    c->items().At(p)->icon = red;
  c->items().At(0)->cut = true;
  const QImage shot = c->grab().toImage();
  const QRgb icon = ui_kit_test::PixelAt(shot, 10 + 5 + 8, 13);
  const int expected_green = (0xF5 * (255 - 136)) / 255;
  EXPECT_NEAR(qRed(icon), 255 * 136 / 255 + (0xF5 * (255 - 136)) / 255, 3);
  EXPECT_NEAR(qGreen(icon), expected_green, 3);
  auto dark_in = [&](QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        n += qGray(ui_kit_test::PixelAt(shot, x, y)) < 128;
    return n;
  };
  const int size_left = 10 + c->columns()[0].width + c->columns()[1].width +
                        c->columns()[2].width;
  const QRect read_size(size_left, 2, c->columns()[3].width - 5, 22);
  EXPECT_GT(dark_in(read_size), 0);
  EXPECT_EQ(dark_in(read_size.translated(0, 26)), 0);
  const QRect type(size_left - c->columns()[2].width + 10, 28,
                   c->columns()[2].width - 10, 22);
  EXPECT_EQ(dark_in(type), 0);

  // The drag picture: a badge of 18 for 2 items, 30 for 150.
  EXPECT_EQ(FinderListViewContents::DragBadgeWidth(2), 18);
  EXPECT_EQ(FinderListViewContents::DragBadgeWidth(99), 22);
  EXPECT_EQ(FinderListViewContents::DragBadgeWidth(150), 30);
  EXPECT_EQ(FinderListViewContents::DragBadgeWidth(1000), 40);
  c->items().SelectAll(true);
  const QImage drag = c->CreateDragPicture(0);
  EXPECT_EQ(drag.size(), QSize(105, 105));
  // The badge's fill at its left edge, the middle of the picture's height.
  const QRgb badge = drag.pixel((105 - 18) / 2 + 2, (105 - 18) / 2 - 2 + 9);
  EXPECT_EQ(qRgb(qRed(badge), qGreen(badge), qBlue(badge)), qRgb(0x3A, 0x45, 0x94));
  EXPECT_EQ(qAlpha(drag.pixel(0, 104)), 0);  // outside the cell

  // Scrolled 40 to the right: the header moves to -40.
  window_->resize(300, 330);
  list_view_->setGeometry(0, 0, 300, 330);
  ui_kit_test::Settle();
  list_view_->scroll_area()->horizontalScrollBar()->setValue(40);
  EXPECT_EQ(list_view_->header()->x(), -40);
}

// ---- Scrolling, the band's autoscroll, cancel buttons, notices ----

TEST_F(FileViews, TheBandScrollsPastTheEdgesOnTheClock) {
  UseShownPack();  // the screenshots' language, when they are taken
  for (int i = 0; i < 30; ++i)
    Touch(std::string("f").append(std::to_string(100 + i)));
  FinderIconContents* c = Open();
  ASSERT_EQ(c->GetColumnCount(), 3);
  QScrollBar* bar = icon_->verticalScrollBar();
  ASSERT_TRUE(dynamic_cast<FinderScrollBar*>(bar));  // the skinned bar
  ASSERT_EQ(bar->value(), 0);
  ASSERT_GT(bar->maximum(), 500);
  const int viewport = icon_->viewport()->height();

  // A band from the left margin dragged 11 pixels below the visible part:
  // 44 pixels each 10 ms, and the band's end follows the contents.
  Mouse(c, QEvent::MouseButtonPress, QPoint(10, 20));
  Mouse(c, QEvent::MouseMove, QPoint(200, viewport + 10));
  ASSERT_TRUE(c->band_active());
  EXPECT_EQ(bar->value(), 0);  // nothing before the first tick
  Ticks(1);
  EXPECT_EQ(bar->value(), 44);
  Ticks(2);
  EXPECT_EQ(bar->value(), 132);
  EXPECT_EQ(c->band_rect().bottom(), viewport + 10 + 132);
  // Rows brought into view are taken into the band: the fourth row's
  // items (positions 9..10) lie in x 10..200.
  EXPECT_TRUE(c->items().At(9)->selected());
  EXPECT_TRUE(c->items().At(10)->selected());
  EXPECT_FALSE(c->items().At(11)->selected());
  EXPECT_EQ(c->status_text(),
            fv::SelectionCountText(c->GetSelectedCount(), 30));
  ui_kit_test::Shoot("finder_icon_view_band_scrolled", window_.get());

  // Back inside: the scrolling stops.
  Mouse(c, QEvent::MouseMove, QPoint(200, 132 + viewport / 2));
  Ticks(5);
  EXPECT_EQ(bar->value(), 132);
  // One pixel above the top: 4 pixels up per tick.
  Mouse(c, QEvent::MouseMove, QPoint(200, 132 - 1));
  Ticks(3);
  EXPECT_EQ(bar->value(), 120);
  // The release ends the band and the scrolling.
  Mouse(c, QEvent::MouseButtonRelease, QPoint(200, 120 - 1));
  EXPECT_FALSE(c->band_active());
  Ticks(5);
  EXPECT_EQ(bar->value(), 120);
}

TEST_F(FileViews, ScrollingAsksForTheItemsInViewOncePerTickAndEveryTwoSeconds) {
  for (int i = 0; i < 60; ++i)
    Touch(std::string("f").append(std::to_string(100 + i)));
  FinderIconContents* c = Open();
  QScrollBar* bar = icon_->verticalScrollBar();
  // The shadow across the top of the visible part, scrolled or not: the
  // first rows darker than the background below it (x 5 lies left of the
  // cells).
  auto shaded = [&] {
    const QImage shot = icon_->grab().toImage();
    const QRgb top = ui_kit_test::PixelAt(shot, 5, 0);
    const QRgb below = ui_kit_test::PixelAt(shot, 5, 10);
    return qGray(top) < qGray(below) &&
           qRgb(qRed(below), qGreen(below), qBlue(below)) == qRgb(0xF5, 0xF5, 0xF5);
  };
  EXPECT_TRUE(shaded());
  const int before = c->visible_stat_requests();
  // Three moves within one tick: one request, for the items now in view.
  bar->setValue(300);
  bar->setValue(600);
  bar->setValue(900);
  EXPECT_EQ(c->visible_stat_requests(), before);
  Advance(FinderIconContents::kScrollStatsMs);
  ASSERT_EQ(c->visible_stat_requests(), before + 1);
  // Row 6 (y 871..1013) is the top row in view; row 0 is not.
  const std::vector<std::u16string>& asked = c->last_visible_request();
  EXPECT_NE(std::find(asked.begin(), asked.end(), c->items().At(18)->FullPath()),
            asked.end());
  EXPECT_EQ(std::find(asked.begin(), asked.end(), c->items().At(0)->FullPath()),
            asked.end());
  EXPECT_TRUE(shaded());
  // Still: no more requests; the throttle's timer ends.
  Advance(FinderIconContents::kScrollStatsMs);
  Advance(FinderIconContents::kScrollStatsMs);
  EXPECT_EQ(c->visible_stat_requests(), before + 1);
  // The repeating 2 s request of the items in view.
  Advance(FinderIconContents::kVisibleStatsMs);
  EXPECT_EQ(c->visible_stat_requests(), before + 2);
}

TEST_F(FileViews, TheCancelButtonEndsTransfersAndTheItemStaysOut) {
  Touch("down.bin");
  Touch("up.bin");
  FinderIconContents* c = Open();
  SetCloudState(c, u"up.bin", 0x26);    // being uploaded
  SetCloudState(c, u"down.bin", 0x46);  // being downloaded
  const int up = c->items().PositionOf(c->items().FindByName(u"up.bin"));
  const int down = c->items().PositionOf(c->items().FindByName(u"down.bin"));
  const QRect up_cancel = c->CancelRect(up);
  ASSERT_FALSE(up_cancel.isEmpty());
  EXPECT_TRUE(c->ItemRect(up).contains(up_cancel));
  // A click on the cell itself, and a Ctrl+click on the button, cancel
  // nothing.
  ClickAt(c, c->ItemRect(up).center());
  ClickAt(c, up_cancel.center(), Qt::ControlModifier);
  EXPECT_TRUE(EngineCalls("DeleteCloudFiles").empty());

  // The download: the engine's cancel, the item stays.
  ClickAt(c, c->CancelRect(down).center());
  EXPECT_EQ(EngineCalls("CancelDownloadFiles"),
            (std::vector<std::string>{"CancelDownloadFiles(" + root_ +
                                      "/down.bin)"}));
  EXPECT_EQ(c->items().count(), 2);
  // The upload: the engine deletes the cloud file, the item leaves at once
  // with the tip shown, and a late report of it as new does not bring it
  // back while the browser waits for the engine's delete.
  ClickAt(c, up_cancel.center());
  EXPECT_EQ(EngineCalls("DeleteCloudFiles"),
            (std::vector<std::string>{"DeleteCloudFiles(" + root_ +
                                      "/up.bin, 1)"}));
  EXPECT_EQ(c->items().count(), 1);
  EXPECT_EQ(c->GetRemovedByClickPath(), Path("up.bin"));
  EXPECT_TRUE(c->HasPendingOperationPath());
  EXPECT_NE(std::find(log_.begin(), log_.end(),
                      "window: ShowTip " + utf16_to_utf8(qui::LocalizedStringOr(
                                       17781, u"操作中，请稍候...")) +
                          " auto"),
            log_.end());
  FileItemInfo late;
  late.sFolderPath = utf8_to_utf16(root_ + "/");
  late.sFileName = u"up.bin";
  late.bAdded = true;
  c->OnItemAdded(late);
  Advance(FinderIconContents::kBatchMs);
  EXPECT_EQ(c->items().FindByName(u"up.bin"), nullptr);
  // The engine's delete done: the browser clears the path.
  ASSERT_TRUE(finder_);
  finder_->OnDeleteCloudFilesResult(0);
  EXPECT_TRUE(c->GetRemovedByClickPath().empty());
  EXPECT_FALSE(c->HasPendingOperationPath());
}

TEST_F(FileViews, KeysOpeningAndDeletingReportTheirEvents) {
  Touch("a.txt");
  Touch("dir/x");
  FinderIconContents* c = Open();
  const size_t start = Stats().size();
  ClickAt(c, Center(c, 1));  // a.txt
  QTest::keyClick(c, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(c, Qt::Key_F5);
  QTest::keyClick(c, Qt::Key_Left);  // a move reports nothing
  c->SelectItem(Path("a.txt"), false);
  QTest::keyClick(c, Qt::Key_Return);  // opens the local file
  std::vector<std::string> stats = Stats();
  stats.erase(stats.begin(), stats.begin() + static_cast<long>(start));
  EXPECT_EQ(stats, (std::vector<std::string>{
                       "E1119 P108=V1035",
                       "E1119 P108=V1037",
                       "E1119 P108=V1039",
                       "E1077 P105=V1018",
                       "tavsync_stat tavsync_finder_main=9",
                   }));
  // A cloud folder entered: E1132; a deletion the engine takes: E1121.
  SetCloudState(c, u"dir", 0x0A);
  c->SelectItem(Path("dir"), false);
  const size_t before_open = Stats().size();
  c->OpenSelected();
  EXPECT_EQ(c->GetCurrentPath(), Path("dir"));
  ASSERT_GT(Stats().size(), before_open);
  EXPECT_EQ(Stats()[before_open], "E1132");
  service_.engine->delete_ask_result = S_OK;
  c->SelectAll(true);
  QTest::keyClick(c, Qt::Key_Delete);
  qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_NE(box, nullptr);
  const size_t before_delete = Stats().size();
  c->OnMessageBoxClosed(FinderIconContents::kBoxDelete, 1);
  ASSERT_GT(Stats().size(), before_delete);
  EXPECT_EQ(Stats()[before_delete], "E1121");
  box->Close();
  ui_kit_test::Settle();

  // The upload: the dialog's pair; files chosen: "P107" V1025 with E1118.
  Touch("elsewhere.txt");
  ASSERT_TRUE(c->Navigate(utf8_to_utf16(root_), false));
  std::vector<std::u16string> chosen;
  FinderIconContents::SetUploadDialogForTesting([&] { return chosen; });
  const size_t before_upload = Stats().size();
  c->StartUpload();  // cancelled
  const std::string home_file = home_.root + "/up.txt";
  std::ofstream(home_file) << "u";
  chosen = {utf8_to_utf16(home_file)};
  c->StartUpload();
  std::vector<std::string> uploads = Stats();
  uploads.erase(uploads.begin(), uploads.begin() + static_cast<long>(before_upload));
  ASSERT_GE(uploads.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(uploads.begin(), uploads.begin() + 3),
            (std::vector<std::string>{
                "tavsync_stat tavsync_finder_upload=V1025",
                "tavsync_stat tavsync_finder_upload=V1025",
                "E1118 P107=V1025"}));
  WaitForFileJobs();
}

TEST_F(FileViews, TheIndexingNoticeShowsOnceWhenTheEngineKeepsExclusions) {
  Touch("A/x");
  auto tips = [this] {
    int n = 0;
    for (const std::string& line : log_)
      n += line.find("window: ShowTip " + utf16_to_utf8(qui::LocalizedStringOr(
                         18680, u"正在索引文件时无法显示云端文件，请稍候。"))) == 0;
    return n;
  };
  // Without exclusions no notice.
  FinderIconContents* c = Open();
  threads_.RunUi();
  EXPECT_EQ(tips(), 0);
  ASSERT_TRUE(FolderDataProvider::GetInstance()->IsCloudItemsVisible());
  service_.engine->has_exclusions = S_OK;
  ASSERT_TRUE(c->Navigate(Path("A"), false));
  EXPECT_EQ(tips(), 0);  // posted to the UI loop
  threads_.RunUi();
  EXPECT_EQ(tips(), 1);
  // Once per view.
  ASSERT_TRUE(c->Navigate(utf8_to_utf16(root_), false));
  threads_.RunUi();
  EXPECT_EQ(tips(), 1);
}

TEST_F(FileViews, AGoneFolderGoesBackToTheSyncFolder) {
  Touch("A/B/x");
  FinderIconContents* c = Open("A/B");
  // Still on the disk: stays.
  EXPECT_FALSE(c->GoToSyncRootIfGone());
  fs::remove_all(root_ + "/A");
  // The engine's cloud-only folder: stays.
  service_.engine->excluded.insert(Path("A"));
  EXPECT_FALSE(c->GoToSyncRootIfGone());
  EXPECT_EQ(c->GetCurrentPath(), Path("A/B"));
  // Gone from both: the sync folder, reached by the watcher's recheck.
  service_.engine->excluded.clear();
  Finder::RecheckActiveFolder();
  EXPECT_EQ(c->GetCurrentPath(), utf8_to_utf16(root_));
}

TEST_F(ListViews, TheCancelLinkRowScrollingAndTheColumnClickEvent) {
  UseShippedPack();  // the texts shown, by id, in the screenshots' language
  for (int i = 0; i < 40; ++i)
    Touch(std::string("f").append(std::to_string(100 + i)));
  Touch("down.bin");
  Touch("up.bin");
  list_view_->Init(utf8_to_utf16(root_));
  window_->show();
  FinderListViewContents* c = list_view_->contents();
  SetCloudState(c, u"up.bin", 0x26);
  SetCloudState(c, u"down.bin", 0x46);
  // Sorted by name: down.bin, f100..f139, up.bin.
  ASSERT_EQ(c->items().At(0)->info.sFileName, u"down.bin");
  const QRect down_link = c->CancelRect(0);
  ASSERT_FALSE(down_link.isEmpty());
  // After the state cell's icon, within the row.
  EXPECT_GT(down_link.left(),
            fv::kHeaderLeft + c->ColumnsWidth() - c->columns().back().width);
  EXPECT_TRUE(c->ItemRect(0).contains(down_link.center()));
  EXPECT_TRUE(c->CancelRect(1).isEmpty());  // f100: no transfer
  // The link is painted in its colour.
  const QImage shot = c->grab().toImage();
  ASSERT_LE(down_link.right(), c->width()) << c->width();
  int link_pixels = 0;
  for (int y = down_link.top(); y <= down_link.bottom(); ++y) {
    for (int x = down_link.left(); x <= down_link.right(); ++x) {
      const QRgb p = ui_kit_test::PixelAt(shot, x, y);
      link_pixels += qBlue(p) > 0x90 && qRed(p) < 0x60;
    }
  }
  EXPECT_GT(link_pixels, 0);
  window_->resize(900, 330);
  list_view_->setGeometry(0, 0, 900, 330);
  list_view_->update();
  ui_kit_test::Settle();
  ui_kit_test::Shoot("finder_list_view_cancel_link", window_.get());
  window_->resize(760, 330);
  list_view_->setGeometry(0, 0, 760, 330);
  ui_kit_test::Settle();
  EXPECT_EQ(FinderListViewContents::CancelLinkTooltip(*c->items().At(0)),
            PackText(17776));

  // A press on the link is not a press on the row: nothing is selected.
  ClickAt(c, down_link.center());
  EXPECT_EQ(c->GetSelectedCount(), 0);
  EXPECT_EQ(EngineCalls("CancelDownloadFiles").size(), 1u);
  const int up = c->items().count() - 1;
  ClickAt(c, c->CancelRect(up).center());
  EXPECT_EQ(EngineCalls("DeleteCloudFiles"),
            (std::vector<std::string>{"DeleteCloudFiles(" + root_ +
                                      "/up.bin, 1)"}));
  EXPECT_EQ(c->items().FindByName(u"up.bin"), nullptr);
  EXPECT_EQ(c->GetRemovedByClickPath(), Path("up.bin"));

  // Scrolling down asks for the rows in view once per tick; a move to the
  // side asks nothing. Both bars are the skinned ones.
  QScrollArea* area = list_view_->scroll_area();
  EXPECT_TRUE(dynamic_cast<FinderScrollBar*>(area->verticalScrollBar()));
  EXPECT_TRUE(dynamic_cast<FinderScrollBar*>(area->horizontalScrollBar()));
  const int before = c->visible_stat_requests();
  area->verticalScrollBar()->setValue(26 * 20);
  EXPECT_EQ(c->visible_stat_requests(), before);
  Advance(FinderIconContents::kScrollStatsMs);
  ASSERT_EQ(c->visible_stat_requests(), before + 1);
  // Row 20 at the top (row 19's last pixel row shows above it: rows
  // overlap by one pixel); row 0 is out of view.
  const std::vector<std::u16string>& rows = c->last_visible_request();
  EXPECT_NE(std::find(rows.begin(), rows.end(), c->items().At(20)->FullPath()),
            rows.end());
  EXPECT_EQ(std::find(rows.begin(), rows.end(), c->items().At(0)->FullPath()),
            rows.end());
  Advance(FinderIconContents::kScrollStatsMs);
  ASSERT_GT(area->horizontalScrollBar()->maximum(), 0);
  area->horizontalScrollBar()->setValue(30);
  Advance(FinderIconContents::kScrollStatsMs);
  EXPECT_EQ(c->visible_stat_requests(), before + 1);

  // A header click reports its event.
  const size_t events = Stats().size();
  ClickAt(list_view_->header(), QPoint(60, 12));
  std::vector<std::string> after = Stats();
  after.erase(after.begin(), after.begin() + static_cast<long>(events));
  EXPECT_EQ(std::count(after.begin(), after.end(), "E1088"), 1);
}

TEST_F(FileViews, EmptyFolderShot) {
  UseShownPack();  // the screenshots' language, when they are taken
  FinderIconContents* c = Open();
  EXPECT_EQ(c->items().count(), 0);
  ui_kit_test::Shoot("finder_icon_view_empty", window_.get());
}
