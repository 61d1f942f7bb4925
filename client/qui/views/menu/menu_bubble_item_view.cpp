/*
 * Paints one menu line and reports the mouse over it, while the hot and pressed state stays with
 * the delegate and is asked for at each paint.
 */
#include "client/qui/views/menu/menu_bubble_item_view.h"

#include <QFontMetrics>
#include <QPainter>

#include "client/qui/views/kit.h"

MenuBubbleItemView::MenuBubbleItemView(const MenuBubbleItemInfo& info,
                                       int key,
                                       MenuBubbleItemDelegate* delegate,
                                       QWidget* parent)
    : QWidget(parent), info_(info), key_(key), delegate_(delegate) {
  setMouseTracking(true);
  resize(sizeHint());
}

QSize MenuBubbleItemView::sizeHint() const {
  const QFontMetrics metrics(qui::BaseFont());
  // The text starts at 37 and leaves 16 free on the right: a 40-pixel text gives a width of 93.
  return QSize(37 + metrics.horizontalAdvance(
                        QString::fromStdU16String(info_.text)) + 16,
               kHeight);
}

void MenuBubbleItemView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int background = 0;
  // Pressed wins over hot; without a delegate the line stays white.
  if (delegate_ && delegate_->IsPressed(key_))
    background = 37700;
  else if (delegate_ && delegate_->IsHot(key_))
    background = 37701;
  if (background != 0)
    qui::PaintNinePatch(&painter, qui::ThemeImage(background), rect(), 2, 2,
                        2, 2);
  else
    painter.fillRect(rect(), Qt::white);
  if (!info_.icon.isNull()) {
    const QSize size = qui::LogicalSize(info_.icon);
    // A 16 x 16 icon lands at (10, 9): 18 - 8 and (34 - 16) / 2.
    painter.drawImage(QRect(QPoint(18 - size.width() / 2,
                                   (kHeight - size.height()) / 2),
                            size),
                      info_.icon);
  }
  painter.setFont(qui::BaseFont());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(QRect(37, 0, width() - 37, kHeight),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdU16String(info_.text));
}

void MenuBubbleItemView::mouseMoveEvent(QMouseEvent*) {
  if (delegate_ && !delegate_->IsPressed(key_) && !delegate_->IsHot(key_)) {
    delegate_->SetHot(key_);
    // Repaints this line alone, not the one that was hot before.
    update();
  }
}
