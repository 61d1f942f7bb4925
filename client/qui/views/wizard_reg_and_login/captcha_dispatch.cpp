// The captcha dispatch of ActivePanels (active_panels.h): it reaches every
// sign-in surface that may ask for a captcha, so it sits above them, in a
// file of its own; the pop-up (wizard_login_captcha_view.h) knows none of
// them.
#include "client/qui/views/wizard_reg_and_login/active_panels.h"

#include <utility>

#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/views/account_transfer/account_transfer_bind_view.h"
#include "client/qui/views/account_transfer/account_transfer_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_password_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_view.h"

void ActivePanels::OnCaptchaResult(CaptchaResultList results) {
  if (auto* login = Get<WizardLoginView>(kLoginPanel)) {
    if (g_panel_switcher)
      g_panel_switcher->Show(0, 102);  // out of its busy page
    ShowCaptcha(login->widget(), login, std::move(results));
    return;
  }
  if (auto* password = Get<WizardChangePasswordView>(kChangePasswordPanel)) {
    ShowCaptcha(password->widget(), password, std::move(results));
    return;
  }
  if (auto* form = Get<AccountTransferLoginView>(kTransferLoginForm)) {
    form->SetCaptchaResults(std::move(results));
    return;
  }
  if (auto* confirm =
          Get<AccountTransferBindConfirmView>(kBindConfirmPanel)) {
    confirm->OnCaptchaResult(std::move(results));
    return;
  }
  // No sign-in surface is open: nobody asked for it any more.
}

void ActivePanels::ShowCaptcha(QWidget* owner_window,
                               LoginInputSource* source,
                               CaptchaResultList results) {
  if (auto* popup = Get<WizardLoginCaptchaView>(kCaptchaPopup)) {
    popup->SetResults(std::move(results));
    return;
  }
  auto* popup = new WizardLoginCaptchaView(owner_window, source);
  popup->SetResults(std::move(results));
  popup->ShowPopup();
}

void ActivePanels::CloseCaptcha() {
  if (auto* popup = Get<WizardLoginCaptchaView>(kCaptchaPopup)) {
    if (popup->window_widget())
      popup->window_widget()->Close();
  }
}
