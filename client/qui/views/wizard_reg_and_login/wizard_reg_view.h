// The registration panel (panel 1): page 1 takes the account (an e-mail
// address or a mobile number) and a password under the user agreement
// (command 5); page 2 takes the code the service sent by SMS (command 9),
// with a button that asks for it again (command 7) after a 60-second
// countdown. A link leads back to the sign-in panel. Its frame draws no
// title: the panel has its own close button, which quits the client.
//
//   body 698 x 354 inside a 1-pixel border (window 698 x 356), "注册"
//   code button: 60 for the first two seconds, then 59 ... 1, usable again
//   61 s after the countdown started (string 14613 with the seconds)
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/view_base.h"
#include "platform/base/timer.h"

class BusyOverlay;
class MessageLabel;
class PanelLink;
class QLabel;
namespace qui {
class CustomThrobber;
class EditText;
}  // namespace qui

class WizardRegView : public qui::PanelViewBase, public qui::ButtonListener {
 public:
  static constexpr int kWidth = 698;
  static constexpr int kHeight = 354;
  static constexpr int kCountdownSeconds = 60;

  WizardRegView();
  ~WizardRegView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;

  void CloseBtnPressed();
  void RegisterBtnPressed();
  void SendBtnPreessed();
  void PhoneEnterBtnPressed();

  int mode() const { return mode_; }
  bool busy() const { return busy_; }
  bool countdown_running() const { return countdown_.is_running(); }
  qui::ImageButton* close_button() const { return close_button_; }
  qui::CustomTextButton* register_button() const { return register_button_; }
  qui::CustomTextButton* code_button() const { return code_button_; }
  qui::CustomTextButton* confirm_button() const { return confirm_button_; }
  qui::EditText* account_box() const { return account_box_; }
  qui::EditText* password_box() const { return password_box_; }
  qui::EditText* code_box() const { return code_box_; }
  PanelLink* agreement_link() const { return agreement_link_; }
  PanelLink* sign_in_link() const { return sign_in_link_; }
  PanelLink* back_link() const { return back_link_; }
  QLabel* message_label() const;
  QWidget* busy_overlay() const;

  // String 14613 with `seconds`.
  static std::u16string CountdownText(int seconds);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetBusy(bool on);
  void ClearMessage();
  void StartCountdown(const char* location);
  void Tick();
  void ShowPage(int page);
  void Layout();

  int mode_ = 0;
  bool busy_ = false;
  int counter_ = kCountdownSeconds;
  platform::repeating_timer countdown_;
  qui::ImageButton* close_button_ = nullptr;
  qui::CustomTextButton* register_button_ = nullptr;
  PanelLink* agreement_link_ = nullptr;
  MessageLabel* message_label_ = nullptr;
  QLabel* sign_in_hint_ = nullptr;
  PanelLink* sign_in_link_ = nullptr;
  QLabel* account_label_ = nullptr;
  QLabel* password_label_ = nullptr;
  PanelLink* back_link_ = nullptr;
  qui::CustomTextButton* code_button_ = nullptr;
  qui::CustomTextButton* confirm_button_ = nullptr;
  qui::EditText* account_box_ = nullptr;
  qui::EditText* password_box_ = nullptr;
  qui::EditText* code_box_ = nullptr;
  BusyOverlay* overlay_ = nullptr;
  qui::CustomThrobber* throbber_ = nullptr;
};
