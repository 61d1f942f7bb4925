/*
 * Builds the title row and closes the window from its button.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_vip_buy_frame_view.h"

#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

TitleRowFrameView::Row VipRow() {
  TitleRowFrameView::Row row;
  row.title = qui::LocalizedString(WizardVipBuyFrameView::kTitleText);
  return row;
}

}  // namespace

WizardVipBuyFrameView::WizardVipBuyFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, VipRow()) {}

void WizardVipBuyFrameView::ButtonPressed(QWidget* sender) {
  if (sender != close_button() || !frame_)
    return;
  // Set before Close(), so that a panel working out its option code during the close already sees
  // it.
  closed_by_frame_ = true;
  frame_->Close();
}
