// The captcha pop-up's frame: a 30-pixel title row with title picture 40711
// at its own size, icon 40712, the title "输入验证码" 14 pixels right of the
// icon, a minimise and a close button. The close button closes the pop-up's
// own window only (the close-only handler); minimise minimises it.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class WizardLoginCaptchaFrameView : public TitleRowFrameView {
 public:
  explicit WizardLoginCaptchaFrameView(qui::Widget* frame);

  void ButtonPressed(QWidget* sender) override;
};
