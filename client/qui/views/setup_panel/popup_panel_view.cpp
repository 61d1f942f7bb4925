/*
 * The view is set up in two steps: the constructor only stores the size, flag and fonts, and
 * PlaceWindow later creates the window and sets its bounds. Show uses that window, so PlaceWindow
 * has to run first. WindowClosing brings the owner's window back to the front.
 */
#include "client/qui/views/setup_panel/popup_panel_view.h"

#include <QPainter>

#include "client/qui/views/kit.h"
#include "client/qui/views/styled_frames.h"

// An owner 800 wide at x 100 puts a 330-wide window at 100 + 470 / 2 = 335; a window larger than
// the owner overhangs it.
QPoint CentredOverOwner(const QRect& owner, QSize size) {
  return QPoint(owner.x() + (owner.width() - size.width()) / 2,
                owner.y() + (owner.height() - size.height()) / 2);
}

PopupPanelView::PopupPanelView(QWidget* owner,
                               int width,
                               int height,
                               bool transparent)
    : owner_(owner),
      width_(width),
      height_(height),
      transparent_(transparent),
      base_font_(qui::BaseFont()),
      bold_font_(qui::BoldFont()) {}

PopupPanelView::~PopupPanelView() = default;

QSize PopupPanelView::GetPreferredSize() const {
  if (width_ != 0 && height_ != 0)
    return QSize(width_, height_);
  return QSize(450, 300);
}

void PopupPanelView::PlaceWindow() {
  // A repeated call keeps the existing window and only sizes and places it again.
  if (!widget_) {
    qui::Widget::Params params;
    params.parent = owner_ ? owner_->window() : nullptr;
    params.transparent = transparent_;
    widget_ = new qui::Widget(this, params);
    widget_->setWindowOpacity(1.0);
  }
  const QRect client(QPoint(0, 0), GetPreferredSize());
  QRect bounds =
      widget_->frame_view()
          ? widget_->frame_view()->GetWindowBoundsForClientBounds(client)
          : client;
  bounds.moveTopLeft(widget_->geometry().topLeft());
  if (owner_)
    bounds.moveTopLeft(
        CentredOverOwner(owner_->window()->geometry(), bounds.size()));
  widget_->SetBounds(bounds);
}

void PopupPanelView::Show() {
  widget_->Show();
  widget_->Activate();
}

void PopupPanelView::WindowClosing() {
  // The QPointer is null once the owner has been destroyed, and then nothing is raised.
  if (owner_) {
    QWidget* window = owner_->window();
    window->raise();
    window->activateWindow();
  }
}

void PopupPanelView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}
