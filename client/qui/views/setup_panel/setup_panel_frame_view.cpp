/*
 * Supplies the title row and passes button presses on to HandleCloseOnlyButtons.
 */
#include "client/qui/views/setup_panel/setup_panel_frame_view.h"

#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

// A free function, because the base needs the row before the derived object is constructed.
TitleRowFrameView::Row SetupRow() {
  TitleRowFrameView::Row row;
  row.title = qui::LocalizedStringOr(10268, u"设置");
  return row;
}

}  // namespace

SetupPanelFrameView::SetupPanelFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, SetupRow()) {}

void SetupPanelFrameView::ButtonPressed(QWidget* sender) {
  HandleCloseOnlyButtons(frame_, sender, close_button(), minimize_button());
}
