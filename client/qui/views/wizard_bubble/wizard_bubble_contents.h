// The inside of a bubble: one content view within 3-pixel insets, framed
// by a BubbleArrowBorder for an arrow location, whose body colour is the
// background.
//
//   auto* contents = new WizardBubbleContents(0, message_view);
//   QRect bounds = contents->SizeAndGetBounds(anchor, content_size);
//   box->setGeometry(bounds);             // contents fill the box
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>
#include <QWidget>

#include "client/qui/views/frame/bubble_arrow_border.h"

class WizardBubbleContents : public QWidget {
 public:
  static constexpr int kInset = 3;

  // Takes `content` as its only child; a missing content is a failed check
  // ("content_").
  WizardBubbleContents(int arrow_location, QWidget* content);

  // The bounds of a box holding this bubble next to `anchor` (both in the
  // same coordinates): the bubble is the content's size plus the insets,
  // the border adds its own. The content is placed inside accordingly.
  QRect SizeAndGetBounds(const QRect& anchor, QSize content_size);

  qui::BubbleArrowBorder* border() { return &border_; }
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceContent();

  qui::BubbleArrowBorder border_;
  QWidget* content_;
};
