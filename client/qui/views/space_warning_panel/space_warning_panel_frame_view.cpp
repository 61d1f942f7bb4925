/*
 * Sets up the notice's title row and routes its buttons: minimise acts on the frame directly,
 * close posts command 14.
 */
#include "client/qui/views/space_warning_panel/space_warning_panel_frame_view.h"

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

TitleRowFrameView::Row NoticeRow() {
  TitleRowFrameView::Row row;
  row.title =
      qui::LocalizedStringOr(SpaceWarningPanelFrameView::kTitleText, u"通知");
  row.minimize = true;
  return row;
}

}  // namespace

SpaceWarningPanelFrameView::SpaceWarningPanelFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, NoticeRow()) {
  // Hidden after the base has built it, so ButtonPressed can still compare a sender with it; both
  // places allow for a null button.
  if (close_button())
    close_button()->hide();
}

qui::HitArea SpaceWarningPanelFrameView::NonClientHitTest(QPoint) const {
  return qui::HitArea::kNowhere;
}

void SpaceWarningPanelFrameView::ButtonPressed(QWidget* sender) {
  if (sender == close_button())
    PostPanelCommand(14, "SpaceWarningPanelFrameView::ButtonPressed");
  else if (sender == minimize_button() && frame_)
    frame_->Minimize();
}
