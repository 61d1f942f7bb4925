// The account transfer panel (panel 14) and its verification window.
//
// The panel lists one or two partner accounts the signed-in account can be
// moved to, each with "迁移此账号", and "暂不迁移" (which reads "迁移完成"
// once an account moved). A transfer button opens the verification window
// over the panel: the transfer sign-in form (AccountTransferLoginView),
// which shows the account, takes its password (and a captcha when asked)
// and sends the transfer sign-in (command 51, bind flag 0). Finishing
// (the third button, Enter) closes the panel through command 54.
//
//   panel   body 510 x 305 under a 30-pixel title, "账号迁移"
//   form    window 350 x 205, 350 x 248 with the captcha row, "账号验证"
//   page 16: the pending candidate is marked moved
//
// Texts from the service are shown as plain text.
//
// Thread-safety: the UI thread.
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

#include "client/qui/views/account_active/account_panel_pieces.h"
#include "client/qui/views/account_transfer/account_transfer_bind_frame_view.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/active_panels.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"

class MessageLabel;
class PanelLink;
class QLabel;
namespace qui {
class CustomTextButton;
class EditText;
}  // namespace qui

class AccountTransferView
    : public FramedPanelView<AccountTransferBindFrameView>,
      public qui::ButtonListener {
 public:
  static constexpr int kWidth = 510;
  static constexpr int kHeight = 305;

  AccountTransferView();
  ~AccountTransferView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  void ShowAt(int x, int y, bool centred) override;
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;

  void Finish();
  // The sign-in form went away: no candidate is pending any more.
  void ClearPending();

  int64_t handle(int i) const { return handles_[i]; }
  bool pending(int i) const { return pending_[i]; }
  QLabel* account_label(int i) const { return account_labels_[i]; }
  qui::CustomTextButton* transfer_button(int i) const {
    return transfer_buttons_[i];
  }
  QLabel* done_image(int i) const { return done_images_[i]; }
  qui::CustomTextButton* third_button() const { return third_button_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OpenForm(int i);
  void Layout();

  ScopedActivePanel entry_{ActivePanels::kTransferPanel, this};
  int64_t result_handle_ = 0;
  int64_t handles_[2] = {};
  bool pending_[2] = {};
  QLabel* explanation_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* account_images_[2] = {};
  QLabel* account_labels_[2] = {};
  qui::CustomTextButton* transfer_buttons_[2] = {};
  QLabel* done_images_[2] = {};
  QLabel* note_ = nullptr;
  qui::CustomTextButton* third_button_ = nullptr;
};

// The verification window's frame: the gradient title row with "账号验证"
// and only a close button, which reports "E1144" and closes the window
// (the client keeps running).
class AccountTransferVerifyFrame : public TitleRowFrameView {
 public:
  explicit AccountTransferVerifyFrame(qui::Widget* frame);
  void ButtonPressed(QWidget* sender) override;
};

class AccountTransferLoginView : public QWidget,
                                 public qui::WidgetDelegate,
                                 public qui::ButtonListener,
                                 public qui::EditTextListener {
 public:
  static constexpr int kWidth = 350;
  static constexpr int kHeight = 175;
  static constexpr QSize kWindow{350, 205};
  static constexpr QSize kWindowWithCaptcha{350, 248};

  // `owner`: the transfer panel's window.
  explicit AccountTransferLoginView(QWidget* owner);
  ~AccountTransferLoginView() override;

  void SetAccount(const std::u16string& text);
  void SetHandle(int64_t handle);
  // Centred over the owner window, at its own size.
  void Show();
  void ShowCaptchaRow(bool show);
  void SetCaptchaResults(CaptchaResultList results);
  // The transfer sign-in failed: the account's message is shown.
  void ShowResult();
  void OkBtnPressed();

  // qui::WidgetDelegate.
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override;

  void ButtonPressed(QWidget* sender) override;
  void OnEditKey(qui::EditText* sender, int key_code) override;

  qui::Widget* window_widget() const { return widget_; }
  bool busy() const { return busy_.busy(); }
  int64_t handle() const { return handle_; }
  QLabel* account_text() const { return account_text_; }
  MessageLabel* message_label() const { return message_; }
  qui::EditText* password_box() const { return password_box_; }
  qui::EditText* captcha_box() const { return captcha_->box(); }
  qui::EditText* captcha_display() const { return captcha_->display(); }
  qui::CustomTextButton* ok_button() const { return ok_button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  void ShowMessage(const std::u16string& text);

  ScopedActivePanel entry_{ActivePanels::kTransferLoginForm, this};
  QPointer<QWidget> owner_;
  qui::Widget* widget_ = nullptr;
  int64_t handle_ = 0;
  MessageLabel* message_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* picture_ = nullptr;
  QLabel* account_text_ = nullptr;
  qui::EditText* password_box_ = nullptr;
  std::unique_ptr<AccountCaptchaRow> captcha_;
  qui::CustomTextButton* ok_button_ = nullptr;
  BusyCover busy_;
};
