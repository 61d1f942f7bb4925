// The change-password panel (panel 4): the stored password of the signed-in
// account no longer works (page 1: changed elsewhere; page 2: no longer
// valid). It shows the account (read-only), takes the new password and signs
// in again with it (command 21), or switches to another account (command
// 27). The account manager's message comes in the error window, once.
//
//   body 380 x 230 under the 30-pixel frame (window 380 x 261), "密码变更"
//   an empty password: an information panel, nothing sent
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/wizard_reg_and_login/active_panels.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_panel_frame_view.h"

class QLabel;
namespace qui {
class EditText;
}

class WizardChangePasswordView
    : public FramedPanelView<WizardChangePanelFrameView>,
      public qui::ButtonListener,
      public LoginInputSource {
 public:
  static constexpr int kWidth = 380;
  static constexpr int kHeight = 230;
  // The explanation's texts: their string ids, and the Chinese texts for a
  // program that loaded no pack.
  static constexpr int kChangedTextId = 17725;
  static constexpr int kInvalidTextId = 17726;
  static constexpr char16_t kChangedText[] =
      u"您的Zembra账号密码已更改，请您输入新密码后点击登录，如果您希望更换账号"
      u"登录，请点击更换账号。";
  static constexpr char16_t kInvalidText[] =
      u"您的Zembra账号密码已失效，请您重新输入密码后点击登录，如果您希望更换账"
      u"号登录，请点击更换账号。";

  WizardChangePasswordView();
  ~WizardChangePasswordView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;

  // The account and password boxes' texts, TAB, CR and LF removed.
  void GetLoginInput(std::u16string* account,
                     std::u16string* password) const override;

  QLabel* explanation() const { return explanation_; }
  qui::EditText* account_box() const { return account_box_; }
  qui::EditText* password_box() const { return password_box_; }
  qui::CustomTextButton* switch_button() const { return switch_button_; }
  qui::CustomTextButton* login_button() const { return login_button_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LoginBtnPressed();
  void Layout();

  ScopedActivePanel entry_{ActivePanels::kChangePasswordPanel, this};
  QLabel* explanation_ = nullptr;
  QLabel* account_label_ = nullptr;
  QLabel* password_label_ = nullptr;
  qui::CustomTextButton* switch_button_ = nullptr;
  qui::CustomTextButton* login_button_ = nullptr;
  qui::EditText* account_box_ = nullptr;
  qui::EditText* password_box_ = nullptr;
};
