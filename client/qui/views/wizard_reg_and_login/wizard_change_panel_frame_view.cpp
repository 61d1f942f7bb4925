/*
 * Fills in the title row and routes its buttons: the close button only posts command 14, while
 * minimising acts on the frame's window at once.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_change_panel_frame_view.h"

#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

// The fields not set here keep the defaults of Row.
TitleRowFrameView::Row ChangeRow() {
  TitleRowFrameView::Row row;
  row.title = qui::LocalizedString(TitleRowFrameView::kProductNameText);
  row.minimize = true;
  return row;
}

}  // namespace

WizardChangePanelFrameView::WizardChangePanelFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, ChangeRow()) {}

void WizardChangePanelFrameView::ButtonPressed(QWidget* sender) {
  if (sender == close_button())
    PostPanelCommand(14, "WizardChangePanelFrameView::ButtonPressed");
  else if (sender == minimize_button() && frame_)
    frame_->Minimize();
}
