/*
 * Describes the pop-up's title row and passes its button presses to the shared close-only handler,
 * so that closing the pop-up does not post the quit command, as the close button of the change
 * panels does.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_frame_view.h"

#include "client/qui/views/kit.h"

namespace {

// "输入验证码" (enter the verification code).
constexpr int kCaptchaTitleText = 16401;

TitleRowFrameView::Row CaptchaRow() {
  TitleRowFrameView::Row row;
  row.band_image = 40711;
  row.icon_image = 40712;
  row.title = qui::LocalizedString(kCaptchaTitleText);
  row.title_gap = 14;
  row.minimize = true;
  return row;
}

}  // namespace

WizardLoginCaptchaFrameView::WizardLoginCaptchaFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, CaptchaRow()) {}

void WizardLoginCaptchaFrameView::ButtonPressed(QWidget* sender) {
  HandleCloseOnlyButtons(frame_, sender, close_button(), minimize_button());
}
