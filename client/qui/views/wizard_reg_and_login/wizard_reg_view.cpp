/*
 * Runs a two-page registration form: page 1 takes an account and a password, page 2 the code sent
 * to the user. Presses and Enter become UserMgr commands, and the view changes page in ShowPage
 * alone, when the manager answers with a Bind. The controls of both pages exist from the start,
 * partly at the same places, and are shown or hidden by page. A repeating timer drives the
 * countdown that keeps the code button disabled; it calls back into this object and must be
 * stopped before the object goes.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_reg_view.h"

#include <QKeyEvent>
#include <QLabel>

#include <memory>

#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

WizardRegView::WizardRegView()
    : PanelViewBase(qui::PanelStyle::kRegistration, kWidth, kHeight, true) {
  SetPanelSize(kWidth, kHeight, 2);
  widget_->setWindowTitle(
      qui::ToQString(qui::LocalizedStringOr(17709, u"注册")));
  const QRgb link = qRgb(0, 114, 175), link_hot = qRgb(13, 151, 216);

  close_button_ = new qui::ImageButton(this);
  close_button_->setParent(this);
  close_button_->SetImage(qui::kNormal, qui::ThemeImage(21022));
  close_button_->SetImage(qui::kHot, qui::ThemeImage(21023));
  close_button_->SetImage(qui::kPushed, qui::ThemeImage(21025));
  register_button_ = MakeSkinTextButton(
      this, qui::LocalizedStringOr(17710, u"同意以下协议，注册"),
      {38775, 38776, 38777}, 0xFFFFFFFF, this);
  agreement_link_ = new PanelLink(
      qui::LocalizedStringOr(17711, u"《Zembra用户协议》"), link, link_hot,
      false,
      [] {
        WebHelper::OpenPage(WebPageRequest(WebSites::Get().www +
                                           u"/html/jump.html?jump=agreement"),
                            false);
      },
      this);
  message_label_ = new MessageLabel(38759, 0, this);
  message_label_->setText(
      qui::ToQString(qui::LocalizedStringOr(17712, u"注册账号格式错误")));
  {
    QPalette p = message_label_->palette();
    p.setColor(QPalette::WindowText, QColor(255, 138, 0));
    message_label_->setPalette(p);
  }
  sign_in_hint_ =
      MakePlainLabel(qui::LocalizedStringOr(17713, u"已有账号，请点此 "), this);
  // Disabled so that Qt paints it in the palette's disabled colour, apart from the link that
  // follows it.
  sign_in_hint_->setEnabled(false);
  sign_in_link_ = new PanelLink(
      qui::LocalizedStringOr(17700, u"登录"), link, link_hot, false,
      [] { UserMgr::Command(22, 0, 2); }, this);
  account_label_ = MakePlainLabel(qui::LocalizedStringOr(17701, u"账号"), this);
  password_label_ =
      MakePlainLabel(qui::LocalizedStringOr(17702, u"密码"), this);
  // The click sends a command and leaves the controls alone; the page changes when Bind is called
  // for it.
  back_link_ = new PanelLink(
      qui::LocalizedString(14611), link, link_hot, false,
      [] { UserMgr::Command(22, 0, 1); }, this);
  // The fourth image, for the disabled state, repeats the normal one, so the button keeps its look
  // while the countdown has it disabled.
  code_button_ = MakeSkinTextButton(this, qui::LocalizedString(14612),
                                    {38770, 38771, 38772, 38770}, 0xFF000000,
                                    this);
  confirm_button_ = MakeSkinTextButton(this, qui::LocalizedString(14614),
                                       {38775, 38776, 38777}, 0xFFFFFFFF, this);
  account_box_ = new qui::EditText(0, nullptr, true);
  account_box_->setParent(this);
  account_box_->SetPlaceholder(
      qui::LocalizedStringOr(17714, u"请输入邮箱帐号或手机号"));
  password_box_ = new qui::EditText(1, nullptr, true);
  password_box_->setParent(this);
  password_box_->SetObscured(true);
  password_box_->SetPlaceholder(qui::LocalizedStringOr(17708, u"请输入密码"));
  code_box_ = new qui::EditText(0, nullptr, true);
  code_box_->setParent(this);
  code_box_->SetPlaceholder(qui::LocalizedStringOr(17715, u"请输入验证码"));
  // Shown and running until the first Bind says otherwise.
  overlay_ = new BusyOverlay(this);
  throbber_ = MakePanelThrobber(this);
  // Set by hand to agree with the overlay, which has not been hidden. Until the first Bind,
  // keyPressEvent therefore submits nothing on Enter.
  busy_ = true;
  throbber_->Start();
  Layout();
}

// The timer's callback captures this, so no tick may come once destruction has begun.
WizardRegView::~WizardRegView() {
  countdown_.stop();
}

QLabel* WizardRegView::message_label() const {
  return message_label_;
}

QWidget* WizardRegView::busy_overlay() const {
  return overlay_;
}

std::u16string WizardRegView::CountdownText(int seconds) {
  std::u16string text = qui::LocalizedString(14613);
  const std::u16string n = qui::FromQString(QString::number(seconds));
  // Puts the number in place of the first "$1" found or, failing that, the first "%1"; both marks
  // are 2 characters long. For 60, "$1 s" gives "60 s", while a text without a mark, such as
  // "wait", gives "60 wait", so the number is shown even then.
  for (const char16_t* mark : {u"$1", u"%1"}) {
    const size_t at = text.find(mark);
    if (at != std::u16string::npos)
      return text.replace(at, 2, n);
  }
  return n + u" " + text;
}

void WizardRegView::Layout() {
  close_button_->setGeometry(kWidth - 30, 8, 20, 16);
  const int x = 240;
  back_link_->setGeometry(180, 56, back_link_->sizeHint().width(),
                          back_link_->sizeHint().height());
  PlaceCaption(account_label_, QRect(180, 96, 50, 30));
  account_box_->setGeometry(x, 96, 260, 30);
  PlaceCaption(password_label_, QRect(180, 142, 50, 30));
  password_box_->setGeometry(x, 142, 260, 30);
  code_box_->setGeometry(x, 120, 150, 30);
  // The code box and this button together span the full column: 150 + a gap of 10 + 100 = 260, the
  // width of the other boxes.
  code_button_->setGeometry(x + 160, 120, 100, 30);
  message_label_->setGeometry(x, 182, 260, 24);
  // This button and confirm_button_ share one rectangle; ShowPage leaves just one of them showing.
  register_button_->setGeometry(x, 214, 260, 34);
  confirm_button_->setGeometry(x, 214, 260, 34);
  const QSize agreement = agreement_link_->sizeHint();
  agreement_link_->setGeometry(x, 258, agreement.width(), agreement.height());
  const QSize hint = sign_in_hint_->sizeHint();
  sign_in_hint_->setGeometry(x, 304, hint.width(), hint.height());
  // Starts where the hint's text ends, so that the two read as one sentence in whatever language
  // they are.
  sign_in_link_->setGeometry(x + hint.width(), 304,
                             sign_in_link_->sizeHint().width(), hint.height());
  overlay_->setGeometry(0, 0, kWidth, kHeight);
  const QSize t = throbber_->GetPreferredSize();
  throbber_->setGeometry((kWidth - t.width()) / 2, (kHeight - t.height()) / 2,
                         t.width(), t.height());
  overlay_->raise();
  throbber_->raise();
}

void WizardRegView::resizeEvent(QResizeEvent* event) {
  PanelViewBase::resizeEvent(event);
  Layout();
}

void WizardRegView::ClearMessage() {
  message_label_->clear();
  message_label_->hide();
}

void WizardRegView::SetBusy(bool on) {
  // Done before the early return, so a new request removes the old message even when the panel is
  // already busy.
  if (on)
    ClearMessage();
  // Both the flag and the overlay have to match before the call is skipped. isHidden gives the
  // overlay's own state even when the window is not on screen.
  if (busy_ == on && overlay_->isHidden() == !on)
    return;
  busy_ = on;
  overlay_->setVisible(on);
  throbber_->setVisible(on);
  if (on)
    throbber_->Start();
  else
    throbber_->Stop();
  Layout();
}

void WizardRegView::Bind(int page) {
  AttachCloseDelegate(this);
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  // Busy covers the page on show without changing it, and leaves a status text in the record for
  // the next Bind.
  if (page == 101) {
    SetBusy(true);
    return;
  }
  if (!overlay_->isHidden())
    SetBusy(false);
  if (!info.status_text.empty()) {
    message_label_->setText(qui::ToQString(info.status_text));
    message_label_->show();
    // Replaces the manager's record with an empty one, now that its text is in the label, so that
    // the message is not shown again by the next Bind.
    UserMgr::SetUserState(UserInfo(), 9);
  } else {
    ClearMessage();
  }
  ShowPage(page);
}

void WizardRegView::ShowPage(int page) {
  if (page != 1 && page != 2)
    return;
  // A Bind for the page already on show, for example one bringing an error message, neither
  // touches the controls nor starts the countdown again.
  if (mode_ == page)
    return;
  mode_ = page;
  const bool first = page == 1;
  for (QWidget* w :
       std::initializer_list<QWidget*>{account_label_, password_label_,
                                       agreement_link_, register_button_,
                                       account_box_, password_box_})
    w->setVisible(first);
  for (QWidget* w : std::initializer_list<QWidget*>{back_link_, code_button_,
                                                    confirm_button_, code_box_})
    w->setVisible(!first);
  // Entering page 2 begins a fresh countdown, whatever was left of an earlier one, so another code
  // cannot be asked for at once.
  if (!first) {
    countdown_.stop();
    StartCountdown("WizardRegView::Bind");
  }
}

void WizardRegView::StartCountdown(const char* location) {
  counter_ = kCountdownSeconds;
  // The first text is set here because the timer's first tick comes a second later.
  code_button_->SetText(CountdownText(kCountdownSeconds));
  code_button_->SetEnabled(false);
  countdown_.start(platform::location(location, __FILE__, __LINE__), 1000,
                   [this] { Tick(); });
}

// Shows the counter, then lowers it. Starting from 3, the ticks show 3, 2 and 1, and the fourth
// finds 0, restores the button's text, stops the timer and enables the button.
void WizardRegView::Tick() {
  if (counter_ < 1) {
    code_button_->SetText(qui::LocalizedString(14612));
    countdown_.stop();
    if (code_button_->state() == qui::kDisabled)
      code_button_->SetEnabled(true);
  } else {
    code_button_->SetText(CountdownText(counter_));
    if (code_button_->state() != qui::kDisabled)
      code_button_->SetEnabled(false);
    --counter_;
  }
  Layout();
}

bool WizardRegView::CloseDelegateOnClose() {
  PostPanelCommand(14, "WizardRegView::CloseDelegateOnClose");
  return false;
}

void WizardRegView::CloseBtnPressed() {
  PostPanelCommand(14, "WizardRegView::CloseBtnPressed");
}

void WizardRegView::ButtonPressed(QWidget* sender) {
  if (sender == close_button_) {
    CloseBtnPressed();
  } else if (sender == register_button_) {
    // The message is cleared before the handler runs, here and below, because PhoneEnterBtnPressed
    // may put up a message of its own that has to stay.
    ClearMessage();
    RegisterBtnPressed();
  } else if (sender == code_button_) {
    ClearMessage();
    SendBtnPreessed();
  } else if (sender == confirm_button_) {
    ClearMessage();
    PhoneEnterBtnPressed();
  }
}

void WizardRegView::RegisterBtnPressed() {
  if (!account_box_ || !password_box_)
    return;
  auto record = std::make_unique<UserInfo>();
  // The account loses breaks and outer white space, the password just its breaks, the same
  // treatment as at sign-in, so that what is registered here can be typed there.
  record->account = TrimmedAccount(account_box_->text());
  record->password = WithoutBreaks(password_box_->text());
  UserMgr::Command(5, 0, 0, CommandData::Record(std::move(record)));
}

void WizardRegView::SendBtnPreessed() {
  // A running countdown is left alone, so its counter does not jump back to the start. Starting it
  // before the command has the button disabled by the time the request goes out.
  if (!countdown_.is_running())
    StartCountdown("WizardRegView::SendBtnPreessed");
  UserMgr::Command(7, 0, 0);
}

void WizardRegView::PhoneEnterBtnPressed() {
  if (!code_box_)
    return;
  // An empty code is answered on the spot, with the text also used as the box's placeholder, and
  // no command is sent.
  if (code_box_->text().empty()) {
    message_label_->setText(
        qui::ToQString(qui::LocalizedStringOr(17715, u"请输入验证码")));
    message_label_->show();
    return;
  }
  // A lambda holding a unique_ptr cannot be copied; the shared holder around it makes the task
  // copyable while the record keeps a single owner.
  auto record = std::make_shared<std::unique_ptr<UserInfo>>(
      std::make_unique<UserInfo>());
  (*record)->sms_code = WithoutBreaks(code_box_->text());
  // The command runs as a later task on the UI thread, after this handler has returned. The task
  // captures the record and not this, so it does not depend on the panel still existing.
  ZembraThread::PostTask(
      ZembraThread::UI,
      platform::location("WizardRegView::PhoneEnterBtnPressed", __FILE__,
                         __LINE__),
      [record] {
        // The move empties the holder, so the task is good for one run.
        UserMgr::Command(9, 0, 0, CommandData::Record(std::move(*record)));
      });
}

void WizardRegView::keyPressEvent(QKeyEvent* event) {
  const bool enter =
      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The button that is not hidden tells which page is on show, and so what Enter submits. Before
  // the first Bind neither button is hidden, but busy_ is set then and Enter falls through to the
  // base class.
  if (enter && !busy_ && !register_button_->isHidden()) {
    event->accept();
    // Takes the focus out of the edit box for the submission; the policy is widened for this step
    // and then set back.
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
    RegisterBtnPressed();
    setFocusPolicy(Qt::NoFocus);
    return;
  }
  if (enter && !busy_ && !confirm_button_->isHidden()) {
    event->accept();
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
    PhoneEnterBtnPressed();
    setFocusPolicy(Qt::NoFocus);
    return;
  }
  PanelViewBase::keyPressEvent(event);
}
