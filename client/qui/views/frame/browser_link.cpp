/*
 * Paints one line of text in a colour chosen from three states and runs a callback when a left
 * click completes on it. The mouse handlers change only the hover and press flags and ask for a
 * repaint. CurrentColor derives the colour from those flags afresh at each paint, so no colour is
 * cached.
 */
#include "client/qui/views/frame/browser_link.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "client/qui/views/kit.h"

BrowserLink::BrowserLink(const std::u16string& text,
                         std::function<void()> clicked)
    : text_(text), clicked_(std::move(clicked)) {
  setFont(qui::ApplyDefaultUIFont());
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void BrowserLink::SetText(const std::u16string& text) {
  // An unchanged text returns early and costs no layout pass or repaint; a new one calls
  // updateGeometry so that a layout asks sizeHint again.
  if (text == text_)
    return;
  text_ = text;
  updateGeometry();
  update();
}

void BrowserLink::SetColors(QRgb enabled, QRgb pressed, QRgb disabled) {
  enabled_ = enabled;
  pressed_ = pressed;
  disabled_ = disabled;
  update();
}

QRgb BrowserLink::CurrentColor() const {
  if (!isEnabled())
    return disabled_;
  return hot_ || down_ ? pressed_ : enabled_;
}

QSize BrowserLink::GetPreferredSize() const {
  const QFontMetrics metrics(font());
  // Two pixels beyond the advance: the painted text's overhang.
  const int text = metrics.horizontalAdvance(QString::fromStdU16String(text_));
  // With a 60-pixel advance, a minimum width of 40 gives 62 and a minimum of 80 gives 80.
  return QSize(std::max(minimumWidth(), text + 2), metrics.height());
}

void BrowserLink::enterEvent(QEnterEvent*) {
  hot_ = true;
  update();
}

void BrowserLink::leaveEvent(QEvent*) {
  hot_ = false;
  down_ = false;
  update();
}

void BrowserLink::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    down_ = true;
    update();
  }
}

void BrowserLink::mouseReleaseEvent(QMouseEvent* event) {
  const bool was_down = down_;
  // The press ends whatever button was released or wherever the pointer is; was_down keeps the old
  // state for the test below. The callback comes last, after the link's own state is settled.
  down_ = false;
  update();
  if (was_down && isEnabled() && event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint()) && clicked_)
    clicked_();
}

void BrowserLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(CurrentColor()));
  const QString text = QString::fromStdU16String(text_);
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font()).elidedText(text, Qt::ElideRight,
                                                   width()));
}
