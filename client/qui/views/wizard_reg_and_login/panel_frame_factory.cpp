/*
 * Turns a panel style into a new frame view and a panel number into a new wizard panel, and hands
 * the style mapping to the kit as a function pointer. InstallPanelViews has to run before the kit
 * first needs a frame from that mapping.
 */
#include "client/qui/views/wizard_reg_and_login/panel_frame_factory.h"

#include "client/qui/views/wizard_reg_and_login/wizard_change_password_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_path_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_reg_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_view.h"

#include "client/qui/views/wizard_bubble/wizard_bubble.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_reg_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_frame_view.h"

qui::NonClientFrameView* CreatePanelFrame(qui::PanelStyle style,
                                          qui::Widget* widget) {
  switch (style) {
    case qui::PanelStyle::kLogin:
      return new WizardLoginPanelFrameView(widget);
    case qui::PanelStyle::kRegistration:
      return new WizardRegPanelFrameView(widget);
    case qui::PanelStyle::kSetupPath:
      return new WizardSetupPathFrameView(widget);
  }
  // Reached by a style value outside the three cases, so callers must cope with null.
  return nullptr;
}

// No pointer is kept here: asking twice for 0 builds two separate login views, and the caller
// takes charge of each.
qui::ViewBase* CreateWizardPanel(int panel_id) {
  switch (panel_id) {
    case 0:
      return new WizardLoginView();
    case 1:
      return new WizardRegView();
    case 2:
      return new WizardSetupPathView();
    case 3:
      return new WizardChangePathView();
    case 4:
      return new WizardChangePasswordView();
    default:
      return nullptr;
  }
}

void InstallPanelViews() {
  qui::SetPanelFrameFactory(&CreatePanelFrame);
  InstallFileNameTipBubble();
}
