/*
 * Runs a frameless top-level window for a delegate that supplies its contents and, optionally, a
 * painted frame. The constructor fetches both; changes of bounds, size or window state then lead
 * to LayoutWindow, which fits them to the window. Closing asks CanClose, runs WindowClosing once
 * and lets Qt delete the window, so the delegate must stay alive until then.
 */
#include "client/qui/views/widget.h"

#include <QCloseEvent>
#include <QEvent>
#include <QRegion>

#include "client/qui/views/kit.h"
#include "client/qui/views/styled_frames.h"

namespace qui {

Widget::Widget(WidgetDelegate* delegate, const Params& params)
    : QWidget(params.parent, Qt::Window | Qt::FramelessWindowHint),
      delegate_(delegate) {
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (params.popup)
    flags |= Qt::Tool;
  if (params.topmost)
    flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  // Qt deletes the window after an accepted close, so it has to be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  if (params.transparent)
    setAttribute(Qt::WA_TranslucentBackground);
  if (delegate_->IsModal() && params.parent)
    setWindowModality(Qt::WindowModal);
  setWindowIcon(AppIcon());
  frame_view_ = delegate_->CreateNonClientFrameView(this);
  contents_ = delegate_->GetContentsView();
  // Reparenting hands the contents to this window, which deletes them with itself; nobody else may
  // delete them afterwards.
  if (contents_)
    contents_->setParent(this);
  if (frame_view_)
    frame_view_->lower();
}

Widget::~Widget() = default;

void Widget::SetBounds(const QRect& bounds) {
  setGeometry(bounds);
  // Laid out directly, because a hidden window gets its resize event only when it is shown.
  LayoutWindow();
}

void Widget::Show() {
  show();
}

void Widget::Activate() {
  if (delegate_->CanActivate()) {
    raise();
    activateWindow();
  }
}

void Widget::Close() {
  close();
}

void Widget::Minimize() {
  showMinimized();
}

void Widget::Maximize() {
  showMaximized();
}

void Widget::Restore() {
  showNormal();
}

bool Widget::IsMaximized() const {
  return isMaximized() || isFullScreen();
}

bool Widget::IsMinimized() const {
  return isMinimized();
}

void Widget::SetAlwaysOnTop(bool on_top) {
  // Qt hides a visible window when its flags change, so a caller that wants it in view calls Show
  // afterwards.
  setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
}

void Widget::LayoutWindow() {
  const QSize size = this->size();
  if (frame_view_) {
    frame_view_->setGeometry(0, 0, size.width(), size.height());
    frame_view_->Layout();
    if (contents_)
      contents_->setGeometry(frame_view_->GetBoundsForClientView());
    // Without a mask for this size, one left from an earlier layout has to be removed, or it would
    // go on clipping the window.
    if (auto mask = frame_view_->GetWindowMask(size))
      setMask(QRegion(*mask));
    else
      clearMask();
  } else if (contents_) {
    contents_->setGeometry(0, 0, size.width(), size.height());
  }
}

void Widget::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  if (!delegate_->CanClose()) {
    event->ignore();
    return;
  }
  // Set before the call, so that a close made from within WindowClosing is accepted above and not
  // reported twice.
  closed_ = true;
  delegate_->WindowClosing();
  event->accept();
}

void Widget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutWindow();
}

void Widget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange)
    LayoutWindow();
}

}  // namespace qui
