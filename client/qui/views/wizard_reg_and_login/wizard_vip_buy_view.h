// The VIP purchase panel (panel 9), opened by the account manager when the
// engine's XP VIP request came back failed (command 38 sets the message
// "通讯失败，请重试。"). It offers three options; closing its window reports
// the chosen one as command 37 (0 nothing, 1 ask the engine again, 2 the
// order page).
//
//   body 510 x 379 under a 31-pixel title; 510 x 284 without the offer
//   (option 2 and its text hidden)
//   option code: 0 when the frame's close button closed it or option 1 is
//   selected; 1 for option 2 (or nothing selected); 2 for option 3
//
// A failed request is tried again on its own a few times, with growing
// pauses (1 s, 2 s, 4 s), the panel hidden; after that, the panel is shown
// and waits for the user's choice. A successful request (command 38 with 0)
// or the user's choice starts the count again.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_vip_buy_frame_view.h"
#include "platform/base/timer.h"

class QLabel;
namespace qui {
class CustomRadioButton;
class CustomTextButton;
}  // namespace qui

class WizardVipBuyView : public FramedPanelView<WizardVipBuyFrameView>,
                         public qui::ButtonListener {
 public:
  static constexpr int kWidth = 510;
  static constexpr int kHeight = 379;
  static constexpr int kHeightWithoutOffer = 284;
  static constexpr int kTitleHeight = 31;
  // Automatic retries of a failed request before the user is asked.
  static constexpr int kAutoRetries = 3;
  static constexpr int kFirstRetryPauseMs = 1000;

  WizardVipBuyView();
  ~WizardVipBuyView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  // Shown only when it waits for the user (not while it retries on its own).
  void ShowAt(int x, int y, bool centred) override;
  void ButtonPressed(QWidget* sender) override;
  void WindowClosing() override;

  // The option code the window's close reports.
  int OptionCode() const;
  // The pause before this panel retries on its own; 0 when it waits for the
  // user.
  int auto_retry_pause_ms() const { return auto_retry_pause_ms_; }
  // A successful request: the next failure is retried on its own again.
  static void ResetAutoRetries();

  bool offer() const { return offer_; }
  qui::CustomRadioButton* option(int i) const { return options_[i]; }
  QLabel* text(int i) const { return texts_[i]; }
  QLabel* note() const { return note_; }
  QLabel* message_label() const { return message_label_; }
  qui::CustomTextButton* ok_button() const { return ok_button_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Init();
  void Layout();
  void CloseWithChoice();

  bool offer_ = false;
  int height_ = kHeight;
  int auto_retry_pause_ms_ = 0;
  bool closing_reported_ = false;
  bool auto_closing_ = false;
  QWidget* separator_ = nullptr;
  qui::CustomTextButton* ok_button_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* texts_[3] = {};
  QLabel* note_ = nullptr;
  qui::CustomRadioButton* options_[3] = {};
  QLabel* message_label_ = nullptr;
  platform::one_shot_timer retry_timer_;
};
