/*
 * Collects an account and a password, hands them to the account manager and shows what comes back.
 * LoginBtnPressed sends the cleaned input as a command and swaps the account box for a read-only
 * copy; the answer arrives as a Bind call, where the page number and the manager's current record
 * decide between busy, ready and a message. SetBusy keeps busy_, the overlay and the throbber in
 * step, and keyPressEvent reads busy_ to hold back Enter. ClosePanel detaches the close delegate
 * first, or a close by the program would be taken for the user quitting.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_login_view.h"

#include <QKeyEvent>
#include <QLabel>

#include <memory>

#include "client/common/install_info.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

namespace {

void ReportLoginEvent(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

}  // namespace

WizardLoginView::WizardLoginView()
    : PanelViewBase(qui::PanelStyle::kLogin, kWidth, kHeight, true) {
  // The 51 pixels come on top of the body's height: 178 + 51 = 229, the height of the window.
  SetPanelSize(kWidth, kHeight, 51);
  widget_->setWindowTitle(
      qui::ToQString(qui::LocalizedStringOr(17700, u"登录")));

  account_label_ = MakePlainLabel(qui::LocalizedStringOr(17701, u"账号"), this);
  password_label_ =
      MakePlainLabel(qui::LocalizedStringOr(17702, u"密码"), this);
  message_label_ = new MessageLabel(38759, 2, this);
  message_label_->setText(
      qui::ToQString(qui::LocalizedStringOr(17703, u"登录错误信息")));
  {
    QPalette p = message_label_->palette();
    p.setColor(QPalette::WindowText, QColor(255, 119, 0));
    message_label_->setPalette(p);
  }
  message_label_->hide();
  register_link_ = new PanelLink(
      qui::LocalizedStringOr(17704, u"注册账号"), qRgb(0, 112, 175),
      qRgb(255, 0, 132), false,
      [] {
        WebHelper::OpenPage(
            WebPageRequest(WebSites::Get().www + u"/signup/guide?channel=" +
                           GetInstallChannel()),
            false);
        ReportLoginEvent("E1004");
      },
      this);
  recovery_link_ = new PanelLink(
      qui::LocalizedStringOr(17705, u"忘记密码？"), qRgb(0, 112, 175),
      qRgb(255, 0, 132), false,
      [] {
        WebHelper::OpenPage(
            WebPageRequest(WebSites::Get().passport +
                           u"/ac/password_find.htm?fromSite=11"),
            false);
      },
      this);
  network_link_ = new PanelLink(
      qui::LocalizedStringOr(17706, u"网络设置"), qRgb(128, 128, 128),
      qRgb(77, 75, 76), true,
      [] {
        UserMgr::Command(22, 5, 4);
        ReportLoginEvent("E1005");
      },
      this);
  login_button_ =
      MakeSkinTextButton(this, qui::LocalizedStringOr(17700, u"登录"),
                         {38781, 38782, 38783}, 0xFFFFFFFF, this);
  account_box_ = new qui::Combox(0, nullptr, true);
  account_box_->setParent(this);
  account_box_->SetPlaceholder(
      qui::LocalizedStringOr(17707, u"手机号/Lumora会员号/邮箱"));
  account_box_->SetController(this);
  password_box_ = new qui::EditText(1, nullptr, true);
  password_box_->setParent(this);
  password_box_->SetObscured(true);
  password_box_->SetPlaceholder(qui::LocalizedStringOr(17708, u"请输入密码"));
  // Shares its rectangle with account_box_. Wherever the code shows one of the two it hides the
  // other, so the account stays readable but cannot be edited during a sign-in.
  account_display_ = new qui::Combox(0, nullptr, true);
  account_display_->setParent(this);
  account_display_->SetController(this);
  account_display_->SetReadOnly(true);
  account_display_->hide();
  overlay_ = new BusyOverlay(this);
  overlay_->hide();
  throbber_ = MakePanelThrobber(this);
  throbber_->hide();

  // The accounts signed in before, the most recent first and pre-filled.
  const std::vector<std::u16string> history = UserMgr::GetHistoryUserList();
  for (const std::u16string& account : history)
    account_box_->AddItem(account);
  if (!history.empty())
    account_box_->SetText(history.front());
  // The inner text fields take the keyboard focus, so the tab order is set between them and not
  // between the boxes around them.
  setTabOrder(account_box_->textfield(), password_box_->textfield());
  Layout();
}

WizardLoginView::~WizardLoginView() = default;

QLabel* WizardLoginView::message_label() const {
  return message_label_;
}

QWidget* WizardLoginView::busy_overlay() const {
  return overlay_;
}

void WizardLoginView::Layout() {
  PlaceCaption(account_label_, QRect(40, 22, 40, 27));
  account_box_->setGeometry(85, 22, 240, 27);
  account_display_->setGeometry(85, 22, 240, 27);
  PlaceCaption(password_label_, QRect(40, 60, 40, 27));
  password_box_->setGeometry(85, 60, 240, 27);
  message_label_->setGeometry(85, 92, 240, 22);
  login_button_->setGeometry(85, 120, 120, 32);
  const QSize reg = register_link_->sizeHint();
  register_link_->setGeometry(215, 120 + (32 - reg.height()) / 2, reg.width(),
                              reg.height());
  const QSize rec = recovery_link_->sizeHint();
  const QSize net = network_link_->sizeHint();
  network_link_->setGeometry(kWidth - net.width() - 10,
                             kHeight - net.height() - 6, net.width(),
                             net.height());
  // The recovery link starts 12 pixels after the registration link and has to end at x 358 or
  // before. With a registration link 60 pixels wide it starts at 215 + 60 + 12 = 287, so up to 71
  // pixels of text fit in this row.
  const int rec_x = 215 + reg.width() + 12;
  if (rec_x + rec.width() <= kWidth - 10) {
    recovery_link_->setGeometry(rec_x, 120 + (32 - rec.height()) / 2,
                                rec.width(), rec.height());
  } else {
    // Longer words than fit beside the button: the recovery link goes to
    // the bottom row, under the button's left edge.
    recovery_link_->setGeometry(85, kHeight - rec.height() - 6, rec.width(),
                                rec.height());
  }
  overlay_->setGeometry(1, 0, 366, 177);
  const QSize t = throbber_->GetPreferredSize();
  throbber_->setGeometry((kWidth - t.width()) / 2, (kHeight - t.height()) / 2,
                         t.width(), t.height());
  // The order matters: the overlay goes above the input controls, then the throbber above the
  // overlay, which would otherwise tint it.
  overlay_->raise();
  throbber_->raise();
}

void WizardLoginView::resizeEvent(QResizeEvent* event) {
  PanelViewBase::resizeEvent(event);
  Layout();
}

void WizardLoginView::Bind(int page) {
  AttachCloseDelegate(this);
  UserInfo info;
  // With no record to read, the panel keeps the state it had; the close delegate is attached by
  // then, so a close by the user still works.
  if (!UserMgr::GetUserInfo(&info))
    return;
  // The busy page leaves the record's status text unread for a later Bind. The read-only box keeps
  // whatever text LoginBtnPressed last gave it.
  if (page == 101) {
    SetBusy(true);
    account_box_->hide();
    account_display_->show();
    return;
  }
  SetBusy(false);
  if (page == 102) {
    account_box_->show();
    account_display_->hide();
    return;
  }
  if (!info.status_text.empty()) {
    account_box_->show();
    account_display_->hide();
    ShowMessage(info.status_text);
    // The message has been copied to the label, so the manager's record is replaced by an empty
    // one; otherwise the next Bind would find the same text and show it again.
    UserMgr::SetUserState(UserInfo(), 9);
  } else {
    message_label_->clear();
    message_label_->hide();
  }
}

void WizardLoginView::ShowMessage(const std::u16string& text) {
  message_label_->setText(qui::ToQString(text));
  message_label_->show();
}

void WizardLoginView::ShowAt(int x, int y, bool centred) {
  PanelViewBase::ShowAt(x, y, centred);
  if (widget_)
    qui::ForceForegroundWindow(widget_);
  // The focus goes to the first thing still to be typed: the account when its box is empty, the
  // password when the history has filled the account in.
  if (account_box_->text().empty())
    account_box_->textfield()->setFocus();
  else
    password_box_->textfield()->setFocus();
}

// Detaching the delegate before the base class closes the panel keeps this path out of
// CloseDelegateOnClose, which would post command 14 and end the client when the panel is merely
// being replaced.
void WizardLoginView::ClosePanel() {
  if (widget_)
    widget_->set_close_delegate(nullptr);
  PanelViewBase::ClosePanel();
}

// Turns a close by the user into a posted command; nothing is closed or destroyed here.
bool WizardLoginView::CloseDelegateOnClose() {
  PostPanelCommand(14, "WizardLoginView::CloseDelegateOnClose");
  return false;
}

// The account is not trimmed here, unlike in LoginBtnPressed: a typed " ann " comes back with its
// blanks, while the login command would carry "ann". Both pointers must be valid, as they are
// written without a check.
void WizardLoginView::GetLoginInput(std::u16string* account,
                                    std::u16string* password) const {
  *account = WithoutBreaks(account_box_->text());
  *password = WithoutBreaks(password_box_->text());
}

void WizardLoginView::ButtonPressed(QWidget* sender) {
  if (sender != login_button_)
    return;
  message_label_->clear();
  message_label_->hide();
  LoginBtnPressed();
}

void WizardLoginView::OnComboxItemDeleted(qui::Combox* sender,
                                          const std::u16string& text) {
  // Both combo boxes have this view as their controller, so the read-only one is filtered out by
  // its pointer.
  if (sender != account_box_)
    return;
  UserMgr::AddHistoryUser(text, true);
  ReportLoginEvent("E1007");
}

void WizardLoginView::OnComboxButtonPressed(qui::Combox* sender) {
  if (sender == account_box_)
    ReportLoginEvent("E1006");
}

void WizardLoginView::keyPressEvent(QKeyEvent* event) {
  const bool enter =
      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // While busy, Enter gets the default handling, so a second login command cannot be sent from the
  // keyboard; the overlay does the same for the mouse.
  if (!enter || busy_) {
    PanelViewBase::keyPressEvent(event);
    return;
  }
  event->accept();
  // The panel takes the focus before sending, because LoginBtnPressed hides the account box and Qt
  // would pass a hidden box's focus on to another control. The policy is widened for this step and
  // set back to NoFocus afterwards.
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  LoginBtnPressed();
  setFocusPolicy(Qt::NoFocus);
}

// Reached from the button and from Enter, so it clears the old message itself. The busy state is
// not set here but by the Bind(101) that follows from the account manager. Empty input is sent as
// it is.
void WizardLoginView::LoginBtnPressed() {
  if (!account_box_ || !password_box_ || !message_label_)
    return;
  message_label_->clear();
  message_label_->hide();
  auto record = std::make_unique<UserInfo>();
  // A typed "\t ann \n" becomes "ann", while a password " a b\n" becomes " a b": blanks can be
  // part of a password, so its ends are not trimmed.
  record->account = TrimmedAccount(account_box_->text());
  record->password = WithoutBreaks(password_box_->text());
  account_box_->hide();
  account_display_->show();
  account_display_->SetText(record->account);
  // The record's ownership moves into the command, so this has to come after the last use of
  // record, the SetText above.
  UserMgr::Command(11, 0, 0, CommandData::Record(std::move(record)));
}

void WizardLoginView::SetBusy(bool on) {
  // Compares isHidden and not isVisible, since isVisible is also false while the panel's window
  // has not been shown yet. A repeated call with the same state ends here and does not restart the
  // throbber.
  if (!overlay_->isHidden() == on)
    return;
  busy_ = on;
  overlay_->setVisible(on);
  if (on) {
    throbber_->Start();
    throbber_->show();
  } else {
    throbber_->Stop();
    throbber_->hide();
  }
  Layout();
}
