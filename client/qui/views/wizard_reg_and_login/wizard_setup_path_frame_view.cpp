/*
 * Fills the title row with the shared product-name text and hands it to TitleRowFrameView;
 * SetCloseListener later points the row's close button at a listener the caller picks.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_frame_view.h"

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/kit.h"

namespace {

TitleRowFrameView::Row SetupPathRow() {
  TitleRowFrameView::Row row;
  row.title = qui::LocalizedString(TitleRowFrameView::kProductNameText);
  return row;
}

}  // namespace

WizardSetupPathFrameView::WizardSetupPathFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, SetupPathRow()) {}

void WizardSetupPathFrameView::SetCloseListener(qui::ButtonListener* listener) {
  close_button()->SetListener(listener);
}
