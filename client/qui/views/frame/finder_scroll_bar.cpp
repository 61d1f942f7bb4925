/*
 * Paints a scroll bar from nine images while QScrollBar keeps the range, the value and the
 * dragging. SetImage() stores an image and writes the sizes of parts 1 and 6 into a style sheet,
 * so that Qt's own slider geometry agrees with what is painted. ThumbBounds() asks the style for
 * that geometry, and both the painting and the hover test go through it. The mouse handlers keep
 * hovered_, which paintEvent() reads to pick the thumb's images.
 */
#include "client/qui/views/frame/finder_scroll_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include "client/common/check.h"
#include "client/qui/views/kit.h"

FinderScrollBar::FinderScrollBar(bool horizontal, QWidget* parent)
    : QScrollBar(horizontal ? Qt::Horizontal : Qt::Vertical, parent) {
  // Without tracking, moves arrive only while a button is held, and the thumb would not light up
  // under a passing pointer.
  setMouseTracking(true);
  // Qt's geometry without arrow buttons; the thumb is at least the
  // middle image long (kept in step with SetImage).
  setStyleSheet(QStringLiteral(
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px;"
      " border: none; background: none; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
}

void FinderScrollBar::SetImage(int part, const QImage& image) {
  if (!ZDCHECK(part < PART_COUNT) || part < 0)
    return;
  images_[static_cast<size_t>(part)] = image;
  const QSize middle = PartSize(1);
  const QString length = IsHorizontal() ? QStringLiteral("min-width")
                                        : QStringLiteral("min-height");
  // setStyleSheet() replaces the whole earlier sheet, so the constructor's rules are repeated
  // here. Each call reads whichever parts 1 and 6 are set by then, so the images can come in any
  // order. On a vertical bar, a part 6 that is 8 wide and a part 1 that is 30 high give "width:
  // 8px" and "min-height: 30px".
  setStyleSheet(
      QStringLiteral(
          "QScrollBar::add-line, QScrollBar::sub-line { width: 0px;"
          " height: 0px; border: none; background: none; }"
          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
          "QScrollBar { border: none; background: none; %1: %2px; }"
          "QScrollBar::handle { %3: %4px; }")
          .arg(IsHorizontal() ? "height" : "width")
          .arg(GetLayoutSize())
          .arg(length)
          .arg(IsHorizontal() ? middle.width() : middle.height()));
  // sizeHint() follows part 6, so a layout has to ask for it again.
  updateGeometry();
  update();
}

void FinderScrollBar::SetFileViewImages() {
  // In each group of three ids: leading end, trailing end, middle.
  static constexpr int kParts[9] = {0, 2, 1, 3, 5, 4, 6, 8, 7};
  const int base = IsHorizontal() ? 37601 : 37610;
  // The table swaps the last two of each group: on a horizontal bar 37602 (i = 1) becomes part 2
  // and 37603 (i = 2) becomes part 1.
  for (int i = 0; i < 9; ++i)
    SetImage(kParts[i], qui::ThemeImage(base + i));
}

QSize FinderScrollBar::PartSize(int part) const {
  return qui::LogicalSize(images_[static_cast<size_t>(part)]);
}

int FinderScrollBar::GetLayoutSize() const {
  const QSize track = PartSize(6);
  return IsHorizontal() ? track.height() : track.width();
}

QRect FinderScrollBar::GetTrackBounds() const {
  const QSize track = PartSize(6);
  return IsHorizontal() ? QRect(0, 0, width(), track.height())
                        : QRect(0, 0, track.width(), height());
}

QSize FinderScrollBar::sizeHint() const {
  const QSize track = PartSize(6);
  return IsHorizontal() ? QSize(std::max(track.width(), 1), track.height())
                        : QSize(track.width(), std::max(track.height(), 1));
}

QRect FinderScrollBar::ThumbBounds() const {
  const QRect track = GetTrackBounds();
  const QSize middle = PartSize(1);
  const int length = IsHorizontal() ? track.width() : track.height();
  // A 20 pixel track with a 30 pixel middle image has no thumb; a track of exactly 30 still has
  // one. The empty rectangle contains no point, so hovering stops as well.
  if (length < (IsHorizontal() ? middle.width() : middle.height()))
    return QRect();
  QStyleOptionSlider option;
  initStyleOption(&option);
  QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                         QStyle::SC_ScrollBarSlider, this);
  // Across the bar the thumb takes its middle image's thickness.
  if (IsHorizontal())
    slider = QRect(slider.x(), 0, slider.width(), middle.height());
  else
    slider = QRect(0, slider.y(), middle.width(), slider.height());
  return slider;
}

void FinderScrollBar::PaintThree(QPainter* painter, const QRect& bounds,
                                 int first, int middle, int last) const {
  const QSize a = PartSize(first);
  const QSize c = PartSize(last);
  const QImage& lead = images_[static_cast<size_t>(first)];
  const QImage& mid = images_[static_cast<size_t>(middle)];
  const QImage& trail = images_[static_cast<size_t>(last)];
  // The ends keep their own size and the middle is stretched between them. For bounds 100 wide at
  // x 0 with ends of 4, the middle covers 92 from x 4 and the trailing end starts at 96; the + 1
  // is there because QRect::right() is the last pixel inside.
  if (IsHorizontal()) {
    const int h = PartSize(middle).height();
    painter->drawImage(QRect(bounds.topLeft(), a), lead);
    painter->drawImage(QRect(bounds.x() + a.width(), bounds.y(),
                             bounds.width() - c.width() - a.width(), h),
                       mid);
    painter->drawImage(
        QRect(QPoint(bounds.right() + 1 - c.width(), bounds.y()), c), trail);
  } else {
    const int w = PartSize(middle).width();
    painter->drawImage(QRect(bounds.topLeft(), a), lead);
    painter->drawImage(QRect(bounds.x(), bounds.y() + a.height(), w,
                             bounds.height() - c.height() - a.height()),
                       mid);
    painter->drawImage(
        QRect(QPoint(bounds.x(), bounds.bottom() + 1 - c.height()), c), trail);
  }
}

void FinderScrollBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintThree(&painter, GetTrackBounds(), 6, 7, 8);
  const QRect thumb = ThumbBounds();
  // With nothing to scroll the track is still painted, but no thumb.
  if (thumb.isEmpty() || maximum() <= minimum())
    return;
  // A drag can stray off the thumb and clear hovered_; isSliderDown() keeps it lit until release.
  const bool lit = hovered_ || isSliderDown();
  PaintThree(&painter, thumb, lit ? 3 : 0, lit ? 4 : 1, lit ? 5 : 2);
}

void FinderScrollBar::mouseMoveEvent(QMouseEvent* event) {
  const bool over = ThumbBounds().contains(event->position().toPoint());
  if (over != hovered_) {
    hovered_ = over;
    update();
  }
  QScrollBar::mouseMoveEvent(event);
}

void FinderScrollBar::leaveEvent(QEvent* event) {
  // No move event follows once the pointer is outside, so the highlight has to be dropped here.
  if (hovered_) {
    hovered_ = false;
    update();
  }
  QScrollBar::leaveEvent(event);
}
