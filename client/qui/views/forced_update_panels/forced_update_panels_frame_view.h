// The forced-update window's frame: a 30-pixel title row with the gradient
// band, icon 38699, the title "强制升级" and a close button (images
// 36712-36715), corners cut by 2 pixels. The frame's own button handler
// does nothing: the forced-update panel attaches its handler to the close
// button (SetCloseListener).
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class ForcedUpdatePanelsFrameView : public TitleRowFrameView {
 public:
  explicit ForcedUpdatePanelsFrameView(qui::Widget* frame);

  // The close button's listener from now on.
  void SetCloseListener(qui::ButtonListener* listener);
};
