// The frame of the missing-sync-folder and change-password panels: a
// 30-pixel title row with icon 38699, the title "Zembra", a minimise
// button and a close button that posts the quit command (UserMgr::Command
// 14). Panels on it paint their body opaque ARGB FFF1F1F1 (FramedPanelView).
//
// Thread-safety: the UI thread.
#pragma once

#include <QRgb>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class WizardChangePanelFrameView : public TitleRowFrameView {
 public:
  static constexpr QRgb kPanelBackground = 0xFFF1F1F1;

  explicit WizardChangePanelFrameView(qui::Widget* frame);

  void ButtonPressed(QWidget* sender) override;
};
