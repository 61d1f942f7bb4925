// The browser's smart-phone guide: the user types a mobile number and the
// service sends the mobile client's download link to it by SMS. Two
// variants:
//
// | variant | title | icon  | picture | under the phone area  | SMS | dl   |
// | 0       | 12611 | 38201 | 38206   | 12616 (several lines) | 1   | yes  |
// | 1       | 12610 | 38202 | 38207   | 12613, 38205, 12614   | 0   | no   |
//
// (picture at (303, 28); SMS: the kind the engine is given; dl: the
// download button.)
//
// 1 until SetMode is called. 450 x 300 in the information panels' frame,
// modal over the browser window.
//
//   auto* guide = new InfoPanelSmartPhoneWizard(file_view_widget);
//   guide->SetMode(0);
//   guide->ShowPanel();
//
// Send (12609): an empty field shows the message panel 12634 / 12635; a
// text of exactly 11 characters, each '0' to '9', asks the engine to send
// the SMS (IPlexa2::SendPhoneSMS with the number, the variant's kind and an
// empty text) and closes the guide, without waiting for the engine's
// answer; anything else (blanks included) shows 12634 / 12636 and the guide
// stays. Download (12617, variant 0): opens the mobile client's download
// page ("/related/download#android" on the web site).
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/info_panels/info_panel_custom_view.h"

class InfoPanelMessageBox;
class QLineEdit;

class InfoPanelSmartPhoneWizard : public InfoPanelCustomView,
                                  public qui::ButtonListener {
 public:
  explicit InfoPanelSmartPhoneWizard(QWidget* owner);

  // 0 or 1; any other value is a failed check ("false") and changes
  // nothing.
  void SetMode(int mode);

  int mode() const { return mode_; }
  // The SMS kind the engine is given for the current variant.
  int SmsKind() const { return mode_ == 0 ? 1 : 0; }
  QLineEdit* phone_field() const { return phone_field_; }
  qui::LocalTextButton* send_button() const { return send_button_; }
  qui::LocalTextButton* download_button() const { return download_button_; }
  // The message panel the last refused send opened, while it is open.
  InfoPanelMessageBox* message_box() const;

  // Whether `text` is a number the guide sends: exactly 11 characters,
  // each '0' to '9'.
  static bool IsSendableNumber(const std::u16string& text);

  void ButtonPressed(QWidget* sender) override;
  QWidget* InitialFocusWidget() const override;  // the phone field

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  void Send();
  void ShowMessage(int text_id);

  int mode_ = 1;
  QLineEdit* phone_field_ = nullptr;
  qui::LocalTextButton* send_button_ = nullptr;
  qui::LocalTextButton* download_button_ = nullptr;
  QPointer<InfoPanelMessageBox> message_box_;
};
