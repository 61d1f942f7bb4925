// InfoPanelSendToPhone: the browser's panel that sends the service's address
// to a mobile phone as a text message. The user types an 11-digit number;
// the send button hands it to the engine (IPlexa2::SendPhoneSMS, business
// type 1) and closes the panel; the engine answers later with its own event
// (the browser shows the answer's tip, Finder::OnPhoneSmsResult). A link
// opens the service's home page (the web site's setting, WebSites::www).
//
//   auto* panel = new InfoPanelSendToPhone(view->GetWidget());
//   panel->ShowSendToPhonePanel();     // centred, 25 pixels below centre
//
// Every press of the send button reports "E1161". An empty field or a text
// that is not exactly eleven decimal digits opens a message panel over
// this one (title 12634, icon 38212, text 12635 or 12636) and keeps it
// open for a correction. Tabs and line breaks typed or pasted into the
// field are dropped before the check. The number is never logged.
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/info_panels/info_panel_custom_view.h"
#include "client/qui/views/info_panels/info_panels.h"

class BrowserLink;
class InfoPanelMessageBox;
class QLabel;

namespace qui {
class EditText;
}

class InfoPanelSendToPhone : public InfoPanelCustomView,
                             public qui::ButtonListener {
 public:
  static constexpr int kWidth = 780;
  static constexpr int kHeight = 430;

  explicit InfoPanelSendToPhone(QWidget* owner);
  ~InfoPanelSendToPhone() override;

  // Shows the panel's window over its owner's window: centred
  // horizontally, 25 pixels below the vertical centre.
  void ShowSendToPhonePanel();
  // The text passed with the message (empty unless set).
  void set_extra_text(const std::u16string& text) { extra_text_ = text; }

  // The check of the send button: 0 a number to send, else the id of the
  // message text (12635 empty, 12636 not eleven decimal digits).
  static int CheckNumber(const std::u16string& number);
  // The home page's host as the link shows it ("www.example.com").
  static std::u16string HomePageHost();

  QSize GetPreferredSize() const override { return QSize(kWidth, kHeight); }
  void ButtonPressed(QWidget* sender) override;
  void LinkClicked();

  qui::EditText* number_field() const { return number_field_; }
  qui::LocalTextButton* send_button() const { return send_button_; }
  BrowserLink* home_link() const { return home_link_; }
  // The message panel opened by the last refused number (while open).
  InfoPanelMessageBox* message_box() const { return message_box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ShowMessage(int text_id);

  qui::EditText* number_field_ = nullptr;
  qui::LocalTextButton* send_button_ = nullptr;
  QLabel* labels_[3] = {};
  BrowserLink* home_link_ = nullptr;
  std::u16string extra_text_;
  QPointer<InfoPanelMessageBox> message_box_;
};
