// The choose-sync-folder panel's frame: a 30-pixel title row with icon
// 38699, the title "Zembra" and a close button only. The panel listens to
// the close button itself (SetCloseListener); the frame does nothing with
// it.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class WizardSetupPathFrameView : public TitleRowFrameView {
 public:
  explicit WizardSetupPathFrameView(qui::Widget* frame);

  // The panel becomes the close button's listener.
  void SetCloseListener(qui::ButtonListener* listener);
};
