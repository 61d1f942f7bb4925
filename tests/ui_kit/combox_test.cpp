// The combo box offscreen: completion as the user types, the drop-down's
// size and columns, choosing and deleting entries, closing by an outside
// click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <string>
#include <vector>

#include "client/qui/views/controls/combox.h"
#include "client/qui/views/kit.h"
#include "tests/ui_kit/controls_test_util.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace qui {
namespace {

using ui_kit_test::Settle;

// Keeps what the combo box reports: deleted texts in the order they went, and a count of button
// presses. The count only grows, so a test that opens several boxes has to reset it.
struct Recorder : ComboxController {
  void OnComboxItemDeleted(Combox*, const std::u16string& text) override {
    deleted.push_back(text);
  }
  void OnComboxButtonPressed(Combox*) override { ++pressed; }
  std::vector<std::u16string> deleted;
  int pressed = 0;
};

class ComboxTest : public ui_kit_test::ControlsFixture {
 protected:
  // Entries go in before the box is hosted, and a plain line edit is placed with it as a click
  // target. window_ remembers just the latest host, so a test that calls this in a loop deletes
  // window_ at the end of each turn.
  Combox* Make(const std::vector<std::u16string>& entries) {
    auto* box = new Combox(0, nullptr, true);
    box->SetController(&recorder_);
    for (const std::u16string& e : entries)
      box->AddItem(e);
    auto* below = new QLineEdit;
    window_ = Host(box, QSize(240, 31), below);
    return box;
  }
  // The click toggles: on an open box the same call closes the drop-down. State is read after
  // Settle().
  void OpenWithButton(Combox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, box->ButtonRect().center());
    Settle();
  }
  Recorder recorder_;
  QWidget* window_ = nullptr;
};

TEST_F(ComboxTest, CompletesTheFirstLongerEntry) {
  struct Case {
    const char* typed;
    std::u16string text;
    TextRange selection;
  } cases[] = {
      {"a-b", u"a-b-c", {3, 5}},    // the tail selected
      {"a-b-c", u"a-b-c", {5, 5}},  // no longer entry: nothing
      {"x", u"x", {1, 1}},          // no entry starts so
  };
  // Keys arrive one at a time, so completion runs repeatedly. Typing "a" already gives "a-b-c"
  // with the tail selected, and each further key replaces that tail, until "a-b" leaves 3 to 5
  // selected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Combox* box = Make({u"a-b-c", u"a-b"});
    box->Activate(true);
    QTest::keyClicks(box->textfield(), c.typed);
    EXPECT_EQ(box->text(), c.text);
    TextRange range;
    box->GetSelectedRange(&range);
    EXPECT_EQ(range, c.selection);
    // Typing leaves the index alone, even for "x", which matches no entry.
    EXPECT_EQ(box->selected_index(), 0);
    delete window_;
  }

  // After Backspace the next change completes nothing.
  Combox* box = Make({u"a-b-c", u"a-b"});
  box->Activate(true);
  QTest::keyClicks(box->textfield(), "a-b");
  ASSERT_EQ(box->text(), u"a-b-c");
  // Backspace removes the selected "-c" and leaves "a-b", which is again the start of an entry.
  // Completing here would put the tail straight back, and the user could not shorten the text.
  QTest::keyClick(box->textfield(), Qt::Key_Backspace);
  EXPECT_EQ(box->text(), u"a-b");
  // Typing on completes again.
  QTest::keyClicks(box->textfield(), "-");
  EXPECT_EQ(box->text(), u"a-b-c");
}

TEST_F(ComboxTest, DropDownRowsAndColumns) {
  // Six rows is the cap: eight entries still show six, and the first column then gives up 10 more
  // pixels, 208 instead of 218.
  struct Case {
    int entries;
    int rows;
    int first_column;
  } cases[] = {{1, 1, 240 - 22}, {6, 6, 240 - 22}, {8, 6, 240 - 22 - 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    std::vector<std::u16string> entries;
    for (int i = 0; i < c.entries; ++i)
      entries.push_back(u"user" + std::u16string(1, u'0' + i) +
                        u"@example.com");
    Combox* box = Make(entries);
    OpenWithButton(box);
    ASSERT_TRUE(box->open());
    ComboxList* list = box->drop_down();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    // Each row is 29 high plus 2 for the whole list, so one row gives 31 and six give 176.
    EXPECT_EQ(list->size(), QSize(240, c.rows * 29 + 2));
    // The box is 31 high and the list starts one pixel below it.
    EXPECT_EQ(list->geometry().topLeft(),
              box->mapToGlobal(QPoint(0, 31 + 1)));
    const std::vector<ListColumn> columns = list->list_view()->GetColumns();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].width, c.first_column);
    EXPECT_EQ(columns[1].width, 20);
    EXPECT_EQ(list->list_view()->GetItemCount(), c.entries);
    EXPECT_EQ(recorder_.pressed, 1);
    if (c.entries == 8) {
      ui_kit_test::ShootScreen(
          "combo_open",
          QRect(window_->geometry().topLeft(), QSize(240, 31 + 1 + 176)));
    }
    // The button again closes it.
    OpenWithButton(box);
    EXPECT_FALSE(box->open());
    EXPECT_EQ(box->drop_down(), nullptr);
    // The recorder outlives the loop turn, so without this reset the next case would not count
    // exactly one press.
    recorder_.pressed = 0;
    delete window_;
  }
}

TEST_F(ComboxTest, ChoosingAndDeletingEntries) {
  Combox* box = Make({u"ann@example.com", u"bob@example.com",
                      u"cat@example.com"});
  OpenWithButton(box);
  ListView* list = box->drop_down()->list_view();
  // Choosing row 1 closes the drop-down and takes the entry.
  QTest::mouseClick(list->contents()->GetRowView(1), Qt::LeftButton);
  Settle();
  EXPECT_EQ(box->text(), u"bob@example.com");
  EXPECT_EQ(box->selected_index(), 1);
  EXPECT_FALSE(box->open());
  EXPECT_EQ(box->drop_down(), nullptr);

  // Deleting the entry equal to the text clears the text.
  OpenWithButton(box);
  // The list view is fetched anew because the earlier drop-down is gone once a row has been
  // chosen.
  list = box->drop_down()->list_view();
  auto* row = static_cast<ComboxListItem*>(list->contents()->GetRowView(1));
  // The row is selected first, and its delete button has to be visible before it can take a real
  // click.
  list->contents()->Select(row, true, true);
  ASSERT_TRUE(row->delete_button()->isVisible());
  QTest::mouseClick(row->delete_button(), Qt::LeftButton);
  Settle();
  EXPECT_EQ(recorder_.deleted, std::vector<std::u16string>{u"bob@example.com"});
  EXPECT_EQ(box->GetItems(), (std::vector<std::u16string>{
                                 u"ann@example.com", u"cat@example.com"}));
  EXPECT_EQ(box->text(), u"");
  // The index was 1 for the deleted entry and falls back to 0.
  EXPECT_EQ(box->selected_index(), 0);
  ASSERT_NE(box->drop_down(), nullptr);
  EXPECT_EQ(box->drop_down()->height(), 2 * 29 + 2);  // refreshed
  // The same list view is still in use: deleting refreshes the open drop-down instead of replacing
  // it.
  EXPECT_EQ(list->GetItemCount(), 2);

  // Deleting the last entries closes the drop-down.
  for (int left = 2; left > 0; --left) {
    // The remaining entries move up, so row 0 is deleted each time. The drop-down must survive the
    // first turn, since the second reads it again.
    list = box->drop_down()->list_view();
    auto* first = static_cast<ComboxListItem*>(list->contents()->GetRowView(0));
    list->contents()->Select(first, true, true);
    QTest::mouseClick(first->delete_button(), Qt::LeftButton);
    Settle();
  }
  EXPECT_TRUE(box->GetItems().empty());
  EXPECT_EQ(box->drop_down(), nullptr);
  EXPECT_FALSE(box->open());
  EXPECT_EQ(recorder_.deleted.size(), 3u);
}

TEST_F(ComboxTest, OutsideClickClosesTheDropDown) {
  Combox* box = Make({u"ann@example.com", u"bob@example.com"});
  OpenWithButton(box);
  // QPointer turns null when the object is destroyed, so the later check tells a deleted list from
  // one that is merely hidden.
  QPointer<ComboxList> list = box->drop_down();
  ASSERT_TRUE(list);
  // Qt must regard the list as the active pop-up, otherwise the press would not be routed to it
  // first.
  ASSERT_EQ(QApplication::activePopupWidget(), list.data());
  // A press outside the pop-up goes to the pop-up first, which closes.
  QWidget* below = window_->findChild<QLineEdit*>();
  ASSERT_NE(below, nullptr);
  // Through the window system, as a real click arrives.
  QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {},
                    below->geometry().center());
  Settle();
  EXPECT_FALSE(list);
  EXPECT_EQ(box->drop_down(), nullptr);
  EXPECT_FALSE(box->open());
  EXPECT_EQ(checks_.Count("Check failed"), 0);
}

}  // namespace
}  // namespace qui
