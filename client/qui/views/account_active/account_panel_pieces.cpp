/*
 * Supplies what the account panels have in common: a cover for the time the engine works, text and
 * handle helpers, the sign-in page switch and the captcha row. BindSignInPage drives the cover and
 * tells its caller whether to go on binding; the relayout it triggers is where a panel can place
 * and raise the cover again. The two classes keep plain pointers to children of the panel and
 * never delete them, so neither object may be used once that panel is destroyed.
 */
#include "client/qui/views/account_active/account_panel_pieces.h"

#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <algorithm>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

BusyCover::BusyCover(QWidget* panel)
    : overlay_(new BusyOverlay(panel)), throbber_(MakePanelThrobber(panel)) {
  // A child that was never hidden explicitly would appear together with its panel, and visible()
  // would already report true.
  overlay_->hide();
  throbber_->hide();
}

bool BusyCover::Set(bool on) {
  if (visible() == on)
    return false;
  busy_ = on;
  overlay_->setVisible(on);
  if (on) {
    // The overlay is raised first and the throbber second; the other way round the overlay would
    // lie over the throbber.
    overlay_->raise();
    throbber_->raise();
    throbber_->Start();
    throbber_->show();
  } else {
    throbber_->Stop();
    throbber_->hide();
  }
  return true;
}

// Uses isHidden() because isVisible() is false for a child of a window not yet shown. With
// isVisible(), a Set(false) before the window shows would count as no change and leave the cover
// on.
bool BusyCover::visible() const {
  return !overlay_->isHidden();
}

void BusyCover::Place(const QRect& overlay, const QRect& body) {
  overlay_->setGeometry(overlay);
  // Centred in the body, not in the overlay: a 32 x 32 throbber in a 518 x 351 body lands at (243,
  // 159), halves rounded down.
  const QSize t = throbber_->GetPreferredSize();
  throbber_->setGeometry(body.x() + (body.width() - t.width()) / 2,
                         body.y() + (body.height() - t.height()) / 2,
                         t.width(), t.height());
  overlay_->raise();
  throbber_->raise();
}

std::u16string FillPlaceholders(std::u16string text,
                                std::initializer_list<std::u16string> args) {
  size_t from = 0;
  for (const std::u16string& arg : args) {
    size_t at = from;
    while (at + 1 < text.size() &&
           !(text[at] == u'%' && (text[at + 1] == u's' || text[at + 1] == u'd')))
      ++at;
    // No placeholder is left, or the text is too short to hold one; further arguments are dropped.
    if (at + 1 >= text.size())
      break;
    text.replace(at, 2, arg);
    // The search goes on behind the inserted text, so a placeholder inside an argument stays:
    // "%s/%d" with "%s" and "5" gives "%s/5".
    from = at + arg.size();
  }
  return text;
}

int64_t MergeAccountHandle(const MergeAccount& account) {
  // The casts to 32 bits keep a negative low half from spreading its sign into the high half:
  // values -1 and 1 give 0x1FFFFFFFF.
  const uint64_t low = static_cast<uint32_t>(account.values[0]);
  const uint64_t high = static_cast<uint32_t>(account.values[1]);
  return static_cast<int64_t>((high << 32) | low);
}

int32_t MergeAccountKind(const MergeAccount& account) {
  return account.values[2];
}

std::u16string SignInPanelTitle() {
  return qui::LocalizedStringOr(18094, u"登录Zembra");
}

void PlaceSignInPanelCover(BusyCover* busy, const QSize& body) {
  busy->Place(QRect(1, 0, 516, 350), QRect(QPoint(0, 0), body));
}

bool BindSignInPage(BusyCover* busy,
                    int page,
                    const UserInfo& info,
                    const std::function<void()>& relayout) {
  if (page == 101) {
    if (busy->Set(true))
      relayout();
    return true;
  }
  // A panel that covered itself in its constructor gets a relayout on its first ordinary page;
  // binding another such page finds the cover off and skips it.
  if (busy->Set(false))
    relayout();
  if (!info.status_text.empty())
    UserMgr::SetUserState(UserInfo(), 9);
  return false;
}

qui::EditText* MakeAccountFormBox(QWidget* parent,
                                  qui::EditTextListener* listener,
                                  const std::u16string& placeholder) {
  auto* box = new qui::EditText(0, listener, true);
  box->setParent(parent);
  if (!placeholder.empty())
    box->SetPlaceholder(placeholder);
  return box;
}

MessageLabel* MakeAccountFormMessage(QWidget* parent) {
  auto* message = new MessageLabel(38759, 2, parent);
  message->setTextFormat(Qt::PlainText);
  QPalette p = message->palette();
  p.setColor(QPalette::WindowText, QColor(255, 119, 0));
  message->setPalette(p);
  message->hide();
  return message;
}

bool IsAccountFormFailure(const UserInfo& info) {
  // The waiting text is matched exactly, so any other wording of it would count as a failure.
  return !info.status_text.empty() && info.status_text != u"正在登录...";
}

std::u16string CaptchaCodeMessage(int code) {
  if (code == 20014)
    return qui::LocalizedStringOr(18114, u"请输入验证码");
  if (code == 40010)
    return qui::LocalizedStringOr(18119, u"验证码输入错误，请重试");
  return std::u16string();
}

void RunWithFocusOn(QWidget* button, const std::function<void()>& action) {
  button->setFocusPolicy(Qt::StrongFocus);
  button->setFocus();
  action();
  // The policy ends as NoFocus whatever it was before, and it is written after the action, so the
  // action must not destroy the button.
  button->setFocusPolicy(Qt::NoFocus);
}

AccountCaptchaRow::AccountCaptchaRow(QWidget* parent,
                       qui::EditTextListener* listener,
                       uint32_t link_color) {
  display_ = MakeAccountFormBox(parent, nullptr, u"");
  display_->SetReadOnly(true);
  display_->setFocusPolicy(Qt::NoFocus);
  display_->hide();
  box_ = MakeAccountFormBox(parent, listener,
                            qui::LocalizedStringOr(18114, u"请输入验证码"));
  box_->SetMaxLength(6);
  box_->hide();
  frame_ = MakePictureView(40720, parent);
  frame_->hide();
  image_ = new QLabel(parent);
  image_->hide();
  refresh_ = new PanelLink(qui::LocalizedStringOr(18115, u"换一张"), link_color,
                           0xFFFF0084, false,
                           [] { UserMgr::Command(41, 0, 0); }, parent);
  refresh_->hide();
}

void AccountCaptchaRow::Place(const QRect& box, const QRect& picture,
                       const QRect& link) {
  box_->setGeometry(box);
  display_->setGeometry(box);
  frame_->setGeometry(picture);
  image_->setGeometry(picture.adjusted(1, 1, -1, -1));
  // As wide as its text where that is wider than the design's room.
  refresh_->setGeometry(link.x(), link.y(),
                        std::max(link.width(), refresh_->sizeHint().width()),
                        link.height());
}

bool AccountCaptchaRow::Show(bool show) {
  // Keeps a repeated request from wiping a code half typed. After TakeCode the box is hidden, so
  // Show(true) goes through and brings back an empty box, raised over the display.
  if (show && shown())
    return false;
  display_->setVisible(show);
  display_->SetText(u"");
  box_->setVisible(show);
  box_->SetText(u"");
  box_->raise();
  frame_->setVisible(show);
  image_->setVisible(show);
  refresh_->setVisible(show);
  return true;
}

bool AccountCaptchaRow::shown() const {
  return !box_->isHidden();
}

// The box keeps its text when hidden, so a second call returns the same code.
std::u16string AccountCaptchaRow::TakeCode() {
  const std::u16string code = WithoutBreaks(box_->text());
  if (shown()) {
    box_->hide();
    display_->SetText(code);
    display_->show();
  }
  return code;
}

void AccountCaptchaRow::SetPicture(const QImage& image) {
  image_->setPixmap(QPixmap::fromImage(image));
}

