// The browser's icon cell offscreen, through real mouse events and the
// manual clock: the size and time texts, the state tables (composition,
// background, overlay, check box), the tooltip, the click-rename timing and
// its refusals, and the cancel-transfer button against a recording engine
// and browser window. Screenshots of cells in their states and of the
// rename box over one.
#include "client/finder/views/finder_icon_item_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "client/coresync/account/user.h"
#include "client/coresync/events_test_util.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/data/item_thumbnails.h"
#include "client/finder/finder_test_util.h"
#include "client/profiles/profile.h"
#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/kit.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

namespace fs = std::filesystem;
using client_test::Lines;
using platform::utf8_to_utf16;
using V = FinderIconItemView;

// One object plays all three parts a cell talks to, so the log keeps the mouse calls and the
// rename requests in one order. Tests read it to tell a press that was passed on from one the cell
// kept.
struct Contents : FinderItemContents, FinderItemMouseDelegate,
                  FinderItemRenameDelegate {
  int GetSelectedCount() const override { return selected; }
  bool IsSearchResultMode() const override { return search; }
  bool CanCopySelection() const override { return true; }
  void OnMousePressed(FinderIconItemView*, QMouseEvent*) override {
    log.push_back("pressed");
  }
  void OnMouseReleased(FinderIconItemView*, QMouseEvent*) override {
    log.push_back("released");
  }
  // No box opens here: the request is only recorded, so a test ends the edit itself with
  // NotifyCancelTextfield(). ScreenshotsOfTheStates hands last_rect to a real editor.
  void OpenRenameEditor(FinderIconItemView* view,
                        const QRect& rect,
                        const std::u16string& name,
                        bool multi_line) override {
    log.push_back("rename " + platform::utf16_to_utf8(name) +
                  (multi_line ? " multi" : ""));
    last_rect = rect;
    (void)view;
  }
  int selected = 1;
  bool search = false;
  Lines log;
  QRect last_rect;
};

// buttons() must hold what is still down after the event, so a release carries no button there
// while button() still names the left one. sendEvent delivers at once, without the event loop, so
// a test can check right after the call.
void Send(QWidget* w, QEvent::Type type, QPoint at) {
  const Qt::MouseButtons buttons =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
void Click(QWidget* w, QPoint at) {
  Send(w, QEvent::MouseButtonPress, at);
  Send(w, QEvent::MouseButtonRelease, at);
}

// Windows file time for a local wall-clock time: 100 ns units since 1601, which is 11644473600
// seconds before 1970. The fields go through mktime in the machine's zone, so a text formatted in
// local time reads the same on any machine; tm_isdst -1 leaves summer time to mktime, and tm_mon
// counts from 0.
uint64_t LocalFileTime(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  const int64_t seconds = static_cast<int64_t>(std::mktime(&t));
  return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

class FinderItemView : public client_test::EventsTest {
 protected:
  FinderItemView() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_);
    User* u = SignIn();
    u->info.user_id = 42;
    u->info.sync_dir = utf8_to_utf16(root_);
    SetLastUsedProfile("42");
  }
  // The cells were given pointers to contents_, so their window goes first, while the members are
  // still there. window_ is a plain pointer; deleting it deletes the cells, its children.
  ~FinderItemView() override {
    delete window_;
    browser_.reset();
    FolderDataProvider::DestroyInstance();
  }

  // 1572864 bytes are 1.5 x 1048576, the 1.5 MB that the tooltip test looks for, as it does for
  // the time set here. Changing either changes those texts.
  FileItemInfo Item(const std::u16string& name, uint32_t state = 0x01) {
    FileItemInfo info;
    info.sFolderPath = utf8_to_utf16(root_) + u"/";
    info.sFileName = name;
    info.dwState = state;
    info.fileData.dwFileAttributes = kFileAttributeNormal;
    info.fileData.nFileSizeHigh = 0;
    info.fileData.nFileSizeLow = 1572864;
    info.fileData.ftLastWriteTime = LocalFileTime(2012, 3, 7, 9, 5);
    return info;
  }
  FinderIconItemView* Cell(const FileItemInfo& info) {
    if (!window_) {
      window_ = new QWidget;
      window_->resize(700, 200);
    }
    auto* view = new FinderIconItemView(nullptr, &contents_, &contents_,
                                        window_);
    view->SetItemInfo(info, &contents_);
    // The new cell is already a child when its place is worked out, hence the - 1: the first
    // stands at x 10, the second at 125, the third at 240.
    view->move(10 + 115 * static_cast<int>(window_->children().size() - 1),
               10);
    QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(0x4A, 0x9B, 0xEA));
    view->SetIcon(icon);
    return view;
  }
  void Advance(uint64_t ms) {
    threads_.clock.advance(ms);
    threads_.RunUi();
  }

  std::string root_;
  client_test::BrowserService browser_service_;
  std::unique_ptr<client_test::FinderFixture> browser_;
  Contents contents_;
  QWidget* window_ = nullptr;
};

TEST_F(FinderItemView, SizeAndTimeTexts) {
  struct Case {
    // Units go in steps of 1024: 1023 stays in bytes and 1024 turns into 1.0 KB. Small values
    // carry one decimal (1572864 / 1048576 = 1.5), 100 and 150 none. PB is the last unit, so 2^60
    // gives 1024 PB, and a negative size is printed in bytes.
    int64_t size;
    const char16_t* text;
  } cases[] = {
      {1572864, u"1.5 MB"},       {157286400, u"150 MB"},
      {0, u"0 B"},                {1023, u"1023 B"},
      {1024, u"1.0 KB"},          {int64_t{1} << 60, u"1024 PB"},
      {-1, u"-1 B"},              {102400, u"100 KB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(V::FormatSizeText(c.size), c.text) << c.size;
  EXPECT_EQ(V::FormatTimeText(LocalFileTime(2012, 3, 7, 9, 5)),
            u"2012-03-07 09:05");
  // A record's unread size (both halves 0xFFFFFFFF) reads -1 B.
  FileItemInfo unread;
  EXPECT_EQ(V::FormatSizeText(static_cast<int64_t>(unread.Size())), u"-1 B");
}

TEST_F(FinderItemView, StateTables) {
  struct Composition {
    // The same state can differ with the active flag: SELECTED gives 3 with it and 6 without. 0
    // and RENAME alone fall back to pressed and selected, while HOVER alone gets no composition
    // and no background. NORMAL is a flag of its own, not 0.
    int state;
    bool active;
    int composition;
    int painted_as;
    int background;
  } compositions[] = {
      {V::NORMAL, true, 0, V::NORMAL, 0},
      {V::SELECTED | V::RENAME, true, 2, V::SELECTED | V::RENAME, 37401},
      {V::SELECTED, true, 3, V::SELECTED, 37402},
      {V::SELECTED, false, 6, V::SELECTED, 37405},
      {V::INFOCUS, true, 4, V::INFOCUS, 37403},
      {V::NORMAL | V::HOVER, true, 1, V::NORMAL | V::HOVER, 37400},
      {V::SELECTED | V::HOVER, false, 6, V::SELECTED | V::HOVER, 37405},
      {V::INFOCUS | V::HOVER, true, 4, V::INFOCUS | V::HOVER, 37403},
      {V::INFOCUS | V::HOVER, false, 0, V::INFOCUS | V::HOVER, 0},
      {V::HOVER, true, V::CS_NONE, V::HOVER, 0},
      {V::DRAGGING, true, 7, V::DRAGGING, 37406},
      {V::SELECTED | V::DROP, true, 8, V::SELECTED | V::DROP, 37402},
      {V::DROP | V::NORMAL, true, 8, V::DROP | V::NORMAL, 37402},
      {V::PRESSED | V::NORMAL, true, 9, V::PRESSED | V::NORMAL, 37402},
      {V::PRESSED | V::SELECTED, true, 9, V::PRESSED | V::SELECTED, 37402},
      {0, true, 9, V::PRESSED | V::SELECTED, 37402},
      {V::RENAME, true, 9, V::PRESSED | V::SELECTED, 37402},
  };
  for (const Composition& c : compositions) {
    // -2 is no state in the table, so a row fails if CompositionFor leaves the output unwritten.
    int replaced = -2;
    EXPECT_EQ(V::CompositionFor(c.state, c.active, &replaced), c.composition)
        << c.state;
    EXPECT_EQ(replaced, c.painted_as) << c.state;
    // Fed from the table and not from the result above, so a wrong composition does not also show
    // up here as a wrong background.
    EXPECT_EQ(V::BackgroundImageFor(c.composition), c.background) << c.state;
  }
  struct Overlay {
    // The precedence of the bits matters. 0x01 wins over 0x80, so 0x81 draws nothing, and 0x80
    // wins over 0x04, so 0x84 draws the same as 0x80. 0x26 has an image of its own, but 0x24,
    // without 0x02, falls back to that of 0x04. With no bit set and nothing on disk the kind
    // decides: a folder gets 38145, a file 38147.
    uint32_t word;
    bool on_disk;
    bool folder;
    int image;
  } overlays[] = {
      {0x01, true, false, 0},          {0x81, true, false, 0},
      {0x80, true, false, 38148},      {0x84, false, false, 38148},
      {0x04, false, false, 38149},     {0x46, false, false, 38151},
      {0x26, false, false, 38150},     {0x24, false, false, 38149},
      {0x08, true, false, 38145},      {0x10, true, false, 38145},
      {0x00, true, false, 38147},      {0x02, true, true, 38147},
      {0x00, false, true, 38145},      {0x10, false, false, 38151},
      {0x08, false, false, 38145},     {0x00, false, false, 38147},
  };
  for (const Overlay& o : overlays) {
    EXPECT_EQ(V::OverlayImageFor(o.word, o.on_disk, o.folder), o.image)
        << std::hex << o.word << " " << o.on_disk << " " << o.folder;
  }
  EXPECT_EQ(V::CheckBoxImageFor(V::SELECTED | V::RENAME), 37410);
  EXPECT_EQ(V::CheckBoxImageFor(V::SELECTED), 37410);
  EXPECT_EQ(V::CheckBoxImageFor(V::NORMAL), 37409);
}

TEST_F(FinderItemView, TooltipLinesAndTheCancelButtonsTip) {
  const std::u16string name =
      u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST.txt";  // 50
  // The lines below break the name every 24 characters, 24 + 24 + 2, so the length must be exactly
  // 50.
  ASSERT_EQ(name.size(), 50u);
  FinderIconItemView* view = Cell(Item(name, 0x02));
  const std::u16string tip = view->GetTooltipText(QPoint(50, 50));
  const std::u16string expected_head = name.substr(0, 24) + u"\r\n" +
                                       name.substr(24, 24) + u"\r\n" +
                                       name.substr(48, 2) + u"\r\n" + M(13300);
  EXPECT_EQ(tip.substr(0, expected_head.size()), expected_head)
      << platform::utf16_to_utf8(tip);
  // Searched for and not compared in place, since the type text before it is not fixed by the
  // test. The time is then checked at the very end, which also shows that no line break follows
  // it.
  EXPECT_NE(tip.find(M(13301) + std::u16string(u"1.5 MB") + u"\r\n"),
            std::u16string::npos);
  const std::u16string modified = M(13302) + u"2012-03-07 09:05";
  ASSERT_GE(tip.size(), modified.size());
  EXPECT_EQ(tip.substr(tip.size() - modified.size()), modified);
  // In search results the folder comes first.
  contents_.search = true;
  EXPECT_NE(view->GetTooltipText(QPoint(50, 50)).find(M(13304) + Item(u"x").sFolderPath + u"\r\n"),
            std::u16string::npos);
  contents_.search = false;

  FileItemInfo down = Item(u"movie.mkv", 0x46);
  down.bCloud = true;
  FinderIconItemView* cloud = Cell(down);
  ASSERT_TRUE(cloud->cancel_button_shown());
  const QPoint on_button = cloud->cancel_button_rect().center();
  EXPECT_EQ(cloud->GetTooltipText(on_button),
            qui::LocalizedStringOr(17776, u"取消下载"));
  // The same cell turns from a download (0x46) into an upload (0x26); the button stays where it
  // was, so on_button still hits it.
  down.dwState = 0x26;
  cloud->SetItemInfo(down, &contents_);
  EXPECT_EQ(cloud->GetTooltipText(on_button),
            qui::LocalizedStringOr(17777, u"取消上传"));
  EXPECT_NE(cloud->GetTooltipText(QPoint(10, 10)),
            qui::LocalizedStringOr(17777, u"取消上传"));
  // A folder's type.
  FileItemInfo folder = Item(u"shared");
  folder.fileData.dwFileAttributes = kFileAttributeDirectory;
  folder.dwShellAttributes = kSfgaoFolder;
  folder.nShareId = 3;
  EXPECT_NE(Cell(folder)->GetTooltipText(QPoint(1, 1)).find(M(13300) +
                  qui::LocalizedStringOr(17778, u"共享文件夹")),
            std::u16string::npos);
}

TEST_F(FinderItemView, ClickRenameTiming) {
  FinderIconItemView* view = Cell(Item(u"report.docx", 0x02));
  window_->show();
  view->SetState(V::SELECTED);
  const QPoint on_name = view->GetTextBounds().center();
  // Pressing the name of the only selected item, then 500 ms.
  Click(view, on_name);
  EXPECT_EQ(contents_.log, Lines{"released"});  // the press is consumed
  contents_.log.clear();
  // 499 ms and then 1 more pin the delay to exactly 500.
  Advance(499);
  EXPECT_TRUE(contents_.log.empty());
  Advance(1);
  EXPECT_EQ(contents_.log, Lines{"rename report.docx multi"});
  EXPECT_EQ(view->state(), V::SELECTED | V::RENAME);
  EXPECT_TRUE(view->editing());
  // The box starts 105 below the cell's top and is 105 wide, with the text's height plus 4, in the
  // coordinates of the cell's parent.
  EXPECT_EQ(contents_.last_rect,
            QRect(view->x(), view->y() + 105, 105,
                  view->GetTextBounds().height() + 4));

  // The box closes: no new rename within 100 ms.
  view->NotifyCancelTextfield();
  EXPECT_EQ(view->state(), V::SELECTED);
  EXPECT_FALSE(view->editing());
  contents_.log.clear();
  Advance(50);
  // This press falls 50 ms after the close, inside the 100 ms, so it is passed on as an ordinary
  // press and arms no rename. The 600 ms that follow would be long enough for one to show.
  Click(view, on_name);
  Advance(600);
  EXPECT_EQ(contents_.log, (Lines{"pressed", "released"}));
  EXPECT_FALSE(view->active_selection());  // cleared 100 ms after the close
  // Later it arms again.
  contents_.log.clear();
  Click(view, on_name);
  Advance(500);
  EXPECT_EQ(contents_.log, (Lines{"released", "rename report.docx multi"}));
  view->NotifyCancelTextfield();
  // Well past the 100 ms after a close, so that the refusal below can come only from the count of
  // selected items.
  Advance(200);

  // Two selected: never.
  contents_.selected = 2;
  contents_.log.clear();
  Click(view, on_name);
  Advance(1000);
  EXPECT_EQ(contents_.log, (Lines{"pressed", "released"}));
  contents_.selected = 1;

  // On its way (0x20), or a folder being synchronised (0x10): refused.
  FileItemInfo uploading = Item(u"up.bin", 0x22);
  FinderIconItemView* up = Cell(uploading);
  // BeginRename() is called directly, without click or delay, so the cell's own state refuses. The
  // selected count is back to 1, and the log still holds the two entries of the last click, with
  // no rename after them.
  up->BeginRename();
  FileItemInfo folder = Item(u"dir", 0x10);
  folder.fileData.dwFileAttributes = kFileAttributeDirectory;
  folder.dwShellAttributes = kSfgaoFolder;
  FinderIconItemView* dir = Cell(folder);
  dir->BeginRename();
  EXPECT_EQ(contents_.log, (Lines{"pressed", "released"}));
  EXPECT_FALSE(up->editing());
  EXPECT_FALSE(dir->editing());
}

TEST_F(FinderItemView, TheCancelButtonCancelsTheTransfer) {
  browser_ = std::make_unique<client_test::FinderFixture>(GetDefaultProfile());
  FileItemInfo up = Item(u"up.bin", 0x26);
  up.bCloud = true;
  FinderIconItemView* view = Cell(up);
  window_->show();
  ASSERT_TRUE(view->cancel_button_shown());
  const QPoint button = view->cancel_button_rect().center();
  auto& calls = browser_service_.engine->calls;
  // The list is held by reference, so later clicks show up in it; it is cleared so that calls made
  // while setting up do not count.
  calls.clear();
  Click(view, button);
  ASSERT_EQ(calls.size(), 1u);
  // An upload is cancelled by deleting the file in the cloud, a download, further down, by
  // CancelDownloadFiles on its path.
  EXPECT_EQ(calls[0], "DeleteCloudFiles(" + root_ + "/up.bin, 1)");
  EXPECT_EQ(std::count(browser_->log.begin(), browser_->log.end(),
                       "window: ShowTip 操作中，请稍候... auto"),
            1);

  FileItemInfo down = Item(u"down.bin", 0x46);
  down.bCloud = true;
  view->SetItemInfo(down, &contents_);
  Click(view, button);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "CancelDownloadFiles(" + root_ + "/down.bin)");
  // Outside the button, nothing; a press inside shows it pushed.
  Click(view, QPoint(10, 60));
  EXPECT_EQ(calls.size(), 2u);
  Send(view, QEvent::MouseButtonPress, button);
  EXPECT_EQ(view->cancel_button_state(), 3);
  Send(view, QEvent::MouseButtonRelease, button);
  EXPECT_EQ(calls.size(), 3u);

  // No engine: nothing sent.
  browser_service_.Detach();
  Click(view, button);
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(FinderItemView, ScreenshotsOfTheStates) {
  UseShownPack();  // the screenshots' language, when they are taken
  struct Shot {
    const char16_t* name;
    uint32_t word;
    bool cloud;
    int state;
  } shots[] = {
      {u"cut.txt", 0x02, false, V::NORMAL},
      {u"cloud_only.doc", 0x04, true, V::NORMAL},
      {u"syncing.pdf", 0x08, false, V::SELECTED},
      {u"error with a long name.xlsx", 0x80, false, V::NORMAL | V::HOVER},
      {u"downloading.mkv", 0x46, true, V::NORMAL},
  };
  std::vector<FinderIconItemView*> cells;
  for (const Shot& s : shots) {
    FileItemInfo info = Item(s.name, s.word);
    info.bCloud = s.cloud;
    FinderIconItemView* cell = Cell(info);
    cell->SetState(s.state);
    cells.push_back(cell);
  }
  cells[0]->SetCutMark(true);
  // A thumbnail and a folder preview.
  QImage picture(100, 75, QImage::Format_ARGB32_Premultiplied);
  picture.fill(QColor(220, 120, 60));
  FinderIconItemView* thumb = Cell(Item(u"photo.jpg", 0x02));
  thumb->SetIcon(picture);
  // Moved by hand into a second row: Cell() put it sixth in the first, at x 10 + 115 x 5 = 585,
  // where the 600-pixel window would cut it off.
  thumb->move(10, 160);
  FileItemInfo folder = Item(u"pictures", 0x02);
  folder.fileData.dwFileAttributes = kFileAttributeDirectory;
  folder.dwShellAttributes = kSfgaoFolder;
  FinderIconItemView* preview = Cell(folder);
  const QImage red = [] {
    QImage i(30, 22, QImage::Format_ARGB32_Premultiplied);
    i.fill(QColor(200, 60, 60));
    return i;
  }();
  const QImage green = [] {
    QImage i(37, 28, QImage::Format_ARGB32_Premultiplied);
    i.fill(QColor(60, 160, 80));
    return i;
  }();
  preview->SetIcon(FrameThumbnail(
      LayoutFolderPreview(qui::ThemeImage(38063), {red, green, red}), 100,
      100));
  preview->move(125, 160);
  window_->resize(600, 320);
  window_->setStyleSheet("background: #F5F5F5");
  window_->show();
  ui_kit_test::Settle();
  ui_kit_test::Shoot("finder_item_states", window_);

  // The rename box over a cell.
  struct Editor : qui::FileNameEditorDelegate {
    // Nothing is deleted when the edit ends, so the test owns the editor and deletes it last.
    void OnEditingEnded(qui::FileNameEditor*) override {}
    bool ShouldSelectName(qui::FileNameEditorItem*) override { return true; }
    bool RenameItem(qui::FileNameEditorItem*, const std::u16string&) override {
      return false;
    }
  } delegate;
  FinderIconItemView* renamed = cells[2];
  renamed->SetState(V::SELECTED);
  // BeginRename() puts the cell into its editing state and has Contents record last_rect, so it
  // has to come before Show() uses that rectangle.
  renamed->BeginRename();
  auto* editor = new qui::FileNameEditor(&delegate, true);
  editor->set_parent_window(window_);
  editor->Show(renamed, contents_.last_rect, renamed->item_info().sFileName);
  ui_kit_test::Settle();
  EXPECT_EQ(editor->font().pixelSize(), 12);
  // The box is a window of its own, so the screen is shot and not window_, whose picture would
  // leave it out.
  ui_kit_test::ShootScreen(
      "finder_item_rename",
      QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size()));
  editor->EndEdit(false);
  EXPECT_FALSE(renamed->editing());
  ui_kit_test::Settle();
  delete editor;
}

}  // namespace
