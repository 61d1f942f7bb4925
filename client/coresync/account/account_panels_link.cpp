/*
 * Holds one global pointer to the sign-in panels' link and hands it out on request. While that
 * pointer is null, callers get a fallback object that logs a warning per call, so they need no
 * null check.
 */
#include "client/coresync/account/account_panels_link.h"

#include "platform/log/log.h"

namespace {

// No panels are joined: every call is logged and acts as when no panel is
// open.
class PanelsNotJoined : public AccountPanelsLink {
 public:
  void OnCaptchaResult(CaptchaResultList) override { Say("OnCaptchaResult"); }
  void CloseCaptcha() override { Say("CloseCaptcha"); }
  void ResetVipBuyAutoRetries() override { Say("ResetVipBuyAutoRetries"); }
  bool ShowTransferLoginResult() override {
    Say("ShowTransferLoginResult");
    return false;
  }
  void CloseTransferLoginForm() override { Say("CloseTransferLoginForm"); }

 private:
  static void Say(const char* call) {
    ZLOG_WARNING(std::string("not joined: the sign-in panels' ") + call);
  }
};

AccountPanelsLink* g_panels_link = nullptr;  // UI thread

}  // namespace

void InstallAccountPanelsLink(AccountPanelsLink* link) {
  g_panels_link = link;
}

AccountPanelsLink* GetAccountPanelsLink() {
  // Built on first use and never deleted, so the pointer stays valid even during static
  // destruction at exit.
  static PanelsNotJoined* not_joined = new PanelsNotJoined();
  return g_panels_link ? g_panels_link : not_joined;
}
