/*
 * Builds the panel that asks for the account's new password and signs in again with it. The
 * constructor makes and places the controls; Bind then picks the text for the page and fills in
 * the account. The login button and Enter both end in LoginBtnPressed, which reads the boxes
 * through GetLoginInput and hands a record to UserMgr. The captcha pop-up reads the same boxes
 * through LoginInputSource. Switching the account and closing the window only post commands.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_change_password_view.h"

#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <memory>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/info_panels/error_message_window.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

namespace {

// The panel's texts: black, at the left, centred vertically.
const PlainLabelStyle kPasswordLine{
    .wrap = false,
    .alignment = Qt::AlignLeft | Qt::AlignVCenter,
    .color = QColor(Qt::black),
    .font_growth = 0};
const PlainLabelStyle kPasswordWrapped{
    .wrap = true,
    .alignment = Qt::AlignLeft | Qt::AlignVCenter,
    .color = QColor(Qt::black),
    .font_growth = 0};

}  // namespace

WizardChangePasswordView::WizardChangePasswordView()
    : FramedPanelView(nullptr, kWidth, kHeight, true) {
  SetPanelSize(kWidth, kHeight, 31);
  widget_->setWindowTitle(
      qui::ToQString(qui::LocalizedStringOr(17723, u"密码变更")));
  // This first text stays unless Bind is called with page 2.
  explanation_ =
      MakePlainLabel(qui::LocalizedStringOr(kChangedTextId, kChangedText), this,
                     kPasswordWrapped);
  account_label_ = MakePlainLabel(qui::LocalizedStringOr(17701, u"账号"), this,
                                  kPasswordLine);
  password_label_ = MakePlainLabel(qui::LocalizedStringOr(17702, u"密码"), this,
                                   kPasswordLine);
  switch_button_ =
      MakeSkinTextButton(this, qui::LocalizedStringOr(17724, u"更换账号"),
                         {36810, 36811, 36812, 36813}, 0xFF000000, this);
  login_button_ =
      MakeSkinTextButton(this, qui::LocalizedStringOr(17700, u"登录"),
                         {36810, 36811, 36812, 36813}, 0xFF000000, this);
  account_box_ = new qui::EditText(0, nullptr, true);
  account_box_->setParent(this);
  account_box_->SetReadOnly(true);
  password_box_ = new qui::EditText(1, nullptr, true);
  password_box_->setParent(this);
  password_box_->SetObscured(true);
  password_box_->SetPlaceholder(qui::LocalizedStringOr(17708, u"请输入密码"));
  Layout();
}

WizardChangePasswordView::~WizardChangePasswordView() = default;

// Works from the constants and the button texts, not from the current size, so it can run again at
// any time once the controls exist.
void WizardChangePasswordView::Layout() {
  explanation_->setGeometry(20, 12, kWidth - 40, 60);
  PlaceCaption(account_label_, QRect(40, 84, 40, 27));
  account_box_->setGeometry(85, 84, 250, 27);
  PlaceCaption(password_label_, QRect(40, 124, 40, 27));
  password_box_->setGeometry(85, 124, 250, 27);
  // 90 wide each, wider for a longer text; the right edge stays.
  const int login_w =
      std::max(90, login_button_->GetPreferredSize().width() + 16);
  // A preferred width of 60 gives 76 and so the minimum of 90; one of 100 gives 116.
  const int switch_w =
      std::max(90, switch_button_->GetPreferredSize().width() + 16);
  // Placed from the right edge: with both buttons 90 wide, login starts at 380 - 20 - 90 = 270 and
  // switch at 270 - 10 - 90 = 170. A wider login button pushes the switch button to the left.
  login_button_->setGeometry(kWidth - 20 - login_w, 182, login_w, 28);
  switch_button_->setGeometry(kWidth - 20 - login_w - 10 - switch_w, 182,
                              switch_w, 28);
}

void WizardChangePasswordView::resizeEvent(QResizeEvent* event) {
  FramedPanelView::resizeEvent(event);
  Layout();
}

void WizardChangePasswordView::Bind(int page) {
  if (page == 2)
    explanation_->setText(
        qui::ToQString(qui::LocalizedStringOr(kInvalidTextId, kInvalidText)));
  UserInfo info;
  // Without account data the panel keeps the page's text but gets no close delegate, no message
  // and no account name.
  if (!UserMgr::GetUserInfo(&info))
    return;
  AttachCloseDelegate(this);
  if (!info.status_text.empty()) {
    // Shown once: the message is cleared as the window opens (a modal show
    // returns at once here), so a later Bind opens no second window.
    auto* window = new QDGuiErrorMaessage(/*two_buttons=*/false, nullptr);
    window->Create(widget_);
    window->SetErrorText(info.status_text);
    window->CenterOver(widget_);
    window->ShowModal();
    // `info` is a local record, so clearing the state here leaves the login name used below
    // intact.
    UserMgr::SetUserState(UserInfo(), 9);
  }
  account_box_->SetText(info.GetLoginName());
}

bool WizardChangePasswordView::CloseDelegateOnClose() {
  PostPanelCommand(14, "WizardChangePasswordView::CloseDelegateOnClose");
  return false;
}

// Overwrites both outputs. The account is not trimmed here; a caller that needs it trimmed does so
// itself, as the captcha pop-up does.
void WizardChangePasswordView::GetLoginInput(std::u16string* account,
                                             std::u16string* password) const {
  *account = WithoutBreaks(account_box_->text());
  *password = WithoutBreaks(password_box_->text());
}

void WizardChangePasswordView::ButtonPressed(QWidget* sender) {
  if (sender == switch_button_)
    PostPanelCommand(27, "WizardChangePasswordView::ButtonPressed");
  else if (sender == login_button_)
    LoginBtnPressed();
}

void WizardChangePasswordView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    FramedPanelView::keyPressEvent(event);
    return;
  }
  event->accept();
  // The panel takes the focus for the sign-in. NoFocus afterwards keeps Tab and mouse clicks from
  // giving it the focus.
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  LoginBtnPressed();
  setFocusPolicy(Qt::NoFocus);
}

void WizardChangePasswordView::LoginBtnPressed() {
  auto record = std::make_unique<UserInfo>();
  GetLoginInput(&record->account, &record->password);
  // A box with nothing but tabs or line breaks counts as empty too, since GetLoginInput has
  // removed them. The record is freed on this return.
  if (record->password.empty()) {
    auto* box = new InfoPanelMessageBox(widget_);
    box->SetTitle(qui::LocalizedStringOr(17727, u"密码不能为空！"));
    box->SetIcon(qui::ThemeImage(38212));
    box->SetText(qui::LocalizedStringOr(17728, u"请输入密码！"));
    box->ShowPanel();
    return;
  }
  // The command takes over the record, which must not be used after the move.
  UserMgr::Command(21, 0, 0, CommandData::Record(std::move(record)));
}
