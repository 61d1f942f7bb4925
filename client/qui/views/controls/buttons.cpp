/*
 * Draws the kit's buttons and a text link and turns input into clicks. Mouse, key and enable calls
 * move one state number in the base button; that number picks the border image, icon and text
 * colour, and each change asks for a repaint. A left release inside the button, Space or Return
 * reaches the listener through NotifyClick, where a radio member first checks itself. Radio groups
 * keep no member list: a number stored as a widget property is searched for through the whole
 * widget tree, so a button needs its group before it is checked.
 */
#include "client/qui/views/controls/buttons.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"

namespace qui {

namespace {

constexpr char kGroupProperty[] = "qui_group";

}  // namespace

// Climbs past window borders too, since parentWidget() of an owned window is its owner. A group
// search from here therefore spans the owner's widgets as well.
QWidget* TopAncestor(QWidget* view) {
  while (view->parentWidget())
    view = view->parentWidget();
  return view;
}

// The root is tested apart because findChildren returns descendants only. A group of -1 matches
// every widget that never had a group set.
std::vector<QWidget*> ViewsInGroup(QWidget* root, int group) {
  std::vector<QWidget*> out;
  if (GetGroup(root) == group)
    out.push_back(root);
  for (QWidget* w : root->findChildren<QWidget*>())
    if (GetGroup(w) == group)
      out.push_back(w);
  return out;
}

void SetGroup(QWidget* view, int group) {
  view->setProperty(kGroupProperty, group);
}

// A widget without the property reads as -1, the same as one taken out of its group with
// SetGroup(view, -1).
int GetGroup(const QWidget* view) {
  const QVariant v = view->property(kGroupProperty);
  return v.isValid() ? v.toInt() : -1;
}

// Buttons answer with their own GetClassName, other widgets with Qt's meta-object name. The radio
// code compares this name before it casts, so a button class that reports another name is not
// treated as a radio member.
const char* ViewClassName(const QWidget* view) {
  if (const auto* button = dynamic_cast<const Button*>(view))
    return button->GetClassName();
  return view->metaObject()->className();
}

// SkinImageBorder.

void SkinImageBorder::Paint(const Button& button, QPainter* canvas) const {
  // A state with no image draws nothing at all; there is no fallback to the normal image here,
  // which lets the hot/pushed borders stay invisible at rest.
  const QImage& image = images_[button.state()];
  if (image.isNull())
    return;
  PaintNinePatch(canvas, image, QRect(0, 0, button.width(), button.height()),
                 style::kButtonCorner, style::kButtonCorner,
                 style::kButtonCorner, style::kButtonCorner);
}

// QMargins takes left, top, right, bottom, so the horizontal value comes first here, while
// SetCustomInsets takes the vertical one first. The default is 6 pixels at the sides and 5 above
// and below.
QMargins SkinImageBorder::GetInsets() const {
  if (custom_insets_)
    return QMargins(horizontal_, vertical_, horizontal_, vertical_);
  return QMargins(6, 5, 6, 5);
}

void SkinImageBorder::SetImage(int state, const QImage& image) {
  if (state >= 0 && state < 4)
    images_[state] = image;
}

void SkinImageBorder::SetCustomInsets(int vertical, int horizontal) {
  custom_insets_ = true;
  vertical_ = vertical;
  horizontal_ = horizontal;
}

std::unique_ptr<SkinImageBorder> SkinImageBorder::Create(
    const QImage* normal,
    const QImage* hot,
    const QImage* pushed,
    const QImage* disabled) {
  auto border = std::make_unique<SkinImageBorder>();
  // The array order is the state number used by SetImage and Paint. A null pointer leaves that
  // state without an image.
  const QImage* images[4] = {normal, hot, pushed, disabled};
  for (int i = 0; i < 4; ++i)
    if (images[i])
      border->SetImage(i, *images[i]);
  return border;
}

std::unique_ptr<SkinImageBorder> SkinImageBorder::CreateDefault() {
  const QImage n = ThemeImage(37300), h = ThemeImage(37301),
               p = ThemeImage(37302), d = ThemeImage(37303);
  return Create(&n, &h, &p, &d);
}

std::unique_ptr<SkinImageBorder> SkinImageBorder::CreateHotPushed() {
  const QImage h = ThemeImage(36727), p = ThemeImage(36728);
  return Create(nullptr, &h, &p, nullptr);
}

std::unique_ptr<SkinImageBorder> SkinImageBorder::CreateSmallHotPushed(
    int vertical,
    int horizontal) {
  const QImage h = ThemeImage(40248), p = ThemeImage(40249);
  auto border = Create(nullptr, &h, &p, nullptr);
  border->SetCustomInsets(vertical, horizontal);
  return border;
}

// Button.

Button::Button(ButtonListener* listener) : listener_(listener) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

// Setting the state it already has returns early, so paint_requests_ counts no repaint for it.
void Button::SetState(int state) {
  if (state == state_)
    return;
  state_ = state;
  SchedulePaint();
}

void Button::SetBorder(std::unique_ptr<Border> border) {
  border_ = std::move(border);
  SchedulePaint();
}

// Keeps Qt's enabled flag and the state in step; calling setEnabled alone would leave the old
// state's look. Enabling goes to normal even under the mouse, and the hot look returns with the
// next enter event.
void Button::SetEnabled(bool enabled) {
  setEnabled(enabled);
  SetState(enabled ? kNormal : kDisabled);
}

void Button::SchedulePaint() {
  ++paint_requests_;
  update();
}

void Button::NotifyClick() {
  if (listener_)
    listener_->ButtonPressed(this);
}

void Button::enterEvent(QEnterEvent*) {
  if (state_ != kDisabled)
    SetState(kHot);
}

void Button::leaveEvent(QEvent*) {
  if (state_ != kDisabled)
    SetState(kNormal);
}

void Button::mousePressEvent(QMouseEvent* event) {
  // An ignored press is passed on by Qt to the parent widget.
  if (state_ == kDisabled || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  SetState(kPushed);
}

// Only a release that follows an accepted press counts. A button disabled while held has left the
// pushed state, so letting go does not click it. Dragging out before the release cancels the
// click.
void Button::mouseReleaseEvent(QMouseEvent* event) {
  if (state_ != kPushed)
    return;
  const bool inside = rect().contains(event->position().toPoint());
  // The state is settled before the listener runs, so a state the listener sets, such as disabled,
  // is not overwritten afterwards.
  SetState(inside ? kHot : kNormal);
  if (inside)
    NotifyClick();
}

// Clicks on the key press itself, without passing through the pushed state. Other keys, and all
// keys while disabled, go to QWidget, which lets the parent handle them.
void Button::keyPressEvent(QKeyEvent* event) {
  if (state_ != kDisabled &&
      (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
    NotifyClick();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ImageButton.

ImageButton::ImageButton(ButtonListener* listener) : Button(listener) {}

void ImageButton::SetImage(int state, const QImage& image) {
  if (state >= 0 && state < 4)
    images_[state] = image;
  SchedulePaint();
}

QSize ImageButton::GetPreferredSize() const {
  return images_[kNormal].isNull() ? QSize(16, 14)
                                   : LogicalSize(images_[kNormal]);
}

// A state without its own image falls back to the normal one, so setting the normal image alone is
// enough for a button that looks the same in each state.
QImage ImageButton::GetImageToPaint() {
  const QImage& image = images_[state()];
  return image.isNull() ? images_[kNormal] : image;
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (border())
    border()->Paint(*this, &painter);
  const QImage image = GetImageToPaint();
  if (!image.isNull())
    painter.drawImage(
        QPoint((width() - LogicalSize(image).width()) / 2,
               (height() - LogicalSize(image).height()) / 2),
        image);
}

// TextButton.

TextButton::TextButton(ButtonListener* listener, const std::u16string& text)
    : Button(listener), text_(text) {
  setFont(BaseFont());
}

void TextButton::SetText(const std::u16string& text) {
  text_ = text;
  SchedulePaint();
}

QMargins TextButton::GetInsets() const {
  return border() ? border()->GetInsets() : QMargins(6, 5, 6, 5);
}

// Text, icon and insets are added up; the 4-pixel gap counts only when there is text. Text 40
// wide, a 16-pixel icon and side insets of 6 give 40 + 16 + 4 + 12 = 72; without text the same
// icon gives 28.
QSize TextButton::GetPreferredSize() const {
  const QFontMetrics metrics(font());
  const QMargins m = GetInsets();
  const QImage icon = GetImageToPaint();
  int w = metrics.horizontalAdvance(ToQString(text_));
  int h = metrics.height();
  if (!icon.isNull()) {
    w += LogicalSize(icon).width() + (text_.empty() ? 0 : 4);
    h = std::max(h, LogicalSize(icon).height());
  }
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

// Hover and pushed icons are used only with per_state_icons_ on, and an empty one falls back to
// the plain icon.
QImage TextButton::GetImageToPaint() const {
  if (per_state_icons_) {
    if (state() == kHot && !hover_icon_.isNull())
      return hover_icon_;
    if (state() == kPushed && !pushed_icon_.isNull())
      return pushed_icon_;
  }
  return icon_;
}

QRgb TextButton::text_color() const {
  if (state() == kDisabled)
    return 0xFF888888;
  return state() == kHot ? hover_color_ : enabled_color_;
}

void TextButton::OnPaintBorder(QPainter* canvas) {
  if (border())
    border()->Paint(*this, canvas);
}

void TextButton::OnPaintFocusBorder(QPainter* canvas) {
  if (hasFocus() && focusPolicy() != Qt::NoFocus) {
    canvas->setPen(QPen(Qt::gray, 1, Qt::DotLine));
    // A one-pixel pen draws one pixel past the rectangle's width and height, so -4 on the right
    // and bottom matches 3 on the left and top. At width 100 the line runs from 3 to 96, leaving 3
    // pixels on both sides.
    canvas->drawRect(rect().adjusted(3, 3, -4, -4));
  }
}

void TextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  OnPaintBorder(&painter);
  OnPaintFocusBorder(&painter);
  const QMargins m = GetInsets();
  QRect area = rect().marginsRemoved(m);
  const QImage icon = GetImageToPaint();
  if (!icon.isNull()) {
    painter.drawImage(
        QPoint(area.x(),
               area.y() + (area.height() - LogicalSize(icon).height()) / 2),
        icon);
    area.setLeft(area.left() + LogicalSize(icon).width() + 4);
  }
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(text_color()));
  const QString text = ToQString(text_);
  painter.drawText(
      area, (centred_ ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter,
      elided_ ? QFontMetrics(font()).elidedText(text, Qt::ElideRight,
                                                area.width())
              : text);
}

// CustomTextButton.

CustomTextButton::CustomTextButton(ButtonListener* listener,
                                   const std::u16string& text)
    : TextButton(listener, text) {
  SetEnabledColor(0xFF000000);
  SetHoverColor(0xFF000000);
}

// An empty image still counts as set: with per-state icons on, the disabled button then shows no
// icon instead of falling back to the plain one.
void CustomTextButton::SetDisabledIcon(const QImage& icon) {
  disabled_icon_ = icon;
  has_disabled_icon_ = true;
  SchedulePaint();
}

// This setter and the two checked ones below ask for no repaint, so a change made while the button
// is visible waits for the next paint.
void CustomTextButton::SetFocusImage(const QImage& image) {
  focus_image_ = image;
  has_focus_image_ = true;
}

void CustomTextButton::SetCheckedBackground(const QImage& image) {
  checked_background_ = image;
  has_checked_background_ = true;
}

void CustomTextButton::SetCheckedIcon(const QImage& icon) {
  checked_icon_ = icon;
  has_checked_icon_ = true;
}

// Checking a button first unchecks the rest of its group. Those calls pass false, which skips the
// search, so the recursion ends after one level. The listener is not told; NotifyClick and
// focusInEvent do that.
void CustomTextButton::SetChecked(bool value) {
  if (value == checked_)
    return;
  if (value && parentWidget()) {
    for (QWidget* view : ViewsInGroup(TopAncestor(this), GetGroup(this))) {
      if (view == this)
        continue;
      if (std::string_view(ViewClassName(view)) == "CustomTextButton") {
        static_cast<CustomTextButton*>(view)->SetChecked(false);
      } else {
        ZNOTREACHED(
            "radio-button-nt has same group as other non radio-button-nt "
            "views.");
      }
    }
  }
  checked_ = value;
  SchedulePaint();
}

void CustomTextButton::SetRadioGroup(int group) {
  grouped_ = group != -1;
  SetGroup(this, group);
}

// Only recorded for GetPreferredSize, and used only when both values are non-zero: 80 by 0 still
// yields the size of the content.
void CustomTextButton::SetFixedSize(int width, int height) {
  fixed_width_ = width;
  fixed_height_ = height;
}

QSize CustomTextButton::GetPreferredSize() const {
  if (fixed_width_ != 0 && fixed_height_ != 0)
    return QSize(fixed_width_, fixed_height_);
  return TextButton::GetPreferredSize();
}

// The checked icon wins over the disabled one, so a checked member keeps its mark while disabled.
QImage CustomTextButton::GetImageToPaint() const {
  if (grouped_ && has_checked_icon_ && checked_)
    return checked_icon_;
  if (per_state_icons_ && has_disabled_icon_ && state() == kDisabled)
    return disabled_icon_;
  return TextButton::GetImageToPaint();
}

// Returns null when this button is in no group, whatever group is asked for, and also when no
// member is checked.
QWidget* CustomTextButton::GetSelectedViewForGroup(int group) {
  if (!grouped_)
    return nullptr;
  for (QWidget* view : ViewsInGroup(TopAncestor(this), group)) {
    if (std::string_view(ViewClassName(view)) == "CustomTextButton" &&
        static_cast<CustomTextButton*>(view)->checked())
      return view;
  }
  return nullptr;
}

// The button is checked before it takes focus, and the focus reason is one that focusInEvent
// skips, so a click reaches the listener once. Clicking a member that is already checked still
// notifies.
void CustomTextButton::NotifyClick() {
  if (grouped_) {
    if (!checked_)
      SetChecked(true);
    setFocus(Qt::OtherFocusReason);
  }
  TextButton::NotifyClick();
}

// The checked background is drawn before the focus test, so it shows without focus too. It covers
// the border but lies under the icon and text, which paintEvent draws later.
void CustomTextButton::OnPaintFocusBorder(QPainter* canvas) {
  if (grouped_ && has_checked_background_ && checked_ &&
      (state() == kNormal || state() == kHot))
    canvas->drawImage(rect(), checked_background_);
  if (focusPolicy() == Qt::NoFocus || !hasFocus())
    return;
  if (has_focus_image_) {
    canvas->drawImage(rect(), focus_image_);
  } else {
    canvas->setPen(QPen(Qt::gray, 1, Qt::DotLine));
    canvas->drawRect(rect().adjusted(3, 3, -4, -4));
  }
}

void CustomTextButton::focusInEvent(QFocusEvent* event) {
  TextButton::focusInEvent(event);
  // Arrow keys moving into a group select and activate the member.
  if (grouped_ && !checked_ && event->reason() != Qt::MouseFocusReason &&
      event->reason() != Qt::OtherFocusReason) {
    SetChecked(true);
    TextButton::NotifyClick();
  }
}

// LocalTextButton.

LocalTextButton::LocalTextButton(ButtonListener* listener)
    : ImageButton(listener) {}

void LocalTextButton::SetText(const std::u16string& text) {
  ZDCHECK(!text.empty());
  if (text == text_)
    return;
  // The text is drawn into the cached images, so all four are stale once it changes.
  DiscardImages();
  text_ = text;
  SchedulePaint();
}

QSize LocalTextButton::GetPreferredSize() const {
  const QFontMetrics metrics(BaseFont());
  const int text_width = metrics.horizontalAdvance(ToQString(text_));
  return QSize(std::max(text_width + 40, 30), 27);
}

// Returns the whole button, background and text, as one picture, rendered on first use of each
// state and kept until the text or size changes.
QImage LocalTextButton::ImageForState(int state) {
  if (state < 0 || state > 3) {
    ZNOTREACHED("");
    return QImage();
  }
  // A size change seen only now (a hidden button gets its resize event when
  // shown) discards the images too.
  const QSize size(std::max(width(), 1), std::max(height(), 1));
  // The size is compared in logical pixels, as the image itself is larger at higher screen scales.
  // One stale image discards all four, since they share the size.
  if (cached_[state] && LogicalSize(*cached_[state]) != size)
    DiscardImages();
  if (!cached_[state])
    cached_[state] = std::make_unique<QImage>(Render(state));
  return *cached_[state];
}

QImage LocalTextButton::GetImageToPaint() {
  return ImageForState(state());
}

QImage LocalTextButton::Render(int state) const {
  // Drawn at the screen's scale, so that the text stays sharp.
  const int scale = ImageScale();
  QImage canvas(std::max(width(), 1) * scale, std::max(height(), 1) * scale,
                QImage::Format_ARGB32_Premultiplied);
  // Lets the drawing below keep logical coordinates: a 100 by 27 button at scale 2 has a canvas of
  // 200 by 54 pixels but is still painted as 100 by 27.
  canvas.setDevicePixelRatio(scale);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  static constexpr int kBackgrounds[4] = {37300, 37301, 37302, 37303};
  const QImage background = ThemeImage(kBackgrounds[state]);
  if (ZDCHECK(!background.isNull()))
    PaintNinePatch(&painter, background, QRect(0, 0, width(), height()),
                   style::kButtonCorner, style::kButtonCorner,
                   style::kButtonCorner, style::kButtonCorner);
  painter.setFont(BaseFont());
  painter.setPen(QColor::fromRgba(state == kDisabled
                                      ? style::kButtonDisabledText
                                      : style::kSecondaryButtonText));
  painter.drawText(QRect(0, 0, width(), height()), Qt::AlignCenter,
                   ToQString(text_));
  return canvas;
}

void LocalTextButton::DiscardImages() {
  for (auto& image : cached_)
    image.reset();
}

void LocalTextButton::resizeEvent(QResizeEvent* event) {
  ImageButton::resizeEvent(event);
  DiscardImages();
  SchedulePaint();
}

// PathSegmentButton.

PathSegmentButton::PathSegmentButton(ButtonListener* listener,
                                     const std::u16string& text)
    : TextButton(listener, text) {
  // At most 100 pixels wide: a longer name ends in "…" (its tip holds it).
  SetElided(true);
}

void PathSegmentButton::SetHeight(int height) {
  fixed_height_ = height;
}

void PathSegmentButton::SetStateImage(int state, const QImage& image) {
  if (state >= 0 && state < 4)
    images_[state] = image;
}

void PathSegmentButton::SetImageInsets(int top,
                                       int left,
                                       int bottom,
                                       int right) {
  inset_top_ = top;
  inset_left_ = left;
  inset_bottom_ = bottom;
  inset_right_ = right;
}

// A hover value strictly between 0 and 1 lays the hot image over a copy of the normal one at that
// opacity, whatever the state. Otherwise the state's own image is used, or the normal one if it
// has none.
void PathSegmentButton::GetImageForState(QImage* image) const {
  const QImage& hot = images_[kHot];
  if (!hot.isNull() && hover_value_ > 0 && hover_value_ < 1 &&
      !images_[kNormal].isNull()) {
    QImage blend =
        images_[kNormal].convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&blend);
    painter.setOpacity(hover_value_);
    painter.drawImage(QRect(QPoint(0, 0), LogicalSize(blend)), hot);
    *image = blend;
    return;
  }
  const QImage& own = images_[state()];
  *image = own.isNull() ? images_[kNormal] : own;
}

QSize PathSegmentButton::GetPreferredSize() const {
  const QSize natural = TextButton::GetPreferredSize();
  if (fixed_height_ == 0)
    return natural;
  // Without a fixed height the natural size is returned unclamped. With one, a name needing 140
  // pixels gets 100 and is elided when painted, and a very short one gets at least 30.
  return QSize(std::clamp(natural.width(), 30, 100), fixed_height_);
}

// Text keeps 3 pixels clear of the fixed image edges. With insets of 9 left and 7 right, a
// 100-pixel segment leaves 100 - 12 - 10 = 78 for it.
QMargins PathSegmentButton::GetInsets() const {
  return QMargins(inset_left_ + 3, 0, inset_right_ + 3, 0);
}

void PathSegmentButton::OnPaintBorder(QPainter* canvas) {
  QImage image;
  GetImageForState(&image);
  if (!image.isNull())
    PaintNinePatch(canvas, image, rect(), inset_top_, inset_left_,
                   inset_bottom_, inset_right_);
}

// A chevron with a notch on the left and a point on the right. At 100 by 33 the upper edge runs
// from x 2 to 93, the point stands at x 98 between y 14 and 19, and the notch reaches in to x 9.
// Those y values are fixed, so the point is centred only at height 33.
QPainterPath PathSegmentButton::GetHitTestMask() const {
  const int w = width();
  const int h = height();
  QPainterPath path;
  path.moveTo(2, 0);
  path.lineTo(w - 7, 0);
  path.lineTo(w - 2, 14);
  path.lineTo(w - 2, 19);
  path.lineTo(w - 7, h);
  path.lineTo(2, h);
  path.lineTo(9, 19);
  path.lineTo(9, 14);
  path.closeSubpath();
  return path;
}

void PathSegmentButton::resizeEvent(QResizeEvent* event) {
  TextButton::resizeEvent(event);
  // Mouse events outside the chevron reach the neighbouring segment.
  setMask(QRegion(GetHitTestMask().toFillPolygon().toPolygon()));
}

void PathSegmentButton::enterEvent(QEnterEvent* event) {
  hover_value_ = 1;
  TextButton::enterEvent(event);
}

void PathSegmentButton::leaveEvent(QEvent* event) {
  hover_value_ = 0;
  TextButton::leaveEvent(event);
}

// CustomLink.

CustomLink::CustomLink(const std::u16string& text,
                       std::function<void()> clicked)
    : text_(text), clicked_(std::move(clicked)) {
  setFont(BaseFont());
  setCursor(Qt::PointingHandCursor);
}

void CustomLink::SetUnderline(bool underline) {
  underline_ = underline;
  update();
}

QSize CustomLink::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(ToQString(text_)), metrics.height());
}

// Toggles instead of switching on, so a link underlined at rest loses its line under the mouse;
// leaveEvent toggles it back.
void CustomLink::enterEvent(QEnterEvent*) {
  if (isVisible() && isEnabled())
    SetUnderline(!underline_);
}

void CustomLink::leaveEvent(QEvent*) {
  if (isVisible() && isEnabled()) {
    SetUnderline(!underline_);
    pressed_ = false;
  }
}

// The position is tested because Qt sends the release to the widget that took the press, even when
// the mouse has left it. A link without a callback does nothing.
void CustomLink::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint()) && clicked_)
    clicked_();
}

void CustomLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont f = font();
  f.setUnderline(underline_);
  painter.setFont(f);
  painter.setPen(QColor(0x1E, 0x6F, 0xC8));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, ToQString(text_));
}

}  // namespace qui
