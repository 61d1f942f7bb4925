/*
 * Turns a transfer's status, path, size, percent and speed into list cells, and those cells back
 * into painted, sortable rows. BuildTransferRowCells() writes the values as text in a fixed column
 * order; DetailListItem::SetItem() and TransferRowPrecedes() parse that same text, so the writer
 * and both readers must change together. Column 4 does double duty: a speed for status 0 and 7,
 * otherwise a sort key of zero or less. A header click goes to DetailListContents, which reports
 * it and then sorts.
 */
#include "client/qui/views/detail_list/detail_list_item.h"

#include <QEnterEvent>
#include <QPainter>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "client/qui/views/kit.h"

namespace {

// The table is indexed by status code, so the order of its rows is part of the data. key is what
// column 4 holds when it carries no speed; the negative keys keep such rows apart from speeds of 0
// and up.
struct StatusRow {
  int text_id;
  int64_t key;
};

// By status code 0-13; 0 and 7 show the speed instead of their text.
constexpr StatusRow kStatusRows[] = {
    {10170, 0},  {10171, -7}, {10172, -3}, {10173, -11}, {10170, 0},
    {10174, -4}, {10179, -9}, {10175, 0},  {14801, -1},  {10176, -6},
    {10177, -2}, {10178, -10}, {10180, -8}, {14800, -5}};
constexpr int kUnknownStatusText = 10027;

// Must hold before kStatusRows is indexed, so this range and the table's length have to agree.
bool KnownStatus(int status) {
  return status >= TASK_DETAILS_STATUS_DOWNLOADING &&
         status <= TASK_DETAILS_STATUS_CONFLICT_WAIT_RESOLVE;
}

const char16_t* const kSizeUnits[] = {u"B", u"KB", u"MB", u"GB", u"TB", u"PB"};

// `value` scaled by 1024 while at least 1024, at most five times.
double Scale(double value, int* divisions) {
  *divisions = 0;
  // The cap of five matches the last entry of kSizeUnits, so *divisions is always a valid index.
  // 1536 becomes 1.5 with one division; a negative value is left as it is.
  while (value >= 1024 && *divisions < 5) {
    value /= 1024;
    ++*divisions;
  }
  return value;
}

std::u16string Number(double value, bool one_decimal) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, one_decimal ? "%.1f" : "%.0f", value);
  std::u16string out;
  for (const char* c = buffer; *c; ++c)
    out.push_back(static_cast<char16_t>(*c));
  return out;
}

// Refers into the item, or to a static empty string when the row is short, so a missing cell reads
// as empty text. The reference must not outlive the item.
const std::u16string& CellData(const qui::LvItem& item, int column) {
  static const std::u16string kEmpty;
  return column < static_cast<int>(item.sub_items.size())
             ? item.sub_items[column].data_
             : kEmpty;
}

int64_t CellInt(const qui::LvItem& item, int column) {
  return qui::ParseInt64OrZero(CellData(item, column));
}

// `order` is b against a (<0 b smaller); whether b comes first.
bool ByDirection(int order, int direction) {
  // Equal rows give false in either direction, as a strict ordering needs. Any direction other
  // than 1 sorts descending.
  return direction == 1 ? order < 0 : order > 0;
}

// A cell's percent as the order compares it: in steps of a billionth, a
// text that is no number (NaN) as 0.
double PercentSortKey(double percent) {
  // NaN differs even from itself: left in, it would skip the path tie-break and give the same
  // answer with a and b swapped.
  if (std::isnan(percent))
    return 0;
  return std::round(percent * 1e9);
}

bool ByPath(const qui::LvItem& a, const qui::LvItem& b, int direction) {
  return ByDirection(qui::CompareLogical(CellData(b, 1), CellData(a, 1)),
                     direction);
}

}  // namespace

qui::LvCell IntegerCell(int64_t value) {
  qui::LvCell cell;
  cell.type = 0;
  cell.number = value;
  // The text matters as much as the number: CellInt() reads data_ when rows are filled and sorted.
  const std::string text = std::to_string(value);
  cell.data_.assign(text.begin(), text.end());
  return cell;
}

qui::LvCell StringCell(const std::u16string& text) {
  qui::LvCell cell;
  cell.type = 1;
  cell.number = -1;
  cell.data_ = text;
  return cell;
}

qui::LvCell RealCell(double value) {
  qui::LvCell cell;
  cell.type = 2;
  cell.number = -1;
  char buffer[64];
  // to_chars writes the shortest text that identifies this exact double, so the cell's text drops
  // no precision.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  cell.data_.assign(buffer, end);
  return cell;
}

// Everything outside this range, unknown codes included, is drawn and sorted as an upload.
bool IsDownloadStatus(int status) {
  return status >= TASK_DETAILS_STATUS_DOWNLOADING && status <= 6;
}

int TransferStatusTextId(int status) {
  return KnownStatus(status) ? kStatusRows[status].text_id : kUnknownStatusText;
}

int64_t TransferStatusSortKey(int status) {
  return KnownStatus(status) ? kStatusRows[status].key : 0;
}

// The push order is the column order that SetItem() and the sort rely on. For status 2 the last
// cell holds -3 and the speed passed in is dropped.
void BuildTransferRowCells(int status,
                           const std::u16string& path,
                           int64_t size,
                           double percent,
                           int64_t speed,
                           std::vector<qui::LvCell>* cells) {
  cells->clear();
  cells->push_back(IntegerCell(status));
  cells->push_back(StringCell(path));
  cells->push_back(IntegerCell(size));
  cells->push_back(RealCell(percent));
  const bool transferring = status == 0 || status == 7;
  cells->push_back(
      IntegerCell(transferring ? speed : TransferStatusSortKey(status)));
}

// A decimal appears only for scaled values under 100: 500 gives "500 B", 1536 gives "1.5 KB" and
// 204800 gives "200 KB".
std::u16string FormatTransferSize(int64_t size) {
  int divisions = 0;
  const double value = Scale(static_cast<double>(size), &divisions);
  const bool decimal = size != 0 && divisions > 0 && value < 100;
  return Number(value, decimal) + u" " + kSizeUnits[divisions];
}

std::u16string FormatTransferSpeed(int64_t bytes_per_second) {
  int divisions = 0;
  // A negative speed is shown as 0.
  const double value =
      Scale(static_cast<double>(std::max<int64_t>(bytes_per_second, 0)),
            &divisions);
  const bool decimal = bytes_per_second > 0 && divisions > 0 && value < 100;
  static const char16_t* const kFallback[] = {u"%s B/s",  u"%s KB/s",
                                              u"%s MB/s", u"%s GB/s",
                                              u"%s TB/s", u"%s PB/s"};
  // String ids 9554 to 9559 run parallel to kFallback, one for each division count.
  std::u16string pattern =
      qui::LocalizedStringOr(9554 + divisions, kFallback[divisions]);
  const std::u16string number = Number(value, decimal);
  // The number goes in by search and replace, so a translated pattern is never run as a printf
  // format. A pattern without %s is taken as a bare unit and follows the number.
  const size_t at = pattern.find(u"%s");
  if (at == std::u16string::npos)
    return number + u" " + pattern;
  pattern.replace(at, 2, number);
  return pattern;
}

// Works in whole percents with a 4-pixel minimum, so any progress is visible: 0.3 floors to 0 and
// still gives 4. The negated test also sends NaN to 0, and values above 100 just fill the bar.
int ProgressFillWidth(double percent) {
  if (!(percent > 0))
    return 0;
  const double whole = std::floor(std::min(percent, 100.0));
  const int width = static_cast<int>(whole * DetailListItem::kProgressWidth /
                                     100);
  return std::max(width, 4);
}

std::u16string FormatPercent(double percent) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f%%", percent);
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

// True means b goes before a. Sizes of 100 for a and 50 for b with direction 1 give order -1,
// hence true. Ties in columns 2, 3 and 4 fall back to the path, so that rows with equal values
// still have a settled order.
bool TransferRowPrecedes(int column,
                         const qui::LvItem& a,
                         const qui::LvItem& b,
                         int direction) {
  switch (column) {
    case 0: {
      const bool down_a = IsDownloadStatus(static_cast<int>(CellInt(a, 0)));
      const bool down_b = IsDownloadStatus(static_cast<int>(CellInt(b, 0)));
      if (down_a != down_b) {
        // Uploads first ascending, downloads first descending.
        return direction == 1 ? !down_b : down_b;
      }
      // Within one side, the status column sorts by column 4. A row at speed 500 stays ahead of
      // one at key -3 in both directions; only rows on the same side of zero follow direction.
      // Equal values have no path tie-break here.
      const int64_t va = CellInt(a, 4), vb = CellInt(b, 4);
      if ((va >= 0) != (vb >= 0))
        return vb >= 0;  // active transfers first either way
      return ByDirection(vb < va ? -1 : (vb > va ? 1 : 0), direction);
    }
    case 1:
      return ByPath(a, b, direction);
    case 3: {
      // Percents a billionth apart are one value: each is rounded to that
      // step before it is compared, so that "equal" stays transitive (a
      // tolerance between neighbours is not: a~b and b~c without a~c).
      const double pa = PercentSortKey(qui::ParseDecimalOrZero(CellData(a, 3)));
      const double pb = PercentSortKey(qui::ParseDecimalOrZero(CellData(b, 3)));
      if (pa == pb)
        return ByPath(a, b, direction);
      return ByDirection(pb < pa ? -1 : 1, direction);
    }
    case 2:
    case 4:
    default: {
      // For column 4 this is a plain numeric order: ascending puts the negative status keys before
      // the speeds, unlike the status column above.
      const int64_t va = CellInt(a, column), vb = CellInt(b, column);
      if (va == vb)
        return ByPath(a, b, direction);
      return ByDirection(vb < va ? -1 : 1, direction);
    }
  }
}

// Selection outranks hover, so a selected row looks the same under the pointer.
void PaintDetailRowBackground(QWidget* row, bool selected, bool hovered) {
  QPainter painter(row);
  if (selected)
    painter.drawImage(row->rect(), qui::ThemeImage(37402));
  else if (hovered)
    painter.drawImage(row->rect(), qui::ThemeImage(37400));
  else
    painter.fillRect(row->rect(), QColor(0xFA, 0xFA, 0xFA));
}

// DetailListItem.

DetailListItem::DetailListItem(const qui::LvItem& item,
                               qui::ListHeaderView* header,
                               qui::ListItemListener* listener)
    : qui::ListRowView(header, listener) {
  setMouseTracking(true);
  SetItem(item);
  // SetItem() counts itself in updates_; the reset leaves only later changes in the count.
  updates_ = 0;
}

void DetailListItem::SetItem(const qui::LvItem& item) {
  status_ = static_cast<int>(CellInt(item, 0));
  path_ = CellData(item, 1);
  size_ = CellInt(item, 2);
  percent_ = qui::ParseDecimalOrZero(CellData(item, 3));
  // A speed or a sort key, depending on status_, so Column4Text() checks the status before
  // formatting it.
  column4_ = CellInt(item, 4);
  setToolTip(qui::PlainToolTip(path_));
  ++updates_;
  update();
}

// Returns true for every column, as TransferRowPrecedes() has an answer for each; the order itself
// is in *result.
bool DetailListItem::Compare(int column,
                             const qui::LvItem& a,
                             const qui::LvItem& b,
                             int direction,
                             bool* result) {
  *result = TransferRowPrecedes(column, a, b, direction);
  return true;
}

std::u16string DetailListItem::Column4Text() const {
  if (status_ == 0 || status_ == 7)
    return FormatTransferSpeed(column4_);
  static const char16_t* const kFallback = u"";
  return qui::LocalizedStringOr(TransferStatusTextId(status_), kFallback);
}

void DetailListItem::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void DetailListItem::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void DetailListItem::mouseMoveEvent(QMouseEvent*) {
  update();
}

void DetailListItem::paintEvent(QPaintEvent*) {
  // Qt allows one active painter per widget. The helper's painter ends when it returns, so this
  // call has to stay ahead of the painter below. Without a header there are no column widths, and
  // only the background shows.
  PaintDetailRowBackground(this, GetState() == SELECTED, hovered_);
  if (!header())
    return;
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(Qt::black);
  const std::vector<qui::ListColumn>& columns = header()->columns();
  const int h = height();
  int left = 0;
  for (int i = 0; i < kDetailListItemColumnCnt &&
                  i < static_cast<int>(columns.size());
       ++i) {
    const qui::ListColumn& c = columns[i];
    const Qt::Alignment align = qui::ColumnAlignment(c.alignment) | Qt::AlignVCenter;
    switch (i) {
      case 0: {
        const QImage icon =
            qui::ThemeImage(IsDownloadStatus(status_) ? 38801 : 38800);
        // Centring uses the logical size, so a high-density icon is not placed as if it were
        // larger.
        const QSize s = icon.deviceIndependentSize().toSize();
        painter.drawImage(QPoint(left + (c.width - s.width()) / 2,
                                 (h - s.height()) / 2),
                          icon);
        break;
      }
      case 1: {
        // Too long for the column: the middle of the path gives way.
        const QRect r(left + 10, 0, std::max(0, c.width - 10), h);
        painter.drawText(r, align,
                         painter.fontMetrics().elidedText(
                             qui::ToQString(path_), Qt::ElideMiddle, r.width()));
        break;
      }
      case 2:
        painter.drawText(QRect(left + 10, 0, c.width, h), align,
                         qui::ToQString(FormatTransferSize(size_)));
        break;
      case 3: {
        const QRect bar(left, (h - kProgressHeight) / 2, kProgressWidth,
                        kProgressHeight);
        painter.drawImage(bar, qui::ThemeImage(38802));
        const int fill = ProgressFillWidth(percent_);
        if (fill > 0) {
          painter.drawImage(
              QRect(bar.x(), bar.y(), fill, bar.height()),
              qui::ThemeImage(IsDownloadStatus(status_) ? 38804 : 38803));
        }
        // The text starts 76 pixels in, and 86 leaves 10 free at the right. A column narrower than
        // that gets an empty rectangle instead of a negative width.
        painter.drawText(
            QRect(left + 76, 0, std::max(0, c.width - 86), h),
            Qt::AlignLeft | Qt::AlignVCenter,
            qui::ToQString(FormatPercent(percent_)));
        break;
      }
      case 4: {
        const QRect r(left + 10, 0, std::max(0, c.width - 10), h);
        painter.drawText(r, align,
                         painter.fontMetrics().elidedText(
                             qui::ToQString(Column4Text()), Qt::ElideRight,
                             r.width()));
        break;
      }
    }
    left += c.width;
  }
}

// DetailListContents.

DetailListContents::DetailListContents(int kind,
                                       qui::ListHeaderView* header,
                                       std::vector<std::u16string> titles)
    : qui::ListViewContents(kind, header), report_titles_(std::move(titles)) {}

void DetailListContents::OnColumnClicked(int column) {
  if (!header() || column < 0 ||
      column >= static_cast<int>(header()->columns().size()))
    return;
  // A copy, so the report title replaces the displayed one for reporting only. Columns beyond
  // report_titles_ keep their header title.
  qui::ListColumn reported = header()->columns()[column];
  if (column < static_cast<int>(report_titles_.size()))
    reported.title = report_titles_[column];
  qui::ListHeaderView::ReportColumnClick(reported);
  // The analytics hook may be unset; the sort below runs either way.
  if (const auto& report = qui::GetHooks().analytics)
    report(kind() == 2 ? "E1103" : "E1102");
  Sort(column, header()->columns()[column].sort_state);
}

qui::ListRowView* DetailListContents::CreateRowView(const qui::LvItem& item) {
  return new DetailListItem(item, header(), this);
}
