// What the account panels (activation, merge, partner bind, transfer, the
// transfer's sign-in form) share: the busy cover (translucent overlay and
// throbber) with its flag, the texts' placeholders, the 64-bit handle of an
// offered account; the sign-in panels' (activation, merge) title, cover and
// pages; the account forms' (bind confirmation, transfer sign-in) boxes,
// message line and captcha row.
//
//   BusyCover busy(this);                     // hidden and stopped
//   busy.Set(true);                           // overlay shown, throbber runs
//   FillPlaceholders(u"版本 %s", {version});
//   AccountCaptchaRow captcha(this, this, 0xFF0070AF);   // hidden
//   if (captcha.Show(true)) Relayout();
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

class BusyOverlay;
class MessageLabel;
class PanelLink;
class QImage;
class QLabel;
class QSize;
class QWidget;
struct MergeAccount;
struct UserInfo;
namespace qui {
class CustomThrobber;
class EditText;
class EditTextListener;
}  // namespace qui

class BusyCover {
 public:
  // The overlay and the throbber, children of `panel`, hidden and stopped.
  explicit BusyCover(QWidget* panel);

  // Shows the overlay and starts the throbber (true), or hides and stops
  // them; false when the cover already was in that state.
  bool Set(bool on);
  bool busy() const { return busy_; }
  bool visible() const;
  // The overlay at `overlay`, the throbber centred in `body`, both on top.
  void Place(const QRect& overlay, const QRect& body);

  BusyOverlay* overlay() const { return overlay_; }
  qui::CustomThrobber* throbber() const { return throbber_; }

 private:
  BusyOverlay* overlay_;
  qui::CustomThrobber* throbber_;
  bool busy_ = false;
};

// `text` with each "%s" or "%d", in order, replaced by the next argument
// (placeholders without an argument stay).
std::u16string FillPlaceholders(std::u16string text,
                                std::initializer_list<std::u16string> args);

// An offered account of the merge and transfer lists: the engine's 64-bit
// handle (the first two values, low half first) and its kind (the third).
int64_t MergeAccountHandle(const MergeAccount& account);
int32_t MergeAccountKind(const MergeAccount& account);

// ---- The sign-in panels: activation and merge

// Their window title, "登录Zembra".
std::u16string SignInPanelTitle();
// The busy cover over a sign-in panel whose body is `body`.
void PlaceSignInPanelCover(BusyCover* busy, const QSize& body);
// A sign-in panel's page: 101 covers the panel while the engine works (true:
// the page binds nothing more); any other uncovers it and clears a status
// text `info` holds. `relayout` runs when the cover changed.
bool BindSignInPage(BusyCover* busy,
                    int page,
                    const UserInfo& info,
                    const std::function<void()>& relayout);

// ---- The account forms: bind confirmation, transfer sign-in

// An edit box, a child of `parent`, with its placeholder (none when empty).
qui::EditText* MakeAccountFormBox(QWidget* parent,
                                  qui::EditTextListener* listener,
                                  const std::u16string& placeholder);
// The message line: plain orange text on picture 38759, hidden.
MessageLabel* MakeAccountFormMessage(QWidget* parent);
// Whether the account's status text is a failure for the form to show: not
// empty and not "正在登录..." (what the form's own request set while it
// waits).
bool IsAccountFormFailure(const UserInfo& info);
// The message a captcha answer's code calls for: 20014 "请输入验证码",
// 40010 "验证码输入错误，请重试", none for any other.
std::u16string CaptchaCodeMessage(int code);
// `action` run with `button` holding the focus (an edit box's pending text
// is taken first), as a click on it: Enter in a form's captcha box.
void RunWithFocusOn(QWidget* button, const std::function<void()>& action);

// The captcha row: the code box with a read-only display in the same place
// (it shows the code sent while the box is hidden), the picture in its
// frame (40720), and the "换一张" link (command 41) in `link_color`. Made
// hidden, in that order, as children of `parent`.
class AccountCaptchaRow {
 public:
  AccountCaptchaRow(QWidget* parent,
             qui::EditTextListener* listener,
             uint32_t link_color);

  void Place(const QRect& box, const QRect& picture, const QRect& link);
  // Shows or hides the row with both boxes emptied; false, and nothing done,
  // when asked to show a row already shown.
  bool Show(bool show);
  bool shown() const;
  // The code typed (line breaks dropped); a shown row moves it from the box
  // to the display.
  std::u16string TakeCode();
  void SetPicture(const QImage& image);

  qui::EditText* box() const { return box_; }
  qui::EditText* display() const { return display_; }
  QLabel* image() const { return image_; }

 private:
  qui::EditText* display_;
  qui::EditText* box_;
  QLabel* frame_;
  QLabel* image_;
  PanelLink* refresh_;
};

