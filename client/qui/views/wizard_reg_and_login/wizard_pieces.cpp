/*
 * Implements the controls and helpers that the sign-in and registration panels are built from. The
 * widgets keep their own small state, such as a link's hover and press flags, and paint or
 * recolour themselves from it; the factory functions return controls parented to the given widget,
 * which then owns them. The remaining functions compute rectangles for texts longer than the
 * design allowed and clean typed input, with TrimmedAccount building on WithoutBreaks.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

#include <QMouseEvent>
#include <QPainter>
#include <QString>

#include <algorithm>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"

PanelLink::PanelLink(const std::u16string& text,
                     QRgb color,
                     QRgb highlight,
                     bool underline,
                     std::function<void()> clicked,
                     QWidget* parent)
    : QLabel(qui::ToQString(text), parent),
      color_(color),
      highlight_(highlight),
      clicked_(std::move(clicked)) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
  QFont f = font();
  f.setUnderline(underline);
  setFont(f);
  ApplyColor();
}

void PanelLink::ApplyColor() {
  QPalette p = palette();
  // fromRgba keeps the alpha byte, so colours must carry it: 0xFF0070AF is opaque, while
  // 0x000070AF would leave the text invisible. qRgb sets it to 255.
  p.setColor(QPalette::WindowText, QColor::fromRgba(shown_color()));
  setPalette(p);
}

void PanelLink::enterEvent(QEnterEvent* event) {
  hot_ = true;
  ApplyColor();
  QLabel::enterEvent(event);
}

void PanelLink::leaveEvent(QEvent* event) {
  hot_ = false;
  ApplyColor();
  QLabel::leaveEvent(event);
}

// Remembers that the left button went down here; accepting the event keeps the press from going on
// to the parent.
void PanelLink::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  pressed_ = true;
  event->accept();
}

void PanelLink::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs the press to have begun on this link and the release to fall inside it, so
  // dragging off the link cancels it. Releasing another button in between also clears pressed_ and
  // cancels the click.
  const bool click = pressed_ && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click && clicked_)
    clicked_();
}

MessageLabel::MessageLabel(int image_id, int insets, QWidget* parent)
    : QLabel(parent), image_(qui::ThemeImage(image_id)), insets_(insets) {
  setTextFormat(Qt::PlainText);
  setIndent(6);
}

void MessageLabel::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before QLabel::paintEvent opens its own, as Qt allows one
    // active painter per widget. The image is painted first so that the text lies on top.
    QPainter painter(this);
    if (!image_.isNull())
      qui::PaintNinePatch(&painter, image_, rect(), insets_, insets_, insets_,
                          insets_);
  }
  QLabel::paintEvent(event);
}

BusyOverlay::BusyOverlay(QWidget* parent) : QWidget(parent) {}

void BusyOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // An alpha of 122 out of 255 is about 48 percent, so the controls underneath stay visible.
  painter.fillRect(rect(), QColor(239, 239, 239, 122));
}

// Qt passes a mouse event that is not accepted on to the parent widget, so accepting stops it
// here. Keys are not caught; the panels check their busy flag for Enter.
void BusyOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void BusyOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}

namespace {

// Keeps the frame image as a member because SetFrames receives its address, which has to stay
// valid for as long as the throbber paints.
class PanelThrobberImpl : public qui::CustomThrobber {
 public:
  explicit PanelThrobberImpl(QWidget* parent)
      : CustomThrobber(50, true), frames_(qui::ThemeImage(38757)) {
    setParent(parent);
    if (!frames_.isNull())
      SetFrames(&frames_);
  }

 private:
  QImage frames_;
};

}  // namespace

QLabel* MakePlainLabel(const std::u16string& text,
                       QWidget* parent,
                       const PlainLabelStyle& style) {
  auto* label = new QLabel(qui::ToQString(text), parent);
  label->setTextFormat(Qt::PlainText);
  if (style.wrap)
    label->setWordWrap(true);
  if (style.alignment)
    label->setAlignment(*style.alignment);
  if (style.font_growth != 0) {
    QFont f = qui::BaseFont();
    // A font sized in points reports a pixel size of -1, so the growth is added in the unit in
    // use: 12 pixels with a growth of 2 become 14 pixels, 9 points become 11 points.
    if (f.pixelSize() > 0)
      f.setPixelSize(f.pixelSize() + style.font_growth);
    else
      f.setPointSizeF(f.pointSizeF() + style.font_growth);
    label->setFont(f);
  }
  if (style.color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, *style.color);
    label->setPalette(p);
  }
  return label;
}

qui::CustomThrobber* MakePanelThrobber(QWidget* parent) {
  return new PanelThrobberImpl(parent);
}

qui::CustomTextButton* MakeSkinTextButton(qui::ButtonListener* listener,
                                          const std::u16string& text,
                                          std::initializer_list<int> images,
                                          QRgb text_color,
                                          QWidget* parent) {
  auto* button = new qui::CustomTextButton(listener, text);
  button->setParent(parent);
  auto border = std::make_unique<qui::SkinImageBorder>();
  // The position in the list is the state number, so the order of the ids matters. With three ids
  // the fourth state, disabled, gets no image.
  int state = 0;
  for (int id : images)
    border->SetImage(state++, qui::ThemeImage(id));
  button->SetBorder(std::move(border));
  button->SetEnabledColor(text_color);
  button->SetHoverColor(text_color);
  button->SetCentred(true);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

QRect GrownToText(const qui::CustomTextButton* button, const QRect& place) {
  const int needed = button->GetPreferredSize().width() + 8;
  if (needed <= place.width())
    return place;
  // Example: a place from x 260 to 359 in a parent 368 wide, with 150 pixels needed, has its
  // centre at 309 and grows to 234 through 383. That passes the right edge, so it is moved back to
  // end at 359 and starts at 210.
  QRect grown(place.center().x() - needed / 2, place.y(), needed,
              place.height());
  const QWidget* parent = button->parentWidget();
  const int width = parent ? parent->width() : 0;
  if (width <= 0)
    return grown;
  if (grown.right() >= width)
    grown.moveRight(std::min(place.right(), width - 1));
  // Tested last, so when a text is too wide for both sides the left edge wins and the beginning
  // stays readable.
  if (grown.left() < 0)
    grown.moveLeft(std::max(place.left(), 0));
  return grown;
}

void PlaceCaption(QLabel* label, const QRect& bounds) {
  QRect placed = bounds;
  const int wide = label->sizeHint().width();
  // QRect::right() is the last pixel inside, hence the + 1. A caption 60 wide in bounds of x 40,
  // width 40 gets its left edge at 79 + 1 - 60 = 20 and still ends at 79. Beyond 80 pixels it
  // stops at x 0.
  if (wide > placed.width())
    placed.setLeft(std::max(0, placed.right() + 1 - wide));
  label->setGeometry(placed);
}

std::u16string WithoutBreaks(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c != u'\t' && c != u'\r' && c != u'\n')
      out.push_back(c);
  }
  return out;
}

// Breaks are removed inside the text too, then the ends are trimmed: "\t ann\nlee " becomes "
// annlee " and then "annlee".
std::u16string TrimmedAccount(const std::u16string& text) {
  return qui::FromQString(qui::ToQString(WithoutBreaks(text)).trimmed());
}
