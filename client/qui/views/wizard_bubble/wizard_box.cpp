/*
 * Fades a child bubble in and out inside its parent and keeps it beside an anchor rectangle. Show
 * sets the direction and starts the slide animation, whose callbacks turn progress into alpha for
 * the opacity effect and hide the widget after a fade-out. Place reads the stored anchor and the
 * content's current size hint, so a change to either takes effect at the next Show(true) or
 * MoveTo.
 */
#include "client/qui/views/wizard_bubble/wizard_box.h"

#include <QGraphicsOpacityEffect>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/wizard_bubble/wizard_bubble_contents.h"

WizardBox::WizardBox(int arrow_location, QWidget* parent)
    : QWidget(parent),
      arrow_location_(arrow_location),
      fade_(this, kFadeMs),
      layer_(new QGraphicsOpacityEffect(this)) {
  // The box and its children are painted into a layer with the box's
  // alpha.
  layer_->setOpacity(0);
  setGraphicsEffect(layer_);
  hide();
}

WizardBox::~WizardBox() = default;

void WizardBox::SetContentView(QWidget* content) {
  const bool content_view = content != nullptr;
  if (!ZDCHECK(content_view) || !ZDCHECK(!content_view_))
    return;
  content_view_ = content;
  bubble_border_ = new WizardBubbleContents(arrow_location_, content);
  bubble_border_->setParent(this);
  // Qt's setParent leaves a widget hidden, so the bubble needs its own show() to appear together
  // with the box.
  bubble_border_->show();
  bubble_border_->setGeometry(rect());
}

void WizardBox::SetPositionRelativeTo(const QRect& position_relative_to) {
  if (!ZDCHECK(!position_relative_to.isEmpty()))
    return;
  position_relative_to_ = position_relative_to;
}

void WizardBox::MoveTo(const QRect& position_relative_to) {
  if (!ZDCHECK(is_show_))
    return;
  SetPositionRelativeTo(position_relative_to);
  Place();
}

void WizardBox::Show(bool show) {
  if (!ZDCHECK(bubble_border_))
    return;
  if (show == is_show_)
    return;
  // Goes false as the fade-out starts, not when the box is finally hidden, so MoveTo and CloseBox
  // already fail their check during that fade.
  is_show_ = show;
  fading_in_ = show;
  if (show) {
    setVisible(true);
    raise();
    fade_.Start();
    Place();
  } else {
    fade_.Start();
  }
}

void WizardBox::CloseBox() {
  if (!ZDCHECK(is_show_))
    return;
  Show(false);
}

QSize WizardBox::sizeHint() const {
  return content_view_ ? content_view_->sizeHint() : QSize();
}

void WizardBox::Place() {
  if (!bubble_border_ || !content_view_)
    return;
  QRect bounds = bubble_border_->SizeAndGetBounds(position_relative_to_,
                                                 content_view_->sizeHint());
  // Inside the view it belongs to: a box next to an anchor at the view's
  // edge moves in rather than being cut.
  if (QWidget* view = parentWidget()) {
    if (bounds.width() <= view->width()) {
      // QRect::right() is left + width - 1: a box 266 wide at x 600 in a view 800 wide has right
      // 865 and is moved to right 799, left 534.
      if (bounds.left() < 0)
        bounds.moveLeft(0);
      else if (bounds.right() >= view->width())
        bounds.moveRight(view->width() - 1);
    }
  }
  setGeometry(bounds);
}

void WizardBox::SetAlpha(int alpha) {
  alpha_ = std::clamp(alpha, 0, 255);
  layer_->setOpacity(alpha_ / 255.0);
  update();
}

void WizardBox::AnimationProgressed(const SlideAnimation* animation) {
  const int value = static_cast<int>(animation->GetCurrentValue() * 255);
  // Halfway, 0.5 * 255 truncates to 127, giving alpha 127 while fading in and 128 while fading
  // out.
  SetAlpha(fading_in_ ? value : 255 - value);
}

void WizardBox::AnimationEnded(const SlideAnimation*) {
  if (!fading_in_)
    setVisible(false);
}

void WizardBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (bubble_border_)
    bubble_border_->setGeometry(rect());
}
