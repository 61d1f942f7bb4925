/*
 * Builds the title row of the activation and merge frames and turns its two buttons into window
 * actions. The merge class differs just in the strings it hands to the protected constructor, so
 * both share one ButtonPressed.
 */
#include "client/qui/views/account_active/account_active_panel_frame_view.h"

#include "client/coresync/task_statistic.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

TitleRowFrameView::Row ActiveRow() {
  TitleRowFrameView::Row row;
  row.band_image = 40711;
  row.icon_image = 40712;
  row.title = qui::LocalizedString(AccountActivePanelFrameView::kTitleText);
  row.title_gap = 14;
  row.minimize = true;
  return row;
}

}  // namespace

AccountActivePanelFrameView::AccountActivePanelFrameView(qui::Widget* frame)
    : AccountActivePanelFrameView(frame,
                                  "E1012",
                                  "AccountActivePanelFrameView::ButtonPressed") {}

// Keeps both pointers without copying the text, so the strings must outlive the frame, as literals
// do.
AccountActivePanelFrameView::AccountActivePanelFrameView(
    qui::Widget* frame,
    const char* close_event,
    const char* location)
    : TitleRowFrameView(frame, ActiveRow()),
      close_event_(close_event),
      location_(location) {}

void AccountActivePanelFrameView::ButtonPressed(QWidget* sender) {
  if (sender == close_button()) {
    // The merge frame passes "", which skips the report. The test reads the first character, so
    // the pointer must not be null.
    if (close_event_[0] != '\0')
      zembra_task_statistic::GetInstance()->ReportEvent(close_event_, "");
    PostPanelCommand(14, location_);
  } else if (sender == minimize_button() && frame_) {
    frame_->Minimize();
  }
}

AccountMergePanelFrameView::AccountMergePanelFrameView(qui::Widget* frame)
    : AccountActivePanelFrameView(
          frame,
          "",
          "AccountMergePanelFrameView::ButtonPressed") {}
