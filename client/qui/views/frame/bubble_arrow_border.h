// The frame of a pop-up bubble: a white body framed by theme images
// (37200-37212) with an arrow on one side that points at an anchor, and the
// placement of the bubble so that the arrow touches the anchor.
//
//   qui::BubbleArrowBorder border(0);            // arrow on top, centred
//   QRect bounds = border.GetBounds(anchor, QSize(200, 100));  // 208 x 114
//   ...
//   void paintEvent(QPaintEvent*) override {
//     QPainter painter(this);
//     qui::BubbleArrowBackground(&border).Paint(&painter, size());
//     border.Paint(&painter, size());
//   }
//
// Arrow locations: 0 top side, centred; 1 bottom side at four fifths of the
// width; 2 and 3 top side at the arrow offset; 4 bottom side at the offset;
// 5 and 7 left side, 6 and 8 right side at the offset; 9 no arrow.
// Location 5 has no placement rule of its own: the bubble's origin is the
// anchor's. Location 3 is placed as if its arrow sat at the offset from the
// right edge, but its arrow is painted at the offset from the left edge, as
// for location 2.
//
// Thread-safety: the UI thread (the images are loaded once, on first use).
#pragma once

#include <QMargins>
#include <QRect>
#include <QRegion>
#include <QRgb>
#include <QSize>

class QPainter;

namespace qui {

class BubbleArrowBorder {
 public:
  explicit BubbleArrowBorder(int arrow_location);

  int arrow_location() const { return arrow_location_; }
  // Pixels from the frame's edge to the arrow's centre line.
  int arrow_offset() const { return arrow_offset_; }
  // A bubble that places its arrow itself (the hover tips) sets its own.
  void set_arrow_offset(int offset) { arrow_offset_ = offset; }
  QRgb background_color() const { return background_color_; }

  // The offset the images give: the larger of the widest corner plus half
  // the wider of the top and bottom arrows, and half the taller of the side
  // arrows plus the tallest corner (17).
  static int DefaultArrowOffset();

  // The edges' widths, the side that carries the arrow grown to the arrow.
  QMargins GetInsets() const;
  // The window bounds of a bubble with `contents` inside the insets, next
  // to `anchor` (both in the same coordinates).
  QRect GetBounds(const QRect& anchor, QSize contents) const;

  // The outline of a bubble of `size` (frame and arrow, without the soft
  // shadow): the shape of a bubble window, so that a desktop without a
  // compositor shows no dark corners.
  QRegion GetWindowShape(QSize size) const;

  // Paints the frame and the arrow over a view of `size`.
  void Paint(QPainter* canvas, QSize size) const;
  // The background: the body inside the frame, in the bubble's colour.
  void PaintBackground(QPainter* canvas, QSize size) const;

 private:
  int arrow_location_;
  int arrow_offset_;
  QRgb background_color_ = 0xFFFFFFFF;
};

// The bubble's body: filled in its border's colour (the view a bubble's
// contents view installs as its background).
class BubbleArrowBackground {
 public:
  explicit BubbleArrowBackground(const BubbleArrowBorder* border)
      : border_(border) {}
  void Paint(QPainter* canvas, QSize size) const {
    border_->PaintBackground(canvas, size);
  }

 private:
  const BubbleArrowBorder* border_;
};

}  // namespace qui
