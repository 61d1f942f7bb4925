// The space warning's frame: the 30-pixel gradient title row with icon
// 38699, the title "通知", a minimise button and a hidden close button
// (which would post the quit command). The window cannot be dragged or
// resized by it: every point answers "nowhere".
//
// Thread-safety: the UI thread.
#pragma once

#include <QRgb>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class SpaceWarningPanelFrameView : public TitleRowFrameView {
 public:
  static constexpr QRgb kPanelBackground = 0xFFF1F1F1;
  // "通知".
  static constexpr int kTitleText = 18093;

  explicit SpaceWarningPanelFrameView(qui::Widget* frame);

  qui::HitArea NonClientHitTest(QPoint point) const override;
  void ButtonPressed(QWidget* sender) override;
};
