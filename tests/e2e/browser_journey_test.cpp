// The browser's commands as a user gives them in the running client (see
// browser_journey.h): each test opens the real window over a fresh account
// and gives its commands with keys, clicks and the menu's entries, then
// looks at the disk, the cloud and the window. The table of the commands
// and the test that gives each is in docs/file_browser_journeys.md.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "client/coresync/finder/folder_data_provider.h"
#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/finder_view.h"
#include "client/qui/views/frame/add_file_cross_view.h"
#include "client/qui/views/frame/finder_icon_contents.h"
#include "client/qui/views/frame/finder_list_view.h"
#include "client/qui/views/frame/toolbar_rows.h"
#include "client/qui/views/frame/toolbar_view.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/wizard_bubble/wizard_bubble.h"
#include "platform/text/utf.h"
#include "tests/e2e/browser_journey.h"

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// The menu texts (locale ids of the browser's entries).
constexpr int kMenuRename = 12809;
constexpr int kMenuCloudOnly = 12836;
constexpr int kMenuKeepHere = 12837;

class BrowserJourney : public browser_journey::Journey {
 protected:
  // The item's state word once the engine's state has reached the view
  // (the view asks right after it lays out and every 2 s of its time).
  bool StateShown(const std::u16string& name, int budget_ms = 2500) {
    return WithinClientTime(
        [&] {
          const FinderItem* item = Item(name);
          return item && item->info.dwState != 1;
        },
        budget_ms);
  }
  // The engine's state of a synced item: known, neither cloud-only nor
  // pending (the engine reads an item it does not track yet as 0x05).
  bool SyncedShown(const std::u16string& name, int budget_ms = 2500) {
    return WithinClientTime(
        [&] {
          const FinderItem* item = Item(name);
          return item && item->info.dwState != 1 &&
                 (item->info.dwState & (0x04 | 0x08 | 0x10)) == 0;
        },
        budget_ms) ||
           (ADD_FAILURE() << utf16_to_utf8(name) << " state "
                          << (Item(name) ? Item(name)->info.dwState : 0),
            false);
  }
  // The rename box of the view, opened with F2 on the selected item.
  qui::FileNameEditor* RenameBox() {
    Key(Qt::Key_F2);
    return view()->editor();
  }
  // Replaces the box's whole text as typed.
  void TypeName(qui::FileNameEditor* box, const QString& text) {
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
    Pump();
  }
  // The browser's message panel open now (its text), or empty.
  static std::u16string OpenMessagePanel() {
    InfoPanelMessageBox* box = Visible<InfoPanelMessageBox>();
    return box ? box->text() : std::u16string();
  }
  static void CloseMessagePanel() {
    if (InfoPanelMessageBox* box = Visible<InfoPanelMessageBox>())
      QTest::mouseClick(box->ok_button(), Qt::LeftButton);
  }
};

// Rename of a file with F2, a typed name and Enter, while the engine's
// states reach the view (which replaced the item's record and so lost the
// name the rename starts from); then by clicking elsewhere; a colon typed
// shows the hint and inserts nothing; a name the folder holds opens the
// name-conflict panel and changes nothing; a folder renames the same way.
TEST_F(BrowserJourney, RenameFilesAndFoldersWithTheKeysAndTheMouse) {
  ASSERT_NO_FATAL_FAILURE(Open({{"/docs/a.txt", "alpha"},
                                {"/docs/b.txt", "beta"},
                                {"/docs/taken.txt", "taken"},
                                {"/docs/inner/x.txt", "x"}}));
  ASSERT_TRUE(Enter(u"docs"));
  ASSERT_TRUE(SyncedShown(u"a.txt", 10000));
  const fs::path docs = root() / "docs";

  // F2, a name, Enter; the state round of the open box's time first.
  ClickItem(u"a.txt");
  qui::FileNameEditor* box = RenameBox();
  ASSERT_NE(box, nullptr);
  TypeName(box, "renamed.txt");
  const int asked = view()->visible_stat_requests();
  Advance(2100);
  EXPECT_GT(view()->visible_stat_requests(), asked);
  // Its answers delivered to the view while the box is open.
  ASSERT_TRUE(FolderDataProvider::GetInstance()->FlushProviderThreadForTesting());
  ASSERT_TRUE(FolderDataProvider::GetInstance()->FlushWorkersForTesting());
  Advance(300);
  Key(Qt::Key_Return, Qt::NoModifier, box);
  EXPECT_EQ(Read(docs / "renamed.txt"), "alpha");
  EXPECT_FALSE(fs::exists(docs / "a.txt"));
  EXPECT_NE(Item(u"renamed.txt"), nullptr);
  EXPECT_EQ(Item(u""), nullptr);
  EXPECT_EQ(Item(u"a.txt"), nullptr);
  EXPECT_TRUE(Wait([&] {
    return InCloud("/docs/renamed.txt") && !InCloud("/docs/a.txt");
  })) << Requests();

  // By clicking elsewhere.
  ClickItem(u"b.txt");
  box = RenameBox();
  ASSERT_NE(box, nullptr);
  TypeName(box, "clicked.txt");
  ClickBackground();
  EXPECT_EQ(view()->editor(), nullptr);
  EXPECT_EQ(Read(docs / "clicked.txt"), "beta");
  EXPECT_FALSE(fs::exists(docs / "b.txt"));

  // A colon: the hint, nothing inserted; Escape keeps the name.
  ClickItem(u"clicked.txt");
  box = RenameBox();
  ASSERT_NE(box, nullptr);
  QTest::keyClick(box, Qt::Key_End);
  QTest::keyClicks(box, ":");
  Pump();
  EXPECT_TRUE(box->tip_shown());
  FileNameTipView* hint = Visible<FileNameTipView>();
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->window()->isVisible());
  EXPECT_EQ(box->text(), "clicked.txt");
  Key(Qt::Key_Escape, Qt::NoModifier, box);
  EXPECT_EQ(Read(docs / "clicked.txt"), "beta");
  // The same colon committed by the desktop's input method.
  ClickItem(u"clicked.txt");
  box = RenameBox();
  ASSERT_NE(box, nullptr);
  QTest::keyClick(box, Qt::Key_End);
  {
    QInputMethodEvent typed;
    typed.setCommitString(":");
    QApplication::sendEvent(box, &typed);
  }
  Pump();
  EXPECT_EQ(box->text(), "clicked.txt");
  EXPECT_NE(Visible<FileNameTipView>(), nullptr);
  Key(Qt::Key_Escape, Qt::NoModifier, box);

  // A name the folder holds: the conflict panel, nothing replaced.
  ClickItem(u"clicked.txt");
  box = RenameBox();
  ASSERT_NE(box, nullptr);
  TypeName(box, "taken.txt");
  Key(Qt::Key_Return, Qt::NoModifier, box);
  EXPECT_EQ(OpenMessagePanel(), u"此位置已存在同名文件（夹），操作失败。");
  CloseMessagePanel();
  EXPECT_EQ(Read(docs / "clicked.txt"), "beta");
  EXPECT_EQ(Read(docs / "taken.txt"), "taken");
  EXPECT_NE(Item(u"clicked.txt"), nullptr);

  // A folder.
  ClickItem(u"inner");
  box = RenameBox();
  ASSERT_NE(box, nullptr);
  TypeName(box, "outer");
  Key(Qt::Key_Return, Qt::NoModifier, box);
  EXPECT_EQ(Read(docs / "outer" / "x.txt"), "x");
  EXPECT_FALSE(fs::exists(docs / "inner"));
  EXPECT_TRUE(Wait([&] {
    return InCloud("/docs/outer/x.txt") && !InCloud("/docs/inner");
  })) << Requests();
}

// Names no file system here holds, pasted into the rename box: a NUL, a
// name of more than 255 bytes; an item deleted in the cloud while its box
// is open. Each is refused with its reason in the browser's message panel;
// nothing is renamed, replaced or lost.
TEST_F(BrowserJourney, RefusedRenamesSayWhyAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(Open({{"/docs/a.txt", "alpha"},
                                {"/docs/gone.txt", "gone"}}));
  ASSERT_TRUE(Enter(u"docs"));
  const fs::path docs = root() / "docs";
  struct Case {
    const char* what;
    QString name;
  };
  const Case cases[] = {
      {"a NUL", QString("bad") + QChar(0) + QString("name.txt")},
      {"86 characters of 3 bytes", QString(86, QChar(0x6587))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClickItem(u"a.txt");
    qui::FileNameEditor* box = RenameBox();
    ASSERT_NE(box, nullptr);
    QGuiApplication::clipboard()->setText(c.name);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    Pump();
    ASSERT_EQ(box->text(), c.name);
    Key(Qt::Key_Return, Qt::NoModifier, box);
    EXPECT_EQ(OpenMessagePanel(),
              utf8_to_utf16(Label(18412).toStdString()));
    CloseMessagePanel();
    EXPECT_EQ(Read(docs / "a.txt"), "alpha");
    EXPECT_NE(Item(u"a.txt"), nullptr);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(docs))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "gone.txt"}));

  // Deleted in the cloud while the box is open (the client's clock stands:
  // the view has not heard of it yet).
  ClickItem(u"gone.txt");
  qui::FileNameEditor* box = RenameBox();
  ASSERT_NE(box, nullptr);
  TypeName(box, "kept.txt");
  ASSERT_TRUE(CloudRemove("/docs/gone.txt"));
  ASSERT_TRUE(Wait([&] { return !fs::exists(docs / "gone.txt"); }))
      << Requests();
  Key(Qt::Key_Return, Qt::NoModifier, box);
  // Said by the view (the path is gone from the disk), or by the engine's
  // answer when it took the rename to the cloud: either way that it is gone.
  std::u16string said;
  ASSERT_TRUE(Wait([&] { return !(said = OpenMessagePanel()).empty(); }));
  EXPECT_NE(said.find(u"不存在"), std::u16string::npos) << utf16_to_utf8(said);
  CloseMessagePanel();
  EXPECT_FALSE(fs::exists(docs / "kept.txt"));
  EXPECT_FALSE(InCloud("/docs/kept.txt"));
  EXPECT_EQ(Read(docs / "a.txt"), "alpha");
}

// "Keep in the cloud only" from the folder's menu: the local copy goes, the
// cloud keeps it, the view shows it as a cloud folder; "keep on this
// computer" from its menu brings the files back.
TEST_F(BrowserJourney, KeepAFolderInTheCloudOnlyAndBack) {
  ASSERT_NO_FATAL_FAILURE(Open({{"/album/a.bin", "aaaa"},
                                {"/album/sub/b.bin", "bbbb"},
                                {"/keep.txt", "keep"}}));
  ASSERT_TRUE(SyncedShown(u"album", 10000));
  std::vector<std::string> entries;
  ASSERT_TRUE(ChooseFromMenu(u"album", Label(kMenuCloudOnly), &entries))
      << testing::PrintToString(entries) << " state " << Item(u"album")->info.dwState;
  ASSERT_TRUE(Wait([&] { return !fs::exists(root() / "album"); }));
  EXPECT_EQ(Read(root() / "keep.txt"), "keep");
  EXPECT_EQ(CloudContent("/album/a.bin"), std::optional<std::string>("aaaa"));
  EXPECT_EQ(CloudContent("/album/sub/b.bin"),
            std::optional<std::string>("bbbb"));
  // Shown as a cloud folder (state bit 4) within the view's next rounds.
  EXPECT_TRUE(WithinClientTime(
      [&] {
        const FinderItem* item = Item(u"album");
        return item && (item->info.dwState & 0x04);
      },
      4500));

  ASSERT_TRUE(ChooseFromMenu(u"album", Label(kMenuKeepHere), &entries))
      << testing::PrintToString(entries);
  EXPECT_TRUE(Wait([&] {
    return Read(root() / "album" / "a.bin") == "aaaa" &&
           Read(root() / "album" / "sub" / "b.bin") == "bbbb";
  })) << Requests();
}

// The view follows the disk and the engine, in the client's own time: the
// states of what is in view are asked as soon as the folder is laid out and
// shown within one round (2.5 s); a file added, removed or renamed in the
// shown folder shows within 1 s (the watcher's 300 ms and the view's 200 ms
// batch); a file deleted from the browser (Delete: the Trash) leaves the
// view as soon as the deletion is done and then the cloud; pictures'
// thumbnails are there again within one round after going away and back.
TEST_F(BrowserJourney, TheViewFollowsTheDiskAndTheEngine) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 120; ++i)
    files["/many/f" + std::to_string(1000 + i) + ".txt"] = std::to_string(i);
  files["/many/sub/x.txt"] = "x";
  files["/other/y.txt"] = "y";
  ASSERT_NO_FATAL_FAILURE(Open(files));
  ASSERT_TRUE(Enter(u"many"));
  EXPECT_GT(view()->visible_stat_requests(), 0);
  EXPECT_TRUE(StateShown(u"f1000.txt", 2500));
  const fs::path many = root() / "many";

  std::ofstream(many / "added.txt") << "new";
  EXPECT_TRUE(WithinClientTime([&] { return Item(u"added.txt"); }, 1000));
  fs::remove(many / "f1001.txt");
  EXPECT_TRUE(WithinClientTime([&] { return !Item(u"f1001.txt"); }, 1000));
  fs::rename(many / "f1002.txt", many / "moved.txt");
  EXPECT_TRUE(WithinClientTime(
      [&] { return Item(u"moved.txt") && !Item(u"f1002.txt"); }, 1000));

  // Deleted from the browser: to the Trash, then gone from the cloud.
  ClickItem(u"f1003.txt");
  Key(Qt::Key_Delete);
  EXPECT_TRUE(Wait([&] { return !fs::exists(many / "f1003.txt"); }));
  EXPECT_TRUE(Wait([&] { return !Item(u"f1003.txt"); }));
  EXPECT_TRUE(Wait([&] { return !InCloud("/many/f1003.txt"); }))
      << Requests();

  // Pictures: their thumbnails, and again after going away and back.
  for (const char* name : {"p1.png", "p2.png"}) {
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(20, 160, 90));
    ASSERT_TRUE(picture.save(QString::fromStdString((many / name).string())));
  }
  auto thumbnails = [&] {
    const FinderItem* a = Item(u"p1.png");
    const FinderItem* b = Item(u"p2.png");
    return a && b && a->info.pThumbnail && b->info.pThumbnail;
  };
  ASSERT_TRUE(WithinClientTime([&] { return Item(u"p1.png") && Item(u"p2.png"); },
                               1000));
  // In view (the folder is long): scrolled to them.
  ItemPoint(u"p1.png");
  EXPECT_TRUE(WithinClientTime(thumbnails, 2500));
  Key(Qt::Key_Backspace);
  ASSERT_TRUE(Wait([&] { return Item(u"other") != nullptr; }));
  ASSERT_TRUE(Enter(u"many"));
  ItemPoint(u"p1.png");
  EXPECT_TRUE(WithinClientTime(thumbnails, 2500));
}

// The everyday commands of the menus, the toolbar and the keys in one
// folder tree: new folder (toolbar), new text document (the background's
// menu), open (double click), show in the file manager and properties (the
// item's menu), copy and paste, cut and paste (Ctrl+C, Ctrl+X, Ctrl+V into
// another folder), delete for good (Shift+Delete, our box's OK), back and
// forward (the toolbar's buttons).
TEST_F(BrowserJourney, EverydayCommandsReachTheDiskAndTheCloud) {
  ASSERT_NO_FATAL_FAILURE(Open({{"/docs/a.txt", "alpha"},
                                {"/docs/b.txt", "beta"},
                                {"/docs/c.txt", "gamma"},
                                {"/target/keep.txt", "keep"}}));
  ASSERT_TRUE(Enter(u"docs"));
  const fs::path docs = root() / "docs";
  const fs::path target = root() / "target";

  // New folder from the toolbar: made, then in rename; a name and Enter.
  QTest::mouseClick(window()->toolbar()->normal_title_row()->new_folder_button(),
                    Qt::LeftButton);
  Pump();
  ASSERT_TRUE(WithinClientTime([&] { return view()->editor() != nullptr; },
                               1000));
  TypeName(view()->editor(), "made");
  Key(Qt::Key_Return, Qt::NoModifier, view()->editor());
  EXPECT_TRUE(fs::is_directory(docs / "made"));
  EXPECT_TRUE(Wait([&] { return InCloud("/docs/made"); })) << Requests();

  // New text document from the background's menu.
  std::vector<std::string> entries;
  ClickBackground();
  EXPECT_TRUE(ChooseFromMenu(u"", Label(12838) + "/" + Label(12840), &entries))
      << testing::PrintToString(entries);
  EXPECT_TRUE(Wait([&] {
    for (const auto& e : fs::directory_iterator(docs)) {
      if (e.path().extension() == ".txt" &&
          e.path().filename().string().rfind("a.txt", 0) != 0 &&
          e.path().filename() != "b.txt" && e.path().filename() != "c.txt")
        return true;
    }
    return false;
  }));
  if (view()->editor())
    Key(Qt::Key_Escape, Qt::NoModifier, view()->editor());

  ASSERT_TRUE(SyncedShown(u"a.txt", 10000));
  // Open: the desktop is asked with the file.
  const size_t asked = desktop().size();
  DoubleClickItem(u"a.txt");
  ASSERT_GT(desktop().size(), asked);
  EXPECT_NE(desktop().back().find((docs / "a.txt").string()), std::string::npos)
      << desktop().back();

  // Show in the file manager, properties.
  ASSERT_TRUE(ChooseFromMenu(u"a.txt", Label(12814), &entries))
      << testing::PrintToString(entries);
  EXPECT_EQ(desktop().back(), "ShowItems " + (docs / "a.txt").string());
  ASSERT_TRUE(ChooseFromMenu(u"a.txt", Label(12810), &entries))
      << testing::PrintToString(entries);
  EXPECT_NE(desktop().back().find((docs / "a.txt").string()), std::string::npos)
      << desktop().back();

  // Copy and paste into another folder; cut and paste.
  ClickItem(u"a.txt");
  Key(Qt::Key_C, Qt::ControlModifier);
  ClickItem(u"b.txt");
  Key(Qt::Key_X, Qt::ControlModifier);
  // The clipboard holds one list at a time: the cut replaced the copy.
  Key(Qt::Key_Backspace);
  ASSERT_TRUE(Wait([&] { return Item(u"target") != nullptr; }));
  ASSERT_TRUE(Enter(u"target"));
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(Wait([&] {
    return Read(target / "b.txt") == "beta" && !fs::exists(docs / "b.txt");
  }));
  EXPECT_TRUE(Wait([&] {
    return InCloud("/target/b.txt") && !InCloud("/docs/b.txt");
  })) << Requests();
  // The toolbar's back and forward buttons.
  QTest::mouseClick(window()->toolbar()->navigation_row()->back_button(),
                    Qt::LeftButton);
  Pump();
  ASSERT_TRUE(Wait([&] { return Item(u"target") != nullptr; }));
  QTest::mouseClick(window()->toolbar()->navigation_row()->forward_button(),
                    Qt::LeftButton);
  Pump();
  ASSERT_TRUE(Wait([&] { return Item(u"b.txt") != nullptr; }));
  // A copy pasted beside other files.
  Key(Qt::Key_Backspace);
  ASSERT_TRUE(Wait([&] { return Item(u"docs") != nullptr; }));
  ASSERT_TRUE(Enter(u"docs"));
  ClickItem(u"c.txt");
  Key(Qt::Key_C, Qt::ControlModifier);
  Key(Qt::Key_Backspace);
  ASSERT_TRUE(Wait([&] { return Item(u"target") != nullptr; }));
  ASSERT_TRUE(Enter(u"target"));
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(Wait([&] {
    return Read(target / "c.txt") == "gamma" && Read(docs / "c.txt") == "gamma";
  }));
  EXPECT_TRUE(Wait([&] { return InCloud("/target/c.txt"); })) << Requests();

  // Delete for good: Shift+Delete, our box, OK.
  ClickItem(u"keep.txt");
  Key(Qt::Key_Delete, Qt::ShiftModifier);
  qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_NE(box, nullptr);
  ASSERT_FALSE(box->buttons().empty());
  QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
  Pump();
  EXPECT_TRUE(Wait([&] { return !fs::exists(target / "keep.txt"); }));
  EXPECT_TRUE(Wait([&] { return !Item(u"keep.txt"); }));
  EXPECT_TRUE(Wait([&] { return !InCloud("/target/keep.txt"); }))
      << Requests();
}

// The list view from the toolbar's view button: its header and a row per
// item of the shown folder.
TEST_F(BrowserJourney, TheListViewShowsTheFolder) {
  ASSERT_NO_FATAL_FAILURE(Open({{"/one.txt", "1"}, {"/two/x.txt", "2"}}));
  browser()->SetViewMode(1);
  Pump();
  FinderIconContents* list = view();
  ASSERT_NE(list, nullptr);
  auto* rows = dynamic_cast<FinderListViewContents*>(list);
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(list->isVisible());
  EXPECT_TRUE(list->window()->isVisible());
  QWidget* outer = list;
  while (outer && !dynamic_cast<FinderListView*>(outer))
    outer = outer->parentWidget();
  ASSERT_NE(outer, nullptr);
  EXPECT_TRUE(outer->isVisible());
  EXPECT_TRUE(static_cast<FinderListView*>(outer)->header()->isVisible());
  EXPECT_NE(Item(u"one.txt"), nullptr);
  EXPECT_NE(Item(u"two"), nullptr);
}

}  // namespace
