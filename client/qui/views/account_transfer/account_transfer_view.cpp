/*
 * Offers up to two accounts for transfer and asks for the password of the chosen one in a form of
 * its own. A row's index ties together its label, handle, button and pending flag. Pressing a
 * row's button sets the flag and opens the form, which sends command 51; when Bind later arrives
 * with page 16, the flag tells which row to mark as done. The form's destructor clears the flags,
 * so that marking has to happen while the form still exists. Command 54, sent by Finish, ends the
 * panel's work whether or not an account was transferred.
 */
#include "client/qui/views/account_transfer/account_transfer_view.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/qui/views/account_transfer/account_transfer_bind_view.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "platform/text/utf.h"

namespace {

namespace transfer_m = qui::metrics::AccountTransferView;

const PlainLabelStyle kTransferWrapped{.wrap = true,
                               .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                               .color = QColor(76, 76, 76),
                               .font_growth = 0};

std::u16string NotNowText() {
  return qui::LocalizedStringOr(18121, u"暂不迁移");
}
std::u16string TransferDoneText() {
  return qui::LocalizedStringOr(18122, u"迁移完成");
}

// An offered account's two texts on two lines (only the non-empty ones).
std::u16string CandidateText(const MergeAccount& entry) {
  const std::u16string first = platform::utf8_to_utf16(entry.texts[0]);
  const std::u16string second = platform::utf8_to_utf16(entry.texts[1]);
  if (first.empty())
    return second;
  if (second.empty())
    return first;
  // The order matters beyond the display: the password form gets this text back and sends only the
  // part before the line break as the account.
  return first + u"\n" + second;
}

}  // namespace

// ---- AccountTransferView ----

AccountTransferView::AccountTransferView()
    : FramedPanelView(nullptr, kWidth, kHeight, true) {
  SetPanelSize(kWidth, kHeight, 30);
  widget_->setWindowTitle(qui::ToQString(TransferTitleText()));
  frame_view()->SetTitle(TransferTitleText());
  explanation_ = MakePlainLabel(qui::LocalizedString(16074), this, kTransferWrapped);
  warning_ = MakePlainLabel(qui::LocalizedString(16073), this,
                            PlainLabelStyle{.wrap = false,
                                            .alignment = Qt::AlignLeft,
                                            .color = QColor(Qt::red),
                                            .font_growth = 0});
  const std::u16string transfer = qui::LocalizedStringOr(18123, u"迁移此账号");
  // Both rows are built here, but the second one's picture and button stay hidden until Bind finds
  // two accounts. Its label needs no hiding because it is empty.
  for (int i = 0; i < 2; ++i) {
    account_images_[i] = MakePictureView(40771, this);
    account_labels_[i] = MakePlainLabel(u"", this, kTransferWrapped);
    transfer_buttons_[i] = MakeSkinTextButton(
        this, transfer, {38775, 38776, 38777}, 0xFFFFFFFF, this);
    done_images_[i] = MakePictureView(40772, this);
    done_images_[i]->hide();
  }
  account_images_[1]->hide();
  transfer_buttons_[1]->hide();
  note_ = MakePlainLabel(qui::LocalizedString(16075), this, kTransferWrapped);
  third_button_ = MakeSkinTextButton(this, NotNowText(), {38781, 38782, 38783},
                                     0xFFFFFFFF, this);
  Layout();
}

AccountTransferView::~AccountTransferView() = default;

void AccountTransferView::Layout() {
  explanation_->setGeometry(transfer_m::kIntroLabel);
  warning_->setGeometry(transfer_m::kSecondLabel);
  for (int i = 0; i < 2; ++i) {
    account_images_[i]->setGeometry(transfer_m::kPictures[i]);
    account_labels_[i]->setGeometry(transfer_m::kNames[i]);
    transfer_buttons_[i]->setGeometry(
        GrownToText(transfer_buttons_[i], transfer_m::kTransferButtons[i]));
    done_images_[i]->setGeometry(transfer_m::kStatePictures[i]);
  }
  note_->setGeometry(transfer_m::kNoteLabel.x(), 232, transfer_m::kNoteLabel.width(),
                     transfer_m::kNoteLabel.height());
  third_button_->setGeometry(GrownToText(third_button_, transfer_m::kNotNowButton));
}

// Fills the rows from the merge list and, for page 16, records a finished transfer. A list that is
// empty or has more than two entries is passed over, which keeps the index within the two-element
// arrays and leaves the earlier labels and handles as they are.
void AccountTransferView::Bind(int page) {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  AttachCloseDelegate(this);
  result_handle_ = info.user_id;
  const auto& list = info.merge_accounts;
  if (list.size() == 2 || list.size() == 1) {
    for (size_t i = 0; i < list.size(); ++i) {
      handles_[i] = MergeAccountHandle(list[i]);
      account_labels_[i]->setText(qui::ToQString(CandidateText(list[i])));
    }
    if (list.size() == 2) {
      account_images_[1]->show();
      transfer_buttons_[1]->show();
    }
    third_button_->setFocus();
  }
  if (page == 16) {
    zembra_task_statistic::GetInstance()->ReportEvent("E1145", "");
    // Marks the row whose form was open. After a press on the second button pending_[1] is set, so
    // that button gives way to its done picture, and the third button's text changes to
    // TransferDoneText(). The flag is cleared at once, so another page 16 does not mark the row
    // twice.
    for (int i = 0; i < 2; ++i) {
      if (!pending_[i])
        continue;
      pending_[i] = false;
      transfer_buttons_[i]->hide();
      done_images_[i]->show();
      third_button_->SetText(TransferDoneText());
      break;
    }
  }
  // Needed again because the button texts may have changed, and the button rectangles are worked
  // out from the buttons as they are now.
  Layout();
}

void AccountTransferView::ShowAt(int x, int y, bool centred) {
  ViewBase::ShowAt(x, y, centred);
  qui::ForceForegroundWindow(widget_);
}

bool AccountTransferView::CloseDelegateOnClose() {
  PostPanelCommand(14, "AccountTransferView::CloseDelegateOnClose");
  return false;
}

// The third button finishes under either of its texts; the text decides only whether the "not now"
// event is reported.
void AccountTransferView::ButtonPressed(QWidget* sender) {
  for (int i = 0; i < 2; ++i) {
    if (sender == transfer_buttons_[i]) {
      OpenForm(i);
      return;
    }
  }
  if (sender != third_button_)
    return;
  const std::u16string& text = third_button_->text();
  if (text == NotNowText()) {
    zembra_task_statistic::GetInstance()->ReportEvent("E1142", "");
    Finish();
  } else if (text == TransferDoneText()) {
    Finish();
  }
}

// The flag is set before the form is shown, so it is in place by the time an answer can reach
// Bind. The label's text is handed over whole, with both lines, and the form cuts it down itself.
void AccountTransferView::OpenForm(int i) {
  zembra_task_statistic::GetInstance()->ReportEvent("E1143", "");
  pending_[i] = true;
  auto* form = new AccountTransferLoginView(widget_);
  form->SetAccount(qui::FromQString(account_labels_[i]->text()));
  form->SetHandle(handles_[i]);
  form->Show();
}

// Return or Enter finishes the panel directly, whatever the third button says, and reports no
// event.
void AccountTransferView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    FramedPanelView::keyPressEvent(event);
    return;
  }
  event->accept();
  setFocus();
  Finish();
}

// The record carries the handle of the signed-in account that Bind stored, not the handle of an
// offered account.
void AccountTransferView::Finish() {
  auto record = std::make_unique<UserInfo>();
  record->user_id = result_handle_;
  UserMgr::Command(54, 0, 0, CommandData::Record(std::move(record)));
}

// Called when the password form is destroyed. Without it, a form closed without a transfer would
// leave its flag set, and a later page 16 could mark the wrong row.
void AccountTransferView::ClearPending() {
  pending_[0] = pending_[1] = false;
}

// ---- AccountTransferVerifyFrame ----

namespace {

TitleRowFrameView::Row VerifyRow() {
  TitleRowFrameView::Row row;
  row.title = qui::LocalizedStringOr(18120, u"账号验证");
  return row;
}

}  // namespace

AccountTransferVerifyFrame::AccountTransferVerifyFrame(qui::Widget* frame)
    : TitleRowFrameView(frame, VerifyRow()) {}

// Closes only the password form's own window and posts no panel command, so the transfer panel
// behind it stays open.
void AccountTransferVerifyFrame::ButtonPressed(QWidget* sender) {
  if (sender != close_button() || !frame_)
    return;
  zembra_task_statistic::GetInstance()->ReportEvent("E1144", "");
  frame_->Close();
}

// ---- AccountTransferLoginView ----

AccountTransferLoginView::AccountTransferLoginView(QWidget* owner)
    : owner_(owner ? owner->window() : nullptr), busy_(this) {
  qui::Widget::Params params;
  // The owner is the top-level window of the widget passed in, or null, in which case the form has
  // no parent window and Show does not centre it.
  params.parent = owner_;
  widget_ = new qui::Widget(this, params);
  widget_->setWindowTitle(
      qui::ToQString(qui::LocalizedStringOr(18120, u"账号验证")));
  message_ = MakeAccountFormMessage(this);
  heading_ = MakePlainLabel(qui::LocalizedString(16077), this,
                            PlainLabelStyle{.wrap = false,
                                            .alignment = Qt::AlignLeft,
                                            .color = QColor(76, 76, 76),
                                            .font_growth = 0});
  picture_ = MakePictureView(40771, this);
  account_text_ = MakePlainLabel(
      u"", this,
      PlainLabelStyle{.wrap = true,
                      .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                      .color = QColor(Qt::black),
                      .font_growth = 0});
  password_box_ = MakeAccountFormBox(
      this, this, qui::LocalizedStringOr(17708, u"请输入密码"));
  password_box_->SetObscured(true);
  captcha_ = std::make_unique<AccountCaptchaRow>(this, this, 0xFF0072AF);
  ok_button_ = MakeSkinTextButton(this, qui::LocalizedStringOr(10265, u"确定"),
                                  {38781, 38782, 38783}, 0xFFFFFFFF, this);
  widget_->SetBounds(QRect(QPoint(0, 0), kWindow));
  Layout();
}

// The transfer panel is looked up rather than remembered, since it may be gone before the form;
// then there are no flags to clear.
AccountTransferLoginView::~AccountTransferLoginView() {
  if (auto* panel = ActivePanels::GetInstance()->Get<AccountTransferView>(
          ActivePanels::kTransferPanel))
    panel->ClearPending();
}

qui::NonClientFrameView* AccountTransferLoginView::CreateNonClientFrameView(
    qui::Widget* widget) {
  return new AccountTransferVerifyFrame(widget);
}

void AccountTransferLoginView::Layout() {
  const int row = captcha_->shown() ? 1 : 0;
  // A message wider than its place grows about the place's centre, as far
  // as the window's edges.
  QRect title = transfer_m::kLoginTitle;
  const int wide = message_->sizeHint().width();
  if (wide > title.width() && width() > 8) {
    // The limits keep std::clamp valid: w is at most width() - 8, so the upper bound width() - 4 -
    // w never falls below 4. In a window 300 wide with the place centred at 150, a message of 200
    // pixels starts at 50, and one of 400 is cut to 292 and starts at 4.
    const int w = std::min(wide, width() - 8);
    title = QRect(std::clamp(title.center().x() - w / 2, 4, width() - 4 - w),
                  title.y(), w, title.height());
  }
  message_->setGeometry(title);
  heading_->setGeometry(transfer_m::kLoginHint);
  picture_->setGeometry(transfer_m::kLoginPicture);
  account_text_->setGeometry(transfer_m::kLoginName);
  password_box_->setGeometry(transfer_m::kLoginPasswordBox);
  captcha_->Place(transfer_m::kLoginCodeBox, transfer_m::kLoginCodePicture,
                  transfer_m::kLoginChangePictureLink);
  ok_button_->setGeometry(transfer_m::kLoginConfirmButton[row]);
  busy_.Place(QRect(0, 0, width(), height()), rect());
}

void AccountTransferLoginView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void AccountTransferLoginView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(241, 241, 241));
}

void AccountTransferLoginView::SetAccount(const std::u16string& text) {
  if (!text.empty())
    account_text_->setText(qui::ToQString(text));
}

void AccountTransferLoginView::SetHandle(int64_t handle) {
  // Zero means no handle here, and it leaves the stored one unchanged.
  if (handle != 0)
    handle_ = handle;
}

// Centres the window over its owner at its current size; without an owner it opens at the origin.
void AccountTransferLoginView::Show() {
  QRect bounds(QPoint(0, 0), widget_->size());
  if (owner_)
    bounds.moveCenter(owner_->geometry().center());
  widget_->SetBounds(bounds);
  widget_->setWindowOpacity(1.0);
  widget_->Show();
  widget_->Activate();
}

// Layout runs again because the message's rectangle depends on the width of its text.
void AccountTransferLoginView::ShowMessage(const std::u16string& text) {
  message_->setText(qui::ToQString(text));
  message_->show();
  Layout();
}

// Sends the password for the offered account. An empty password is answered before the cover goes
// up. Once the command is out, the cover stays until SetCaptchaResults or ShowResult takes it
// down.
void AccountTransferLoginView::OkBtnPressed() {
  const std::u16string password = WithoutBreaks(password_box_->text());
  if (password_box_->text().empty()) {
    ShowMessage(qui::LocalizedStringOr(18118, u"密码不能为空，请输入密码！"));
    return;
  }
  busy_.Set(true);
  std::u16string account = qui::FromQString(account_text_->text());
  // The label may hold two lines, and only the first names the account: "name", a line break and
  // "mail" gives "name". A text with a single line is used whole.
  const size_t line_end = account.find(u'\n');
  if (line_end != std::u16string::npos)
    account.resize(line_end);
  account = TrimmedAccount(account);
  if (account.empty()) {
    // Nothing to send: the form is usable again.
    busy_.Set(false);
    return;
  }
  auto record = std::make_unique<UserInfo>();
  record->account = account;
  record->password = password;
  record->captcha_code = captcha_->TakeCode();
  // The handle of the offered account that OpenForm passed in, not that of the signed-in user.
  record->user_id = handle_;
  // 0 marks a transfer; the bind-confirm panel sends command 51 with 1.
  record->adjust_param_3 = 0;
  UserMgr::Command(51, 0, 0, CommandData::Record(std::move(record)));
}

void AccountTransferLoginView::ShowCaptchaRow(bool show) {
  if (!captcha_->Show(show))
    return;
  widget_->SetBounds(
      QRect(widget_->pos(), show ? kWindowWithCaptcha : kWindow));
  Layout();
}

// Lowers the cover first, so an empty list also makes the form usable again. The row opens before
// the pictures are set, and a later message replaces an earlier one.
void AccountTransferLoginView::SetCaptchaResults(CaptchaResultList results) {
  busy_.Set(false);
  if (!results.empty())
    ShowCaptchaRow(true);
  for (const CaptchaResultEntry& entry : results) {
    const std::u16string message = CaptchaCodeMessage(entry.code);
    if (!message.empty())
      ShowMessage(message);
    captcha_->SetPicture(DecodeCaptcha(entry.bytes));
  }
}

// Handles the answer to command 51. The cover stays up if no user info can be read. A failure
// folds the captcha row away and shows the service's text before the stored state is replaced by
// an empty UserInfo; otherwise the old message is cleared.
void AccountTransferLoginView::ShowResult() {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  busy_.Set(false);
  if (IsAccountFormFailure(info)) {
    if (!captcha_->display()->isHidden())
      ShowCaptchaRow(false);
    ShowMessage(info.status_text);
    UserMgr::SetUserState(UserInfo(), 9);
  } else {
    message_->clear();
    message_->hide();
  }
}

void AccountTransferLoginView::ButtonPressed(QWidget* sender) {
  if (sender == ok_button_)
    OkBtnPressed();
}

// Only the captcha box submits by key from here; the password box shares this listener but is
// ignored.
void AccountTransferLoginView::OnEditKey(qui::EditText* sender, int) {
  if (sender != captcha_->box() || busy_.busy())
    return;
  RunWithFocusOn(ok_button_, [this] { OkBtnPressed(); });
}

void AccountTransferLoginView::keyPressEvent(QKeyEvent* event) {
  const bool enter =
      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // While a request is under way Enter falls through to the base class, so it cannot send the
  // command twice.
  if (!enter || busy_.busy()) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // The form itself takes the focus from its boxes for the press. Afterwards the policy is NoFocus
  // again, so neither Tab nor a click can put the focus on the form.
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  OkBtnPressed();
  setFocusPolicy(Qt::NoFocus);
}
