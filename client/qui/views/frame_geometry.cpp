/*
 * Computes window frame rectangles, hit areas and shapes from plain numbers, with no state and no
 * calls to a window. The two bounds functions share one border rule, 1 pixel normally and 0 when
 * maximised, so they undo each other unless a clamp applies. FrameHitTest() names the area under a
 * point, and EdgesOf() turns that area into Qt's edges.
 */
#include "client/qui/views/frame_geometry.h"

#include <algorithm>

namespace qui {

// A 400 x 300 frame gives (1, 31, 398, 268), or (0, 30, 400, 270) when maximised. Frames too small
// for the border and title bar get a size of 0, not a negative one.
QRect ClientBoundsForFrame(QSize size, bool maximized) {
  const int b = maximized ? 0 : 1;
  return QRect(b, b + kTitleBarHeight, std::max(size.width() - 2 * b, 0),
               std::max(size.height() - 2 * b - kTitleBarHeight, 0));
}

// The client (1, 31, 398, 268) gives back (0, 0, 400, 300). Only the origin is held at 0 or more;
// the size is kept, so a client at y 10 gets a window at y 0 of full height.
QRect WindowBoundsForClient(const QRect& client, bool maximized) {
  const int b = maximized ? 0 : 1;
  return QRect(std::max(client.x() - b, 0),
               std::max(client.y() - b - kTitleBarHeight, 0),
               client.width() + 2 * b,
               client.height() + 2 * b + kTitleBarHeight);
}

std::vector<QRect> LayoutTitleBar(int frame_width,
                                  int right_margin,
                                  const std::vector<QSize>& preferred) {
  std::vector<QRect> out(preferred.size());
  // The buttons from the right margin leftwards, then the icon and the
  // title, which stops short of the leftmost button.
  int right = frame_width - right_margin;
  // In a frame 400 wide with a margin of 5, two buttons of 30 x 20 land at x 365 and 335, both at
  // y 6. The final value of right then limits the title.
  for (size_t i = 2; i < preferred.size(); ++i) {
    const QSize s = preferred[i];
    right -= s.width();
    out[i] = QRect(right, (kTitleBandHeight - s.height()) / 2, s.width(),
                   s.height());
  }
  int x = 10;
  for (size_t i = 0; i < std::min<size_t>(preferred.size(), 2); ++i) {
    const QSize s = preferred[i];
    // Continuing that example, a 16 wide icon puts the title at 32, and a preferred width of 300
    // is cut to 335 - 4 - 32 = 299. The width falls to 0 when the buttons leave no room. An icon
    // of width 0 takes no gap, so the title then starts at 10.
    const int width = i == 1 ? std::clamp(right - 4 - x, 0, s.width())
                             : s.width();
    out[i] = QRect(x, (kTitleBandHeight - s.height()) / 2, width, s.height());
    // A gap between the icon and the title.
    x += s.width() + (s.width() > 0 ? kTitleIconGap : 0);
  }
  return out;
}

HitArea FrameHitTest(QSize size,
                     const QRect& client_bounds,
                     QPoint p,
                     bool resizable) {
  const int w = size.width();
  const int h = size.height();
  if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h)
    return HitArea::kNowhere;
  if (resizable) {
    constexpr int kBorder = 5;
    constexpr int kCorner = 16;
    const bool left = p.x() < kBorder;
    const bool right = p.x() >= w - kBorder;
    const bool top = p.y() < kBorder;
    const bool bottom = p.y() >= h - kBorder;
    const bool near_left = p.x() < kCorner;
    const bool near_right = p.x() >= w - kCorner;
    const bool near_top = p.y() < kCorner;
    const bool near_bottom = p.y() >= h - kCorner;
    // Corners are tested before sides, since a corner point also lies on a side. At the left edge,
    // (2, 10) is top left but (2, 100) is left; (10, 10) is within 5 pixels of no side and falls
    // through. All of this comes before the client test, because the resize border reaches into
    // the client area.
    if ((top && near_left) || (left && near_top))
      return HitArea::kTopLeft;
    if ((top && near_right) || (right && near_top))
      return HitArea::kTopRight;
    if ((bottom && near_left) || (left && near_bottom))
      return HitArea::kBottomLeft;
    if ((bottom && near_right) || (right && near_bottom))
      return HitArea::kBottomRight;
    if (top)
      return HitArea::kTop;
    if (bottom)
      return HitArea::kBottom;
    if (left)
      return HitArea::kLeft;
    if (right)
      return HitArea::kRight;
  }
  if (client_bounds.contains(p))
    return HitArea::kClient;
  // Besides the title bar this takes in the 1 pixel border of a window that can't be resized.
  return HitArea::kCaption;
}

std::optional<QPolygon> SteppedWindowMask(QSize size, bool maximized) {
  if (maximized)
    return std::nullopt;
  const int w = size.width();
  const int h = size.height();
  QPolygon p;
  // The right steps mirror the left ones, x becoming w - x: (2, 2) pairs with (w - 2, 2). Change
  // both together. The bottom corners stay square.
  p << QPoint(0, 5) << QPoint(1, 4) << QPoint(1, 3) << QPoint(2, 2)
    << QPoint(3, 1) << QPoint(4, 1) << QPoint(5, 0) << QPoint(w - 5, 0)
    << QPoint(w - 4, 1) << QPoint(w - 3, 1) << QPoint(w - 2, 2)
    << QPoint(w - 1, 3) << QPoint(w - 1, 4) << QPoint(w, 5) << QPoint(w, h)
    << QPoint(0, h);
  return p;
}

std::optional<QPolygon> RectangleMask(QSize size, bool maximized) {
  if (maximized)
    return std::nullopt;
  QPolygon p;
  p << QPoint(0, 0) << QPoint(size.width(), 0)
    << QPoint(size.width(), size.height()) << QPoint(0, size.height());
  return p;
}

bool PopupContentHitTest(QSize size, QPoint p) {
  // A 100 x 50 pop-up accepts x 4 to 95 and y 0 to 45.
  return QRect(4, 0, size.width() - 8, size.height() - 4).contains(p);
}

QRect CornerBounds(const QRect& work_area, QSize size) {
  // QRect::right() is the last pixel; the work area ends one past it.
  const int right = work_area.x() + work_area.width();
  const int bottom = work_area.y() + work_area.height();
  // A 300 x 200 window in a 1920 x 1040 work area at the origin goes to (1616, 836).
  return QRect(right - size.width() - 4, bottom - size.height() - 4,
               size.width(), size.height());
}

QRect CentredIn(const QRect& area, QSize size) {
  // Nothing is clamped: a size of 105 in a width of 100 starts 2 pixels before the area.
  return QRect(area.x() + (area.width() - size.width()) / 2,
               area.y() + (area.height() - size.height()) / 2, size.width(),
               size.height());
}

Qt::Edges EdgesOf(HitArea area) {
  switch (area) {
    case HitArea::kLeft:
      return Qt::LeftEdge;
    case HitArea::kRight:
      return Qt::RightEdge;
    case HitArea::kTop:
      return Qt::TopEdge;
    case HitArea::kBottom:
      return Qt::BottomEdge;
    case HitArea::kTopLeft:
      return Qt::TopEdge | Qt::LeftEdge;
    case HitArea::kTopRight:
      return Qt::TopEdge | Qt::RightEdge;
    case HitArea::kBottomLeft:
      return Qt::BottomEdge | Qt::LeftEdge;
    case HitArea::kBottomRight:
      return Qt::BottomEdge | Qt::RightEdge;
    default:
      return {};
  }
}

}  // namespace qui
