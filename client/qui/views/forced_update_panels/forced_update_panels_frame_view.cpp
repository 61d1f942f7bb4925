/*
 * Gives the shared title-row frame its localized title and lets the panel put its own listener on
 * the close button, so that the panel decides what a click there does.
 */
#include "client/qui/views/forced_update_panels/forced_update_panels_frame_view.h"

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/kit.h"

namespace {

// "强制升级" (forced update).
constexpr int kForcedUpdateTitleText = 16400;

TitleRowFrameView::Row ForcedUpdateRow() {
  TitleRowFrameView::Row row;
  row.title = qui::LocalizedString(kForcedUpdateTitleText);
  return row;
}

}  // namespace

ForcedUpdatePanelsFrameView::ForcedUpdatePanelsFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, ForcedUpdateRow()) {}

void ForcedUpdatePanelsFrameView::SetCloseListener(
    qui::ButtonListener* listener) {
  close_button()->SetListener(listener);
}
