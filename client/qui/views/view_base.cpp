/*
 * Gives panels their shared window handling: a panel view creates its own window, serves as its
 * contents and passes showing, activation and closing on to it. A user's close first asks the
 * window's close delegate, if one is set, which may refuse; ClosePanel removes that delegate
 * beforehand. When the window does close, WindowClosing tells the observer. The frame factory has
 * to be set before a panel is built, since the window asks for its frame during construction.
 */
#include "client/qui/views/view_base.h"

#include <QCloseEvent>
#include <QPainter>

#include "client/common/check.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/styled_frames.h"

namespace qui {

namespace {

PanelFrameFactory g_frame_factory = nullptr;

}  // namespace

void SetPanelFrameFactory(PanelFrameFactory factory) {
  g_frame_factory = factory;
}

PanelWidget::PanelWidget(WidgetDelegate* delegate, const Params& params)
    : Widget(delegate, params) {}

void PanelWidget::closeEvent(QCloseEvent* event) {
  // Once WindowClosing has run, a further close event is not put to the delegate again.
  if (!closed() && close_delegate_ &&
      !close_delegate_->CloseDelegateOnClose()) {
    event->ignore();
    return;
  }
  close_delegate_ = nullptr;
  Widget::closeEvent(event);
}

ViewBase::ViewBase() = default;
ViewBase::~ViewBase() = default;

// Needs SetPanelSize first, as the stored sizes start at zero. A height of 300 with 40 extra gives
// a window 340 high. When centred, x and y are ignored.
void ViewBase::ShowAt(int x, int y, bool centred) {
  if (!widget_)
    return;
  const QSize size(panel_width_, panel_height_ + extra_height_);
  QRect bounds(x, y, size.width(), size.height());
  if (centred)
    bounds = CentredIn(PrimaryWorkArea(), size);
  widget_->SetBounds(bounds);
  widget_->setWindowIcon(AppIcon());
  widget_->Show();
  widget_->Activate();
}

// Without a window the outputs are left untouched, so the caller should initialise them.
void ViewBase::GetPosition(int* x, int* y) {
  if (!widget_)
    return;
  const QRect bounds = widget_->geometry();
  *x = bounds.x();
  *y = bounds.y();
}

void ViewBase::Activate() {
  if (widget_)
    widget_->Activate();
}

void ViewBase::ClosePanel() {
  if (!ZDCHECK(widget_))
    return;
  // The account manager's close: the panel's own answer to a user's close
  // is not asked.
  widget_->set_close_delegate(nullptr);
  widget_->Close();
}

void ViewBase::GetAccountAndPassword(std::u16string*, std::u16string*) {}

// Only stores the values; an open window takes them on at the next ShowAt.
void ViewBase::SetPanelSize(int width, int height, int extra_height) {
  panel_width_ = width;
  panel_height_ = height;
  extra_height_ = extra_height;
}

// Runs inside the close event, while the window still exists, so the observer can still read its
// position.
void ViewBase::WindowClosing() {
  if (observer_)
    observer_->OnPanelClosed(this);
}

PanelViewBase::PanelViewBase(PanelStyle style,
                             int width,
                             int height,
                             bool transparent)
    : style_(style),
      base_font_(BaseFont()),
      bold_font_(BoldFont()),
      preferred_width_(width),
      preferred_height_(height) {
  Widget::Params params;
  params.transparent = style != PanelStyle::kLogin && transparent;
  // This constructor calls back into the panel for its frame and contents while widget_ is still
  // null. Overrides in classes derived from this one are not reached yet, and style_ must already
  // be set.
  widget_ = new PanelWidget(this, params);
  widget_->setWindowOpacity(1.0);
}

QSize PanelViewBase::GetPreferredSize() const {
  // A zero in either dimension discards both: 600 by 0 gives 450 by 300.
  if (preferred_width_ != 0 && preferred_height_ != 0)
    return QSize(preferred_width_, preferred_height_);
  return QSize(450, 300);
}

NonClientFrameView* PanelViewBase::CreateNonClientFrameView(Widget* widget) {
  frame_view_ = g_frame_factory ? g_frame_factory(style_, widget) : nullptr;
  return frame_view_;
}

void PanelViewBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  switch (style_) {
    case PanelStyle::kLogin:
      painter.fillRect(rect(), QColor::fromRgba(0xFFF1F1F1));
      break;
    case PanelStyle::kRegistration:
      PaintNinePatch(&painter, ThemeImage(38758), rect(), 300, 600, 20, 20);
      break;
    case PanelStyle::kSetupPath:
      painter.fillRect(rect(), QColor::fromRgba(0xFFF2F2F2));
      break;
  }
}

}  // namespace qui
