/*
 * Hands the shared title-row frame the devices manager's localized title with a minimise button
 * switched on, and passes presses of its close and minimise buttons to a common helper.
 */
#include "client/qui/views/setup_panel/devices_mgr_panel_frame_view.h"

#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

TitleRowFrameView::Row DevicesMgrRow() {
  TitleRowFrameView::Row row;
  row.title = qui::LocalizedString(DevicesMgrPanelFrameView::kTitleText);
  row.minimize = true;
  return row;
}

}  // namespace

DevicesMgrPanelFrameView::DevicesMgrPanelFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, DevicesMgrRow()) {}

void DevicesMgrPanelFrameView::ButtonPressed(QWidget* sender) {
  HandleCloseOnlyButtons(frame_, sender, close_button(), minimize_button());
}
