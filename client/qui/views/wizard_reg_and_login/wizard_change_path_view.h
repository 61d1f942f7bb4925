// The missing-sync-folder panel (panel 3): the account's sync folder is no
// longer where it was last used. It names the folder (exactly, unwrapped)
// and offers to quit (so that the user puts the folder back) or to bind the
// account again (command 27: the account is forgotten on this computer and
// the client restarts).
//
//   body 380 x 230 under the 30-pixel frame (window 380 x 261),
//   "路径不存在"; Enter binds again, it does not quit
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_panel_frame_view.h"

class QLabel;

class WizardChangePathView
    : public FramedPanelView<WizardChangePanelFrameView>,
      public qui::ButtonListener {
 public:
  static constexpr int kWidth = 380;
  static constexpr int kHeight = 230;

  WizardChangePathView();
  ~WizardChangePathView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;

  QLabel* folder_text() const { return folder_text_; }
  qui::CustomTextButton* rebind_button() const { return rebind_button_; }
  qui::CustomTextButton* quit_button() const { return quit_button_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();

  QLabel* first_text_ = nullptr;
  QLabel* folder_text_ = nullptr;
  QLabel* quit_advice_ = nullptr;
  QLabel* rebind_advice_ = nullptr;
  qui::CustomTextButton* rebind_button_ = nullptr;
  qui::CustomTextButton* quit_button_ = nullptr;
};
