// The VIP purchase panel's frame: the 30-pixel gradient title row with icon
// 38699, the title (string 10330) and only a close button, which remembers
// that it closed the window (the panel then reports option code 0).
//
// Thread-safety: the UI thread.
#pragma once

#include <QRgb>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class WizardVipBuyFrameView : public TitleRowFrameView {
 public:
  static constexpr QRgb kPanelBackground = 0xFFFFFFFF;
  static constexpr int kTitleText = 10330;

  explicit WizardVipBuyFrameView(qui::Widget* frame);

  void ButtonPressed(QWidget* sender) override;
  bool closed_by_frame() const { return closed_by_frame_; }

 private:
  bool closed_by_frame_ = false;
};
