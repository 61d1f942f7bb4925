/*
 * Runs the two panels that tie the signed-in account to a partner account. Both follow the same
 * cycle: Bind reads the current UserInfo from UserMgr and keeps the handle, the user acts, and a
 * command carries that handle back in a new record. The first panel tells its two pages apart by
 * the text on its button. The second raises a busy cover when it sends the form, and the answer
 * lowers it again through Bind or OnCaptchaResult. Its captcha row changes the window height, so
 * Layout has to run again whenever the row appears or goes.
 */
#include "client/qui/views/account_transfer/account_transfer_bind_view.h"

#include <QByteArray>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>

#include <algorithm>

#include "client/common/install_info.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

namespace {

namespace mb = qui::metrics::AccountTransferBindView;
namespace mc = qui::metrics::AccountTransferBindConfirmView;

const PlainLabelStyle kBindWrapped{.wrap = true,
                               .alignment = Qt::AlignLeft | Qt::AlignTop,
                               .color = QColor(76, 76, 76),
                               .font_growth = 0};
const PlainLabelStyle kBindRed{.wrap = false,
                           .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                           .color = QColor(Qt::red),
                           .font_growth = 0};

std::u16string BindNowText() {
  return qui::LocalizedStringOr(18108, u"立即绑定");
}
std::u16string DoneText() {
  return qui::LocalizedStringOr(18109, u"完成");
}
std::u16string OtherAccountText() {
  return qui::LocalizedStringOr(18110, u"登录其他账号");
}

PanelLink* MakeBindLink(const std::u16string& text,
                    std::function<void()> clicked,
                    QWidget* parent) {
  return new PanelLink(text, 0xFF0070AF, 0xFFFF0084, false,
                       std::move(clicked), parent);
}

}  // namespace

QImage DecodeCaptcha(const std::string& bytes) {
  return WizardLoginCaptchaView::DecodePicture(bytes);
}

// ---- AccountTransferBindView ----

AccountTransferBindView::AccountTransferBindView()
    : FramedPanelView(nullptr, kWidth, kHeight, true) {
  SetPanelSize(kWidth, kHeight, 30);
  widget_->setWindowTitle(qui::ToQString(BindTitleText()));
  frame_view()->SetTitle(BindTitleText());
  frame_view()->SetSubPage(0);
  explanation_ = MakePlainLabel(qui::LocalizedString(16071), this, kBindWrapped);
  hint_ = MakePlainLabel(qui::LocalizedString(16072), this, kBindRed);
  other_link_ = MakeBindLink(
      OtherAccountText(),
      [] { PostPanelCommand(27, "AccountTransferBindView::LinkClicked"); },
      this);
  for (QLabel*& line : success_) {
    line = MakePlainLabel(u"", this, kBindWrapped);
    line->hide();
  }
  button_ = MakeSkinTextButton(this, BindNowText(), {38781, 38782, 38783},
                               0xFFFFFFFF, this);
  button_->setFocus();
  Layout();
}

AccountTransferBindView::~AccountTransferBindView() = default;

void AccountTransferBindView::Layout() {
  explanation_->setGeometry(mb::kFirstMessage);
  hint_->setGeometry(mb::kSecondMessage);
  // The link takes the size its text asks for and only its position from the metrics, so a
  // translated text of another length still fits.
  const QSize l = other_link_->sizeHint();
  other_link_->setGeometry(mb::kOtherAccountLink.x(), mb::kOtherAccountLink.y(),
                           l.width(), l.height());
  success_[0]->setGeometry(mb::kOtherFirstMessage);
  success_[1]->setGeometry(mb::kOtherSecondMessage);
  button_->setGeometry(mb::kBindButton);
}

// Without user info the panel stays as it was, with no new page, handle or close delegate. Page 13
// turns the offer into the success page, and nothing here turns it back: the offer's labels stay
// hidden for the rest of the panel's life.
void AccountTransferBindView::Bind(int page) {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  page_ = page;
  AttachCloseDelegate(this);
  result_handle_ = info.user_id;
  if (page != 13)
    return;
  explanation_->hide();
  hint_->hide();
  other_link_->hide();
  // This also changes what the frame's close button does. The title no longer equals
  // BindTitleText(), so a close posts command 14 instead of command 28.
  frame_view()->SetTitle(qui::LocalizedStringOr(18111, u"绑定成功"));
  for (QLabel* line : success_)
    line->show();
  // Proceed compares this text to choose its command, so the button must carry exactly DoneText()
  // for the success step to run.
  button_->SetText(DoneText());
  success_[1]->setText(qui::ToQString(
      FillPlaceholders(qui::LocalizedString(16080), {info.text_c})));
  success_[0]->setText(qui::ToQString(
      FillPlaceholders(qui::LocalizedString(16079), {info.account})));
}

void AccountTransferBindView::ShowAt(int x, int y, bool centred) {
  if (page_ == 12)
    zembra_task_statistic::GetInstance()->ReportEvent("E1134", "");
  else if (page_ == 13)
    zembra_task_statistic::GetInstance()->ReportEvent("E1139", "");
  ViewBase::ShowAt(x, y, centred);
  qui::ForceForegroundWindow(widget_);
}

bool AccountTransferBindView::CloseDelegateOnClose() {
  PostPanelCommand(14, "AccountTransferBindView::CloseDelegateOnClose");
  return false;
}

void AccountTransferBindView::ButtonPressed(QWidget* sender) {
  if (sender == button_)
    Proceed();
}

// Return and the keypad's Enter do the same as a click on the button, and other keys go to the
// base class.
void AccountTransferBindView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    FramedPanelView::keyPressEvent(event);
    return;
  }
  event->accept();
  Proceed();
}

// The button's text selects the step. With BindNowText() a second command 22 opens the next panel;
// with DoneText() command 54 goes out with the account's handle. Any other text sends only the
// first command. Both members are copied into locals first, and nothing after that command may
// touch the panel.
void AccountTransferBindView::Proceed() {
  // Read before the close: the panel goes with its window.
  const std::u16string text = button_->text();
  const int64_t handle = result_handle_;
  UserMgr::Command(22, 12, 0);
  if (text == BindNowText()) {
    UserMgr::Command(22, 13, 14);
  } else if (text == DoneText()) {
    // Only the handle is filled in; the other fields keep the defaults of a new UserInfo.
    auto record = std::make_unique<UserInfo>();
    record->user_id = handle;
    UserMgr::Command(54, 0, 0, CommandData::Record(std::move(record)));
  }
}

// ---- AccountTransferBindConfirmView ----

AccountTransferBindConfirmView::AccountTransferBindConfirmView()
    : FramedPanelView(nullptr, kWidth, kHeight, true), busy_(this) {
  SetPanelSize(kWidth, kHeight, 30);
  widget_->setWindowTitle(qui::ToQString(BindTitleText()));
  frame_view()->SetTitle(BindTitleText());
  frame_view()->SetSubPage(1);
  message_ = MakeAccountFormMessage(this);
  warning_ = MakePlainLabel(
      qui::LocalizedStringOr(18112,
                             u"请使用Lumora会员名登录，否则可能导致迁移失败"),
      this,
      PlainLabelStyle{.wrap = false,
                      .alignment = Qt::AlignCenter,
                      .color = QColor(Qt::red),
                      .font_growth = 0});
  caption_ = MakePlainLabel(qui::LocalizedString(16076), this,
                            PlainLabelStyle{.wrap = false,
                                            .alignment = Qt::AlignLeft,
                                            .color = QColor(76, 76, 76),
                                            .font_growth = 0});
  member_box_ = MakeAccountFormBox(
      this, this, qui::LocalizedStringOr(18113, u"Lumora会员名"));
  // A read-only twin of the member name box, laid out on the same rectangle. Confirm swaps it in
  // so that the name cannot be edited while a request is under way, and a failure swaps the
  // editable box back.
  member_display_ = MakeAccountFormBox(this, nullptr, u"");
  member_display_->SetReadOnly(true);
  member_display_->hide();
  password_box_ = MakeAccountFormBox(
      this, this, qui::LocalizedStringOr(17708, u"请输入密码"));
  password_box_->SetObscured(true);
  captcha_ = std::make_unique<AccountCaptchaRow>(this, this, 0xFF0070AF);
  no_account_ = MakePlainLabel(
      qui::LocalizedStringOr(18116, u"还没有Lumora账号，"), this,
      PlainLabelStyle{.wrap = false,
                      .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                      .color = QColor(76, 76, 76),
                      .font_growth = 0});
  register_link_ = MakeBindLink(
      qui::LocalizedStringOr(18117, u"点此注册"),
      [] {
        zembra_task_statistic::GetInstance()->ReportEvent("E1138", "");
        WebHelper::OpenPage(
            WebPageRequest(WebSites::Get().www + u"/signup/guide?channel=" +
                           GetInstallChannel()),
            false);
      },
      this);
  other_link_ = MakeBindLink(
      OtherAccountText(),
      [] {
        PostPanelCommand(27, "AccountTransferBindConfirmView::LinkClicked");
      },
      this);
  button_ = MakeSkinTextButton(this, qui::LocalizedStringOr(10265, u"确定"),
                               {38781, 38782, 38783}, 0xFFFFFFFF, this);
  Layout();
}

AccountTransferBindConfirmView::~AccountTransferBindConfirmView() = default;

void AccountTransferBindConfirmView::Layout() {
  // Index into the metrics that come in pairs: 0 without the captcha row, 1 with it. The controls
  // below the password box take their places from it.
  const int row = captcha_->shown() ? 1 : 0;
  message_->setGeometry(mc::kTitle);
  // The caption at the left of the member name's box.
  // A caption longer than the room the design gave it (other languages
  // than Chinese) pushes the boxes right; their right edge stays.
  const int caption_w = std::max(mc::kMemberBox.x() - 6,
                                 caption_->sizeHint().width());
  caption_->setGeometry(4, mc::kMemberBox.y(), caption_w,
                        mc::kMemberBox.height());
  caption_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  warning_->setGeometry(mc::kWarningLine.x(), mc::kWarningLine.y() - 2,
                        kWidth, mc::kWarningLine.height() - 6);
  // How far the left edge of the boxes moves. If the design puts the box at x 80, the caption gets
  // at least 74 pixels and the shift is 4 + 74 + 2 - 80 = 0. A caption 90 pixels wide gives 16,
  // and the boxes become 16 pixels narrower because adjusted() moves only the left edge.
  const int shift = 4 + caption_w + 2 - mc::kMemberBox.x();
  member_box_->setGeometry(mc::kMemberBox.adjusted(shift, 0, 0, 0));
  member_display_->setGeometry(mc::kMemberBox.adjusted(shift, 0, 0, 0));
  password_box_->setGeometry(mc::kPasswordBox.adjusted(shift, 0, 0, 0));
  captcha_->Place(mc::kCodeBox, mc::kCodePicture, mc::kChangePictureLink);
  const QRect no_account = mc::kNoAccountLabel[row];
  // As wide as its text (the links follow it).
  const int no_account_w = no_account_->sizeHint().width();
  no_account_->setGeometry(no_account.x(), no_account.y(), no_account_w,
                           no_account.height());
  const QSize r = register_link_->sizeHint();
  register_link_->setGeometry(no_account.x() + no_account_w,
                              mc::kRegisterLink[row].y(), r.width(),
                              mc::kRegisterLink[row].height());
  // The other-account link after the register link, never on it, and
  // clear of the confirm button (a longer text than the design's moves it
  // left, up to 4 pixels after the register link).
  const QSize o = other_link_->sizeHint();
  const int after_register = register_link_->geometry().right() + 4;
  const int before_button = mc::kConfirmButton[row].x() - 6 - o.width();
  // The max comes last, so staying off the register link counts for more than the gap before the
  // button. With a design x of 200, a button at 260 and a link 70 pixels wide, before_button is
  // 184; if after_register is 190, the link starts at 190.
  const int other_x =
      std::max(std::min(mc::kOtherAccountLink[row].x(), before_button),
               after_register);
  other_link_->setGeometry(
      QRect(QPoint(other_x, mc::kOtherAccountLink[row].y()), o));
  button_->setGeometry(mc::kConfirmButton[row]);
  busy_.Place(QRect(1, 0, width() - 2, height() - 1), rect());
}

void AccountTransferBindConfirmView::resizeEvent(QResizeEvent* event) {
  FramedPanelView::resizeEvent(event);
  Layout();
}

void AccountTransferBindConfirmView::ShowMessage(const std::u16string& text) {
  message_->setText(qui::ToQString(text));
  message_->show();
}

// Takes in the account state, both when the panel opens and when an answer to Confirm arrives; the
// page number is ignored. The handle, the two adjust values and the account name are kept because
// Confirm has to send them back. A failure makes the name editable again, folds the captcha row
// away and shows the service's text, while any other state clears the old message.
void AccountTransferBindConfirmView::Bind(int) {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  AttachCloseDelegate(this);
  busy_.Set(false);
  result_handle_ = info.user_id;
  adjust_1_ = info.adjust_param_1;
  adjust_2_ = info.adjust_param_2;
  account_name_ = info.account;
  if (IsAccountFormFailure(info)) {
    member_box_->show();
    member_display_->hide();
    // isHidden() asks whether the widget itself was hidden, not whether it is on screen, so the
    // test also works before the panel's window is shown.
    if (!captcha_->display()->isHidden())
      ShowCaptcha(false);
    ShowMessage(info.status_text);
    // The stored state is replaced by an empty UserInfo only after the failure text has been put
    // on the form.
    UserMgr::SetUserState(UserInfo(), 9);
  } else {
    message_->clear();
    message_->hide();
  }
}

void AccountTransferBindConfirmView::ShowAt(int x, int y, bool centred) {
  zembra_task_statistic::GetInstance()->ReportEvent("E1136", "");
  ViewBase::ShowAt(x, y, centred);
  qui::ForceForegroundWindow(widget_);
}

bool AccountTransferBindConfirmView::CloseDelegateOnClose() {
  PostPanelCommand(14, "AccountTransferBindConfirmView::CloseDelegateOnClose");
  return false;
}

void AccountTransferBindConfirmView::ButtonPressed(QWidget* sender) {
  if (sender == button_)
    Confirm();
}

// Keys from the member name and password boxes stop here; only the captcha box can submit. The
// busy check keeps a second command 51 from going out before the first is answered.
void AccountTransferBindConfirmView::OnEditKey(qui::EditText* sender, int) {
  if (sender != captcha_->box() || busy_.busy())
    return;
  RunWithFocusOn(button_, [this] { Confirm(); });
}

void AccountTransferBindConfirmView::keyPressEvent(QKeyEvent* event) {
  const bool enter =
      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter || busy_.busy()) {
    FramedPanelView::keyPressEvent(event);
    return;
  }
  event->accept();
  Confirm();
}

// Sends the form. The password is checked before the busy cover goes up, so an empty one leaves
// the form usable with just a message. After the command the cover stays until Bind or
// OnCaptchaResult lowers it.
void AccountTransferBindConfirmView::Confirm() {
  const std::u16string password = WithoutBreaks(password_box_->text());
  if (password.empty()) {
    ShowMessage(qui::LocalizedStringOr(18118, u"密码不能为空，请输入密码！"));
    return;
  }
  busy_.Set(true);
  auto record = std::make_unique<UserInfo>();
  const std::u16string name = TrimmedAccount(member_box_->text());
  // Hiding the box does not clear it. The typed name is still there when a failure shows the box
  // again, while the twin displays the trimmed form that is sent.
  member_box_->hide();
  member_display_->SetText(name);
  member_display_->show();
  // Two names travel in the record: account is the member name typed here, and text_c is the
  // account name that Bind read from the signed-in user.
  record->account = name;
  record->user_id = result_handle_;
  record->adjust_param_1 = adjust_1_;
  record->adjust_param_2 = adjust_2_;
  record->text_c = account_name_;
  record->password = password;
  record->captcha_code = captcha_->TakeCode();
  // Marks the command as a bind. The transfer's password form sends the same command 51 with 0
  // here.
  record->adjust_param_3 = 1;
  UserMgr::Command(51, 0, 0, CommandData::Record(std::move(record)));
}

// Does nothing more when the row reports no change. Otherwise the window keeps its top left corner
// and grows or shrinks at the bottom by 248 - 205 = 43 pixels, and the lower controls move to the
// other set of positions.
void AccountTransferBindConfirmView::ShowCaptcha(bool show) {
  if (!captcha_->Show(show))
    return;
  widget_->SetBounds(
      QRect(widget_->pos(), show ? kWindowWithCaptcha : kWindow));
  Layout();
}

// The cover comes down even for an empty list, so the form is never left locked by an answer
// without entries. The row is opened before the loop so that the picture has its place. With
// several entries, the last message that is not empty stays on the form.
void AccountTransferBindConfirmView::OnCaptchaResult(
    CaptchaResultList results) {
  busy_.Set(false);
  if (!results.empty())
    ShowCaptcha(true);
  for (const CaptchaResultEntry& entry : results) {
    const std::u16string message = CaptchaCodeMessage(entry.code);
    // Only an entry with a message gives the name back for editing. A plain request for a captcha
    // leaves the read-only twin in place, and Confirm still reads the name from the hidden box.
    if (!message.empty()) {
      ShowMessage(message);
      member_box_->show();
      member_display_->hide();
    }
    captcha_->SetPicture(DecodeCaptcha(entry.bytes));
  }
}
