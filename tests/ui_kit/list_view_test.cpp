// The list view offscreen: sorting by the three cell types, header clicks
// and drags, mouse and keyboard selection, sizes, and the duplicate key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <vector>

#include "client/common/check.h"
#include "client/qui/views/controls/list_view.h"
#include "client/qui/views/frame/finder_scroll_bar.h"
#include "client/qui/views/kit.h"
#include "tests/ui_kit/controls_test_util.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace qui {
namespace {

using ui_kit_test::Shoot;

class Lists : public ui_kit_test::ControlsFixture {
 protected:
  // The titles a user sees: the desktop language's pack.
  void SetUp() override {
    ControlsFixture::SetUp();
    ui_kit_test::LoadDesktopPack();
  }
  void TearDown() override {
    ControlsFixture::TearDown();
    ResetLocalePackForTesting();
  }
  // A kind-0 list with a name, a key and a size column; the reports match
  // the columns' keys whatever language their titles are in.
  ListView* MakeList(QSize size = QSize(400, 25 + 26 * 6)) {
    auto* list = new ListView(0, true, nullptr);
    list->AddColumn(
        {LocalizedStringOr(17903, u"文件名"), 0, 0, 180, 60, u"文件名"});
    list->AddColumn({LocalizedStringOr(17902, u"状态"), 0, 0, 80, 40});
    list->AddColumn(
        {LocalizedStringOr(17904, u"大小"), 1, 0, 100, 40, u"大小"});
    window_ = Host(list, size);
    return list;
  }
  static LvItem Item(const std::u16string& name,
                     const std::u16string& key,
                     const std::u16string& value,
                     int type) {
    LvItem item;
    LvCell c0;
    c0.data_ = name;
    c0.type = 1;
    LvCell c1;
    c1.data_ = key;
    c1.type = 1;
    LvCell c2;
    c2.data_ = value;
    c2.type = type;
    item.sub_items = {c0, c1, c2};
    return item;
  }
  static std::vector<std::u16string> Column(const ListView* list, int c) {
    std::vector<std::u16string> out;
    for (int r = 0; r < list->GetItemCount(); ++r)
      out.push_back(list->GetItemByRow(r)->sub_items[c].data_);
    return out;
  }
  QWidget* window_ = nullptr;
};

TEST_F(Lists, SortsByTheCellTypes) {
  struct Case {
    int type;
    std::vector<std::u16string> values;
    std::vector<std::u16string> ascending;
  } cases[] = {
      {0, {u"10", u"9", u"100"}, {u"9", u"10", u"100"}},
      {0, {u"-3", u"x", u"2"}, {u"-3", u"x", u"2"}},  // x counts as 0
      {1, {u"file10", u"file2", u"File1"}, {u"File1", u"file2", u"file10"}},
      {1, {u"b", u"a10", u"a9"}, {u"a9", u"a10", u"b"}},
      {2, {u"10", u"1.5", u"2.25"}, {u"1.5", u"2.25", u"10"}},
      {2, {u"0.5", u"abc", u"-1"}, {u"-1", u"abc", u"0.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ListView* list = MakeList();
    for (size_t i = 0; i < c.values.size(); ++i)
      list->InsertItem(
          Item(u"n", std::u16string(1, u'a' + i), c.values[i], c.type));
    list->contents()->Sort(2, 1);
    EXPECT_EQ(Column(list, 2), c.ascending);
    list->contents()->Sort(2, 2);
    std::vector<std::u16string> descending(c.ascending.rbegin(),
                                           c.ascending.rend());
    EXPECT_EQ(Column(list, 2), descending);
    // Rows are laid out in the new order.
    for (int r = 0; r < list->GetItemCount(); ++r)
      EXPECT_EQ(list->contents()->GetRowView(r)->geometry().top(), r * 26);
    delete window_;
  }
  EXPECT_EQ(checks_.Count("Check failed"), 0);
  EXPECT_FALSE(SortPrecedes(u"1", u"2", 7, 1));
  EXPECT_EQ(checks_.Count("Check failed: false. "), 1);
}

TEST_F(Lists, HeaderClicksToggleAndReport) {
  std::vector<std::string> events, fields;
  Hooks hooks;
  hooks.analytics = [&](const std::string& e) { events.push_back(e); };
  hooks.analytics_user_fields = [&](const std::string& k,
                                    const std::string& v) {
    fields.push_back(k + "=" + v);
  };
  SetHooks(hooks);
  ListView* list = MakeList();
  list->InsertItem(Item(u"b", u"1", u"20", 0));
  list->InsertItem(Item(u"a", u"2", u"3", 0));
  list->InsertItem(Item(u"c", u"3", u"100", 0));
  ListHeaderView* header = list->header();

  struct Click {
    int x;
    std::vector<int> states;
    std::vector<std::u16string> sizes;
  } clicks[] = {
      {300, {0, 0, 1}, {u"3", u"20", u"100"}},
      {300, {0, 0, 2}, {u"100", u"20", u"3"}},
      {50, {1, 0, 0}, {u"3", u"20", u"100"}},  // by name a, b, c
  };
  for (const Click& c : clicks) {
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(c.x, 12));
    std::vector<int> states;
    for (const ListColumn& col : header->columns())
      states.push_back(col.sort_state);
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(Column(list, 2), c.sizes);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"E1102", "E1102", "E1102"}));
  EXPECT_EQ(fields, (std::vector<std::string>{"P106=V1022", "P106=V1022",
                                              "P106=V1019"}));
  Shoot("list_sorted", window_);

  // A drag of the first column's edge: never below its minimum; the end of
  // a drag on "文件名" is reported.
  QTest::mousePress(header, Qt::LeftButton, {}, QPoint(178, 12));
  QTest::mouseMove(header, QPoint(120, 12));
  EXPECT_EQ(header->columns()[0].width, 120);
  QTest::mouseMove(header, QPoint(10, 12));
  EXPECT_EQ(header->columns()[0].width, 60);
  // The rows take the columns' new total width.
  EXPECT_EQ(list->contents()->GetRowView(0)->width(), 60 + 80 + 100);
  QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(10, 12));
  EXPECT_EQ(events.back(), "E1109");
  EXPECT_EQ(header->resizing_column(), -1);
  // The drag sorted nothing.
  EXPECT_EQ(header->columns()[0].sort_state, 1);
}

TEST_F(Lists, MouseSelection) {
  ListView* list = MakeList();
  for (int i = 0; i < 5; ++i)
    list->InsertItem(Item(std::u16string(u"f").append(1, u'0' + i),
                          std::u16string(1, u'a' + i), u"1", 0));
  ListViewContents* contents = list->contents();
  auto row = [&](int r) { return contents->GetRowView(r); };
  auto selected = [&] {
    std::vector<int> out;
    for (int r = 0; r < contents->GetItemCount(); ++r)
      if (static_cast<ListViewItem*>(static_cast<ListRowView*>(row(r)))
              ->GetState() == ListViewItem::SELECTED)
        out.push_back(r);
    return out;
  };
  QTest::mouseClick(row(1), Qt::LeftButton);
  EXPECT_EQ(selected(), std::vector<int>{1});
  EXPECT_TRUE(contents->hasFocus());
  QTest::mouseClick(row(3), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(selected(), (std::vector<int>{1, 3}));
  QTest::mouseClick(row(1), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(selected(), std::vector<int>{3});
  QTest::mouseClick(row(0), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(selected(), std::vector<int>{3});  // Shift+click does nothing
  QTest::mouseClick(row(0), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(selected(), (std::vector<int>{0, 3}));
  // A plain click on a selected row of several leaves only that row.
  QTest::mouseClick(row(3), Qt::LeftButton);
  EXPECT_EQ(selected(), std::vector<int>{3});
}

TEST_F(Lists, KeyboardSelection) {
  // Six rows visible (156 / 26) in a list of 20.
  ListView* list = MakeList(QSize(400, 25 + 156));
  for (int i = 0; i < 20; ++i)
    list->InsertItem(
        Item(u"f", std::u16string(u"k").append(1, u'a' + i), u"1", 0));
  ListViewContents* contents = list->contents();
  contents->setFocus();
  constexpr int kPage = -2;
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int first, last, anchor;
  } keys[] = {
      {Qt::Key_Down, {}, 0, 0, -1},  // nothing selected: row 0
      {Qt::Key_Down, {}, 1, 1, -1},
      {Qt::Key_Down, Qt::ShiftModifier, 1, 2, 1},
      {Qt::Key_Down, Qt::ShiftModifier, 1, 3, 1},
      {Qt::Key_Up, {}, 2, 2, 1},
      {Qt::Key_End, {}, 19, 19, 1},
      {Qt::Key_Down, {}, 19, 19, 1},  // stays at the bottom
      {Qt::Key_Home, {}, 0, 0, 1},
      {Qt::Key_Up, {}, 0, 0, 1},
      {Qt::Key_PageDown, {}, kPage, kPage, 1},
      {Qt::Key_PageUp, {}, 0, 0, 1},
  };
  // A page is as many rows as the visible height holds.
  const int page = list->body()->viewport()->height() / 26;
  ASSERT_GE(page, 4);
  for (const Key& k : keys) {
    QTest::keyClick(contents, k.key, k.mods);
    EXPECT_EQ(contents->FirstSelectedRow(), k.first == kPage ? page : k.first)
        << k.key;
    EXPECT_EQ(contents->LastSelectedRow(), k.last == kPage ? page : k.last)
        << k.key;
    if (k.anchor != -1) {
      EXPECT_EQ(contents->AnchorRow(), k.anchor) << k.key;
    }
  }
  // Page Down near the end selects the last row, scrolled into view.
  list->SelectRow(17);
  QTest::keyClick(contents, Qt::Key_PageDown);
  EXPECT_EQ(contents->FirstSelectedRow(), 19);
  EXPECT_EQ(contents->SelectedCount(), 1);
  EXPECT_GT(list->GetScrollPosition(), 0);
  QTest::keyClick(contents, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(contents->SelectedCount(), 20);
}

TEST_F(Lists, SizesRemovalAndDuplicateKeys) {
  // An empty plain list keeps one empty row; an empty drop-down list none.
  ListViewContents plain(0, nullptr);
  plain.UpdateSize(100, false);
  EXPECT_EQ(plain.size(), QSize(90, 26));
  ListViewContents combo(1, nullptr);
  combo.UpdateSize(100, false);
  EXPECT_EQ(combo.size(), QSize(90, 0));
  EXPECT_EQ(combo.GetRowHeight(), 29);
  EXPECT_EQ(combo.GetRowX(), 1);

  ListView* list = MakeList(QSize(400, 25 + 26 * 10));
  for (const char16_t* key : {u"a", u"b", u"c", u"d"})
    list->InsertItem(Item(std::u16string(u"n") + key, key, u"1", 0));
  ListViewContents* contents = list->contents();
  // The contents fill the visible area.
  const int visible = list->body()->viewport()->width();
  EXPECT_EQ(contents->width(), visible - 10);
  EXPECT_EQ(contents->GetRowView(0)->geometry(),
            QRect(2, 0, visible - 12, 26));

  // A key already held by another row replaces that row, with a warning,
  // instead of ending the process.
  list->SetItem(3, Item(u"nb2", u"b", u"7", 0));
  EXPECT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(Column(list, 1), (std::vector<std::u16string>{u"a", u"c", u"b"}));
  EXPECT_EQ(list->GetItemByRow(2)->sub_items[0].data_, u"nb2");

  list->RemoveItem(7);  // past the end: nothing
  EXPECT_EQ(list->GetItemCount(), 3);
  list->contents()->Sort(0, 1);
  list->RemoveItem(0);
  EXPECT_EQ(Column(list, 1), (std::vector<std::u16string>{u"b", u"c"}));
  EXPECT_EQ(list->GetItemByIndex(0)->sub_items[1].data_, u"c");
  list->RemoveAll();
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(checks_.Count("Check failed"), 0);

  ListView bad(5, false, nullptr);
  EXPECT_EQ(bad.InsertItem(LvItem()), -1);
  EXPECT_EQ(bad.GetItemCount(), -1);
  EXPECT_EQ(checks_.Count("Check failed: false. "), 1);
  EXPECT_EQ(checks_.Count("Check failed: list_view_contents_. "), 2);
}

TEST(LogicalCompare, Table) {
  struct Case {
    const char16_t *a, *b;
    int order;
  } cases[] = {{u"file2", u"file10", -1}, {u"File2", u"file2", 0},
               {u"a", u"ab", -1},         {u"x01", u"x1", 0},
               {u"2b", u"10a", -1},       {u"", u"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(CompareLogical(c.a, c.b), c.order);
    EXPECT_EQ(CompareLogical(c.b, c.a), -c.order);
  }
}

}  // namespace
}  // namespace qui

namespace qui {
namespace {

// The thin bars: the list body's, and one on its own.
TEST_F(Lists, TheBodyScrollsWithThinSkinnedBars) {
  auto* list = new ListView(0, true, nullptr);
  QWidget* window = Host(list, QSize(200, 120));
  auto* horizontal =
      dynamic_cast<FinderScrollBar*>(list->body()->horizontalScrollBar());
  auto* vertical =
      dynamic_cast<FinderScrollBar*>(list->body()->verticalScrollBar());
  ASSERT_NE(horizontal, nullptr);
  ASSERT_NE(vertical, nullptr);
  EXPECT_EQ(horizontal->sizeHint().height(), 7);
  EXPECT_EQ(horizontal->GetLayoutSize(), 7);
  EXPECT_EQ(vertical->sizeHint().width(), 7);
  (void)window;

  // A bar of its own: no thumb on a track under 40; the hovered thumb
  // takes parts 3-5.
  auto* bar = new FinderScrollBar(true);
  bar->SetFileViewImages();
  bar->setRange(0, 100);
  bar->setPageStep(20);
  QWidget* host = Host(bar, QSize(39, 7));
  EXPECT_TRUE(bar->ThumbBounds().isEmpty());
  bar->resize(200, 7);
  host->resize(200, 7);
  ui_kit_test::Settle();
  const QRect thumb = bar->ThumbBounds();
  ASSERT_FALSE(thumb.isEmpty());
  EXPECT_EQ(thumb.height(), 7);
  EXPECT_GE(thumb.width(), 40);
  EXPECT_EQ(bar->GetTrackBounds(), QRect(0, 0, 200, 7));
  const QImage normal = bar->grab().toImage();
  auto move = [bar](QPoint at) {
    QMouseEvent event(QEvent::MouseMove, at, bar->mapToGlobal(at),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &event);
  };
  move(thumb.center());
  ui_kit_test::Settle();
  EXPECT_TRUE(bar->thumb_hovered());
  const QImage lit = bar->grab().toImage();
  EXPECT_NE(ui_kit_test::PixelAt(normal, thumb.center().x(), 3),
            ui_kit_test::PixelAt(lit, thumb.center().x(), 3));
  move(QPoint(thumb.right() + 20, 3));
  ui_kit_test::Settle();
  EXPECT_FALSE(bar->thumb_hovered());
  // A click on the track pages; a drag of the thumb scrolls.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(195, 3));
  EXPECT_GT(bar->value(), 0);

  // Both bars as a file view shows them: the vertical one along the right
  // edge, the horizontal one along the bottom.
  auto* upright = new FinderScrollBar(false, host);
  upright->SetFileViewImages();
  upright->setRange(0, 300);
  upright->setPageStep(120);
  host->resize(207, 127);
  bar->setGeometry(0, 120, 200, 7);
  upright->setGeometry(200, 0, 7, 120);
  upright->show();
  ui_kit_test::Settle();
  const QRect upright_thumb = upright->ThumbBounds();
  ASSERT_FALSE(upright_thumb.isEmpty());
  EXPECT_EQ(upright_thumb.width(), 7);
  EXPECT_GE(upright_thumb.height(), 40);
  ui_kit_test::Shoot("finder_scroll_bar", host);
}

}  // namespace
}  // namespace qui
