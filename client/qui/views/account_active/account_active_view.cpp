/*
 * Lays out the activation panel and sends the activation request to the account manager. The panel
 * starts under its busy cover; Bind reads the current account and lets the shared sign-in code
 * lift the cover or put it back. The button and Enter both lead to Activate, which reads the
 * account again and sends command 44. Layout runs from the constructor, on a resize and when the
 * cover changes, and places everything from scratch.
 */
#include "client/qui/views/account_active/account_active_view.h"

#include <QKeyEvent>
#include <QLabel>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

namespace {

namespace active_m = qui::metrics::AccountActiveView;

const PlainLabelStyle kActiveLine{.wrap = false,
                            .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                            .color = QColor(76, 76, 76),
                            .font_growth = 1};
const PlainLabelStyle kActiveSmall{.wrap = false,
                             .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                             .color = QColor(76, 76, 76),
                             .font_growth = 0};

}  // namespace

// busy_ makes its overlay and throbber before the labels and the button exist, and Qt stacks later
// children on top. The raise calls in Set and Place are what bring the cover above them.
AccountActiveView::AccountActiveView()
    : FramedPanelView(nullptr, kWidth, kHeight, true), busy_(this) {
  SetPanelSize(kWidth, kHeight, 30);
  widget_->setWindowTitle(qui::ToQString(SignInPanelTitle()));
  for (int i = 0; i < 3; ++i)
    lines_[i] = MakePlainLabel(qui::LocalizedString(16001 + i), this, kActiveLine);
  picture_ = MakePictureView(40713, this);
  lead_in_ = MakePlainLabel(qui::LocalizedStringOr(18095, u"点击开通表示同意"),
                            this, kActiveSmall);
  agreement_link_ = new PanelLink(
      qui::LocalizedStringOr(18096, u"《Zembra用户协议》"), 0xFF0070AF,
      0xFFFF0084, false,
      [] {
        WebHelper::OpenPage(
            WebPageRequest(WebSites::Get().www + u"/html/jump.html?jump=agreement"),
            false);
      },
      this);
  activate_button_ =
      MakeSkinTextButton(this, qui::LocalizedStringOr(18097, u"开通"),
                         {38781, 38782, 38783}, 0xFFFFFFFF, this);
  // Waiting until the first page other than 101 is bound.
  busy_.Set(true);
  Layout();
}

AccountActiveView::~AccountActiveView() = default;

// The lines stack with 6 pixels after each, so the picture starts 16 pixels (6 + 10) under the
// last one.
void AccountActiveView::Layout() {
  int y = active_m::kTitle.y();
  for (QLabel* line : lines_) {
    line->setGeometry(active_m::kTextLines.x(), y, kWidth - 2 * active_m::kTextLines.x(),
                      line->sizeHint().height());
    y += line->sizeHint().height() + 6;
  }
  const QSize p = picture_->sizeHint();
  picture_->setGeometry((kWidth - p.width()) / 2, y + 10, p.width(),
                        p.height());
  y += 10 + p.height() + 12;
  const QSize l = lead_in_->sizeHint();
  const QSize k = agreement_link_->sizeHint();
  // The lead-in and the link are centred as one row: widths 100 and 120 make 220, so the row
  // starts at (518 - 220) / 2 = 149 and the link at 249.
  const int row_w = l.width() + k.width();
  lead_in_->setGeometry((kWidth - row_w) / 2, y, l.width(), l.height());
  agreement_link_->setGeometry((kWidth - row_w) / 2 + l.width(), y, k.width(),
                               k.height());
  activate_button_->setGeometry(active_m::kActivateButton);
  PlaceSignInPanelCover(&busy_, QSize(kWidth, kHeight));
}

void AccountActiveView::resizeEvent(QResizeEvent* event) {
  FramedPanelView::resizeEvent(event);
  Layout();
}

void AccountActiveView::Bind(int page) {
  UserInfo info;
  // Without an account record nothing changes: the cover stays as it is and no close delegate is
  // attached.
  if (!UserMgr::GetUserInfo(&info))
    return;
  AttachCloseDelegate(this);
  BindSignInPage(&busy_, page, info, [this] { Layout(); });
}

void AccountActiveView::ShowAt(int x, int y, bool centred) {
  ViewBase::ShowAt(x, y, centred);
  qui::ForceForegroundWindow(widget_);
}

// Sends the same command 14 as the frame's close button, under its own location and without the
// "E1012" report.
bool AccountActiveView::CloseDelegateOnClose() {
  PostPanelCommand(14, "AccountActiveView::CloseDelegateOnClose");
  return false;
}

void AccountActiveView::ButtonPressed(QWidget* sender) {
  if (sender == activate_button_)
    Activate();
}

void AccountActiveView::keyPressEvent(QKeyEvent* event) {
  RunActionOnEnter(event, busy_.busy(), [this] { Activate(); });
}

// Reads the handle at the click rather than at Bind. The cover is not set here; it comes when page
// 101 is bound.
void AccountActiveView::Activate() {
  zembra_task_statistic::GetInstance()->ReportEvent("E1013", "");
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  active_hid_ = info.activation_hid;
  auto record = std::make_unique<UserInfo>();
  record->activation_hid = active_hid_;
  UserMgr::Command(44, 0, 0, CommandData::Record(std::move(record)));
}
