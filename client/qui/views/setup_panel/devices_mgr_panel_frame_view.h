// The devices manager's frame: the 30-pixel title row of the panel frame
// family (gradient band, icon 38699, the white title of text 13438, a
// minimise and a close button), the client rectangle CalcPanelClientBounds,
// corners cut by 2 pixels; the close button closes the window, the
// minimise button minimises it.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class DevicesMgrPanelFrameView : public TitleRowFrameView {
 public:
  static constexpr int kTitleText = 13438;

  explicit DevicesMgrPanelFrameView(qui::Widget* frame);

  void ButtonPressed(QWidget* sender) override;
};
