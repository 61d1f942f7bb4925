// What the account panels (activation, merge, partner bind, transfer, the
// transfer's sign-in form) share: the busy cover (translucent overlay and
// throbber) with its flag, the texts' placeholders, and the 64-bit handle
// of an offered account.
//
//   BusyCover busy(this);                     // hidden and stopped
//   busy.Set(true);                           // overlay shown, throbber runs
//   FillPlaceholders(u"版本 %s", {version});
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>

#include <cstdint>
#include <initializer_list>
#include <string>

class BusyOverlay;
class QWidget;
struct MergeAccount;
namespace qui {
class CustomThrobber;
}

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
