// The frame of the settings panel: the 30-pixel title row with the title
// (string 10268) and a close button only. Its close closes the panel
// window without quitting the client (HandleCloseOnlyButtons); the panel's
// body is opaque RGB 245, 245, 245.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRgb>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class SetupPanelFrameView : public TitleRowFrameView {
 public:
  static constexpr QRgb kPanelBackground = 0xFFF5F5F5;

  explicit SetupPanelFrameView(qui::Widget* frame);

  void ButtonPressed(QWidget* sender) override;
};
