/*
 * Builds the title row shared by the bind and transfer panels and turns a press on its close
 * button into a panel command. The label's text doubles as state: a press reads it back and
 * compares it with the localized titles, so a panel must take its title from the same two
 * functions used in that comparison.
 */
#include "client/qui/views/account_transfer/account_transfer_bind_frame_view.h"

#include <QLabel>

#include "client/coresync/task_statistic.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/widget.h"

namespace {

TitleRowFrameView::Row BindRow() {
  TitleRowFrameView::Row row;
  row.minimize = true;
  return row;
}

constexpr char kBindFrameLocation[] = "AccountTransferBindFrameView::ButtonPressed";

}  // namespace

std::u16string BindTitleText() {
  return qui::LocalizedStringOr(18106, u"绑定Lumora账号");
}

std::u16string TransferTitleText() {
  return qui::LocalizedStringOr(18107, u"账号迁移");
}

AccountTransferBindFrameView::AccountTransferBindFrameView(qui::Widget* frame)
    : TitleRowFrameView(frame, BindRow()) {}

void AccountTransferBindFrameView::SetTitle(const std::u16string& text) {
  title_label()->setText(qui::ToQString(text));
  Layout();
}

std::u16string AccountTransferBindFrameView::title() const {
  return qui::FromQString(title_label()->text());
}

void AccountTransferBindFrameView::ButtonPressed(QWidget* sender) {
  if (sender == minimize_button()) {
    if (frame_)
      frame_->Minimize();
    return;
  }
  if (sender != close_button())
    return;
  auto* stats = zembra_task_statistic::GetInstance();
  const std::u16string now = title();
  if (now == BindTitleText()) {
    stats->ReportEvent(sub_page_ == 0 ? "E1135" : "E1137", "");
    PostPanelCommand(28, kBindFrameLocation);
    return;
  }
  // A title that matches neither, such as the success title set after a bind, reaches command 14
  // without an event.
  if (now == TransferTitleText())
    stats->ReportEvent("E1141", "");
  PostPanelCommand(14, kBindFrameLocation);
}
