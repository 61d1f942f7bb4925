// The sign-in panel (panel 0 of the account manager's table): the accounts
// signed in before (the most recent pre-filled), the password, links to
// the registration and password-recovery web pages and to the network
// settings, a busy overlay while the account manager signs in, and the
// account manager's message shown once.
//
//   body 368 x 178 under the 50-pixel frame (window 368 x 229), "登录"
//   Bind(101)  busy: overlay and throbber, the account shown read-only
//   Bind(102)  a captcha is asked: not busy, the account box again
//   Bind(1)    ready: the record's message shown once (then cleared)
//
// The login button and Enter (unless busy) send UserMgr::Command 11 with
// a record of the account (TAB, CR, LF removed, trimmed) and the password
// (TAB, CR, LF removed, blanks kept); the boxes keep what was typed. A
// close by the user (the frame's close button, Alt+F4) quits the client.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/combox.h"
#include "client/qui/views/view_base.h"
#include "client/qui/views/wizard_reg_and_login/active_panels.h"

class MessageLabel;
class PanelLink;
class BusyOverlay;
class QLabel;
namespace qui {
class CustomThrobber;
class EditText;
}  // namespace qui

class WizardLoginView : public qui::PanelViewBase,
                        public qui::ButtonListener,
                        public qui::ComboxController,
                        public LoginInputSource {
 public:
  static constexpr int kWidth = 368;
  static constexpr int kHeight = 178;

  WizardLoginView();
  ~WizardLoginView() override;

  // qui::ViewBase.
  void Bind(int page) override;
  void Refresh(int) override {}
  void ShowAt(int x, int y, bool centred) override;
  void ClosePanel() override;
  bool CloseDelegateOnClose() override;

  // The account and password boxes' texts, TAB, CR and LF removed.
  void GetLoginInput(std::u16string* account,
                     std::u16string* password) const override;

  // qui::ButtonListener, qui::ComboxController.
  void ButtonPressed(QWidget* sender) override;
  void OnComboxItemDeleted(qui::Combox* sender,
                           const std::u16string& text) override;
  void OnComboxButtonPressed(qui::Combox* sender) override;

  bool busy() const { return busy_; }
  qui::Combox* account_box() const { return account_box_; }
  qui::Combox* account_display() const { return account_display_; }
  qui::EditText* password_box() const { return password_box_; }
  qui::CustomTextButton* login_button() const { return login_button_; }
  QLabel* message_label() const;
  PanelLink* register_link() const { return register_link_; }
  PanelLink* recovery_link() const { return recovery_link_; }
  PanelLink* network_link() const { return network_link_; }
  QWidget* busy_overlay() const;
  qui::CustomThrobber* throbber() const { return throbber_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LoginBtnPressed();
  void SetBusy(bool on);
  void ShowMessage(const std::u16string& text);
  void Layout();

  ScopedActivePanel entry_{ActivePanels::kLoginPanel, this};
  bool busy_ = false;
  QLabel* account_label_ = nullptr;
  QLabel* password_label_ = nullptr;
  MessageLabel* message_label_ = nullptr;
  PanelLink* register_link_ = nullptr;
  PanelLink* recovery_link_ = nullptr;
  PanelLink* network_link_ = nullptr;
  qui::CustomTextButton* login_button_ = nullptr;
  qui::Combox* account_box_ = nullptr;
  qui::EditText* password_box_ = nullptr;
  qui::Combox* account_display_ = nullptr;
  BusyOverlay* overlay_ = nullptr;
  qui::CustomThrobber* throbber_ = nullptr;
};
