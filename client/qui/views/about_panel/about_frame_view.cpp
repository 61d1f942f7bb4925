/*
 * Supplies the about panel's title row with its localized title and closes the frame's widget when
 * the row's close button is pressed.
 */
#include "client/qui/views/about_panel/about_frame_view.h"

#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

TitleRowFrameView::Row AboutRow() {
  TitleRowFrameView::Row row;
  row.title = qui::LocalizedStringOr(AboutFrameView::kTitleText, u"关于Zembra");
  return row;
}

}  // namespace

AboutFrameView::AboutFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, AboutRow()) {}

void AboutFrameView::ButtonPressed(QWidget* sender) {
  if (sender == close_button() && frame_)
    frame_->Close();
}
