// What the client installs into the kit at start-up for its panels: the
// frame of each panel style (the kit's PanelViewBase asks the factory for
// it) and the rename box's hint bubble.
//
// | style          | frame                      |
// | kLogin         | WizardLoginPanelFrameView  |
// | kRegistration  | WizardRegPanelFrameView    |
// | kSetupPath     | WizardSetupPathFrameView   |
//
// Panels on other frames make theirs themselves (FramedPanelView, the
// information panels, the forced-update window, the captcha pop-up).
//
// CreateWizardPanel makes the sign-in wizard's numbered panels for the
// account manager's panel switcher:
//
// | id | panel                |
// | 0  | WizardLoginView      |
// | 1  | WizardRegView        |
// | 2  | WizardSetupPathView  |
// | 3  | WizardChangePathView |
// | 4  | WizardChangePasswordView |
//
// Other ids answer null (the switcher asks the other factories).
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/view_base.h"

qui::NonClientFrameView* CreatePanelFrame(qui::PanelStyle style,
                                          qui::Widget* widget);
void InstallPanelViews();
qui::ViewBase* CreateWizardPanel(int panel_id);
