// The browser's commands as a user gives them in the running client (see
// browser_journey.h): each test opens the real window over a fresh account
// and gives its commands with keys, clicks and the menu's entries, then
// looks at the disk, the cloud and the window. The table of the commands
// and the test that gives each is in docs/file_browser_journeys.md.
#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "client/coresync/outside_chain_handler.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/views/add_file_cross_view.h"
#include "client/finder/views/file_search_view.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/finder_list_view.h"
#include "client/finder/views/finder_view.h"
#include "client/finder/views/full_screen_preview.h"
#include "client/finder/views/toolbar_rows.h"
#include "client/finder/views/toolbar_view.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/controls/list_view.h"
#include "client/qui/views/info_panels/info_panel_share_wizard.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/outside_chain/outside_chain_view.h"
#include "client/qui/views/wizard_bubble/finder_guide_boxes.h"
#include "client/qui/views/wizard_bubble/wizard_box.h"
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

// A small picture's PNG bytes, one colour.
std::string PictureBytes(const QColor& colour,
                         const char* format = "PNG",
                         QSize size = QSize(64, 48)) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, format);
  return bytes.toStdString();
}
std::string PngBytes(const QColor& colour) {
  return PictureBytes(colour);
}

// Every path under `top`, links not followed. The engine and the client
// keep working during the walk, so a file or folder they remove meanwhile
// (a store's old table, a part file) is passed over rather than ending the
// walk with an error.
std::vector<fs::path> PathsUnder(const fs::path& top) {
  std::vector<fs::path> found;
  std::vector<fs::path> folders{top};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    for (fs::directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
      found.push_back(it->path());
      std::error_code kind;
      if (it->is_directory(kind) && !it->is_symlink(kind))
        folders.push_back(it->path());
    }
  }
  return found;
}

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
  // The cloud's bytes of `path` once the cloud holds it ("" when it never
  // does within the bound).
  std::string CloudContentWhenThere(const std::string& path) {
    std::optional<std::string> content;
    Wait([&] { return (content = CloudContent(path)).has_value(); });
    return content.value_or("");
  }
  // What a folder's share shows: the share panel (its state and link) or
  // the window's guide bubble (its kind); empty for nothing.
  std::string ShareShown() {
    if (auto* wizard = Visible<InfoPanelShareWizard>())
      return "panel " + std::to_string(wizard->show_state()) + " " +
             wizard->link_field()->text().toStdString();
    FinderGuideBoxes* guides = window()->guides();
    if (guides && guides->message_box() && guides->message_box()->isVisible())
      return "guide " + std::to_string(guides->shown_kind());
    return std::string();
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
  EXPECT_TRUE(WithinClientTime([&] { return Item(u"added.txt"); }, 1000))
      << LiveChanges({u"added.txt"});
  fs::remove(many / "f1001.txt");
  EXPECT_TRUE(WithinClientTime([&] { return !Item(u"f1001.txt"); }, 1000))
      << LiveChanges({u"f1001.txt"});
  fs::rename(many / "f1002.txt", many / "moved.txt");
  EXPECT_TRUE(WithinClientTime(
      [&] { return Item(u"moved.txt") && !Item(u"f1002.txt"); }, 1000))
      << LiveChanges({u"moved.txt", u"f1002.txt"});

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
  // What the view holds of the pictures, for a failure's message.
  auto pictures = [&] {
    std::string out;
    FinderIconContents* v = view();
    if (!v)
      return std::string("no view");
    const QRect visible = v->visibleRegion().boundingRect();
    for (const char16_t* name : {u"p1.png", u"p2.png"}) {
      const FinderItem* item = Item(name);
      out += utf16_to_utf8(name) + ": ";
      if (!item) {
        out += "absent; ";
        continue;
      }
      const int position = v->items().PositionOf(item);
      out += std::string(item->info.pThumbnail ? "thumbnail" : "no thumbnail") +
             ", state " + std::to_string(item->info.dwState) + ", generation " +
             std::to_string(item->info.nGeneration) + " of " +
             std::to_string(v->items().generation()) +
             (v->ItemRect(position).intersects(visible) ? ", in view"
                                                        : ", out of view") +
             "; ";
    }
    return out + std::to_string(v->visible_stat_requests()) + " requests";
  };
  ASSERT_TRUE(WithinClientTime([&] { return Item(u"p1.png") && Item(u"p2.png"); },
                               1000))
      << LiveChanges({u"p1.png", u"p2.png"});
  // In view (the folder is long): scrolled to them.
  ItemPoint(u"p1.png");
  EXPECT_TRUE(WithinClientTime(thumbnails, 2500)) << pictures();
  Key(Qt::Key_Backspace);
  ASSERT_TRUE(Wait([&] { return Item(u"other") != nullptr; }));
  ASSERT_TRUE(Enter(u"many"));
  ItemPoint(u"p1.png");
  EXPECT_TRUE(WithinClientTime(thumbnails, 2500)) << pictures();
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


// The path bar, the search, sorting (the menu's sort entries in the icon
// view, each column's header in the list view, which the toolbar's button
// shows), and a folder kept in the cloud only: its picture previewed with a
// double click, an item of it renamed in the cloud alone, another
// downloaded to a folder outside the sync folder through the folder dialog.
TEST_F(BrowserJourney, FindSortNavigateAndTheCloudsOwnItems) {
  // The picture with the thumbnail the cloud's image service has for it.
  const std::string picture = PngBytes(QColor(200, 40, 40));
  ASSERT_TRUE(PutPicture("/cold/pic.png", picture,
                         PictureBytes(QColor(200, 40, 40), "JPEG",
                                      QSize(120, 90))));
  ASSERT_NO_FATAL_FAILURE(Open({{"/docs/deep/inner/find-me.txt", "found"},
                                {"/docs/deep/other.txt", "other"},
                                {"/sorts/a.txt", std::string(30, 'a')},
                                {"/sorts/b.dat", std::string(10, 'b')},
                                {"/sorts/c.txt", std::string(20, 'c')},
                                {"/cold/old.png", PngBytes(QColor(40, 40, 200))},
                                {"/cold/far.txt", "far away"}}));
  // ---- The path bar: down three folders, back up with its segment ----
  ASSERT_TRUE(Enter(u"docs"));
  ASSERT_TRUE(Enter(u"deep"));
  ASSERT_TRUE(Enter(u"inner"));
  NavigationRow* row = window()->toolbar()->navigation_row();
  QWidget* segment = nullptr;
  std::vector<std::string> tips;
  for (QWidget* s : row->segment_buttons()) {
    tips.push_back(s->toolTip().toStdString());
    // The tip shows the folder's name as plain text (it may come wrapped
    // as a plain-text paragraph).
    if (s->toolTip() == "docs" || s->toolTip().contains(">docs<"))
      segment = s;
  }
  ASSERT_NE(segment, nullptr) << testing::PrintToString(tips);
  ASSERT_TRUE(segment->isVisible());
  QTest::mouseClick(segment, Qt::LeftButton);
  Pump();
  EXPECT_TRUE(Wait([&] {
    return view()->GetCurrentPath() == W(root() / "docs") && Item(u"deep");
  })) << utf16_to_utf8(view()->GetCurrentPath());

  // ---- The search: Ctrl+F, a text, Enter; found below the shown folder ----
  QApplication::setActiveWindow(view()->window());
  Pump();
  Key(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(WithinClientTime(
      [&] {
        FileSearchView* bar = window()->file_search_view();
        return bar && bar->isVisible() && !window()->search_sliding();
      },
      2000));
  qui::EditSingleLine* field = window()->file_search_view()->search_box()->edit();
  // The bar takes the focus as it opens; a click into it otherwise.
  if (!field->edit_wnd()) {
    QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(view()->width() - 5, view()->height() - 5));
    QTest::mouseClick(field, Qt::LeftButton);
    Pump();
  }
  ASSERT_NE(field->edit_wnd(), nullptr);
  QTest::keyClicks(field->edit_wnd()->field(), "find");
  QTest::keyClick(field->edit_wnd()->field(), Qt::Key_Return);
  Pump();
  EXPECT_TRUE(WithinClientTime(
      [&] { return view()->IsSearchResults() && Item(u"find-me.txt"); },
      3000));
  EXPECT_EQ(ShownNames(), std::vector<std::u16string>{u"find-me.txt"});
  // The bar's close button slides it out (the results stay); the search
  // row's button goes back to the folder.
  QTest::mouseClick(window()->file_search_view()->close_button(),
                    Qt::LeftButton);
  EXPECT_TRUE(WithinClientTime(
      [&] { return window()->file_search_view() == nullptr; }, 1000));
  QTest::mouseClick(window()->toolbar()->search_row()->back_to_folder_button(),
                    Qt::LeftButton);
  Pump();
  EXPECT_TRUE(WithinClientTime(
      [&] { return !view()->IsSearchResults() && Item(u"deep"); }, 1000));

  // ---- Sorting: the menu's entries, then the list view's headers ----
  // The path bar's sync-folder button: the top.
  QTest::mouseClick(row->sync_folder_button(), Qt::LeftButton);
  Pump();
  ASSERT_TRUE(Wait([&] { return Item(u"sorts") != nullptr; }, 20000))
      << utf16_to_utf8(view()->GetCurrentPath());
  ASSERT_TRUE(Enter(u"sorts"));
  const fs::path sorts = root() / "sorts";
  // Modified: c oldest, then a, then b (set here; the view reads it again).
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(sorts / "c.txt", now - std::chrono::hours(3));
  fs::last_write_time(sorts / "a.txt", now - std::chrono::hours(2));
  fs::last_write_time(sorts / "b.dat", now - std::chrono::hours(1));
  Key(Qt::Key_F5);
  ASSERT_TRUE(WithinClientTime([&] { return ShownNames().size() == 3; }, 1000));
  using Names = std::vector<std::u16string>;
  const Names by_name{u"a.txt", u"b.dat", u"c.txt"};
  const Names by_size{u"b.dat", u"c.txt", u"a.txt"};
  const Names by_time{u"c.txt", u"a.txt", u"b.dat"};
  // One of the two directions of `order`.
  auto sorted_as = [&](const Names& order) {
    Names reversed(order.rbegin(), order.rend());
    const Names shown = ShownNames();
    return shown == order || shown == reversed;
  };
  std::vector<std::string> entries;
  ClickBackground();
  ASSERT_TRUE(ChooseFromMenu(u"", Label(12816) + "/" + Label(12818), &entries))
      << testing::PrintToString(entries);
  EXPECT_TRUE(sorted_as(by_size));
  ASSERT_TRUE(ChooseFromMenu(u"", Label(12816) + "/" + Label(12820), &entries));
  EXPECT_TRUE(sorted_as(by_time));
  ASSERT_TRUE(ChooseFromMenu(u"", Label(12816) + "/" + Label(12817), &entries));
  EXPECT_TRUE(sorted_as(by_name));
  const Names name_order = ShownNames();
  ASSERT_TRUE(ChooseFromMenu(u"", Label(12816) + "/" + Label(12822), &entries));
  ASSERT_TRUE(ChooseFromMenu(u"", Label(12816) + "/" + Label(12821), &entries));
  EXPECT_EQ(ShownNames(), by_name);
  ASSERT_TRUE(ChooseFromMenu(u"", Label(12816) + "/" + Label(12822), &entries));
  EXPECT_EQ(ShownNames(), Names(by_name.rbegin(), by_name.rend()));
  (void)name_order;

  // The list view from the toolbar's button: its header sorts by each
  // column; the first click on a column not sorted by sorts it ascending
  // (oldest first, smallest first, the extensions in order), a second
  // click turns its order round.
  QTest::mouseClick(row->view_buttons().list_view, Qt::LeftButton);
  Pump();
  auto* list = dynamic_cast<FinderListViewContents*>(view());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->isVisible());
  QWidget* outer = list;
  while (outer && !dynamic_cast<FinderListView*>(outer))
    outer = outer->parentWidget();
  ASSERT_NE(outer, nullptr);
  qui::ListHeaderView* header = static_cast<FinderListView*>(outer)->header();
  ASSERT_TRUE(header->isVisible());
  auto click_column = [&](int column) {
    const qui::ListColumn& c = header->columns()[static_cast<size_t>(column)];
    const QPoint at(header->ColumnLeft(column) + c.width / 2,
                    header->height() / 2);
    QTest::mouseClick(header, Qt::LeftButton, Qt::NoModifier, at);
    Pump();
  };
  ASSERT_EQ(header->columns().size(), 5u);
  struct Column {
    int column;
    const char* what;
    Names order;  // ascending; empty: any order of the column's values
  };
  // The shown folder comes sorted by name descending (the menu above):
  // every column clicked first here is one the list is not sorted by.
  EXPECT_EQ(header->columns()[0].sort_state, 2);
  const Column columns[] = {
      {3, "size", by_size},
      {1, "modified", by_time},
      {0, "name", by_name},
      {2, "type", {}},
      {4, "sync state", {}},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(c.what);
    click_column(c.column);
    const Names first = ShownNames();
    for (size_t i = 0; i < header->columns().size(); ++i) {
      EXPECT_EQ(header->columns()[i].sort_state,
                static_cast<int>(i) == c.column ? 1 : 0)
          << i;
    }
    if (!c.order.empty()) {
      EXPECT_EQ(first, c.order);
    }
    click_column(c.column);
    EXPECT_EQ(header->columns()[static_cast<size_t>(c.column)].sort_state, 2);
    const Names then = ShownNames();
    if (!c.order.empty()) {
      EXPECT_EQ(then, Names(first.rbegin(), first.rend()));
    }
    if (c.column == 2) {
      // By type: b.dat, the only one of its kind, first and then last.
      EXPECT_EQ(first.front(), u"b.dat") << testing::PrintToString(first);
      EXPECT_EQ(then.back(), u"b.dat") << testing::PrintToString(then);
    }
  }
  QTest::mouseClick(row->view_buttons().icon_view, Qt::LeftButton);
  Pump();
  ASSERT_EQ(dynamic_cast<FinderListViewContents*>(view()), nullptr);

  // ---- A folder kept in the cloud only, and its items ----
  Key(Qt::Key_Backspace);
  ASSERT_TRUE(Wait([&] { return Item(u"cold") != nullptr; }));
  ASSERT_TRUE(Wait([&] { return Read(root() / "cold" / "pic.png") == picture; }));
  ASSERT_TRUE(SyncedShown(u"cold", 10000));
  ASSERT_TRUE(ChooseFromMenu(u"cold", Label(kMenuCloudOnly), &entries))
      << testing::PrintToString(entries);
  ASSERT_TRUE(Wait([&] { return !fs::exists(root() / "cold"); }));
  ASSERT_TRUE(WithinClientTime(
      [&] {
        const FinderItem* item = Item(u"cold");
        return item && (item->info.dwState & 0x04);
      },
      4500));
  ASSERT_TRUE(Enter(u"cold"));
  ASSERT_TRUE(Wait([&] { return Item(u"pic.png") && Item(u"far.txt"); }));

  // The picture's preview: a double click; the engine brings its bytes.
  DoubleClickItem(u"pic.png");
  FullScreenPreview* preview = browser()->preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->widget()->isVisible());
  EXPECT_EQ(preview->current_path(), W(root() / "cold" / "pic.png"));
  EXPECT_TRUE(Wait([&] { return !preview->bitmap().isNull(); })) << Requests();
  if (!preview->bitmap().isNull()) {
    // The cloud's thumbnail (a JPEG: its colour within a few steps).
    const QImage shown = preview->bitmap();
    const QColor middle(shown.pixel(shown.width() / 2, shown.height() / 2));
    EXPECT_NEAR(middle.red(), 200, 12);
    EXPECT_NEAR(middle.green(), 40, 12);
    EXPECT_NEAR(middle.blue(), 40, 12);
  }
  Key(Qt::Key_Escape, Qt::NoModifier, preview);
  EXPECT_TRUE(Wait([&] { return browser()->preview() == nullptr; }));

  // Rename of a cloud-only item: in the cloud, nothing on the disk.
  ClickItem(u"old.png");
  qui::FileNameEditor* box = RenameBox();
  ASSERT_NE(box, nullptr);
  TypeName(box, "new.png");
  Key(Qt::Key_Return, Qt::NoModifier, box);
  EXPECT_EQ(OpenMessagePanel(), u"");
  EXPECT_TRUE(Wait([&] {
    return InCloud("/cold/new.png") && !InCloud("/cold/old.png");
  })) << Requests();
  EXPECT_EQ(CloudContent("/cold/new.png"),
            std::optional<std::string>(PngBytes(QColor(40, 40, 200))));
  EXPECT_TRUE(Wait([&] { return Item(u"new.png") && !Item(u"old.png"); }));
  EXPECT_FALSE(fs::exists(root() / "cold"));

  // Download to a folder outside the sync folder: the item's menu, the
  // folder dialog, the file there.
  const fs::path outside = fs::path(root()).parent_path() / "Downloads";
  fs::create_directories(outside);
  ClickItem(u"far.txt");
  bool answered = false;
  AnswerNextFileDialog(outside.string(), &answered);
  ASSERT_TRUE(ChooseFromMenu(u"far.txt", Label(12835), &entries))
      << testing::PrintToString(entries);
  EXPECT_TRUE(Wait([&] { return answered; }));
  EXPECT_TRUE(Wait([&] { return Read(outside / "far.txt") == "far away"; }))
      << Requests();
  EXPECT_FALSE(fs::exists(root() / "cold"));
  EXPECT_TRUE(InCloud("/cold/far.txt"));
}


// The commands that reach other programs and places outside the sync
// folder: open with (a program of the desktop's associations, from the
// item's menu), a file's public link and a folder's share (the item's
// menu), upload (the toolbar's upload button and the file dialog), paste
// of another program's files (Ctrl+V), a drop of another program's files
// and a drag out to another program. A file's menu offers no "keep in the
// cloud only": only a folder is kept there.
TEST_F(BrowserJourney, OtherProgramsAndPlacesOutsideTheSyncFolder) {
  // A program of the desktop for plain text, its default.
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME"));
  const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME"));
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  std::ofstream(data / "applications" / "zembra-test-viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zembra Test Viewer\n"
         "Exec=true %f\nMimeType=text/plain;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\ntext/plain=zembra-test-viewer.desktop\n";
  ASSERT_NO_FATAL_FAILURE(Open({{"/docs/a.txt", "alpha"},
                                {"/docs/team/plan.txt", "plan"}}));
  ASSERT_TRUE(Enter(u"docs"));
  const fs::path docs = root() / "docs";
  const fs::path outside = fs::path(root()).parent_path() / "elsewhere";
  fs::create_directories(outside);
  ASSERT_TRUE(SyncedShown(u"a.txt", 10000));

  // Open with: the item's menu, its submenu of programs.
  std::vector<std::string> entries;
  ASSERT_TRUE(ChooseFromMenu(u"a.txt", Label(18410) + "/Zembra Test Viewer",
                             &entries))
      << testing::PrintToString(entries);
  ASSERT_FALSE(desktop().empty());
  EXPECT_EQ(desktop().back(),
            "Open " + (docs / "a.txt").string() + " zembra-test-viewer.desktop");
  // No "keep in the cloud only" for a file.
  EXPECT_EQ(std::count(entries.begin(), entries.end(),
                       Label(kMenuCloudOnly).toStdString()),
            0)
      << testing::PrintToString(entries);

  // The public link of a file: the link window shows the cloud's link.
  ASSERT_TRUE(ChooseFromMenu(u"a.txt", Label(12827), &entries))
      << testing::PrintToString(entries);
  OutsideChainHandler* chain = OutsideChainHandler::GetInstance();
  OutsideChainView* link = nullptr;
  ASSERT_TRUE(Wait([&] {
    link = static_cast<OutsideChainView*>(chain->ViewOf(u"/docs/a.txt"));
    return link && link->state() != 1;
  })) << Requests();
  EXPECT_TRUE(link->widget()->isVisible());
  const std::string shown = link->link_field()->text().toStdString();
  EXPECT_EQ(shown.rfind("http://127.0.0.1", 0), 0u) << shown;
  EXPECT_NE(shown.find("/s/"), std::string::npos) << shown;
  const std::string log = Requests();
  EXPECT_NE(log.find("m=open"), std::string::npos) << log;
  link->Close();
  Pump();

  // A folder's share: the item's menu.
  ASSERT_TRUE(ChooseFromMenu(u"team", Label(12831), &entries))
      << testing::PrintToString(entries);
  Pump();
  // The share panel on its page of the link the cloud made for the folder.
  std::string share;
  EXPECT_TRUE(Wait([&] { return !(share = ShareShown()).empty(); }))
      << Requests();
  EXPECT_EQ(share.rfind("panel 2 http", 0), 0u) << share;
  EXPECT_NE(share.find("/s/"), std::string::npos) << share;
  const std::string shared = Requests();
  EXPECT_NE(shared.find("get_share_link"), std::string::npos) << shared;
  EXPECT_NE(shared.find("team"), std::string::npos) << shared;

  // Upload: the toolbar's upload button, the file dialog, a file of
  // another folder; copied in, then up to the cloud.
  std::ofstream(outside / "up.txt") << "uploaded";
  bool answered = false;
  AnswerNextFileDialog((outside / "up.txt").string(), &answered);
  CrossButton* upload = window()->cross_view()->button();
  ASSERT_TRUE(upload->isVisible());
  QTest::mouseClick(upload, Qt::LeftButton);
  Pump();
  EXPECT_TRUE(Wait([&] { return answered; }));
  EXPECT_TRUE(Wait([&] { return Read(docs / "up.txt") == "uploaded"; }));
  EXPECT_TRUE(WithinClientTime([&] { return Item(u"up.txt") != nullptr; },
                               1000));
  EXPECT_EQ(CloudContentWhenThere("/docs/up.txt"), "uploaded") << Requests();
  EXPECT_EQ(Read(outside / "up.txt"), "uploaded");

  // Paste of another program's copied files (a file manager's clipboard).
  std::ofstream(outside / "pasted.txt") << "pasted";
  auto* copied = new QMimeData;
  copied->setUrls({QUrl::fromLocalFile(
      QString::fromStdString((outside / "pasted.txt").string()))});
  copied->setData("x-special/gnome-copied-files",
                  QByteArray("copy\n") +
                      QUrl::fromLocalFile(QString::fromStdString(
                                              (outside / "pasted.txt").string()))
                          .toEncoded());
  QGuiApplication::clipboard()->setMimeData(copied);
  ClickBackground();
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(Wait([&] { return Read(docs / "pasted.txt") == "pasted"; }));
  EXPECT_TRUE(WithinClientTime([&] { return Item(u"pasted.txt") != nullptr; },
                               1000));
  EXPECT_EQ(CloudContentWhenThere("/docs/pasted.txt"), "pasted")
      << Requests();
  EXPECT_EQ(Read(outside / "pasted.txt"), "pasted");

  // A drop of another program's file onto the view's background.
  std::ofstream(outside / "dropped.txt") << "dropped";
  QMimeData dragged;
  dragged.setUrls({QUrl::fromLocalFile(
      QString::fromStdString((outside / "dropped.txt").string()))});
  const QPointF at(view()->width() - 5, view()->height() - 5);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction,
                        &dragged, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &dragged,
                      Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view(), &move);
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &dragged,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view(), &drop);
  Pump();
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(Wait([&] { return Read(docs / "dropped.txt") == "dropped"; }));
  EXPECT_TRUE(WithinClientTime([&] { return Item(u"dropped.txt") != nullptr; },
                               1000));
  EXPECT_EQ(CloudContentWhenThere("/docs/dropped.txt"), "dropped")
      << Requests();

  // A drag out of the view: another program receives the file's address
  // and copies it where it is dropped; the sync folder keeps it.
  std::vector<std::string> received;
  FinderIconContents::SetDragRunnerForTesting(
      [&](QMimeData* out, const QImage&, QPoint) {
        for (const QUrl& url : out->urls()) {
          received.push_back(url.toLocalFile().toStdString());
          fs::copy_file(url.toLocalFile().toStdString(),
                        outside / url.fileName().toStdString(),
                        fs::copy_options::overwrite_existing);
        }
        return Qt::CopyAction;
      });
  const QPoint from = ItemPoint(u"a.txt");
  QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(view(), from + QPoint(QApplication::startDragDistance() + 8,
                                         QApplication::startDragDistance() + 8));
  QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier,
                      from + QPoint(QApplication::startDragDistance() + 8,
                                    QApplication::startDragDistance() + 8));
  Pump();
  FinderIconContents::SetDragRunnerForTesting(nullptr);
  EXPECT_EQ(received, std::vector<std::string>{(docs / "a.txt").string()});
  EXPECT_EQ(Read(outside / "a.txt"), "alpha");
  EXPECT_EQ(Read(docs / "a.txt"), "alpha");
}



// Names a cloud may hand out that a careless client would read as markup,
// a path or a command: rich text (with "<" and ">", which the engine does
// not place on a disk nor list), shell syntax (a name it places), and, in
// the cloud's own store past its checks, a name climbing out with "../"
// and one holding control characters. Nothing of the refused names lands
// anywhere or is shown; the shell-like name is shown and edited as the
// text it is in both views and the rename box, and a program opening it
// gets it as one argument.
TEST_F(BrowserJourney, StrangeCloudNamesStayTextAndInsideTheSyncFolder) {
  const std::string bold = "<b>bold<b>.txt";
  const std::string image = "<img src=x.png>.txt";
  const std::string shell = "$(touch pwned);`touch pwned2`.txt";
  // Its program for plain text copies the file it is given.
  const fs::path outside = fs::path(root()).parent_path() / "Outside";
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME"));
  const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME"));
  fs::create_directories(outside);
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  std::ofstream(data / "applications" / "zembra-test-copier.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zembra Test Copier\n"
         "Exec=cp %f " << (outside / "opened.txt").string()
      << "\nMimeType=text/plain;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\ntext/plain=zembra-test-copier.desktop\n";
  ASSERT_NO_FATAL_FAILURE(Open(
      {{"/names/keep.txt", "keep"}, {"/names/" + shell, "shell"}}, [&] {
        for (const std::string& path :
             {"/names/" + bold, "/names/" + image, std::string("/<i>deep<i>/x.txt"),
              std::string("/names/escape.txt"),
              std::string("/names/control.txt")})
          ASSERT_TRUE(PutInCloudQuietly(path, path.substr(path.rfind('/') + 1)));
        ASSERT_TRUE(RenameInCloudStore("/names/escape.txt",
                                       "/names/../../escape.txt"));
        ASSERT_TRUE(RenameInCloudStore("/names/control.txt",
                                       "/names/ctl\x01\t\n.txt"));
      }));
  const fs::path names = root() / "names";
  using Names = std::set<std::u16string>;
  auto on_disk = [&] {
    Names out;
    for (const auto& e : fs::directory_iterator(names))
      out.insert(utf8_to_utf16(e.path().filename().string()));
    return out;
  };
  EXPECT_EQ(on_disk(), (Names{u"keep.txt", utf8_to_utf16(shell)}));
  // Nothing of the two names anywhere in the home folder, nor the files a
  // shell would have made.
  auto strays = [&] {
    std::vector<std::string> found;
    for (const fs::path& path : PathsUnder(std::getenv("HOME"))) {
      const std::string name = path.filename().string();
      if (path.parent_path() == outside)
        continue;  // what the user downloaded there
      if (name == "escape.txt" || name.rfind("ctl", 0) == 0 ||
          name.rfind("pwned", 0) == 0 || name.find('<') != std::string::npos)
        found.push_back(path.string());
    }
    for (const char* made : {"pwned", "pwned2"}) {
      if (fs::exists(fs::current_path() / made))
        found.push_back((fs::current_path() / made).string());
    }
    return found;
  };
  EXPECT_EQ(strays(), std::vector<std::string>{});

  // The view's records and both views: the names placed on the disk, as
  // they are.
  ASSERT_TRUE(Enter(u"names"));
  auto shown = [&] {
    const std::vector<std::u16string> v = ShownNames();
    return Names(v.begin(), v.end());
  };
  const Names listed{u"keep.txt", utf8_to_utf16(shell)};
  EXPECT_TRUE(WithinClientTime([&] { return shown() == listed; }, 1000))
      << testing::PrintToString(ShownNames());
  NavigationRow* row = window()->toolbar()->navigation_row();
  QTest::mouseClick(row->view_buttons().list_view, Qt::LeftButton);
  Pump();
  ASSERT_NE(dynamic_cast<FinderListViewContents*>(view()), nullptr);
  EXPECT_TRUE(WithinClientTime([&] { return shown() == listed; }, 1000))
      << testing::PrintToString(ShownNames());
  QTest::mouseClick(row->view_buttons().icon_view, Qt::LeftButton);
  Pump();
  ASSERT_TRUE(WithinClientTime([&] { return shown() == listed; }, 1000));

  // The rename box holds the name as it is; Enter on it changes nothing.
  ASSERT_TRUE(SyncedShown(utf8_to_utf16(shell), 10000));
  ClickItem(utf8_to_utf16(shell));
  qui::FileNameEditor* box = RenameBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), shell);
  Key(Qt::Key_Return, Qt::NoModifier, box);
  EXPECT_EQ(OpenMessagePanel(), u"");
  EXPECT_EQ(on_disk(), (Names{u"keep.txt", utf8_to_utf16(shell)}));
  EXPECT_EQ(CloudContent("/names/" + shell), std::optional<std::string>("shell"));

  // Opened with its program, started without a shell: the file's path is
  // one argument.
  FinderIconContents::SetOpenHookForTesting(nullptr);
  DoubleClickItem(utf8_to_utf16(shell));
  EXPECT_TRUE(Wait([&] { return Read(outside / "opened.txt") == "shell"; }));
  EXPECT_EQ(Read(names / shell), "shell");

  // The folder of a rich name is not shown either; the cloud keeps all.
  Key(Qt::Key_Backspace);
  ASSERT_TRUE(WithinClientTime([&] { return Item(u"names") != nullptr; }, 1000));
  EXPECT_EQ(Item(u"<i>deep<i>"), nullptr);
  for (const std::string& kept : {"/names/" + bold, "/names/" + image,
                                  std::string("/<i>deep<i>/x.txt")})
    EXPECT_TRUE(InCloud(kept)) << kept;
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

}  // namespace
