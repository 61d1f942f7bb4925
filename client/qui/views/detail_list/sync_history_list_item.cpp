/*
 * Turns a history record into typed cells, orders rows by those cells and draws a row with a
 * clickable link. Data goes from BuildHistoryRowCells into a list item, through SetItem into the
 * row's fields, and on to paintEvent, which formats time and size afresh at each paint. Painting
 * and mouse handling share two fields: paintEvent records the link's place in link_rect_, the
 * mouse handlers test points against it and change link_state_, and the next paint takes colour
 * and underline from that state. The link therefore answers the mouse only after it has been
 * painted.
 */
#include "client/qui/views/detail_list/sync_history_list_item.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>

#include "client/qui/views/detail_list/detail_list_item.h"
#include "client/qui/views/kit.h"
#include "platform/base/clock.h"

namespace {

// Microseconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDeltaUs = 11644473600LL * 1000000;
// 10000-01-01 00:00 UTC.
constexpr int64_t kYear10000Us = (253402300800LL + 11644473600LL) * 1000000;
constexpr int kLinkText = 15300;

// The reference points into `item` or at the static empty text, so it must not outlive the item.
// Only the upper bound is tested: `column` must not be negative.
const std::u16string& HistoryCellData(const qui::LvItem& item, int column) {
  static const std::u16string kEmpty;
  return column < static_cast<int>(item.sub_items.size())
             ? item.sub_items[column].data_
             : kEmpty;
}

int64_t HistoryCellInt(const qui::LvItem& item, int column) {
  return qui::ParseInt64OrZero(HistoryCellData(item, column));
}

}  // namespace

// The order of the pushes is the contract: SetItem, HistoryRowPrecedes and the painted columns all
// address cells by these positions, so a new cell belongs at the end.
void BuildHistoryRowCells(int type,
                          const std::u16string& path,
                          int64_t time,
                          int64_t size,
                          bool absolute,
                          std::vector<qui::LvCell>* cells) {
  cells->clear();
  cells->push_back(IntegerCell(type));
  cells->push_back(StringCell(path));
  cells->push_back(IntegerCell(time));
  cells->push_back(IntegerCell(size));
  cells->push_back(IntegerCell(type == 6 ? 0 : 1));
  cells->push_back(IntegerCell(absolute ? 1 : 0));
}

std::u16string FormatHistoryTime(int64_t time_since_1601_us) {
  // A stored time outside 1601 to 9999 shows none (no year of five digits,
  // nothing before the count's start).
  if (time_since_1601_us <= 0 || time_since_1601_us >= kYear10000Us)
    return {};
  // The clock counts from 1970, so the difference of the epochs comes off first: 11644473600000000
  // becomes 0, which is 1970年1月1日 00:00:00 where local time is UTC.
  const std::tm t = platform::current_clock().to_local_time(
      time_since_1601_us - kEpochDeltaUs);
  // The digits are plain ASCII, so widening each char to char16_t is enough. Month and day stay
  // unpadded, while the time of day has two digits in each part; tm_year counts from 1900 and
  // tm_mon from 0.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d", t.tm_year + 1900);
  std::u16string out(buffer, buffer + std::char_traits<char>::length(buffer));
  out += u"年";
  std::snprintf(buffer, sizeof buffer, "%d", t.tm_mon + 1);
  out.append(buffer, buffer + std::char_traits<char>::length(buffer));
  out += u"月";
  std::snprintf(buffer, sizeof buffer, "%d", t.tm_mday);
  out.append(buffer, buffer + std::char_traits<char>::length(buffer));
  out += u"日 ";
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min,
                t.tm_sec);
  out.append(buffer, buffer + std::char_traits<char>::length(buffer));
  return out;
}

std::u16string FormatHistorySize(int64_t size) {
  return size < 0 ? std::u16string(u"—") : FormatTransferSize(size);
}

int HistoryTypeIcon(int type) {
  switch (type) {
    case 2:
      return 40100;
    case 4:
      return 40101;
    case 6:
      return 40102;
    default:
      return 0;
  }
}

bool HistoryRowPrecedes(int column,
                        const qui::LvItem& a,
                        const qui::LvItem& b,
                        int direction,
                        bool* decided) {
  *decided = false;
  // Both rows must have the cell before it is read. Only b's cell type is looked at, which relies
  // on a column having the same type in both rows.
  if (column < 0 || column >= static_cast<int>(b.sub_items.size()) ||
      column >= static_cast<int>(a.sub_items.size()) ||
      b.sub_items[column].type != 0)
    return false;
  *decided = true;
  const int64_t va = HistoryCellInt(a, column), vb = HistoryCellInt(b, column);
  if ((column == 0 || column == 4) && va == vb)
    return HistoryCellInt(b, 2) > HistoryCellInt(a, 2);  // newest first either way
  // Strict comparison, so equal values never precede each other. With a = 100 and b = 50 in the
  // size column, direction 1 gives true (b goes first) and another direction gives false.
  return direction == 1 ? vb < va : vb > va;
}

SyncHistoryListItem::SyncHistoryListItem(
    const qui::LvItem& item,
    HistoryRowActionListener* action_listener,
    qui::ListHeaderView* header,
    qui::ListItemListener* listener)
    : qui::ListRowView(header, listener), action_listener_(action_listener) {
  // Without tracking, Qt sends move events only while a button is held, and the link would not
  // notice the pointer passing over it.
  setMouseTracking(true);
  SetItem(item);
}

void SyncHistoryListItem::SetItem(const qui::LvItem& item) {
  type_ = static_cast<int>(HistoryCellInt(item, 0));
  path_ = HistoryCellData(item, 1);
  time_ = HistoryCellInt(item, 2);
  size_ = HistoryCellInt(item, 3);
  has_link_ = HistoryCellInt(item, 4) == 1;
  setToolTip(qui::PlainToolTip(path_));
  update();
}

// Returning false leaves the order to the list's own comparison; *result is then false and carries
// no meaning.
bool SyncHistoryListItem::Compare(int column,
                                  const qui::LvItem& a,
                                  const qui::LvItem& b,
                                  int direction,
                                  bool* result) {
  bool decided = false;
  *result = HistoryRowPrecedes(column, a, b, direction, &decided);
  return decided;
}

void SyncHistoryListItem::UpdateCursor() {
  setCursor(link_state_ & (LINK_HOVERED | LINK_PRESSED) ? Qt::PointingHandCursor
                                                         : Qt::ArrowCursor);
}

// Qt delivers the second press of a quick pair as a double click, so for other buttons it is
// passed on as an ordinary press. The left case leaves LINK_PRESSED unset, so the release that
// follows does not start the action a second time.
void SyncHistoryListItem::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    mousePressEvent(event);
    return;
  }
  if (action_listener_)
    action_listener_->OnRowAction(this, 0);
  if (const auto& report = qui::GetHooks().analytics)
    report("E1105");
}

void SyncHistoryListItem::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton &&
      link_rect_.contains(event->position().toPoint())) {
    // Replaces the whole state, hover bit included; the next move or release works out the hover
    // anew.
    link_state_ = LINK_PRESSED;
    UpdateCursor();
    update();
  }
  qui::ListRowView::mousePressEvent(event);
}

void SyncHistoryListItem::mouseReleaseEvent(QMouseEvent* event) {
  // Read before link_state_ is overwritten below, since that assignment drops the pressed bit.
  const bool was_pressed = link_state_ & LINK_PRESSED;
  const bool inside = link_rect_.contains(event->position().toPoint());
  link_state_ = inside ? (LINK_NORMAL | LINK_HOVERED) : LINK_NORMAL;
  UpdateCursor();
  update();
  // The action may remove this row; it is the last use of `this` but the
  // list's release handling, which the row's deferred deletion allows.
  if (was_pressed && action_listener_)
    action_listener_->OnRowAction(this, 0);
  qui::ListRowView::mouseReleaseEvent(event);
}

// Changes only the hover bit, so a link pressed and then dragged off keeps its pressed colour
// until the release.
void SyncHistoryListItem::mouseMoveEvent(QMouseEvent* event) {
  const bool inside = link_rect_.contains(event->position().toPoint());
  if (inside)
    link_state_ |= LINK_HOVERED;
  else
    link_state_ &= ~LINK_HOVERED;
  UpdateCursor();
  update();
}

void SyncHistoryListItem::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  if (link_rect_.contains(event->position().toPoint()))
    link_state_ |= LINK_HOVERED;
  UpdateCursor();
  update();
}

void SyncHistoryListItem::leaveEvent(QEvent*) {
  hovered_ = false;
  link_state_ &= ~LINK_HOVERED;
  UpdateCursor();
  update();
}

void SyncHistoryListItem::paintEvent(QPaintEvent*) {
  PaintDetailRowBackground(this, GetState() == SELECTED, hovered_);
  // Cleared at each paint so that a row without a header, or without a link, keeps no stale area
  // that would still take clicks.
  link_rect_ = QRect();
  if (!header())
    return;
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(Qt::black);
  // Widths come from the header at paint time and `left` adds them up, so a resized column moves
  // everything to its right at the next repaint.
  const std::vector<qui::ListColumn>& columns = header()->columns();
  const int h = height();
  int left = 0;
  for (int i = 0; i < kDetailListItemColumnCnt &&
                  i < static_cast<int>(columns.size());
       ++i) {
    const qui::ListColumn& c = columns[i];
    const Qt::Alignment align =
        qui::ColumnAlignment(c.alignment) | Qt::AlignVCenter;
    // Text starts 10 pixels into the column; the clamp keeps the width from going negative, as a
    // column 6 wide would otherwise give -4.
    const QRect text_rect(left + 10, 0, std::max(0, c.width - 10), h);
    switch (i) {
      case 0:
        if (const int id = HistoryTypeIcon(type_)) {
          const QImage icon = qui::ThemeImage(id);
          // The size in logical pixels, because the painter works in those: an icon with a device
          // pixel ratio of 2 would be placed off centre by its raw size. A 16-wide icon in a
          // 40-wide column starts 12 pixels in.
          const QSize s = icon.deviceIndependentSize().toSize();
          painter.drawImage(QPoint(left + (c.width - s.width()) / 2,
                                   (h - s.height()) / 2),
                            icon);
        }
        break;
      case 1:
        // Eliding in the middle keeps both the start of the path and the file name at its end
        // readable.
        painter.drawText(text_rect, align,
                         painter.fontMetrics().elidedText(
                             qui::ToQString(path_), Qt::ElideMiddle,
                             text_rect.width()));
        break;
      case 2:
        painter.drawText(text_rect, align,
                         qui::ToQString(FormatHistoryTime(time_)));
        break;
      case 3:
        painter.drawText(QRect(left + 10, 0, c.width, h), align,
                         qui::ToQString(FormatHistorySize(size_)));
        break;
      case 4:
        if (has_link_) {
          const QString text =
              qui::ToQString(qui::LocalizedStringOr(kLinkText, u"打开"));
          const QFontMetrics metrics(font());
          // Measured from the text rather than the column, so the empty rest of the cell does not
          // act as the link.
          link_rect_ = QRect(left + 10, (h - metrics.height()) / 2,
                             metrics.horizontalAdvance(text), metrics.height());
          const bool pressed = link_state_ & LINK_PRESSED;
          const bool hovered = link_state_ & LINK_HOVERED;
          const QColor color = pressed ? QColor(0xFF, 0x00, 0x84)
                                       : QColor(0x00, 0x72, 0xAF);
          painter.setPen(color);
          painter.drawText(link_rect_, Qt::AlignLeft | Qt::AlignVCenter, text);
          if (pressed || hovered) {
            // QRect::bottom() is the last row inside the rectangle, one less than top plus height.
            // For top 7 and height 16 it is 22, and the underline is drawn at 21.
            const int y = link_rect_.bottom() + 1 - 2;
            painter.drawLine(link_rect_.left(), y, link_rect_.right(), y);
          }
          painter.setPen(Qt::black);
        }
        break;
    }
    left += c.width;
  }
}
