// The frame of the activation and merge panels: the 30-pixel title picture
// 40711 with icon 40712, the title (string 16000) 14 pixels right of it, a
// minimise button and a close button that quits the client (posted
// command 14; the activation frame reports "E1012" first).
//
// Thread-safety: the UI thread.
#pragma once

#include <QRgb>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class AccountActivePanelFrameView : public TitleRowFrameView {
 public:
  static constexpr QRgb kPanelBackground = 0xFFF1F1F1;
  static constexpr int kTitleText = 16000;

  explicit AccountActivePanelFrameView(qui::Widget* frame);

  void ButtonPressed(QWidget* sender) override;

 protected:
  // The statistics event of the close button (none when empty) and the
  // quit's task location.
  AccountActivePanelFrameView(qui::Widget* frame,
                              const char* close_event,
                              const char* location);

 private:
  const char* close_event_;
  const char* location_;
};

class AccountMergePanelFrameView : public AccountActivePanelFrameView {
 public:
  explicit AccountMergePanelFrameView(qui::Widget* frame);
};
