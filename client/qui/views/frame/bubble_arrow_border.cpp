/*
 * Places, paints and outlines a bubble whose frame is put together from theme images. The insets
 * drive everything: GetBounds adds them to the contents to size the window, and painting and
 * GetWindowShape subtract them from a given size to find the frame again. So the size passed to
 * the painting methods must be that of the whole window, not of the contents. The arrow location
 * and offset are shared by placement, shape and painting, and a changed offset must be set before
 * any of them runs.
 */
#include "client/qui/views/frame/bubble_arrow_border.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "client/qui/views/kit.h"

namespace qui {

namespace {

// The frame's images, loaded once; a missing image stands as a transparent
// one of its usual size, so the geometry holds without the theme.
struct BorderImages {
  // Images() fills these fields by position, so their order must match its list.
  QImage top_left, top, top_right, left, right, bottom_left, bottom,
      bottom_right, top_arrow, bottom_arrow, left_arrow, right_arrow;
};

QImage Load(int id, int width, int height) {
  QImage image = ThemeImage(id);
  // A new QImage has undefined pixels, so the substitute is cleared before use. For a missing top
  // arrow this gives 14 x 8 clear pixels, and the insets and offsets keep their usual values.
  if (image.isNull()) {
    image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
  }
  return image;
}

// The set is built on the first call and kept for the life of the process. An image missing at
// that moment stays transparent even if the theme could supply it later.
const BorderImages& Images() {
  static const BorderImages images = {
      Load(37204, 4, 2),  Load(37201, 1, 2),   Load(37205, 4, 2),
      Load(37200, 4, 1),  Load(37202, 4, 1),   Load(37206, 4, 6),
      Load(37203, 1, 6),  Load(37207, 4, 6),   Load(37208, 14, 8),
      Load(37209, 12, 7), Load(37210, 12, 23), Load(37212, 12, 23),
  };
  return images;
}

// These four tests split locations 0 to 8 among the sides without overlap. Location 9 passes none
// of them, so Paint draws four unbroken edges for it.
bool ArrowOnTop(int location) {
  return location == 0 || location == 2 || location == 3;
}
bool ArrowOnBottom(int location) {
  return location == 1 || location == 4;
}
bool ArrowOnLeft(int location) {
  return location == 5 || location == 7;
}
bool ArrowOnRight(int location) {
  return location == 6 || location == 8;
}

void Tile(QPainter* canvas, const QImage& image, const QRect& area) {
  // The size test matters when an arrow sits close to a corner: the stretch of edge between them
  // then comes out zero or negative and is left out.
  if (!image.isNull() && area.width() > 0 && area.height() > 0)
    canvas->drawTiledPixmap(area, QPixmap::fromImage(image));
}

// The body colour inside the arrow, so that arrow and body join without a
// seam: apex `depth` pixels out from the base's centre.
void FillArrowInside(QPainter* canvas,
                     QPointF base_centre,
                     QPointF outwards,
                     double half_width,
                     QRgb color) {
  // Swapping the coordinates of an axis-aligned unit vector gives one along the arrow's base: (0,
  // -1) becomes (-1, 0). This holds only for the four axis directions that Paint passes. The sign
  // may flip, which merely reverses the order of the two base points.
  const QPointF across(outwards.y(), outwards.x());
  QPainterPath path;
  path.moveTo(base_centre - across * half_width);
  // The apex is always 7 pixels out. For a top arrow with its base centre at (104, 8) and a half
  // width of 6, the triangle is (110, 8), (104, 1), (98, 8).
  path.lineTo(base_centre + outwards * 7);
  path.lineTo(base_centre + across * half_width);
  path.closeSubpath();
  canvas->save();
  // The slanted sides need smoothing; save and restore keep the hint from reaching the caller's
  // later drawing.
  canvas->setRenderHint(QPainter::Antialiasing, true);
  canvas->fillPath(path, QColor::fromRgba(color));
  canvas->restore();
}

}  // namespace

BubbleArrowBorder::BubbleArrowBorder(int arrow_location)
    : arrow_location_(arrow_location), arrow_offset_(DefaultArrowOffset()) {}

int BubbleArrowBorder::DefaultArrowOffset() {
  const BorderImages& i = Images();
  const int corner_width =
      std::max({i.top_left.width(), i.top_right.width(), i.bottom_left.width(),
                i.bottom_right.width()});
  const int corner_height =
      std::max({i.top_left.height(), i.top_right.height(),
                i.bottom_left.height(), i.bottom_right.height()});
  const int arrow_width = std::max(i.top_arrow.width(), i.bottom_arrow.width());
  const int arrow_height =
      std::max(i.left_arrow.height(), i.right_arrow.height());
  // This offset keeps an arrow of any side clear of the corner images. With the usual sizes it is
  // max(4 + 14 / 2, 23 / 2 + 6) = max(11, 17) = 17, so a side arrow starts at 17 - 11 = 6, just
  // past the tallest corner.
  return std::max(corner_width + arrow_width / 2,
                  arrow_height / 2 + corner_height);
}

QMargins BubbleArrowBorder::GetInsets() const {
  const BorderImages& i = Images();
  int top = i.top.height();
  int left = i.left.width();
  int bottom = i.bottom.height();
  int right = i.right.width();
  // Location 9 reserves the top arrow's height too, although it has no arrow. With the usual
  // images, locations 0, 2, 3 and 9 give a top inset of 8 instead of 2, and left, right and bottom
  // stay 4, 4 and 6.
  if (ArrowOnTop(arrow_location_) || arrow_location_ == 9)
    top = std::max(top, i.top_arrow.height());
  else if (ArrowOnBottom(arrow_location_))
    bottom = std::max(bottom, i.bottom_arrow.height());
  else if (ArrowOnLeft(arrow_location_))
    left = std::max(left, i.left_arrow.width());
  else if (ArrowOnRight(arrow_location_))
    right = std::max(right, i.right_arrow.width());
  return QMargins(left, top, right, bottom);
}

// The sums work on the whole window, insets included. Contents of 200 x 100 with a top arrow make
// bw 208 and bh 114.
QRect BubbleArrowBorder::GetBounds(const QRect& anchor, QSize contents) const {
  const QMargins m = GetInsets();
  const int bw = contents.width() + m.left() + m.right();
  const int bh = contents.height() + m.top() + m.bottom();
  const int x = anchor.x();
  const int y = anchor.y();
  const int w = anchor.width();
  const int h = anchor.height();
  const int g = arrow_offset_;
  QPoint at(x, y);
  switch (arrow_location_) {
    case 0:
      // Centred below the anchor with a gap of 3 pixels. An anchor at (300, 300) of 40 x 20 puts a
      // 208-wide bubble at x = 300 + (40 - 208) / 2 = 216 and y = 323.
      at = QPoint(x + (w - bw) / 2, y + h + 3);
      break;
    case 1:
      // The division comes first and truncates: a width of 208 gives 41 * 4 = 164, the distance
      // from the bubble's left edge to the anchor's centre.
      at = QPoint(x + w / 2 - (bw / 5) * 4, y - bh - 3);
      break;
    case 2:
      // Moving left by the offset puts the arrow's centre line on the anchor's centre: for an
      // anchor at x 300 and 40 wide, 320 - 17 = 303. The bubble overlaps the anchor's lower edge
      // by 3 pixels.
      at = QPoint(x + w / 2 - g, y + h - 3);
      break;
    case 3:
      at = QPoint(x + w / 2 + g - bw + 1, y + h - 3);
      break;
    case 4:
      // The mirror of location 2 above the anchor: the bubble's bottom reaches 3 pixels into it.
      at = QPoint(x + w / 2 - g, y + 3 - bh);
      break;
    case 6:
      // The window's right side reaches 3 pixels into the anchor, and the offset measured from the
      // top lines the arrow up with the anchor's middle.
      at = QPoint(x - bw + 3, y + h / 2 - g);
      break;
    case 7:
      at = QPoint(x + w - 3, y + h / 2 + g - bh + 1);
      break;
    case 8:
      at = QPoint(x - bw + 3, y + h / 2 + g - bh + 1);
      break;
    case 9:
      // Here the bubble lies over the anchor: bottom edges level, and its right edge 3 pixels
      // inside the anchor's.
      at = QPoint(x + w - bw - 3, y + h - bh);
      break;
    default:  // 5: the anchor's origin
      break;
  }
  return QRect(at, QSize(bw, bh));
}

QRegion BubbleArrowBorder::GetWindowShape(QSize size) const {
  const BorderImages& i = Images();
  const QMargins m = GetInsets();
  // The frame's outer edge, which lies inside the window on the side that carries the arrow. With
  // a left arrow the inset is 12 and the edge image 4 wide, so the frame starts at 8 and the arrow
  // takes the space before it.
  const int x0 = m.left() - i.left.width();
  const int y0 = m.top() - i.top.height();
  const int x1 = size.width() - m.right() + i.right.width();
  // The bottom edge: a row of body, the outline, then the shadow.
  const int y1 = size.height() - m.bottom() + std::min(2, i.bottom.height());
  QRegion shape(QRect(x0, y0, x1 - x0, y1 - y0));
  const int loc = arrow_location_;
  QPolygon arrow;
  if (ArrowOnTop(loc)) {
    const int cx = loc == 0 ? (x0 + x1) / 2 : x0 + arrow_offset_;
    const int half = i.top_arrow.width() / 2;
    // The base lies one row inside the rectangle, so that the triangle and the rectangle overlap
    // and their union has no gap. The other three sides do the same with their own edge.
    const int base = y0 + 1;
    arrow << QPoint(cx - half, base) << QPoint(cx, base - i.top_arrow.height())
          << QPoint(cx + half, base);
  } else if (ArrowOnBottom(loc)) {
    const int cx = loc == 1 ? x0 + (x1 - x0) * 4 / 5 : x0 + arrow_offset_;
    const int half = i.bottom_arrow.width() / 2;
    const int base = y1 - 1;
    arrow << QPoint(cx - half, base)
          << QPoint(cx, size.height() - m.bottom() + i.bottom_arrow.height())
          << QPoint(cx + half, base);
  } else if (ArrowOnLeft(loc)) {
    const int cy = y0 + arrow_offset_;
    const int half = i.left_arrow.height() / 2;
    const int base = x0 + 1;
    arrow << QPoint(base, cy - half)
          << QPoint(x0 + i.left.width() - i.left_arrow.width(), cy)
          << QPoint(base, cy + half);
  } else if (ArrowOnRight(loc)) {
    const int cy = y0 + arrow_offset_;
    const int half = i.right_arrow.height() / 2;
    const int base = x1 - 1;
    arrow << QPoint(base, cy - half)
          << QPoint(x1 - i.right.width() + i.right_arrow.width(), cy)
          << QPoint(base, cy + half);
  }
  if (!arrow.isEmpty())
    shape = shape.united(QRegion(arrow));
  return shape;
}

void BubbleArrowBorder::PaintBackground(QPainter* canvas, QSize size) const {
  const QMargins m = GetInsets();
  const QRect body(m.left(), m.top(), size.width() - m.left() - m.right(),
                   size.height() - m.top() - m.bottom());
  if (!body.isEmpty())
    canvas->fillRect(body, QColor::fromRgba(background_color_));
}

void BubbleArrowBorder::Paint(QPainter* canvas, QSize size) const {
  const BorderImages& i = Images();
  const QMargins m = GetInsets();
  // The frame runs just outside the contents box.
  const int x0 = m.left() - i.left.width();
  // For location 0 and a size of 208 x 114, the frame starts at y = 8 - 2 = 6, below the arrow's
  // tip, and spans x from 0 to 208.
  const int y0 = m.top() - i.top.height();
  const int x1 = size.width() - m.right() + i.right.width();
  // Unlike GetWindowShape, this takes the whole height of the bottom edge, because the shadow rows
  // are painted as well.
  const int y1 = size.height() - m.bottom() + i.bottom.height();

  canvas->drawImage(QPoint(x0, y0), i.top_left);
  canvas->drawImage(QPoint(x1 - i.top_right.width(), y0), i.top_right);
  canvas->drawImage(QPoint(x0, y1 - i.bottom_left.height()), i.bottom_left);
  canvas->drawImage(
      QPoint(x1 - i.bottom_right.width(), y1 - i.bottom_right.height()),
      i.bottom_right);

  // Each edge between its corners; the side with the arrow is split around
  // it.
  const int top_from = x0 + i.top_left.width();
  // The _to values are exclusive ends, so a length is simply to minus from.
  const int top_to = x1 - i.top_right.width();
  const int bottom_from = x0 + i.bottom_left.width();
  const int bottom_to = x1 - i.bottom_right.width();
  const int left_from = y0 + i.top_left.height();
  const int left_to = y1 - i.bottom_left.height();
  const int right_from = y0 + i.top_right.height();
  const int right_to = y1 - i.bottom_right.height();
  const int top_y = y0;
  const int bottom_y = y1 - i.bottom.height();
  const int left_x = x0;
  const int right_x = x1 - i.right.width();
  const int loc = arrow_location_;

  if (ArrowOnTop(loc)) {
    const QImage& a = i.top_arrow;
    // This centre line must be computed exactly as in GetWindowShape, or the window's outline
    // would cut through the painted arrow. The same goes for the other sides.
    const int cx = loc == 0 ? (x0 + x1) / 2 : x0 + arrow_offset_;
    // The arrow's lower edge is level with the edge image's, so the arrow replaces that stretch of
    // the edge. In the 208 x 114 example it covers x 97 to 110 and y 0 to 7.
    const QRect r(cx - a.width() / 2, y0 + i.top.height() - a.height(),
                  a.width(), a.height());
    Tile(canvas, i.top,
         QRect(top_from, top_y, r.left() - top_from, i.top.height()));
    // QRect::right() is the last pixel inside, hence the + 1 and - 1: the right stretch starts at
    // 111 and is 204 - 110 - 1 = 93 wide, the same as the left one.
    Tile(canvas, i.top,
         QRect(r.right() + 1, top_y, top_to - r.right() - 1, i.top.height()));
    // The fill goes in before the arrow image, so that the image's outline lies on top. One pixel
    // less on each side keeps the fill within the arrow's width.
    FillArrowInside(canvas, QPointF(cx, y0 + i.top.height()), QPointF(0, -1),
                    a.width() / 2.0 - 1, background_color_);
    canvas->drawImage(r.topLeft(), a);
  } else {
    Tile(canvas, i.top,
         QRect(top_from, top_y, top_to - top_from, i.top.height()));
  }

  if (ArrowOnBottom(loc)) {
    const QImage& a = i.bottom_arrow;
    const int cx = loc == 1 ? x0 + (x1 - x0) * 4 / 5 : x0 + arrow_offset_;
    // A bottom arrow starts at the edge's own top row and hangs down from there.
    const QRect r(cx - a.width() / 2, bottom_y, a.width(), a.height());
    Tile(canvas, i.bottom,
         QRect(bottom_from, bottom_y, r.left() - bottom_from,
               i.bottom.height()));
    Tile(canvas, i.bottom,
         QRect(r.right() + 1, bottom_y, bottom_to - r.right() - 1,
               i.bottom.height()));
    FillArrowInside(canvas, QPointF(cx, bottom_y), QPointF(0, 1),
                    a.width() / 2.0 - 1, background_color_);
    canvas->drawImage(r.topLeft(), a);
  } else {
    Tile(canvas, i.bottom,
         QRect(bottom_from, bottom_y, bottom_to - bottom_from,
               i.bottom.height()));
  }

  if (ArrowOnLeft(loc)) {
    const QImage& a = i.left_arrow;
    const int cy = y0 + arrow_offset_;
    // The image's right side meets the contents box and the rest sticks out to the left. With the
    // usual sizes and offset it starts at x = 8 + 4 - 12 = 0 and covers y 6 to 28.
    const QRect r(x0 + i.left.width() - a.width(), cy - a.height() / 2,
                  a.width(), a.height());
    Tile(canvas, i.left,
         QRect(left_x, left_from, i.left.width(), r.top() - left_from));
    Tile(canvas, i.left,
         QRect(left_x, r.bottom() + 1, i.left.width(),
               left_to - r.bottom() - 1));
    FillArrowInside(canvas, QPointF(x0 + i.left.width(), cy), QPointF(-1, 0),
                    a.height() / 2.0 - 1, background_color_);
    canvas->drawImage(r.topLeft(), a);
  } else {
    Tile(canvas, i.left,
         QRect(left_x, left_from, i.left.width(), left_to - left_from));
  }

  if (ArrowOnRight(loc)) {
    const QImage& a = i.right_arrow;
    const int cy = y0 + arrow_offset_;
    // The mirror of the left side: the image starts where the right edge's image would and extends
    // outwards to the window's side.
    const QRect r(right_x, cy - a.height() / 2, a.width(), a.height());
    Tile(canvas, i.right,
         QRect(right_x, right_from, i.right.width(), r.top() - right_from));
    Tile(canvas, i.right,
         QRect(right_x, r.bottom() + 1, i.right.width(),
               right_to - r.bottom() - 1));
    FillArrowInside(canvas, QPointF(right_x, cy), QPointF(1, 0),
                    a.height() / 2.0 - 1, background_color_);
    canvas->drawImage(r.topLeft(), a);
  } else {
    Tile(canvas, i.right,
         QRect(right_x, right_from, i.right.width(), right_to - right_from));
  }
}

}  // namespace qui
