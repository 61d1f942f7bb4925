/*
 * Computes where the pop-up stands during its slide-in, how its parts are laid out and which part
 * a point hits. StartSlide picks the edge and fills a SlideState, which SlideTick then advances
 * until it is finished. That state is all that carries over from tick to tick; the other functions
 * depend on their arguments alone.
 */
#include "tools/notify/taskbar_notify_geometry.h"

#include <cstdlib>

namespace notify {

SlideEdge DecideEdge(const Rect& work_area,
                     int screen_width,
                     int screen_height) {
  // Width is tested first, so a work area both narrower and shorter than the screen counts as a
  // side edge.
  if (work_area.width() < screen_width)
    return work_area.left == 0 ? SlideEdge::kRight : SlideEdge::kLeft;
  if (work_area.height() < screen_height && work_area.top != 0)
    return SlideEdge::kTop;
  return SlideEdge::kBottom;
}

SlideState StartSlide(const Rect& work_area,
                      int screen_width,
                      int screen_height,
                      uint32_t show_time_ms) {
  const int w = kPopupWidth, h = kPopupHeight, s = kSlideStep;
  SlideState st;
  st.edge = DecideEdge(work_area, screen_width, screen_height);
  const Rect& a = work_area;
  switch (st.edge) {
    case SlideEdge::kRight:
      // Both divisions drop the remainder: 252 / 29 = 8 and 100 / 8 = 12 ms. A show time under 8
      // ms gives an interval of 0 here.
      st.interval_ms = show_time_ms / (w / s);
      st.start_x = a.right;
      st.start_y = a.bottom - h;
      st.bound_x = a.right;
      break;
    case SlideEdge::kLeft:
      st.interval_ms = show_time_ms / (w / s);
      st.start_x = a.left - w;
      st.start_y = a.bottom - h;
      st.bound_x = a.left;
      break;
    case SlideEdge::kTop:
      st.interval_ms = show_time_ms / (h / s);
      st.start_x = a.right - w;
      st.start_y = a.top - h;
      st.bound_y = a.top;
      break;
    case SlideEdge::kBottom:
      st.interval_ms = show_time_ms / (h / s);
      st.start_x = a.right - w;
      st.start_y = a.bottom;
      st.bound_y = a.bottom;
      break;
  }
  st.x = st.start_x;
  st.y = st.start_y;
  st.width = w;
  st.height = 1;
  return st;
}

void SlideTick(SlideState* st) {
  const int w = kPopupWidth, h = kPopupHeight, s = kSlideStep;
  if (st->finished)
    return;
  int width = w, height = h;
  bool step = false;
  switch (st->edge) {
    case SlideEdge::kBottom:
      // With start_y 1040 the steps run while y > 868: six of them, 1011 down to 866, the last
      // giving height 174. The seventh tick moves nothing and sets 172.
      if ((step = st->y > st->start_y - h)) {
        st->y -= s;
        height = st->bound_y - st->y;
      }
      break;
    case SlideEdge::kTop:
      if ((step = st->y - st->start_y < h)) {
        st->y += s;
        height = st->y - st->bound_y;
      }
      break;
    case SlideEdge::kLeft:
      if ((step = st->x - st->start_x < w)) {
        st->x += s;
        width = st->x - st->bound_x;
      }
      break;
    case SlideEdge::kRight:
      if ((step = st->x > st->start_x - w)) {
        st->x -= s;
        width = st->bound_x - st->x;
      }
      break;
  }
  // No step was left, so width and height still hold the full size from above.
  if (!step)
    st->finished = true;
  // A size measured from an edge the window has not reached yet is
  // negative: the window has no size until it gets there.
  st->width = width < 0 ? 0 : width;
  st->height = height < 0 ? 0 : height;
}

int CentredTitleX(int client_width, int title_width) {
  // In a 252 wide window a title of 100 starts at 76; one of 300 gives -24 and is moved to 23.
  const int centred = (client_width - title_width) / 2;  // cut toward zero
  return centred < kTitleMinX ? kTitleMinX : centred;
}

Offset SlidePaintOffset(SlideEdge edge, int window_width, int window_height) {
  switch (edge) {
    case SlideEdge::kTop:
      // At height 29 this is -143, which puts the pop-up's lowest 29 rows in the window.
      return {0, window_height - kPopupHeight};
    case SlideEdge::kLeft:
      return {window_width - kPopupWidth, 0};
    case SlideEdge::kRight:
    case SlideEdge::kBottom:
      return {0, 0};
  }
  return {0, 0};
}

PopupLayout LayoutPopup(int right, int bottom, int title_x, int title_height) {
  PopupLayout l;
  // The hit area follows the measured text height, while the drawing box below is fixed at 30
  // pixels.
  l.title = {title_x, 37, right - 26, title_height + 37};
  l.title_draw = {title_x, 37, right - 26, 67};
  l.close = {right - 30, 0, right, 25};
  l.close_sprite_x = right - 29;
  l.view = {right - 52, bottom - 26, right - 13, bottom - 13};
  l.body = {23, 62, right - 22, bottom - 39};
  return l;
}

Rect ContentRect(int right, int text_height) {
  // The height is not capped here: above 71 the area passes the bottom of the body box, 133 at
  // full size.
  return {23, 62, right - 22, text_height + 62};
}

HitArea HitTest(const HitAreas& a, int x, int y) {
  if (!a.close.empty() && a.close.contains(x, y))
    return HitArea::kClose;
  // Tested before the title, because a title higher than 25 pixels reaches below y = 62 and the
  // text wins there.
  if (!a.content.empty() && a.content.contains(x, y))
    return HitArea::kContent;
  if (!a.view.empty() && a.view.contains(x, y))
    return HitArea::kView;
  if (!a.title.empty() && a.title.contains(x, y))
    return HitArea::kTitle;
  return HitArea::kNone;
}

int FontPixelHeight(int tenths, int dpi) {
  // MulDiv: the product in 64 bits, rounded half away from zero.
  const int64_t p = static_cast<int64_t>(tenths) * dpi;
  // Adding 360, half the divisor, rounds to nearest: 100 tenths at 96 dpi is 9960 / 720 = 13.
  const int64_t q = (std::llabs(p) + 360) / 720;
  return static_cast<int>(q);
}

}  // namespace notify
