/*
 * Draws and runs a tab strip, a progress bar, a frame-strip spinner and a small text tip. State is
 * stored first, and the paint handlers later derive the picture from it. The spinner and the tip
 * each own a timer whose callback captures the widget. The spinner's timer only triggers repaints
 * and the time-out notice, while the frame shown comes from the clock. Clicking a tab tells the
 * listener; selecting one from code does not.
 */
#include "client/qui/views/controls/status_controls.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/kit.h"
#include "platform/base/clock.h"

namespace qui {

// TabControls.

TabControls::TabControls() {
  // Without tracking, Qt sends move events only while a button is held, and hot_ would not follow
  // a hovering pointer.
  setMouseTracking(true);
  setFont(BaseFont());
}

bool TabControls::AddTab(const std::u16string& title) {
  tab_items_.push_back(title);
  return true;
}

bool TabControls::SelectTab(int index) {
  if (tab_items_.empty() || index < 0 || index >= tab_count() ||
      index == selected_)
    return false;
  selected_ = index;
  SchedulePaint();
  return true;
}

// Tabs sit edge to edge: index 2 covers x 200 to 299, so no point belongs to two tabs. The index
// must be 0 or more.
QRect TabControls::GetTabRect(int index) const {
  if (!ZDCHECK(index < static_cast<int>(tab_items_.size())))
    return QRect();
  return QRect(kTabWidth * index, 0, kTabWidth, height());
}

int TabControls::TabAt(const QPoint& point) const {
  for (int i = 0; i < tab_count(); ++i)
    if (GetTabRect(i).contains(point))
      return i;
  return -1;
}

void TabControls::SchedulePaint() {
  ++paint_requests_;
  update();
}

void TabControls::mousePressEvent(QMouseEvent* event) {
  // An ignored press also goes on to the parent widget, whether or not it hits a tab.
  event->ignore();
  const int tab = TabAt(event->position().toPoint());
  if (tab < 0 || tab == selected_)
    return;
  selected_ = tab;
  // selected_ already holds the new tab when the listener runs. The widget is used again
  // afterwards, so the listener must not delete it.
  if (listener_)
    listener_->OnTabSelected(tab);
  SchedulePaint();
}

void TabControls::mouseMoveEvent(QMouseEvent* event) {
  const int tab = TabAt(event->position().toPoint());
  if (tab == hot_)
    return;
  hot_ = tab;
  SchedulePaint();
}

void TabControls::enterEvent(QEnterEvent* event) {
  hot_ = TabAt(event->position().toPoint());
  SchedulePaint();
}

void TabControls::leaveEvent(QEvent*) {
  hot_ = -1;
  SchedulePaint();
}

void TabControls::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage strip = ThemeImage(40000);
  if (!strip.isNull())
    painter.drawTiledPixmap(rect(), QPixmap::fromImage(strip));
  if (!ZDCHECK(!tab_items_.empty()))
    return;
  painter.setFont(BaseFont());
  for (int i = 0; i < tab_count(); ++i) {
    const QRect r = GetTabRect(i);
    // Selected wins over hovered: a tab that is both gets 40003.
    const int id = i == selected_ ? 40003 : i == hot_ ? 40002 : 40001;
    const QImage background = ThemeImage(id);
    if (ZDCHECK_MSG(!background.isNull(), "background_bitmap"))
      PaintNinePatch(&painter, background, r, 1, 1, 1, 1);
    painter.setPen(QColor::fromRgba(0xFF000000));
    painter.drawText(r, Qt::AlignCenter, ToQString(tab_items_[i]));
  }
}

// CustomProgressBar.

CustomProgressBar::CustomProgressBar() = default;

void CustomProgressBar::SetValue(double value) {
  value_ = value;
  update();
}

void CustomProgressBar::SetDisplayRange(double min_display_value,
                                        double max_display_value) {
  if (min_display_value == min_display_value_ &&
      max_display_value == max_display_value_)
    return;
  ZDCHECK(min_display_value < max_display_value);
  min_display_value_ = min_display_value;
  max_display_value_ = max_display_value;
  update();
}

void CustomProgressBar::SetImage(int index, const QImage* image) {
  if (index < 0 || index > 3)
    return;
  // The slot holds its own QImage, so the caller's may go away afterwards. Slot 1 sets the
  // preferred size, hence updateGeometry().
  images_[index] = image ? *image : QImage();
  updateGeometry();
  update();
}

// Levels start at 70% and 90% of the maximum alone; the minimum plays no part. With a range of 100
// to 200, a value of 150 is level 2 although the bar is half full. A level without an image
// borrows image 1, yet level_ keeps the level reached.
QImage CustomProgressBar::GetBarImage() {
  level_ = 1;
  if (value_ >= max_display_value_ * 0.7)
    level_ = 2;
  if (value_ >= max_display_value_ * 0.9)
    level_ = 3;
  return images_[level_].isNull() ? images_[1] : images_[level_];
}

int CustomProgressBar::BarWidth() const {
  // A range that is empty or reversed paints no bar (and divides by
  // nothing).
  if (!(min_display_value_ < max_display_value_))
    return 0;
  // std::clamp needs ordered bounds, which the check above ensures. Adding 0.5 rounds to the
  // nearest pixel: 0.75 of a 0 to 1 range in a 150-pixel widget gives 112.5, so 113.
  const double v = std::clamp(value_, min_display_value_, max_display_value_);
  return static_cast<int>((v - min_display_value_) /
                              (max_display_value_ - min_display_value_) *
                              width() +
                          0.5);
}

QSize CustomProgressBar::GetPreferredSize() const {
  return images_[1].isNull() ? QSize(0, 0) : LogicalSize(images_[1]);
}

bool CustomProgressBar::GetTooltipText(const QPoint&,
                                       std::u16string* tooltip) const {
  if (!ZDCHECK(tooltip))
    return false;
  *tooltip = tooltip_;
  return !tooltip_.empty();
}

bool CustomProgressBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    std::u16string text;
    if (GetTooltipText(help->pos(), &text))
      QToolTip::showText(help->globalPos(), ToQString(text), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

void CustomProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The bar's images at their own height, centred in a taller box.
  if (!images_[0].isNull()) {
    const int top = std::max(0, (height() - LogicalSize(images_[0]).height()) / 2);
    painter.drawImage(QPoint(0, top), images_[0]);
  }
  const int w = BarWidth();
  // Runs even when w is 0, since it also refreshes level_.
  const QImage bar = GetBarImage();
  if (!bar.isNull() && w > 0) {
    const QSize size = LogicalSize(bar);
    const int top = std::max(0, (height() - size.height()) / 2);
    // The bar is cropped, not stretched: an image narrower than w is shown whole and ends there.
    const QRect source(0, 0, std::min(w, size.width()), size.height());
    DrawImagePart(&painter, source.translated(0, top), bar, source);
  }
}

// CustomThrobber.

CustomThrobber::CustomThrobber(int frame_time_ms, bool paint_while_stopped)
    : paint_while_stopped_(paint_while_stopped),
      frame_time_ms_(frame_time_ms) {}

CustomThrobber::~CustomThrobber() {
  // The callback captures this, so it must not fire once destruction has begun.
  timer_.stop();
}

// Keeps the pointer, not a copy: the strip must outlive its use here. Frames are squares as tall
// as the strip, so 240 by 30 gives 8. A null strip leaves no frames, and nothing is painted.
void CustomThrobber::SetFrames(const QImage* frames) {
  frames_ = frames;
  frame_count_ = 0;
  if (!frames_ ||
      !ZDCHECK_MSG(frames_->width() > 0 && frames_->height() > 0, "")) {
    frames_ = nullptr;
  } else {
    // Pixels or logical pixels: the ratio cancels out.
    ZDCHECK(frames_->width() % frames_->height() == 0);
    frame_count_ = frames_->width() / frames_->height();
  }
  updateGeometry();
}

QSize CustomThrobber::GetPreferredSize() const {
  if (!frames_)
    return QSize(0, 0);
  return QSize(LogicalSize(*frames_).height(), LogicalSize(*frames_).height());
}

int CustomThrobber::TickPeriodMs() const {
  // Ticks faster than the frames change, 20 ms for a 30 ms frame. CurrentFrame() goes by the
  // clock, so the extra ticks do not speed up the animation.
  return frame_time_ms_ > 10 ? frame_time_ms_ - 10 : kMinTickMs;
}

void CustomThrobber::Start() {
  // A second Start() keeps the first start time, so neither the animation nor the time-out begins
  // again.
  if (running_)
    return;
  start_time_ms_ = platform::current_clock().now_ms();
  timer_.start(FROM_HERE, TickPeriodMs(), [this] { Tick(); });
  running_ = true;
  update();
}

void CustomThrobber::Stop() {
  if (!running_)
    return;
  timer_.stop();
  running_ = false;
  update();
}

void CustomThrobber::Tick() {
  ZDCHECK(running_);
  const uint64_t elapsed = platform::current_clock().now_ms() - start_time_ms_;
  // Holds on each tick after the time-out, so the listener is told repeatedly until Stop(). A
  // negative time-out counts as 0.
  if (elapsed > static_cast<uint64_t>(std::max(timeout_ms_, 0)) && listener_)
    listener_->OnThrobberTimeout(this);
  update();
}

int CustomThrobber::CurrentFrame() const {
  if (!running_ || frame_count_ == 0)
    return 0;
  const uint64_t elapsed = platform::current_clock().now_ms() - start_time_ms_;
  const uint64_t frame_time = std::max(frame_time_ms_, 1);
  // With 8 frames of 30 ms, 100 ms gives frame 3 and 250 ms wraps to frame 0. The early return
  // keeps the modulo from dividing by zero.
  return static_cast<int>((elapsed / frame_time) % frame_count_);
}

void CustomThrobber::paintEvent(QPaintEvent*) {
  if (!frames_ || frame_count_ == 0 || (!running_ && !paint_while_stopped_))
    return;
  QPainter painter(this);
  const int h = LogicalSize(*frames_).height();
  DrawImagePart(&painter, QRect(0, 0, h, h), *frames_,
                QRect(CurrentFrame() * h, 0, h, h));
}

// PhoneSMSTips.

PhoneSMSTips::PhoneSMSTips() {
  setFont(BaseFont());
}

PhoneSMSTips::~PhoneSMSTips() {
  close_timer_.stop();
}

QSize PhoneSMSTips::GetTextSize() const {
  ZDCHECK(!text_.empty());
  const QFontMetrics metrics(BaseFont());
  return QSize(metrics.horizontalAdvance(ToQString(text_)), metrics.height());
}

void PhoneSMSTips::Show(const std::u16string& text, bool auto_close) {
  ZDCHECK(!text.empty());
  // Must be set before GetTextSize(), which measures the member. With the margins, a 60 by 16 text
  // makes an 80 by 26 tip.
  text_ = text;
  const QSize size = GetTextSize();
  resize(size.width() + 10 + 10, size.height() + 5 + 5);
  setVisible(true);
  update();
  if (auto_close) {
    close_timer_.stop();
    OpenDelayCloseTimer();
  }
}

void PhoneSMSTips::OpenDelayCloseTimer() {
  // Stopping first gives a renewed tip the full delay. The timer hides the widget without deleting
  // it, so Show() can use it again.
  close_timer_.stop();
  close_timer_.start(FROM_HERE, kAutoCloseMs, [this] { setVisible(false); });
}

void PhoneSMSTips::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintNinePatch(&painter, ThemeImage(38400), rect(), 2, 3, 3, 3);
  painter.setFont(BaseFont());
  painter.setPen(QColor::fromRgba(0xFF000000));
  painter.drawText(rect(), Qt::AlignCenter, ToQString(text_));
}

}  // namespace qui
