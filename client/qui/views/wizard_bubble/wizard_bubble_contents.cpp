/*
 * Wraps one content view in a painted arrow border and converts between content size and outer
 * bounds. SizeAndGetBounds grows the content size to the bounds, and PlaceContent applies the same
 * insets inwards.
 */
#include "client/qui/views/wizard_bubble/wizard_bubble_contents.h"

#include <QPainter>

#include "client/common/check.h"

WizardBubbleContents::WizardBubbleContents(int arrow_location, QWidget* content)
    : border_(arrow_location), content_(content) {
  if (!ZDCHECK(content_))
    return;
  content_->setParent(this);
  content_->show();
}

QRect WizardBubbleContents::SizeAndGetBounds(const QRect& anchor,
                                             QSize content_size) {
  // A 185 x 43 content gives a 191 x 49 bubble, before the border adds its own insets.
  const QSize bubble(content_size.width() + 2 * kInset,
                     content_size.height() + 2 * kInset);
  const QRect bounds = border_.GetBounds(anchor, bubble);
  resize(bounds.size());
  // Called directly because Qt sends no resize event when the size is unchanged and defers it
  // while the widget is hidden.
  PlaceContent();
  return bounds;
}

void WizardBubbleContents::PlaceContent() {
  if (!content_)
    return;
  const QMargins m = border_.GetInsets();
  content_->setGeometry(rect().adjusted(m.left() + kInset, m.top() + kInset,
                                        -(m.right() + kInset),
                                        -(m.bottom() + kInset)));
}

void WizardBubbleContents::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The background goes first so that the border's lines stay on top of it.
  qui::BubbleArrowBackground(&border_).Paint(&painter, size());
  border_.Paint(&painter, size());
}

void WizardBubbleContents::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceContent();
}
