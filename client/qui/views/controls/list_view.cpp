/*
 * Shows rows of cells under a header whose columns can be resized and clicked to sort. ListView
 * ties together the header, the scroll area and the contents; the header reports clicks and width
 * changes to the contents, and the rows report mouse events to it. The contents keep items_ and
 * row_views_ in parallel, indexed by insertion, while order_ maps each visible row to such an
 * index, so sorting rearranges order_ alone. Changes to rows or order end in UpdateSize, which
 * sizes the contents and places the rows. Selection lives in the row views' own state.
 */
#include "client/qui/views/controls/list_view.h"

#include "client/qui/views/frame/finder_scroll_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <numeric>

#include "client/common/check.h"
#include "client/qui/views/controls/combox.h"
#include "client/qui/views/kit.h"
#include "platform/log/log.h"

namespace qui {

namespace {

// ASCII digits only; digits of other scripts are compared as ordinary characters.
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

char16_t Fold(char16_t c) {
  if (c < 0x80)
    return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c;
  return QChar(c).toLower().unicode();
}

}  // namespace

// Orders text the way people read numbers in it: "file2" comes before "file10", since 2 and 10 are
// compared as whole runs. Runs are never converted to integers, so their length cannot overflow.
// Leading zeros and letter case do not count, so "a07" and "A7" compare equal. If one text is the
// beginning of the other, the shorter one comes first.
int CompareLogical(const std::u16string& a, const std::u16string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the digit runs by value: skip leading zeros, then the
      // longer run is larger, then digit by digit.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == u'0')
        ++si;
      while (sj < b.size() && b[sj] == u'0')
        ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && IsDigit(a[ei]))
        ++ei;
      while (ej < b.size() && IsDigit(b[ej]))
        ++ej;
      if (ei - si != ej - sj)
        return ei - si < ej - sj ? -1 : 1;
      for (size_t k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k])
          return a[si + k] < b[sj + k] ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const char16_t x = Fold(a[i]), y = Fold(b[j]);
    if (x != y)
      return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

// Blanks around the number are allowed. Empty text, a value out of range or anything that is not a
// whole number, such as "12.5", counts as 0 and sorts among the real zeros.
int64_t ParseInt64OrZero(const std::u16string& text) {
  bool ok = false;
  const qlonglong v = ToQString(text).trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

double ParseDecimalOrZero(const std::u16string& text) {
  bool ok = false;
  const double v = ToQString(text).trimmed().toDouble(&ok);
  return ok ? v : 0.0;
}

// True when b belongs before a, which is the reverse of how the arguments read. Direction 1 is
// ascending: for a "10" and b "9" of type 0, order is -1 and the result is true. Any other
// direction is descending. Equal values give false either way, which the partition loops in
// QuickSort rely on to stop and to keep such entries to the right of the pivot.
bool SortPrecedes(const std::u16string& a,
                  const std::u16string& b,
                  int type,
                  int direction) {
  int order = 0;  // b against a
  switch (type) {
    case 2: {
      const double x = ParseDecimalOrZero(a), y = ParseDecimalOrZero(b);
      order = y < x ? -1 : (y > x ? 1 : 0);
      break;
    }
    case 1:
      order = -CompareLogical(a, b);
      break;
    case 0: {
      const int64_t x = ParseInt64OrZero(a), y = ParseInt64OrZero(b);
      order = y < x ? -1 : (y > x ? 1 : 0);
      break;
    }
    default:
      ZNOTREACHED("");
      return false;
  }
  return direction == 1 ? order < 0 : order > 0;
}

// ListHeaderView.

ListHeaderView::ListHeaderView(int left_offset, ListHeaderListener* listener)
    : left_offset_(left_offset), listener_(listener) {
  setMouseTracking(true);
  setFont(BaseFont());
}

// Returns the new number of columns, so the added column's index is one less. pressed_ has to grow
// along with columns_, because both are read with the same index.
int ListHeaderView::AddColumn(const ListColumn& column) {
  columns_.push_back(column);
  pressed_.push_back(0);
  return static_cast<int>(columns_.size());
}

void ListHeaderView::SetColumns(const std::vector<ListColumn>& columns) {
  columns_ = columns;
  pressed_.assign(columns_.size(), 0);
  update();
  // New columns may have another total width, so the listener is told as if a column had been
  // resized, and the rows follow.
  if (listener_)
    listener_->OnColumnResized(0);
}

// Hands out copies with left_offset_ taken off the first column; the header's own widths stay as
// they are. Rows draw their cells with these widths.
int ListHeaderView::GetColumnWidths(std::vector<ListColumn>* columns) const {
  *columns = columns_;
  if (!columns->empty())
    (*columns)[0].width -= left_offset_;
  return static_cast<int>(columns->size());
}

int ListHeaderView::TotalWidth() const {
  int total = 0;
  for (const ListColumn& c : columns_)
    total += c.width;
  return total;
}

int ListHeaderView::ColumnLeft(int column) const {
  int x = 0;
  for (int i = 0; i < column && i < static_cast<int>(columns_.size()); ++i)
    x += columns_[i].width;
  return x;
}

// Each column covers its left pixel but not its right end, so with widths 100 and 50, x 99 is
// column 0 and x 100 is column 1. Positions outside the columns give -1.
int ListHeaderView::ColumnAt(int x) const {
  int left = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (x >= left && x < left + columns_[i].width)
      return static_cast<int>(i);
    left += columns_[i].width;
  }
  return -1;
}

// Tests each column's right end. Where two ends lie so close that their grip zones overlap, the
// later column wins, because the search does not stop at the first hit.
int ListHeaderView::EdgeAt(int x) const {
  int found = -1;
  int right = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    right += columns_[i].width;
    if (x >= right - kEdgeHalfWidth && x < right + kEdgeHalfWidth)
      found = static_cast<int>(i);
  }
  return found;
}

// Marks one column and clears the others, so at most one arrow shows. It only changes the header:
// the rows are not sorted here. An index out of range changes nothing and returns false.
bool ListHeaderView::SetSortColumn(int column, int state) {
  if (column < 0 || column >= static_cast<int>(columns_.size()))
    return false;
  for (size_t i = 0; i < columns_.size(); ++i)
    columns_[i].sort_state = static_cast<int>(i) == column ? state : 0;
  update();
  return true;
}

// Sends the value paired with the column's report key. Several titles share a value, and a column
// whose key is not in the table sends nothing.
void ListHeaderView::ReportColumnClick(const ListColumn& column) {
  static const struct {
    const char16_t* title;
    const char* value;
  } kValues[] = {{u"名称", "V1019"},     {u"文件名", "V1019"},
                 {u"修改时间", "V1020"}, {u"时间", "V1020"},
                 {u"类型", "V1021"},     {u"大小", "V1022"},
                 {u"状态", "V1023"},     {u"操作", "V1024"}};
  for (const auto& v : kValues) {
    if (column.ReportKey() == v.title) {
      if (GetHooks().analytics_user_fields)
        GetHooks().analytics_user_fields("P106", v.value);
      return;
    }
  }
}

void ListHeaderView::UpdateCursor(int x) {
  // While a drag is running the resize cursor stays, even when the pointer has left the edge
  // because the column stopped at its minimum width.
  setCursor(resizing_ != -1 || EdgeAt(x) != -1 ? Qt::SizeHorCursor
                                               : Qt::ArrowCursor);
}

void ListHeaderView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int h = height();
  // A vertical gradient, one grey level darker per row from 242.
  for (int y = 0; y < h; ++y) {
    const int g = std::max(0, 242 - y);
    painter.setPen(QColor(g, g, g));
    painter.drawLine(0, y, width(), y);
  }
  painter.setFont(font());
  int x = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const ListColumn& c = columns_[i];
    const bool pressed = pressed_[i] != 0;
    if (pressed) {
      // From 215 at the top, one level lighter per row.
      for (int y = 0; y < h; ++y) {
        const int g = std::min(255, 215 + y);
        painter.setPen(QColor(g, g, g));
        painter.drawLine(x, y, x + c.width - 1, y);
      }
    }
    const int inset = i == 0 ? 15 : 10;
    // The text area is the width less 15, so below 16 pixels there would be nothing left to draw
    // in.
    if (c.width >= 16) {
      painter.setPen(Qt::black);
      painter.drawText(QRect(x + inset, pressed ? 1 : 0, c.width - 15, h),
                       Qt::AlignLeft | Qt::AlignVCenter, ToQString(c.title));
    }
    painter.setPen(QColor(0xC6, 0xC2, 0xBA));
    painter.drawLine(x + c.width, 0, x + c.width, h - 1);
    // State 1 is what Sort receives as direction 1, ascending; state 2 is descending. State 0
    // draws no arrow.
    if (c.sort_state == 1 || c.sort_state == 2) {
      const QImage arrow = ThemeImage(c.sort_state == 1 ? 36550 : 36551);
      const QSize s = arrow.deviceIndependentSize().toSize();
      painter.drawImage(QPoint(x + c.width - 20, (h - s.height()) / 2), arrow);
    }
    x += c.width + 1;  // each column is followed by a 1-pixel gap
  }
}

void ListHeaderView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  const int x = event->position().toPoint().x();
  // The edge is tested first: its grip zone overlaps the columns, and a press there has to start a
  // resize instead of a click. A press therefore sets either resizing_ or one pressed_ flag, never
  // both.
  const int edge = EdgeAt(x);
  if (edge != -1) {
    resizing_ = edge;
  } else {
    const int column = ColumnAt(x);
    if (column != -1) {
      pressed_[column] = 1;
      update();
    }
  }
}

void ListHeaderView::mouseMoveEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  UpdateCursor(x);
  if (!(event->buttons() & Qt::LeftButton))
    return;
  // A press that began as a column click stays one, even if the pointer wanders across an edge.
  if (std::find(pressed_.begin(), pressed_.end(), 1) != pressed_.end())
    return;
  // A drag that began beside the columns has no edge yet and picks up the first one it crosses.
  const int column = resizing_ != -1 ? resizing_ : EdgeAt(x);
  if (column == -1)
    return;
  resizing_ = column;
  ListColumn& c = columns_[column];
  // The width follows the pointer, measured from the column's left end: a column starting at 120
  // and dragged to 200 becomes 80 wide. With a minimum of 50, dragging to 150 gives 50.
  c.width = std::max(x - ColumnLeft(column), c.min_width);
  update();
  if (listener_)
    listener_->OnColumnResized(column);
}

void ListHeaderView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  const int resizing = resizing_;
  // Called for a plain click too, then with -1, so a listener has to expect that value.
  if (listener_)
    listener_->OnColumnResizeEnded(resizing);
  if (resizing == -1) {
    int clicked = -1;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (pressed_[i]) {
        clicked = static_cast<int>(i);
        pressed_[i] = 0;
      }
    }
    if (clicked != -1) {
      // The clicked column goes from 0 to 1 and then alternates between 2 and 1, while the others
      // return to 0. This must be done before OnColumnClicked, because the contents read the new
      // state as their sort direction.
      for (size_t i = 0; i < columns_.size(); ++i) {
        ListColumn& c = columns_[i];
        if (static_cast<int>(i) == clicked)
          c.sort_state = c.sort_state == 1 ? 2 : 1;
        else
          c.sort_state = 0;
      }
      if (listener_)
        listener_->OnColumnClicked(clicked);
    }
  }
  resizing_ = -1;
  UpdateCursor(event->position().toPoint().x());
  update();
}

// ListViewItem and row views.

bool ListViewItem::Compare(int, const LvItem&, const LvItem&, int, bool*) {
  // False means that the row has no comparison of its own, and the contents then compare the cells
  // by their type.
  return false;
}

ListRowView::ListRowView(ListHeaderView* header, ListItemListener* listener)
    : header_(header), listener_(listener) {
  setFont(BaseFont());
}

void ListRowView::SetState(int state) {
  // Selecting or clearing all rows calls this for each of them, so rows whose state stays the same
  // are spared a repaint.
  if (state == state_)
    return;
  state_ = state;
  update();
}

void ListRowView::mousePressEvent(QMouseEvent* event) {
  if (listener_)
    listener_->OnItemPressed(this, event);
}

void ListRowView::mouseReleaseEvent(QMouseEvent* event) {
  if (listener_)
    listener_->OnItemReleased(this, event);
}

TextListItem::TextListItem(const LvItem& item,
                           ListHeaderView* header,
                           ListItemListener* listener)
    : ListRowView(header, listener), item_(item) {}

void TextListItem::SetItem(const LvItem& item) {
  item_ = item;
  update();
}

void TextListItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool selected = GetState() == SELECTED;
  painter.fillRect(rect(), selected ? QColor(0xCC, 0xE4, 0xF7)
                                    : QColor(0xFA, 0xFA, 0xFA));
  painter.setFont(font());
  painter.setPen(QColor(0, 0, 0));
  std::vector<ListColumn> columns;
  if (header())
    header()->GetColumnWidths(&columns);
  int x = 0;
  // Stops at the shorter of the two lists: an item may have fewer cells than there are columns,
  // and extra cells are not shown. Without a header there are no columns and only the background
  // is painted.
  for (size_t i = 0; i < columns.size() && i < item_.sub_items.size(); ++i) {
    const ListColumn& c = columns[i];
    const Qt::Alignment align = ColumnAlignment(c.alignment);
    const LvCell& cell = item_.sub_items[i];
    // A cell without display text shows the data it is sorted by.
    const std::u16string& shown = cell.text.empty() ? cell.data_ : cell.text;
    painter.drawText(QRect(x + 4, 0, std::max(0, c.width - 8), height()),
                     align | Qt::AlignVCenter, ToQString(shown));
    x += c.width;
  }
}

// ListViewContents.

ListViewContents::ListViewContents(int kind, ListHeaderView* header)
    : kind_(kind), header_(header) {
  setFocusPolicy(Qt::StrongFocus);
}

ListViewContents::~ListViewContents() = default;

int ListViewContents::GetRowHeight() const {
  return kind_ == 1 ? 29 : 26;
}

// The extra row is empty space below the last item; UpdateSize counts it into the height.
bool ListViewContents::ShowExtraRow() const {
  return kind_ != 1;
}

int ListViewContents::GetRowX() const {
  return kind_ == 1 ? 1 : 2;
}

ListRowView* ListViewContents::CreateRowView(const LvItem& item) {
  return new TextListItem(item, header_, this);
}

// Adds the item as the last row, whatever the current sort; Sort has to run again to put it in its
// place. The three lists must grow together, and order_ takes the size of items_ before the push,
// which is the new item's index. With relayout false the caller has to see to the layout itself,
// for instance once after many insertions.
void ListViewContents::InsertItem(const LvItem& item, bool relayout) {
  ListRowView* row = CreateRowView(item);
  row->setParent(this);
  row->show();
  row_views_.push_back(row);
  order_.push_back(static_cast<int>(items_.size()));
  items_.push_back(item);
  if (relayout)
    UpdateSize(parentWidget() ? parentWidget()->width() : width(), false);
}

// The pointer leads into items_ and holds only until items are inserted or removed.
const LvItem* ListViewContents::GetItemByRow(int row) const {
  if (row < 0 || row >= static_cast<int>(order_.size()))
    return nullptr;
  return &items_[order_[row]];
}

const LvItem* ListViewContents::GetItemByIndex(int index) const {
  if (index < 0 || index >= static_cast<int>(items_.size()))
    return nullptr;
  return &items_[index];
}

QWidget* ListViewContents::GetRowView(int row) const {
  if (row < 0 || row >= static_cast<int>(order_.size()))
    return nullptr;
  return row_views_[order_[row]];
}

ListViewItem* ListViewContents::RowItem(int row) const {
  if (row < 0 || row >= static_cast<int>(order_.size()))
    return nullptr;
  return row_views_[order_[row]];
}

// Compares pointers without using them and searches in display order, so the answer follows the
// latest sort. A view that is not in the list gives -1.
int ListViewContents::RowOf(QWidget* row_view) const {
  for (size_t r = 0; r < order_.size(); ++r)
    if (row_views_[order_[r]] == row_view)
      return static_cast<int>(r);
  return -1;
}

// True when other belongs before pivot. The first row's Compare is asked first, which lets a row
// class sort by more than one cell; if it declines, the cells' data decides.
bool ListViewContents::Precedes(const SortEntry& pivot,
                                const SortEntry& other) const {
  bool result = false;
  if (!row_views_.empty() &&
      row_views_[0]->Compare(sort_column_, items_[pivot.index],
                             items_[other.index], sort_direction_, &result))
    return result;
  if (pivot.type < 0 || other.type < 0)
    return false;  // an item without that column
  return SortPrecedes(pivot.key, other.key, other.type, sort_direction_);
}

// Takes the pivot out, which leaves a hole, and fills it in turn from the right and from the left
// until both ends meet. Ascending 3, 1, 2 takes the middle 1 as pivot and moves it to the front:
// 1, 3, 2. Nothing is smaller, so it stays, and the rest 3, 2 becomes 2, 3. Looping on the larger
// part keeps the recursion depth logarithmic.
void ListViewContents::QuickSort(std::vector<SortEntry>& v, int lo, int hi) {
  while (lo < hi) {
    // The middle item is the pivot, so that rows already in order (the
    // usual case when rows are sorted again) split evenly.
    std::swap(v[lo], v[lo + (hi - lo) / 2]);
    SortEntry pivot = std::move(v[lo]);
    int l = lo, h = hi;
    while (l < h) {
      while (l < h && !Precedes(pivot, v[h]))
        --h;
      if (l < h)
        v[l] = std::move(v[h]);
      while (l < h && Precedes(pivot, v[l]))
        ++l;
      if (l < h)
        v[h] = std::move(v[l]);
    }
    v[l] = std::move(pivot);
    // Recurse on the smaller part, loop on the larger.
    if (l - lo < hi - l) {
      QuickSort(v, lo, l - 1);
      lo = l + 1;
    } else {
      QuickSort(v, l + 1, hi);
      hi = l - 1;
    }
  }
}

// Starts from insertion order each time, not from the order shown, so a negative column restores
// the order in which items were added. items_ and row_views_ stay where they are, and item indices
// remain valid across a sort. The column and direction are kept for ListView::Resort.
void ListViewContents::Sort(int column, int direction) {
  sort_column_ = column;
  sort_direction_ = direction;
  order_.resize(items_.size());
  std::iota(order_.begin(), order_.end(), 0);
  if (column >= 0 && !items_.empty()) {
    // The column's cells are moved around themselves while sorting: far
    // fewer cache misses than reaching each through its item.
    std::vector<SortEntry> entries(items_.size());
    const size_t c = static_cast<size_t>(column);
    for (size_t i = 0; i < items_.size(); ++i) {
      const bool has = c < items_[i].sub_items.size();
      entries[i].key = has ? items_[i].sub_items[c].data_ : std::u16string();
      entries[i].type = has ? items_[i].sub_items[c].type : -1;
      entries[i].index = static_cast<int>(i);
    }
    QuickSort(entries, 0, static_cast<int>(entries.size()) - 1);
    for (size_t r = 0; r < entries.size(); ++r)
      order_[r] = entries[r].index;
  }
  // Lays the rows out in their new order too.
  UpdateSize(parentWidget() ? parentWidget()->width() : width(), true);
}

// Takes an index into items_, not a row, and expects it to be valid. After the removal the later
// items have moved down by one, so order_ has to follow: with order_ 2, 0, 1, removing index 0
// leaves 2, 1, which becomes 1, 0. The anchor is dropped if it was this view, as it would soon
// point to a deleted widget.
void ListViewContents::RemoveItemByIndex(int index) {
  ListRowView* view = row_views_[index];
  if (anchor_ == view)
    anchor_ = nullptr;
  // A row may be removed from its own mouse handler.
  view->hide();
  view->deleteLater();
  row_views_.erase(row_views_.begin() + index);
  items_.erase(items_.begin() + index);
  order_.erase(std::find(order_.begin(), order_.end(), index));
  for (int& i : order_)
    if (i > index)
      --i;
}

void ListViewContents::RemoveItem(int row, bool relayout) {
  if (row < 0 || row >= static_cast<int>(order_.size()))
    return;
  RemoveItemByIndex(order_[row]);
  if (relayout)
    UpdateSize(parentWidget() ? parentWidget()->width() : width(), true);
  update();
}

void ListViewContents::RemoveAll() {
  for (ListRowView* view : row_views_) {
    view->hide();
    view->deleteLater();
  }
  row_views_.clear();
  items_.clear();
  order_.clear();
  anchor_ = nullptr;
  UpdateSize(parentWidget() ? parentWidget()->width() : width(), false);
  update();
}

// Replaces a row's item and keeps the second cell's data unique, as it serves as the key. Items
// with fewer than two cells have no key and are not compared. The row keeps its position even if
// its sort value has changed; Resort puts it in order.
void ListViewContents::SetItem(int row, const LvItem& item) {
  if (row < 0 || row >= static_cast<int>(order_.size()))
    return;
  int target = order_[row];
  if (item.sub_items.size() >= 2) {
    // Keys come from engine data: a second row with the same key replaces
    // the first instead of ending the process.
    for (int k = static_cast<int>(items_.size()) - 1; k >= 0; --k) {
      if (k == target || items_[k].sub_items.size() < 2 ||
          items_[k].sub_items[1].data_ != item.sub_items[1].data_)
        continue;
      ZLOG_WARNING("list: a second row with the same key replaces row " +
                   std::to_string(RowOf(row_views_[k])));
      // Going from the last index to the first keeps the indices still to be visited valid. The
      // row being set can still shift: with target 3, removing index 1 makes it 2.
      RemoveItemByIndex(k);
      if (k < target)
        --target;
    }
  }
  items_[target] = item;
  row_views_[target]->SetItem(item);
  UpdateSize(parentWidget() ? parentWidget()->width() : width(), true);
}

QScrollArea* ListViewContents::ScrollArea() const {
  // The contents sit in the scroll area's viewport.
  QWidget* viewport = parentWidget();
  return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget())
                  : nullptr;
}

// The contents cover at least the header's total width and nearly fill the viewport, so that the
// background reaches below the last row. With kind 0, five items need 6 * 26 = 156 pixels; in a
// viewport 300 high the height becomes 290.
void ListViewContents::UpdateSize(int w, bool keep_scroll) {
  QScrollArea* area = ScrollArea();
  const int extra = ShowExtraRow() ? 1 : 0;
  int width = std::max(std::max(w - 10, 0), header_ ? header_->TotalWidth() : 0);
  int height = (GetItemCount() + extra) * GetRowHeight();
  if (area) {
    width = std::max(width, area->viewport()->width() - 10);
    height = std::max(height, area->viewport()->height() - 10);
  }
  const QSize size(width, height);
  if (size != this->size()) {
    // Read before the resize, because a new size can change the scroll bars' ranges and with them
    // their values.
    const int v = area ? area->verticalScrollBar()->value() : 0;
    const int h = area ? area->horizontalScrollBar()->value() : 0;
    resize(size);
    if (keep_scroll && area) {
      area->verticalScrollBar()->setValue(v);
      area->horizontalScrollBar()->setValue(h);
    }
  }
  // Needed even when the size has not changed, since a sort or a replaced item may have moved
  // rows.
  LayoutRows();
}

void ListViewContents::LayoutRows() {
  const int h = GetRowHeight();
  for (size_t r = 0; r < order_.size(); ++r)
    row_views_[order_[r]]->setGeometry(GetRowX(), static_cast<int>(r) * h,
                                       std::max(0, width() - 2), h);
}

void ListViewContents::SelectAll(bool selected) {
  for (ListRowView* view : row_views_)
    view->SetState(selected ? ListViewItem::SELECTED : ListViewItem::NORMAL);
}

// row_view is only compared, so null is allowed: with clear_others it leaves nothing selected.
// ListView::SelectRow relies on this for a row out of range.
void ListViewContents::Select(QWidget* row_view, bool selected,
                              bool clear_others) {
  if (clear_others)
    SelectAll(false);
  for (ListRowView* view : row_views_)
    if (view == row_view)
      view->SetState(selected ? ListViewItem::SELECTED : ListViewItem::NORMAL);
}

int ListViewContents::FirstSelectedRow() const {
  for (size_t r = 0; r < order_.size(); ++r)
    if (row_views_[order_[r]]->GetState() == ListViewItem::SELECTED)
      return static_cast<int>(r);
  return -1;
}

int ListViewContents::LastSelectedRow() const {
  for (int r = static_cast<int>(order_.size()) - 1; r >= 0; --r)
    if (row_views_[order_[r]]->GetState() == ListViewItem::SELECTED)
      return r;
  return -1;
}

// The anchor is kept as a view, not as a row number, so it stays with its item when the list is
// sorted.
int ListViewContents::AnchorRow() const {
  return anchor_ ? RowOf(anchor_) : -1;
}

int ListViewContents::SelectedCount() const {
  int n = 0;
  for (ListRowView* view : row_views_)
    if (view->GetState() == ListViewItem::SELECTED)
      ++n;
  return n;
}

// The header has already switched the column's sort state when this is called, so that state is
// the direction to sort in. Only kinds 0 and 2 report the click.
void ListViewContents::OnColumnClicked(int column) {
  if (header_ && column >= 0 &&
      column < static_cast<int>(header_->columns().size())) {
    const char* event = kind_ == 0 ? "E1102" : kind_ == 2 ? "E1103" : nullptr;
    if (event) {
      ListHeaderView::ReportColumnClick(header_->columns()[column]);
      if (GetHooks().analytics)
        GetHooks().analytics(event);
    }
    Sort(column, header_->columns()[column].sort_state);
  }
}

// Runs on each step of a drag, so it only adjusts widths; the rows' order and heights are
// unaffected. The header is moved last, because resizing the contents may have changed the
// horizontal scroll value.
void ListViewContents::OnColumnResized(int) {
  const int total = header_ ? header_->TotalWidth() : width();
  for (ListRowView* view : row_views_)
    view->resize(total, view->height());
  QScrollArea* area = ScrollArea();
  const int visible = area ? area->viewport()->width() : width();
  resize(std::max(total, visible), height());
  if (header_ && area)
    header_->move(-area->horizontalScrollBar()->value(), header_->y());
}

void ListViewContents::OnColumnResizeEnded(int column) {
  if (column == -1 || !header_ ||
      column >= static_cast<int>(header_->columns().size()))
    return;
  if (header_->columns()[column].ReportKey() == u"文件名" && GetHooks().analytics)
    GetHooks().analytics("E1109");
}

// Without modifiers, pressing an unselected row selects it alone, while pressing a selected one
// changes nothing, so a multiple selection survives the press. Ctrl toggles the row and leaves the
// others. Shift changes nothing here. The mouse button is not looked at, so a right press selects
// as well.
bool ListViewContents::OnItemPressed(QWidget* sender, QMouseEvent* event) {
  if (!ZDCHECK(sender))
    return true;
  setFocus(Qt::MouseFocusReason);
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & Qt::ShiftModifier)
    return true;
  auto* row = static_cast<ListRowView*>(sender);
  const bool ctrl = mods & Qt::ControlModifier;
  if (row->GetState() != ListViewItem::SELECTED || ctrl) {
    if (!ctrl)
      SelectAll(false);
    row->SetState(row->GetState() == ListViewItem::SELECTED
                      ? ListViewItem::NORMAL
                      : ListViewItem::SELECTED);
  }
  return true;
}

// Completes the press on a row of a multiple selection: only the release of the left button
// reduces the selection to that row. With Ctrl or Shift held the selection stays.
void ListViewContents::OnItemReleased(QWidget* sender, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton ||
      (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
    return;
  if (SelectedCount() > 1)
    Select(sender, true, true);
}

// Returns true when the key was used. Up in the first row and Down in the last give false, and
// keyPressEvent then ignores the event so that a parent widget can take it.
bool ListViewContents::HandleKey(QKeyEvent* event) {
  const int count = GetItemCount();
  if (count == 0)
    return false;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (ctrl && event->key() == Qt::Key_A) {
    SelectAll(true);
    return true;
  }
  const int first = FirstSelectedRow();
  const int last = LastSelectedRow();
  const int anchor = AnchorRow();
  // The row that moves is the end of the selection away from the anchor. With anchor 3 and rows 3
  // to 5 selected it is 5, so Shift+Up leaves 3 to 4; with rows 1 to 3 selected it is 1. Without
  // an anchor it is the first selected row, or -1 if there is none.
  const int cur = (anchor != -1 && anchor < last) ? last : first;
  QScrollArea* area = ScrollArea();
  const int page = std::max(
      1, (area ? area->viewport()->height() : height()) / GetRowHeight());
  int target = cur;
  bool moved = true;
  switch (event->key()) {
    case Qt::Key_PageUp:
      target = cur < 0 ? 0 : std::max(cur - page, 0);
      break;
    case Qt::Key_PageDown:
      // With nothing selected cur is -1, so a page of 10 rows leads to row 9, or to the last row
      // if the list is shorter.
      target = std::min(cur + page, count - 1);
      break;
    case Qt::Key_Home:
      target = 0;
      break;
    case Qt::Key_End:
      target = count - 1;
      break;
    case Qt::Key_Left:
    case Qt::Key_Up:
      if (cur < 0)
        target = 0;
      else if (cur == 0)
        moved = false;
      else
        target = cur - 1;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (cur < 0)
        target = 0;
      else if (cur == count - 1)
        moved = false;
      else
        target = cur + 1;
      break;
    default:
      return false;
  }
  if (target != cur && target >= 0) {
    if (shift && cur >= 0) {
      // A single selected row starts a new range and becomes its fixed end. Further Shift moves
      // find several rows selected and keep that anchor.
      if (SelectedCount() == 1)
        anchor_ = row_views_[order_[first]];
      // Several rows may have been selected without an anchor, for instance by Ctrl clicks; the
      // range then starts at the first of them.
      const int from = std::min(AnchorRow() != -1 ? AnchorRow() : first, target);
      const int to = std::max(AnchorRow() != -1 ? AnchorRow() : first, target);
      for (int r = 0; r < count; ++r)
        RowItem(r)->SetState(r >= from && r <= to ? ListViewItem::SELECTED
                                                  : ListViewItem::NORMAL);
    } else {
      SelectAll(false);
      RowItem(target)->SetState(ListViewItem::SELECTED);
    }
    if (area)
      area->ensureWidgetVisible(GetRowView(target), 0, 0);
  }
  return moved;
}

void ListViewContents::keyPressEvent(QKeyEvent* event) {
  if (!HandleKey(event))
    event->ignore();
}

void ListViewContents::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xFA, 0xFA, 0xFA));
}

// ListViewBody and ListView.

ListViewBody::ListViewBody(ListHeaderView* header, ListViewContents* contents)
    : header_(header), list_view_contents_(contents) {
  setFrameShape(QFrame::NoFrame);
  // The contents set their own size in UpdateSize; a resizable widget would be stretched by the
  // scroll area instead.
  setWidgetResizable(false);
  // Around the contents the body shows the rows' background.
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Window, QColor(0xFA, 0xFA, 0xFA));
  viewport()->setPalette(palette);
  viewport()->setAutoFillBackground(true);
  setWidget(contents);
  // The browser's thin bars.
  auto* horizontal = new FinderScrollBar(true);
  horizontal->SetFileViewImages();
  setHorizontalScrollBar(horizontal);
  auto* vertical = new FinderScrollBar(false);
  vertical->SetFileViewImages();
  setVerticalScrollBar(vertical);
}

ListView::ListView(int kind, bool show_header, ListViewDelegate* delegate)
    : header_(new ListHeaderView(0, nullptr)), show_header_(show_header) {
  header_->setParent(this);
  header_->setVisible(show_header);
  // An unknown kind leaves the list without contents and body, which is why the other methods
  // check for them before use.
  if (kind < 0 || kind > 2) {
    ZNOTREACHED("");
    return;
  }
  if (kind == 1)
    list_view_contents_ = new ListViewComboxContents(
        header_, dynamic_cast<ComboxItemClickHandler*>(delegate));
  else
    list_view_contents_ = new ListViewContents(kind, header_);
  list_view_body_ = new ListViewBody(header_, list_view_contents_);
  list_view_body_->setParent(this);
  // Set only now because the two need each other: the contents take the header in their
  // constructor, so the header was made without a listener.
  header_->SetListener(list_view_contents_);
  QObject::connect(list_view_body_->horizontalScrollBar(),
                   &QScrollBar::valueChanged, this, [this] { LayoutHeader(); });
}

ListView::ListView(bool show_header, const ContentsFactory& make_contents)
    : header_(new ListHeaderView(0, nullptr)), show_header_(show_header) {
  header_->setParent(this);
  header_->setVisible(show_header);
  list_view_contents_ = make_contents(header_);
  if (!ZDCHECK(list_view_contents_))
    return;
  list_view_body_ = new ListViewBody(header_, list_view_contents_);
  list_view_body_->setParent(this);
  header_->SetListener(list_view_contents_);
  QObject::connect(list_view_body_->horizontalScrollBar(),
                   &QScrollBar::valueChanged, this, [this] { LayoutHeader(); });
}

void ListView::LayoutHeader() {
  if (!show_header_ || !list_view_body_)
    return;
  // Shifts the header left by the scroll position and widens it by the same amount, so its right
  // end stays at the viewport's edge. Scrolled by 50 in a viewport of 400, it lies at -50 with a
  // width of 450.
  const int p = list_view_body_->horizontalScrollBar()->value();
  header_->setGeometry(-p, 0, p + list_view_body_->viewport()->width(),
                       ListHeaderView::kHeight);
}

void ListView::resizeEvent(QResizeEvent*) {
  if (!list_view_body_)
    return;
  if (show_header_) {
    header_->setGeometry(0, 0, width(), ListHeaderView::kHeight);
    list_view_body_->setGeometry(
        0, ListHeaderView::kHeight, width(),
        std::max(0, height() - ListHeaderView::kHeight));
  } else {
    list_view_body_->setGeometry(rect());
  }
  // Comes after the body has its new geometry, since it reads the viewport's width. The header
  // follows last, because the new size of the contents can change the scroll position.
  UpdateSize();
  LayoutHeader();
}

int ListView::AddColumn(const ListColumn& column) {
  return header_->AddColumn(column);
}

std::vector<ListColumn> ListView::GetColumns() const {
  return header_->columns();
}

void ListView::SetColumns(const std::vector<ListColumn>& columns) {
  header_->SetColumns(columns);
}

// Returns the item's index, which is also its row until the next sort, or -1 if the list has no
// contents.
int ListView::InsertItem(const LvItem& item) {
  if (!ZDCHECK(list_view_contents_))
    return -1;
  list_view_contents_->InsertItem(item, true);
  return list_view_contents_->GetItemCount() - 1;
}

int ListView::GetItemCount() const {
  if (!ZDCHECK(list_view_contents_))
    return -1;
  return list_view_contents_->GetItemCount();
}

const LvItem* ListView::GetItemByRow(int row) const {
  return ZDCHECK(list_view_contents_) ? list_view_contents_->GetItemByRow(row)
                                      : nullptr;
}

const LvItem* ListView::GetItemByIndex(int index) const {
  return ZDCHECK(list_view_contents_)
             ? list_view_contents_->GetItemByIndex(index)
             : nullptr;
}

void ListView::RemoveItem(int row) {
  if (ZDCHECK(list_view_contents_))
    list_view_contents_->RemoveItem(row, true);
}

void ListView::RemoveAll() {
  if (ZDCHECK(list_view_contents_))
    list_view_contents_->RemoveAll();
}

void ListView::SetItem(int row, const LvItem& item) {
  if (ZDCHECK(list_view_contents_))
    list_view_contents_->SetItem(row, item);
}

// Repeats the last sort, for use after items were inserted or replaced. Without a sort column it
// does nothing, so rows in insertion order stay as they are.
void ListView::Resort() {
  if (ZDCHECK(list_view_contents_) && list_view_contents_->sort_column() >= 0)
    list_view_contents_->Sort(list_view_contents_->sort_column(),
                              list_view_contents_->sort_direction());
}

void ListView::SelectRow(int row) {
  if (ZDCHECK(list_view_contents_))
    list_view_contents_->Select(list_view_contents_->GetRowView(row), true,
                                true);
}

// Passes the viewport's width, not the list's own, so that a visible vertical scroll bar is
// already taken off.
void ListView::UpdateSize() {
  if (ZDCHECK(list_view_body_) && ZDCHECK(list_view_contents_))
    list_view_contents_->UpdateSize(list_view_body_->viewport()->width(),
                                    true);
}

int ListView::GetScrollPosition() const {
  return ZDCHECK(list_view_body_)
             ? list_view_body_->verticalScrollBar()->value()
             : 0;
}

// Qt limits the value to the scroll bar's range, so the rows have to be in place before an earlier
// position is restored.
void ListView::SetScrollPosition(int position) {
  if (ZDCHECK(list_view_body_))
    list_view_body_->verticalScrollBar()->setValue(position);
}

void ListView::FocusContents() {
  if (ZDCHECK(list_view_contents_))
    list_view_contents_->setFocus(Qt::OtherFocusReason);
}

}  // namespace qui
