// The partner bind panels. The bind panel (12) explains that the account
// must be bound to a partner account, offers "立即绑定" (which opens the
// bind-confirm panel) and "登录其他账号"; after a bind it shows the success
// page with "完成". The bind-confirm panel (13) is the partner's sign-in
// form (member name, password, a captcha when the service asks) whose
// "确定" sends the bind (command 51 with the bind flag 1).
//
//   bind panel      body 350 x 190; page 12 the offer, page 13 success
//   bind confirm    window 350 x 205, 350 x 248 with the captcha row
//
// Texts from the service are shown as plain text.
//
// Thread-safety: the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/qui/views/account_active/account_panel_pieces.h"
#include "client/qui/views/account_transfer/account_transfer_bind_frame_view.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/wizard_reg_and_login/active_panels.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"

class MessageLabel;
class PanelLink;
class QLabel;
namespace qui {
class CustomTextButton;
class EditText;
}  // namespace qui

class AccountTransferBindView
    : public FramedPanelView<AccountTransferBindFrameView>,
      public qui::ButtonListener {
 public:
  static constexpr int kWidth = 350;
  static constexpr int kHeight = 190;

  AccountTransferBindView();
  ~AccountTransferBindView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  void ShowAt(int x, int y, bool centred) override;
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;

  int page() const { return page_; }
  qui::CustomTextButton* button() const { return button_; }
  QLabel* success_line(int i) const { return success_[i]; }
  QLabel* explanation() const { return explanation_; }
  PanelLink* other_account_link() const { return other_link_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Proceed();
  void Layout();

  int page_ = 0;
  int64_t result_handle_ = 0;
  QLabel* explanation_ = nullptr;
  QLabel* hint_ = nullptr;
  PanelLink* other_link_ = nullptr;
  QLabel* success_[2] = {};
  qui::CustomTextButton* button_ = nullptr;
};

class AccountTransferBindConfirmView
    : public FramedPanelView<AccountTransferBindFrameView>,
      public qui::ButtonListener,
      public qui::EditTextListener {
 public:
  static constexpr int kWidth = 350;
  // The body under the 30-pixel title: the window is 350 x 205.
  static constexpr int kHeight = 175;
  static constexpr QSize kWindow{350, 205};
  static constexpr QSize kWindowWithCaptcha{350, 248};

  AccountTransferBindConfirmView();
  ~AccountTransferBindConfirmView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  void ShowAt(int x, int y, bool centred) override;
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;
  void OnEditKey(qui::EditText* sender, int key_code) override;

  void Confirm();
  void ShowCaptcha(bool show);
  // The captcha dispatch: the service asks for a captcha (or a new one).
  void OnCaptchaResult(CaptchaResultList results);

  bool busy() const { return busy_.busy(); }
  MessageLabel* message_label() const { return message_; }
  qui::EditText* member_box() const { return member_box_; }
  qui::EditText* member_display() const { return member_display_; }
  qui::EditText* password_box() const { return password_box_; }
  qui::EditText* captcha_box() const { return captcha_->box(); }
  qui::EditText* captcha_display() const { return captcha_->display(); }
  QLabel* captcha_image() const { return captcha_->image(); }
  qui::CustomTextButton* button() const { return button_; }
  PanelLink* register_link() const { return register_link_; }
  PanelLink* other_account_link() const { return other_link_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  void ShowMessage(const std::u16string& text);

  ScopedActivePanel entry_{ActivePanels::kBindConfirmPanel, this};
  int64_t result_handle_ = 0;
  int32_t adjust_1_ = 0;
  int32_t adjust_2_ = 0;
  std::u16string account_name_;
  MessageLabel* message_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* caption_ = nullptr;
  qui::EditText* member_box_ = nullptr;
  qui::EditText* member_display_ = nullptr;
  qui::EditText* password_box_ = nullptr;
  std::unique_ptr<AccountCaptchaRow> captcha_;
  QLabel* no_account_ = nullptr;
  PanelLink* register_link_ = nullptr;
  PanelLink* other_link_ = nullptr;
  qui::CustomTextButton* button_ = nullptr;
  BusyCover busy_;
};

// Decodes a captcha picture's bytes (PNG or JPEG) within the sign-in
// pop-up's bounds; a null image when they do not decode or are too large.
QImage DecodeCaptcha(const std::string& bytes);
