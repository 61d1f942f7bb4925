// The geometry of the kit's painted window frames, as pure functions: the
// client rectangle, the window rectangle for a client rectangle, the title
// bar's layout, the hit test and the window shape. The frame views
// (styled_frames.h) and the windows built on them use these; tests call them
// without a display.
#pragma once

#include <QPolygon>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace qui {

// Height of the painted title bar above the client area.
inline constexpr int kTitleBarHeight = 30;
// The band in which the title-bar controls are centred.
inline constexpr int kTitleBandHeight = 32;
// Between the caption's icon and its title.
inline constexpr int kTitleIconGap = 6;

// What a point of a window is, as the window manager should treat it.
enum class HitArea {
  kNowhere,
  kClient,
  kCaption,
  kLeft,
  kRight,
  kTop,
  kBottom,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};

// Qt's window edges of a resize area (none for the other areas).
Qt::Edges EdgesOf(HitArea area);

// The client view's bounds in a frame of `size`; `maximized` also stands
// for full-screen (no border then).
QRect ClientBoundsForFrame(QSize size, bool maximized);
// The window bounds that hold `client` (in screen coordinates).
QRect WindowBoundsForClient(const QRect& client, bool maximized);

// Places the title-bar children: `preferred` holds their preferred sizes in
// the order icon, title, then the right-hand buttons (the first of those
// rightmost). Answers one rectangle per child.
std::vector<QRect> LayoutTitleBar(int frame_width,
                                  int right_margin,
                                  const std::vector<QSize>& preferred);

// The frame's hit test: borders of 5 pixels, corners of 16, when the window
// can be resized; the client bounds are client area, the rest caption.
HitArea FrameHitTest(QSize size,
                     const QRect& client_bounds,
                     QPoint point,
                     bool resizable);

// The shape of the standard frame: top corners cut in steps; none when
// maximised. The other frames use the whole rectangle (RectangleMask).
std::optional<QPolygon> SteppedWindowMask(QSize size, bool maximized);
std::optional<QPolygon> RectangleMask(QSize size, bool maximized);

// The shared hit test of the product-style pop-ups: a point counts only
// inside the bounds less 4 pixels on the left, right and bottom.
bool PopupContentHitTest(QSize size, QPoint point);

// The bottom-right corner placement of tips: the window's bottom-right
// corner 4 pixels in from the work area's.
QRect CornerBounds(const QRect& work_area, QSize size);

// Centres `size` in `area` (halves truncated toward zero).
QRect CentredIn(const QRect& area, QSize size);

}  // namespace qui
