/*
 * Implements a check box and a radio button as text buttons that pick an icon from the button
 * state and the checked flag and place it beside a label that may hold bold parts. The chosen icon
 * feeds both the preferred size and the painting: the text area is the content rectangle less the
 * icon, and the icon and focus rectangles are worked out from there. A click changes the checked
 * flag first and reports second, so the listener reads the new value. A radio button also clears
 * the other members of its group under the same top-most ancestor before it becomes checked.
 */
#include "client/qui/views/controls/checkbox.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <string_view>

#include "client/common/check.h"
#include "client/qui/views/kit.h"

namespace qui {

namespace {

int TextWidth(const QFont& font, const std::u16string& text) {
  return QFontMetrics(font).horizontalAdvance(ToQString(text));
}

}  // namespace

// CustomCheckbox.

CustomCheckbox::CustomCheckbox(const std::u16string& label,
                               bool use_default_images)
    : TextButton(nullptr, label), bold_font_(BoldFont()) {
  per_state_icons_ = true;
  // Without the default images the box stays out of the focus chain; the radio button turns focus
  // on for itself.
  setFocusPolicy(Qt::NoFocus);
  if (!use_default_images)
    return;
  // No pushed pair is loaded, so has_[kSlotPushed] stays false and a pressed box shows the normal
  // icon.
  SetNormalIcon(ThemeImage(39660), false);
  SetNormalIcon(ThemeImage(39663), true);
  SetHotIcon(ThemeImage(39661), false);
  SetHotIcon(ThemeImage(39664), true);
  SetDisabledIcon(ThemeImage(39662), false);
  SetDisabledIcon(ThemeImage(39665), true);
  setFocusPolicy(Qt::StrongFocus);
  SetEnabledColor(0xFF000000);
  SetHoverColor(0xFF000000);
}

void CustomCheckbox::SetNormalIcon(const QImage& icon, bool checked) {
  icons_[kSlotNormal][checked] = icon;
  SchedulePaint();
}

// One flag covers both checked values: once either hot icon is set, the hot slot is used for both,
// so callers set the pair.
void CustomCheckbox::SetHotIcon(const QImage& icon, bool checked) {
  icons_[kSlotHot][checked] = icon;
  has_[kSlotHot] = true;
  SchedulePaint();
}

void CustomCheckbox::SetPushedIcon(const QImage& icon, bool checked) {
  icons_[kSlotPushed][checked] = icon;
  has_[kSlotPushed] = true;
  SchedulePaint();
}

void CustomCheckbox::SetDisabledIcon(const QImage& icon, bool checked) {
  icons_[kSlotDisabled][checked] = icon;
  has_[kSlotDisabled] = true;
  SchedulePaint();
}

void CustomCheckbox::SetChecked(bool checked) {
  checked_ = checked;
  SchedulePaint();
}

// Falls back to the normal slot when the state has no icons of its own. A hot, checked box with
// hot icons paints icons_[kSlotHot][1]; without them it paints icons_[kSlotNormal][1].
QImage CustomCheckbox::GetImageToPaint() const {
  int slot = kSlotNormal;
  if (per_state_icons_) {
    if (state() == kHot && has_[kSlotHot])
      slot = kSlotHot;
    else if (state() == kPushed && has_[kSlotPushed])
      slot = kSlotPushed;
    else if (state() == kDisabled && has_[kSlotDisabled])
      slot = kSlotDisabled;
  }
  return icons_[slot][checked_];
}

void CustomCheckbox::SetBoldText(const std::u16string& text) {
  bold_text_ = text;
  SchedulePaint();
}

// A label 60 wide with a 14-wide icon and no insets gives 60 + 14 + 5 = 79. A max_width_ of 0
// means no limit, and the minimum applies only when ignore_minimum_size_ is off.
QSize CustomCheckbox::GetPreferredSize() const {
  // The text button's size without an icon of its own.
  const QFontMetrics metrics(font());
  const QMargins m = GetInsets();
  int w = metrics.horizontalAdvance(ToQString(text())) + m.left() + m.right();
  int h = metrics.height() + m.top() + m.bottom();
  const QSize icon = LogicalSize(GetImageToPaint());
  w += icon.width();
  h = std::max(h, icon.height());
  if (icon.width() > 0 && !text().empty())
    w += kIconTextSpacing;
  if (max_width_ > 0)
    w = std::min(w, max_width_);
  if (!ignore_minimum_size_) {
    w = std::max(w, metrics.averageCharWidth() * 50 / 4);
    h = std::max(h, metrics.height() * 14 / 8);
  }
  // The whole label was measured in the regular font, so this swaps in the bold width: 30 regular
  // against 34 bold adds 4.
  if (!bold_text_.empty())
    w += TextWidth(bold_font_, bold_text_) - TextWidth(font(), bold_text_);
  return QSize(w, h);
}

// With content from x 0 to 99, a 14-wide icon and a label, the shift is 19: the text starts at 19,
// or ends at 80 when the icon is on the right.
QRect CustomCheckbox::GetTextBounds() const {
  QRect bounds = rect().marginsRemoved(GetInsets());
  const int icon_width = LogicalSize(GetImageToPaint()).width();
  const int shift = icon_width + (text().empty() ? 0 : kIconTextSpacing);
  if (icon_on_right_)
    bounds.setRight(bounds.right() - shift);
  else
    bounds.setLeft(bounds.left() + shift);
  return bounds;
}

// Splits at each occurrence of the bold text: "a b a" with "b" gives "a " regular, "b" bold, " a"
// regular.
std::vector<std::pair<std::u16string, bool>> CustomCheckbox::TextRuns() const {
  std::vector<std::pair<std::u16string, bool>> runs;
  const std::u16string& label = text();
  // An empty search string is found at every position without moving `from`, so the loop below
  // would never end.
  if (bold_text_.empty()) {
    runs.emplace_back(label, false);
    return runs;
  }
  size_t from = 0;
  bool first = true;
  while (true) {
    const size_t at = label.find(bold_text_, from);
    const std::u16string part =
        label.substr(from, at == std::u16string::npos ? std::u16string::npos
                                                      : at - from);
    // From the second round on, the match found in the round before is emitted here, ahead of the
    // text that follows it.
    if (!first)
      runs.emplace_back(bold_text_, true);
    if (!part.empty())
      runs.emplace_back(part, false);
    first = false;
    if (at == std::u16string::npos)
      break;
    // This may equal the label's length when the match ends it; substr then gives an empty part,
    // which is skipped.
    from = at + bold_text_.size();
  }
  return runs;
}

// Undoes the shift made in GetTextBounds: text starting at 19 puts a 14-wide icon at 19 - 14 - 5 =
// 0. The two must use the same spacing or the icon drifts from its edge.
QRect CustomCheckbox::IconBounds() const {
  const QSize icon = LogicalSize(GetImageToPaint());
  if (icon.width() < 1)
    return QRect();
  const QRect text_bounds = GetTextBounds();
  const QRect content = rect().marginsRemoved(GetInsets());
  const int y = content.y() + (content.height() - icon.height()) / 2;
  const int spacing = text().empty() ? 0 : kIconTextSpacing;
  const int x = icon_on_right_ ? text_bounds.right() + 1 + spacing
                               : text_bounds.left() - icon.width() - spacing;
  return QRect(x, y, icon.width(), icon.height());
}

QRect CustomCheckbox::FocusRect() const {
  // Around the text part only: from the icon's far side on.
  const QRect icon = IconBounds();
  if (icon.isEmpty())
    return rect();
  QRect r = rect();
  if (icon_on_right_)
    r.setRight(icon.left() - 1);
  else
    r.setLeft(icon.right() + 1);
  return r;
}

void CustomCheckbox::OnPaintFocusBorder(QPainter* canvas) {
  if (focusPolicy() == Qt::NoFocus || !hasFocus())
    return;
  canvas->setPen(QPen(Qt::gray, 1, Qt::DotLine));
  canvas->setBrush(Qt::NoBrush);
  const QRect r = FocusRect();
  // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height, so both
  // are reduced to keep the line inside.
  canvas->drawRect(r.adjusted(0, 0, -1, -1));
}

void CustomCheckbox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  OnPaintBorder(&painter);
  painter.setPen(QColor::fromRgba(text_color()));
  const QRect bounds = GetTextBounds();
  int x = bounds.x();
  for (const auto& [part, bold] : TextRuns()) {
    const QFont& f = bold ? bold_font_ : font();
    painter.setFont(f);
    // Each run is measured in the font it is drawn with, so the next one starts exactly where it
    // ends.
    const int w = TextWidth(f, part);
    // Centred in the whole height: the insets may leave less room than a
    // line with descenders needs.
    painter.drawText(QRect(x, 0, std::max(0, bounds.right() + 1 - x), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, ToQString(part));
    x += w;
  }
  const QRect icon = IconBounds();
  if (!icon.isEmpty())
    painter.drawImage(icon.topLeft(), GetImageToPaint());
  OnPaintFocusBorder(&painter);
}

void CustomCheckbox::NotifyClick() {
  SetChecked(!checked_);
  TextButton::NotifyClick();
}

// CustomRadioButton.

CustomRadioButton::CustomRadioButton(const std::u16string& label,
                                     int group_id,
                                     bool use_default_images)
    : CustomCheckbox(label, false) {
  // The group must be set before the first SetChecked(true), which looks up the members to clear
  // by this id.
  SetGroup(this, group_id);
  setFocusPolicy(Qt::StrongFocus);
  if (!use_default_images)
    return;
  SetNormalIcon(ThemeImage(39651), false);
  SetNormalIcon(ThemeImage(39653), true);
  SetHotIcon(ThemeImage(39652), false);
  SetHotIcon(ThemeImage(39654), true);
  SetDisabledIcon(ThemeImage(39655), false);
  SetDisabledIcon(ThemeImage(39656), true);
  SetEnabledColor(0xFF000000);
  SetHoverColor(0xFF000000);
}

QWidget* CustomRadioButton::GetSelectedViewForGroup(int group) {
  for (QWidget* view : ViewsInGroup(TopAncestor(this), group)) {
    // The name comparison guards the cast, since any widget can carry a group id.
    if (std::string_view(ViewClassName(view)) == kViewClassName &&
        static_cast<CustomRadioButton*>(view)->checked())
      return view;
  }
  return nullptr;
}

// Calls TextButton::NotifyClick directly, because the check box version would toggle a checked
// button off. Clicking a checked button still reports to the listener.
void CustomRadioButton::NotifyClick() {
  if (!checked_)
    SetChecked(true);
  // This focus reason makes focusInEvent return early, so the listener hears one report per click.
  setFocus(Qt::OtherFocusReason);
  TextButton::NotifyClick();
}

void CustomRadioButton::SetChecked(bool value) {
  if (value == checked_)
    return;
  // Only checking touches the group. The SetChecked(false) calls on the others skip this block, so
  // the recursion ends after one level.
  if (value) {
    for (QWidget* view : ViewsInGroup(TopAncestor(this), GetGroup(this))) {
      if (view == this)
        continue;
      if (std::string_view(ViewClassName(view)) == kViewClassName)
        static_cast<CustomRadioButton*>(view)->SetChecked(false);
      else
        ZNOTREACHED(
            "radio-button-nt has same group as other non radio-button-nt "
            "views.");
    }
  }
  CustomCheckbox::SetChecked(value);
}

void CustomRadioButton::focusInEvent(QFocusEvent* event) {
  CustomCheckbox::focusInEvent(event);
  // Keyboard focus selects the button and tells the owner; a click does so
  // through NotifyClick, once.
  const Qt::FocusReason reason = event->reason();
  if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason &&
      reason != Qt::ShortcutFocusReason)
    return;
  // Does nothing if the button is already checked, but the owner is notified either way.
  SetChecked(true);
  TextButton::NotifyClick();
}

}  // namespace qui
