/*
 * Supplies the border, dragging and close button around a panel. Two free functions convert
 * between window and client rectangles from one title height, which the constructor fixes for the
 * frame's life. Hit testing decides whether a press goes to a control, the border or window
 * dragging. The close button reports to ButtonPressed, which closes the window through its frame
 * pointer.
 */
#include "client/qui/views/info_panels/info_panel_frame_view.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

// Text fields, buttons and links keep their presses.
bool IsInteractive(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QAbstractButton*>(w) ||
         dynamic_cast<const qui::EditText*>(w) ||
         dynamic_cast<const qui::EditSingleLine*>(w) ||
         dynamic_cast<const qui::Button*>(w) ||
         dynamic_cast<const qui::CustomLink*>(w);
}

}  // namespace

QRect InfoPanelClientBounds(QSize size, int title) {
  // A 456 x 325 window with title height 22 gives a client area at (3, 22) of 450 x 300. Sizes
  // smaller than the borders give an empty extent, not a negative one.
  return QRect(3, title, std::max(0, size.width() - 6),
               std::max(0, size.height() - title - 3));
}

QRect InfoPanelWindowBounds(const QRect& client, int title) {
  // The position is clamped at 0, so a client at (0, 0) yields the right size but no offset. The
  // exact inverse needs a client at (3, title) or further in.
  return QRect(std::max(0, client.x() - 3), std::max(0, client.y() - title),
               client.width() + 6, client.height() + title + 3);
}

InfoPanelFrameView::InfoPanelFrameView(qui::Widget* frame,
                                       bool has_close_button,
                                       bool has_title_bar)
    : PanelFrameView(frame), title_height_(has_title_bar ? kTitleHeight : 0) {
  close_button_ = MakeFrameButton(this, {21022, 21023, 21025}, this);
  close_button_->setVisible(has_close_button);
}

QRect InfoPanelFrameView::ComputeClientBounds(QSize size) const {
  return InfoPanelClientBounds(size, title_height_);
}

QRect InfoPanelFrameView::GetWindowBoundsForClientBounds(
    const QRect& client) const {
  return InfoPanelWindowBounds(client, title_height_);
}

qui::HitArea InfoPanelFrameView::NonClientHitTest(QPoint point) const {
  if (!frame_ || !rect().contains(point))
    return qui::HitArea::kNowhere;
  if (QWidget* panel = frame_ ? frame_->contents_view() : nullptr) {
    QWidget* child = panel->childAt(point - panel->pos());
    // childAt returns the deepest widget, such as the viewport inside a text edit. Climbing to the
    // panel's direct child lets the test see the text edit itself. Labels are not in the
    // interactive list, so a press on one drags the window.
    while (child && child->parentWidget() != panel)
      child = child->parentWidget();
    if (child && IsInteractive(child))
      return qui::HitArea::kClient;
  }
  // The close box takes its own presses.
  if (close_button_->isVisible() && close_button_->geometry().contains(point))
    return qui::HitArea::kClient;
  const bool resizable =
      frame_ && frame_->delegate()->CanResize() && !IsWindowMaximized();
  // The border is tested after the controls and the close button, so those win where they overlap
  // it. What remains is caption, which makes the background draggable.
  if (auto hit = FrameBorderHit(size(), point, 3, resizable))
    return *hit;
  return qui::HitArea::kCaption;
}

std::optional<QPolygon> InfoPanelFrameView::GetWindowMask(QSize size) const {
  return qui::RectangleMask(size, IsWindowMaximized());
}

void InfoPanelFrameView::ButtonPressed(QWidget* sender) {
  if (sender == close_button_ && frame_)
    frame_->Close();
}

void InfoPanelFrameView::SetCloseButtonVisible(bool visible) {
  if (!ZDCHECK(close_button_))
    return;
  close_button_->setVisible(visible);
}

void InfoPanelFrameView::LayoutChildren() {
  const QSize s = close_button_->sizeHint();
  // For a 456-wide frame and a 20-wide button x is 423, ending 13 pixels from the right edge.
  // Maximized, the button keeps this x but grows 10 pixels wider and fills the title height,
  // ending 3 pixels from the edge.
  const int x = width() - 3 - s.width() - 10;
  if (IsWindowMaximized())
    close_button_->setGeometry(x, 0, s.width() + 10, title_height_);
  else
    close_button_->setGeometry(x, title_height_ - s.height(), s.width(),
                               s.height());
}

void InfoPanelFrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The 3-pixel edges match the side and bottom borders of the client rectangle.
  qui::PaintNinePatch(&painter, qui::ThemeImage(37702), rect(), 3, 3, 3, 3);
}
