// What the account model and the engine's sink ask of the open sign-in
// panels (client/qui/views/wizard_reg_and_login/active_panels.h and the
// panels it records), which live above the model. The app installs the
// panels' answers when it makes the process object
// (client/app/client_links.h); until then each call is "not joined": it is
// logged and acts as when no such panel is open.
//
//   GetAccountPanelsLink()->CloseCaptcha();   // ActivePanels::CloseCaptcha
//
// Thread-safety: the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One captcha picture as the engine reported it (captcha_entry of
// interfaces/plexa.h, copied): its result code and its undecoded bytes.
struct CaptchaResultEntry {
  int32_t code = 0;
  std::string bytes;
};
using CaptchaResultList = std::vector<CaptchaResultEntry>;

// The largest captcha picture the pop-up decodes; the sink copies none
// larger (WizardLoginCaptchaView::kMaxPictureBytes).
constexpr size_t kCaptchaMaxPictureBytes = 512 * 1024;

class AccountPanelsLink {
 public:
  virtual ~AccountPanelsLink() = default;

  // ActivePanels::OnCaptchaResult: the captcha dispatch.
  virtual void OnCaptchaResult(CaptchaResultList results) = 0;
  // ActivePanels::CloseCaptcha: the pop-up closes when one is open.
  virtual void CloseCaptcha() = 0;
  // WizardVipBuyView::ResetAutoRetries.
  virtual void ResetVipBuyAutoRetries() = 0;
  // The open transfer sign-in form shows the result of its sign-in; false
  // when no form is open.
  virtual bool ShowTransferLoginResult() = 0;
  // The open transfer sign-in form closes (its window is deleted later).
  virtual void CloseTransferLoginForm() = 0;
};

// `link` answers from now on (not owned; null: not joined again).
void InstallAccountPanelsLink(AccountPanelsLink* link);
// The installed link, else the one that is not joined; never null.
AccountPanelsLink* GetAccountPanelsLink();
