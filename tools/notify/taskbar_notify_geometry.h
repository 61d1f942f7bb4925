// The pop-up's geometry as pure functions: which screen edge it slides in
// from, the slide-in's ticks, the painted layout and the hit areas.
//
// Rectangles are (left, top, right, bottom) with right and bottom outside, as
// the work area and the hit areas are measured. The window is 252 x 172 and
// grows by 29 pixels per tick from the edge where the taskbar is (the side
// where the work area is smaller than the screen), one tick every
// show time / (size / 29) ms: 12 ms for the sides, 20 ms for the top and
// bottom with the show time of 100 ms. It is always placed 2 pixels left of
// its computed x.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

namespace notify {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  // Windows' PtInRect: left and top inside, right and bottom outside.
  bool contains(int x, int y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  bool operator==(const Rect&) const = default;
};

inline constexpr int kPopupWidth = 252;
inline constexpr int kPopupHeight = 172;
inline constexpr int kSlideStep = 29;
inline constexpr uint32_t kShowTimeMs = 100;
// The window is placed this far left of its computed x.
inline constexpr int kPlaceOffsetX = 2;

enum class SlideEdge { kTop = 1, kLeft = 2, kRight = 3, kBottom = 4 };

// The edge by the work area and the screen size, first match wins: right
// (narrower work area starting at 0), left (narrower, not at 0), top
// (shorter, not at 0), bottom (everything else, an auto-hidden taskbar too).
SlideEdge DecideEdge(const Rect& work_area,
                     int screen_width,
                     int screen_height);

// Where the slide-in stands: the current position and size (the window is
// placed at x - 2, y).
struct SlideState {
  SlideEdge edge = SlideEdge::kBottom;
  uint32_t interval_ms = 0;
  int start_x = 0, start_y = 0;
  int bound_x = 0, bound_y = 0;
  int x = 0, y = 0;
  int width = kPopupWidth, height = 1;
  bool finished = false;
};

// The first placement: at the start point with size 252 x 1.
SlideState StartSlide(const Rect& work_area,
                      int screen_width,
                      int screen_height,
                      uint32_t show_time_ms = kShowTimeMs);
// One tick of timer 1: a step of 29 pixels, or the finishing tick, which
// sets the full size where the last step left the window.
void SlideTick(SlideState* s);

// The layout painted for a client area of `right` x `bottom` pixels.
struct PopupLayout {
  Rect close;              // close button (hit area)
  Rect view;               // the view link's icon (hit area)
  Rect title;              // title hit area
  Rect title_draw;         // where the title is drawn (single line, ellipsis)
  Rect body;               // where the body text is drawn
  int close_sprite_x = 0;  // the close sprite's left edge
};
// `title_x`: the centred title's left edge, (client width - title width) / 2
// cut toward zero, but never left of the body text's edge (kTitleMinX): a
// title wider than the window starts there and is cut with an ellipsis at
// right - 26.
inline constexpr int kTitleMinX = 23;
int CentredTitleX(int client_width, int title_width);
// The layout of the whole pop-up; it is laid out at its full size
// (kPopupWidth x kPopupHeight) also while it slides in, so that nothing of
// it is drawn over another part.
PopupLayout LayoutPopup(int right, int bottom, int title_x, int title_height);
// Where the whole pop-up's top-left corner lies in the window while it
// slides in (the window shows the part that has come out): from the bottom
// and the right the top-left part comes first (0, 0); from the top the
// bottom part (0, height - 172); from the left the right part
// (width - 252, 0).
struct Offset {
  int x = 0, y = 0;
  bool operator==(const Offset&) const = default;
};
Offset SlidePaintOffset(SlideEdge edge, int window_width, int window_height);
// The content hit area once the body text is drawn `text_height` high.
Rect ContentRect(int right, int text_height);

// What a point of the client area is over. Empty areas (before the first
// paint) are never hit.
enum class HitArea { kNone, kClose, kContent, kView, kTitle };
struct HitAreas {
  Rect close, content, view, title;
};
HitArea HitTest(const HitAreas& areas, int x, int y);

// The pixel height of a font of `tenths` of a point on a screen of `dpi`
// dots per inch: |tenths * dpi / 720| rounded to the nearest integer.
int FontPixelHeight(int tenths, int dpi);

}  // namespace notify
