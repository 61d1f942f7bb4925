// The about panel's frame: the 30-pixel gradient title row with icon 38699,
// the title "关于Zembra" and only a close button, which closes the window
// (the panel's close delegate lets it close; the client keeps running).
//
// Thread-safety: the UI thread.
#pragma once

#include <QRgb>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class AboutFrameView : public TitleRowFrameView {
 public:
  static constexpr QRgb kPanelBackground = 0xFFF1F1F1;
  // "关于Zembra".
  static constexpr int kTitleText = 18090;

  explicit AboutFrameView(qui::Widget* frame);

  void ButtonPressed(QWidget* sender) override;
};
