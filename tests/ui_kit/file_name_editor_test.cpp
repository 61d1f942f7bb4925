// The rename box offscreen over a recording file view: the first
// selection, forbidden characters typed and pasted, trimming on commit,
// cancel, the length limit and the box's size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <string>
#include <vector>

#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/kit.h"
#include "tests/ui_kit/controls_test_util.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace qui {
namespace {

using ui_kit_test::Settle;

// The browser's item view until it exists: records what the editor does.
struct FakeItem : FileNameEditorItem {
  QWidget* ItemView() override { return view; }
  std::u16string FolderPath() const override { return folder; }
  bool IsFolder() const override { return folder_item; }
  void SetName(const std::u16string& name) override { names.push_back(name); }
  void NotifyCancelTextfield() override { ++cancels; }
  QWidget* view = nullptr;
  std::u16string folder = u"/home/me/Zembra";
  bool folder_item = false;
  std::vector<std::u16string> names;
  int cancels = 0;
};

// The file view: the editor's delegate.
struct FakeFileView : FileNameEditorDelegate {
  // deleteLater keeps the editor alive until the event loop runs, so a call made from the editor's
  // own code can still return into it. The tests therefore Settle() after ending an edit before
  // opening the next.
  void OnEditingEnded(FileNameEditor* e) override {
    ++ended;
    e->deleteLater();
    // The end of an older editor must not clear a later one registered here. CommitTrimsAndCancels
    // reads the null pointer as the sign that its editor ended.
    if (editor == e)
      editor = nullptr;
  }
  bool ShouldSelectName(FileNameEditorItem*) override { return select; }
  bool RenameItem(FileNameEditorItem*, const std::u16string& name) override {
    renames.push_back(name);
    return accept;
  }
  FileNameEditor* editor = nullptr;
  bool select = true;
  bool accept = true;
  int ended = 0;
  std::vector<std::u16string> renames;
};

// The wizard bubble until it exists: counts showings and hidings.
struct FakeTip : InvalidCharTip {
  explicit FakeTip(ClosingListener* l, int* shows, int* hides)
      : listener(l), shows(shows), hides(hides) {}
  void SetDelay(int d) override { delay = d; }
  void Show(QWidget*, const QRect&) override { ++*shows; }
  void Hide() override { ++*hides; }
  ClosingListener* listener;
  int* shows;
  int* hides;
  int delay = 0;
};

class Rename : public ui_kit_test::ControlsFixture {
 protected:
  // The base comes first because it creates the QApplication, without which no widget may be
  // built. The factory has to be in place before an editor asks for its tip.
  void SetUp() override {
    ControlsFixture::SetUp();
    SetInvalidCharTipFactory([this](InvalidCharTip::ClosingListener* l) {
      tip_ = new FakeTip(l, &tip_shows_, &tip_hides_);
      return tip_;
    });
    // A scroll view whose contents hold the item, as the file view's do.
    scroll_ = new QScrollArea;
    auto* contents = new QWidget;
    contents->resize(600, 400);
    // The item's view is a child of the scroll area's contents, so window_ owns the whole chain
    // and deleting it in TearDown deletes them all; item_.view is only a borrowed pointer.
    item_.view = new QWidget(contents);
    item_.view->setGeometry(20, 20, 105, 120);
    item_.view->setStyleSheet("background: #E5F1FB");  // seen in pictures
    item_.view->setAttribute(Qt::WA_StyledBackground);
    scroll_->setWidget(contents);
    window_ = Host(scroll_, QSize(400, 300));
  }
  void TearDown() override {
    // The factory lambda holds this fixture's address, so it is taken out before the fixture goes
    // away.
    SetInvalidCharTipFactory(nullptr);
    ControlsFixture::TearDown();
  }
  // The rectangle is in the coordinates of the item's parent, as BoxSize checks with mapToGlobal.
  // It covers the bottom strip of the item: 122 + 18 = 140 = 20 + 120. The delegate frees the
  // editor when the edit ends, so the returned pointer must not be used after that.
  FileNameEditor* Open(const std::u16string& name, bool multi_line = false) {
    auto* editor = new FileNameEditor(&view_, multi_line);
    view_.editor = editor;
    editor->set_parent_window(window_);
    editor->Show(&item_, QRect(20, 122, 105, 18), name);
    Settle();
    return editor;
  }
  FakeItem item_;
  FakeFileView view_;
  QScrollArea* scroll_ = nullptr;
  QWidget* window_ = nullptr;
  FakeTip* tip_ = nullptr;
  int tip_shows_ = 0, tip_hides_ = 0;
};

TEST_F(Rename, FirstSelection) {
  struct Case {
    std::u16string name;
    bool folder, select;
    // A file's name is selected up to its last dot, so report.final.docx gives report.final; a
    // folder's dots do not count, so a.b is taken whole. In .bashrc the last dot comes first and
    // leaves nothing to select, and a delegate that answers no gets no selection at all.
    QString selected;
  } cases[] = {
      {u"report.final.docx", false, true, "report.final"},
      {u"a.b", true, true, "a.b"},
      {u"README", false, true, "README"},
      {u".bashrc", false, true, ""},
      {u"notes.txt", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString());
    item_.folder_item = c.folder;
    view_.select = c.select;
    FileNameEditor* editor = Open(c.name);
    EXPECT_EQ(editor->text(), QString::fromStdU16String(c.name));
    EXPECT_EQ(editor->selectedText(), c.selected);
    QTest::keyClick(editor, Qt::Key_Escape);
    Settle();
  }
  EXPECT_EQ(view_.ended, 5);
  EXPECT_TRUE(view_.renames.empty());
}

TEST_F(Rename, ForbiddenCharactersAreSwallowedWithTheHint) {
  FileNameEditor* editor = Open(u"photo.jpg");
  // End drops the first selection, photo, so that the 1 is appended and does not replace it.
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, "1:");
  EXPECT_EQ(editor->text(), "photo.jpg1");
  EXPECT_TRUE(editor->tip_shown());
  EXPECT_EQ(tip_shows_, 1);
  EXPECT_EQ(tip_->delay, FileNameEditor::kTipDelay);
  // The editor over its item (the hint bubble is the wizards' and not
  // drawn here).
  ui_kit_test::ShootScreen(
      "rename_editor",
      QRect(item_.view->mapToGlobal(QPoint(-20, -20)), QSize(220, 180)));
  for (char16_t c : FileNameEditor::ForbiddenChars())
    QTest::keyClick(editor, QChar(c).toLatin1());
  EXPECT_EQ(editor->text(), "photo.jpg1");
  // One showing for the colon typed above and one for each of the nine forbidden characters: a
  // hint already up is shown again.
  EXPECT_EQ(tip_shows_, 1 + 9);
  // An allowed key hides the hint.
  QTest::keyClick(editor, Qt::Key_2);
  EXPECT_EQ(editor->text(), "photo.jpg12");
  EXPECT_EQ(tip_hides_, 1);
  // The bubble closing by itself is forgotten.
  tip_->listener->OnTipClosing(tip_);
  EXPECT_FALSE(editor->tip_shown());
  delete tip_;
}

TEST_F(Rename, PasteDropsForbiddenCharactersAndHintsOnTheNextKey) {
  FileNameEditor* editor = Open(u"x");
  editor->selectAll();
  QApplication::clipboard()->setText("a:b?c");
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), "abc");
  EXPECT_TRUE(editor->pasted_text_corrected());
  QTest::keyClick(editor, Qt::Key_Home);
  // The count is read after Home, a key that types nothing: by then the hint has been shown once
  // and the flag set by the paste is cleared.
  EXPECT_EQ(tip_shows_, 1);
  EXPECT_FALSE(editor->pasted_text_corrected());
}

TEST_F(Rename, CommitTrimsAndCancels) {
  struct Case {
    std::u16string old_name;
    const char* typed;
    Qt::Key key;
    bool accept;
    // Trailing dots and spaces go in any mix: "name  . ." ends as name, and "..." ends empty,
    // which counts as a cancel. A name equal to the old one asks for no rename either.
    std::vector<std::u16string> renames;
    int cancels;
  } cases[] = {
      {u"a.txt", "name  . .", Qt::Key_Return, true, {u"name"}, 0},
      {u"a.txt", "...", Qt::Key_Return, true, {}, 1},      // empty: cancel
      {u"a.txt", "a.txt", Qt::Key_Return, true, {}, 1},    // unchanged
      {u"a.txt", "b.txt", Qt::Key_Escape, true, {}, 1},    // Escape
      {u"a.txt", "b.txt", Qt::Key_Return, false, {u"b.txt"}, 1},  // refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    item_.names.clear();
    item_.cancels = 0;
    view_.renames.clear();
    view_.accept = c.accept;
    FileNameEditor* editor = Open(c.old_name);
    editor->selectAll();
    QTest::keyClicks(editor, c.typed);
    QTest::keyClick(editor, c.key);
    Settle();
    EXPECT_EQ(view_.renames, c.renames);
    EXPECT_EQ(item_.cancels, c.cancels);
    // A rename is asked with the item showing its old name.
    if (!c.renames.empty()) {
      EXPECT_EQ(item_.names, std::vector<std::u16string>{c.old_name});
    }
    EXPECT_EQ(view_.editor, nullptr);
  }
}

TEST_F(Rename, FocusLossCommits) {
  FileNameEditor* editor = Open(u"old.txt");
  QPointer<QWidget> popup = editor->GetWidget();
  // Typing replaces the selected old and leaves the extension, hence new.txt below.
  QTest::keyClicks(editor, "new");
  window_->activateWindow();
  scroll_->setFocus();
  // Without a window manager the activation, and so the editor's focus loss,
  // arrives from the window system when it will.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view_.renames.empty(); }, 30000));
  Settle();
  EXPECT_EQ(view_.renames, std::vector<std::u16string>{u"new.txt"});
  // Closing the box can itself move the focus; the edit must still end, and rename, just once.
  EXPECT_EQ(view_.ended, 1);
  EXPECT_FALSE(popup);
}

TEST_F(Rename, LengthLimitFollowsTheFolder) {
  struct Case {
    int folder_length;
    // The limit is 240 less the folder's length, but not below zero: 240 - 15 = 225, 240 - 200 =
    // 40, and 240 - 260 gives 0.
    int limit;
  } cases[] = {{15, 225}, {200, 40}, {260, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_length);
    item_.folder = std::u16string(c.folder_length, u'f');
    FileNameEditor* editor = Open(u"short");
    EXPECT_EQ(editor->max_name_length(), c.limit);
    editor->selectAll();
    QTest::keyClicks(editor, QString(300, 'n'));
    const int typed = std::max(c.limit, 0);
    // With 300 keys typed the text stops at the limit. At limit 0 typing still removes the
    // selected "short" and puts nothing in its place, so the text ends empty.
    EXPECT_EQ(editor->text().size(), std::min(300, typed));
    QTest::keyClick(editor, Qt::Key_Escape);
    Settle();
  }
  // Pasting stops at the limit; a longer name already there is kept.
  item_.folder = std::u16string(200, u'f');
  FileNameEditor* editor = Open(std::u16string(50, u'x'));
  EXPECT_EQ(editor->text().size(), 50);
  QApplication::clipboard()->setText("yyyy");
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(editor->text().size(), 50);
  editor->selectAll();
  QApplication::clipboard()->setText(QString(45, 'z'));
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  // Replacing the selection frees its 50 characters, so the room is the full 40 and the paste of
  // 45 is cut to it.
  EXPECT_EQ(editor->text(), QString(40, 'z'));
  QTest::keyClick(editor, Qt::Key_Escape);
  Settle();
}

TEST_F(Rename, BoxSize) {
  // Single line: the text's width plus 8 + 8, the rectangle's height.
  FileNameEditor* editor = Open(u"report.docx");
  const QFontMetrics metrics(ApplyDefaultUIFont());
  EXPECT_EQ(editor->current_rect(),
            QRect(20, 122, metrics.horizontalAdvance("report.docx") + 16, 18));
  // current_rect() stays in the coordinates of the item's parent while the box itself is placed on
  // the screen, hence the mapping.
  EXPECT_EQ(editor->GetWidget()->geometry().topLeft(),
            item_.view->parentWidget()->mapToGlobal(QPoint(20, 122)));
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, "xyz");
  EXPECT_EQ(editor->current_rect().width(),
            metrics.horizontalAdvance("report.docxxyz") + 16);
  QTest::keyClick(editor, Qt::Key_Escape);
  Settle();

  // Multi-line: one line at 96 dpi is 19 pixels, raised to 20.
  struct Case {
    // Two lines at 144 dpi equal three at 96, since 2 x 1.5 = 3. Their 58 is neither 3 x 19 nor 3
    // x 20, so the total is rounded and not each line. A dpi of 0 gives the same as 96.
    int lines, dpi, height;
  } cases[] = {{1, 96, 20}, {3, 96, 58}, {2, 144, 58}, {1, 0, 20}};
  for (const Case& c : cases)
    EXPECT_EQ(FileNameEditor::MultiLineHeight(c.lines, c.dpi), c.height)
        << c.lines << " " << c.dpi;
  FileNameEditor* multi = Open(u"a.txt", true);
  EXPECT_GE(multi->current_rect().height(), 20);
  EXPECT_EQ(multi->current_rect().width(), 105);
  QTest::keyClick(multi, Qt::Key_Escape);
  Settle();
}

}  // namespace
}  // namespace qui
