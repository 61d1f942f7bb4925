/*
 * Shows a picture and text with either a confirm button or a link, and carries out what a click on
 * them asks for. SetKind picks the control, the button's label and the text source; Layout then
 * positions the control and paintEvent draws the rest. Both click handlers close the owning box
 * before they act, and they also work without an owner.
 */
#include "client/qui/views/wizard_bubble/wizard_message_view.h"

#include <QPainter>

#include "client/common/check.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/suspension_handler.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_bubble/wizard_box.h"

namespace {

constexpr int kKnowText = 12700;
constexpr int kVerifyEmailText = 12706;
constexpr int kVerifyEmailLinkText = 12707;
constexpr int kShowMeText = 12710;

}  // namespace

WizardMessageView::WizardMessageView(WizardBoxOwner* owner) : owner_(owner) {
  confirm_button_ = new qui::LocalTextButton(this);
  confirm_button_->SetText(qui::LocalizedString(kShowMeText));
  confirm_button_->setParent(this);
  link_ = new qui::CustomLink(qui::LocalizedString(kVerifyEmailLinkText),
                              [this] { LinkClicked(); });
  link_->setParent(this);
  link_->hide();
  Layout();
}

void WizardMessageView::SetKind(int kind) {
  kind_ = kind;
  // No other kind restores the height, so 80 stays once set. The holding box picks up the new size
  // hint only when it is next placed.
  if (kind_ == 3)
    preferred_size_ = QSize(260, 80);
  confirm_button_->SetText(
      qui::LocalizedString(kind_ == 0 ? kShowMeText : kKnowText));
  Layout();
  update();
}

void WizardMessageView::SetInfo(const std::u16string& info) {
  // Empty text is refused and the previous text stays.
  if (!ZDCHECK(!info.empty()))
    return;
  info_ = info;
  update();
}

void WizardMessageView::SetImage(const QImage& picture) {
  const bool image = !picture.isNull();
  if (!ZDCHECK(image))
    return;
  image_ = picture;
  update();
}

void WizardMessageView::SetDevicesMenuOpener(std::function<void()> opener) {
  devices_menu_opener_ = std::move(opener);
}

std::u16string WizardMessageView::ShownText() const {
  // Kind 1 ignores the text given to SetInfo, which is kept for a later change of kind.
  return kind_ == 1 ? qui::LocalizedString(kVerifyEmailText) : info_;
}

void WizardMessageView::ButtonPressed(QWidget* sender) {
  if (sender != confirm_button_) {
    ZNOTREACHED("");
    return;
  }
  // Copied before the box closes, so the action follows the kind at the time of the press even if
  // closing leads to a SetKind call.
  const int kind = kind_;
  if (owner_)
    owner_->CloseBox();
  if (kind == 3) {
    UserInfo shown;
    shown.float_window_shown = true;
    UserMgr::SetUserState(shown, 3);
    SuspensionHandler::GetInstance()->Show();
  } else if (kind == 0) {
    if (devices_menu_opener_)
      devices_menu_opener_();
  }
}

void WizardMessageView::LinkClicked() {
  if (owner_)
    owner_->CloseBox();
  WebHelper::OpenPage(
      WebPageRequest(WebSites::Get().www + u"/html/jump.html?jump=verifyEmail"),
      false);
}

void WizardMessageView::Layout() {
  const bool has_link = kind_ == 1;
  link_->setVisible(has_link);
  confirm_button_->setVisible(!has_link);
  if (has_link) {
    const QSize s = link_->sizeHint();
    // Anchored by its own size, as the link's width depends on its localized text: a 100 x 15 link
    // in a 260 x 120 view lands at (151, 100).
    link_->setGeometry(width() - s.width() - 9, height() - s.height() - 5,
                       s.width(), s.height());
  } else {
    const QSize s = confirm_button_->sizeHint();
    // Fixed offsets from the bottom right corner: (169, 87) in a 260 x 120 view, (169, 47) in a
    // 260 x 80 one.
    confirm_button_->setGeometry(width() - 91, height() - 33, s.width(),
                                 s.height());
  }
}

void WizardMessageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int x = 37;
  if (!image_.isNull()) {
    painter.drawImage(QPoint(20, 18), image_);
    x = image_.width() + 37;
  }
  painter.setFont(qui::BaseFont());
  painter.setPen(QColor(0, 0, 0));
  // With a 48 wide picture x is 85 and the text gets 260 - 85 - 20 = 155 pixels. It ends at y 78,
  // which still fits the 80 high view.
  painter.drawText(QRect(x, 18, width() - x - 20, 60),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   qui::ToQString(ShownText()));
}

void WizardMessageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}
