/*
 * Builds the sign-in panel's frame from one picture and two image buttons, lays them out in the
 * title row, cuts the window's corners and paints the grey background. Presses on the buttons come
 * back through ButtonPressed, which tells them apart by comparing the sender with the stored
 * pointers.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_login_panel_frame_view.h"

#include <QLabel>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/widget.h"

WizardLoginPanelFrameView::WizardLoginPanelFrameView(qui::Widget* frame)
    : PanelFrameView(frame) {
  background_ = MakePictureView(38780, this);
  minimize_button_ = MakeFrameButton(this, {36700, 36701, 36702, 36703}, this);
  close_button_ = MakeFrameButton(this, {36712, 36713, 36714, 36715}, this);
}

std::optional<QPolygon> WizardLoginPanelFrameView::GetWindowMask(
    QSize size) const {
  return TwoPixelCornerMask(size, IsWindowMaximized());
}

void WizardLoginPanelFrameView::ButtonPressed(QWidget* sender) {
  if (sender == close_button_)
    PostPanelCommand(14, "WizardLoginPanelFrameView::ButtonPressed");
  else if (sender == minimize_button_ && frame_)
    frame_->Minimize();
}

void WizardLoginPanelFrameView::LayoutChildren() {
  // The picture keeps its own size whatever the frame's width is; the title row below is the part
  // that follows width().
  background_->setGeometry(QRect(QPoint(0, 0), background_->sizeHint()));
  LayoutTitleRow(width(), nullptr, false, nullptr, nullptr, 0, minimize_button_,
                 close_button_);
}

void WizardLoginPanelFrameView::paintEvent(QPaintEvent*) {
  PaintFrameGrey(this);
}
