// Small pieces the sign-in wizard's panels share: coloured links, the
// message label on its painted background, the busy overlay and throbber,
// skinned text buttons, and the text clean-ups of typed input.
//
//   auto* link = new PanelLink(u"注册账号", 0xFF0070AF, 0xFFFF0084, false,
//                              [this] { OpenRegistration(); }, this);
//   auto* message = new MessageLabel(38759, 2, this);
//   auto* login = MakeSkinTextButton(this, u"登录", {38781, 38782, 38783},
//                                    0xFFFFFFFF, this);
//
// Thread-safety: the UI thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QRgb>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace qui {
class ButtonListener;
class CustomTextButton;
class CustomThrobber;
}  // namespace qui

// A one-line link: its colour, another while the pointer is over it, an
// underline when asked; a left click (press and release on it) runs
// `clicked`.
class PanelLink : public QLabel {
 public:
  PanelLink(const std::u16string& text,
            QRgb color,
            QRgb highlight,
            bool underline,
            std::function<void()> clicked,
            QWidget* parent);
  QRgb shown_color() const { return hot_ ? highlight_ : color_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ApplyColor();

  QRgb color_;
  QRgb highlight_;
  bool hot_ = false;
  bool pressed_ = false;
  std::function<void()> clicked_;
};

// A label over a theme image painted as a nine-part image with equal
// insets (the panels' message strip).
class MessageLabel : public QLabel {
 public:
  MessageLabel(int image_id, int insets, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  int insets_;
};

// The translucent light-grey cover of a busy panel; it takes every press
// so that nothing under it can be clicked.
class BusyOverlay : public QWidget {
 public:
  explicit BusyOverlay(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The panels' throbber: frames of image 38757, 50 ms a frame, painted
// while stopped too.
qui::CustomThrobber* MakePanelThrobber(QWidget* parent);

// A focusable text button on a skinned background (state images normal,
// hot, pressed[, disabled]) with `text_color` in the normal and hot state.
qui::CustomTextButton* MakeSkinTextButton(qui::ButtonListener* listener,
                                          const std::u16string& text,
                                          std::initializer_list<int> images,
                                          QRgb text_color,
                                          QWidget* parent);

// `place`, widened about its centre when `button`'s text needs more room
// than the design gave (a longer language than Chinese); the button's own
// skin images stretch with it. A widening that would pass an edge of the
// button's parent keeps the place's own margin to that edge instead.
QRect GrownToText(const qui::CustomTextButton* button, const QRect& place);

// How a panel's plain-text label differs from Qt's default one.
struct PlainLabelStyle {
  bool wrap = false;
  std::optional<Qt::Alignment> alignment;  // Qt's default when none
  std::optional<QColor> color;             // the palette's when none
  int font_growth = 0;  // added to the kit's base font's size when not 0
};

// A label showing `text` as plain text (never as rich text), in `style`.
QLabel* MakePlainLabel(const std::u16string& text,
                       QWidget* parent,
                       const PlainLabelStyle& style = {});

// Places a field's caption at `bounds`, widened to the left when its text
// is wider (a language with longer words than the two characters the
// panels were drawn for), so that it still ends where its field begins.
void PlaceCaption(QLabel* label, const QRect& bounds);

// Typed input: every TAB, CR and LF removed; and that, trimmed of white
// space at both ends (accounts).
std::u16string WithoutBreaks(const std::u16string& text);
std::u16string TrimmedAccount(const std::u16string& text);
