// The pop-up's geometry as pure functions: the edge, the slide-in tick by
// tick, the layout and the hit tests.
#include "tools/notify/taskbar_notify_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace notify {
namespace {

struct Frame {
  int x, y, w, h;  // as placed: x already 2 pixels left
  bool operator==(const Frame&) const = default;
};

std::vector<Frame> RunSlide(SlideState s) {
  std::vector<Frame> frames = {{s.x - 2, s.y, s.width, s.height}};
  for (int i = 0; i < 50 && !s.finished; ++i) {
    SlideTick(&s);
    frames.push_back({s.x - 2, s.y, s.width, s.height});
  }
  return frames;
}

TEST(NotifyGeometry, EdgeTable) {
  struct Case {
    const char* name;
    Rect work;
    SlideEdge edge;
  } cases[] = {
      {"bottom", {0, 0, 1920, 1040}, SlideEdge::kBottom},
      {"right", {0, 0, 1860, 1080}, SlideEdge::kRight},
      {"left", {60, 0, 1920, 1080}, SlideEdge::kLeft},
      {"top", {0, 40, 1920, 1080}, SlideEdge::kTop},
      {"auto_hidden", {0, 0, 1920, 1080}, SlideEdge::kBottom},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideEdge(c.work, 1920, 1080), c.edge) << c.name;
}

// Taskbar at the bottom of 1920 x 1080, work area to 1040: starts at y 1040
// with height 1, grows 29 pixels per 20 ms tick, ends with its top at 866
// and its left edge at 1920 - 252 - 2.
TEST(NotifyGeometry, BottomSlide) {
  const SlideState s = StartSlide({0, 0, 1920, 1040}, 1920, 1080);
  EXPECT_EQ(s.interval_ms, 20u);
  const std::vector<Frame> want = {
      {1666, 1040, 252, 1},  {1666, 1011, 252, 29}, {1666, 982, 252, 58},
      {1666, 953, 252, 87},  {1666, 924, 252, 116}, {1666, 895, 252, 145},
      {1666, 866, 252, 174}, {1666, 866, 252, 172},
  };
  EXPECT_EQ(RunSlide(s), want);
}

// The sides grow every 12 ms, the top every 20 ms. The left and top slides
// measure their size from the work area's edge, which the window reaches
// only at its last step: until then the size is 0 (as a window given a
// negative size gets), and the window comes up whole at the end.
TEST(NotifyGeometry, SideAndTopSlides) {
  SlideState right = StartSlide({0, 0, 1860, 1080}, 1920, 1080);
  EXPECT_EQ(right.interval_ms, 12u);
  std::vector<Frame> frames = RunSlide(right);
  ASSERT_EQ(frames.size(), 11u);
  EXPECT_EQ(frames[0], (Frame{1858, 908, 252, 1}));
  EXPECT_EQ(frames[1], (Frame{1829, 908, 29, 172}));
  EXPECT_EQ(frames[2], (Frame{1800, 908, 58, 172}));
  EXPECT_EQ(frames[9], (Frame{1597, 908, 261, 172}));
  EXPECT_EQ(frames[10], (Frame{1597, 908, 252, 172}));

  SlideState left = StartSlide({60, 0, 1920, 1080}, 1920, 1080);
  EXPECT_EQ(left.interval_ms, 12u);
  frames = RunSlide(left);
  ASSERT_EQ(frames.size(), 11u);
  EXPECT_EQ(frames[0], (Frame{-194, 908, 252, 1}));
  EXPECT_EQ(frames[1], (Frame{-165, 908, 0, 172}));
  EXPECT_EQ(frames[9], (Frame{67, 908, 9, 172}));
  EXPECT_EQ(frames[10], (Frame{67, 908, 252, 172}));

  SlideState top = StartSlide({0, 40, 1920, 1080}, 1920, 1080);
  EXPECT_EQ(top.interval_ms, 20u);
  frames = RunSlide(top);
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(frames[0], (Frame{1666, -132, 252, 1}));
  EXPECT_EQ(frames[1], (Frame{1666, -103, 252, 0}));
  EXPECT_EQ(frames[6], (Frame{1666, 42, 252, 2}));
  EXPECT_EQ(frames[7], (Frame{1666, 42, 252, 172}));
}

TEST(NotifyGeometry, LayoutAndHitTests) {
  // A centred title; one wider than the window starts at the body's edge
  // (and is cut at right - 26), never left of the border.
  EXPECT_EQ(CentredTitleX(252, 100), 76);
  EXPECT_EQ(CentredTitleX(252, 206), 23);
  EXPECT_EQ(CentredTitleX(252, 210), 23);
  EXPECT_EQ(CentredTitleX(252, 301), 23);
  EXPECT_EQ(CentredTitleX(252, 2000), 23);
  const PopupLayout l = LayoutPopup(252, 172, 23, 14);
  EXPECT_EQ(l.close, (Rect{222, 0, 252, 25}));
  EXPECT_EQ(l.close_sprite_x, 223);
  EXPECT_EQ(l.view, (Rect{200, 146, 239, 159}));
  EXPECT_EQ(l.title, (Rect{23, 37, 226, 51}));
  EXPECT_EQ(l.title_draw, (Rect{23, 37, 226, 67}));
  EXPECT_EQ(l.body, (Rect{23, 62, 230, 133}));
  EXPECT_EQ(ContentRect(252, 30), (Rect{23, 62, 230, 92}));

  HitAreas areas{l.close, ContentRect(252, 30), l.view, l.title};
  struct Case {
    int x, y;
    HitArea hit;
  } cases[] = {
      {230, 10, HitArea::kClose}, {222, 0, HitArea::kClose},
      {252, 10, HitArea::kNone},  {100, 70, HitArea::kContent},
      {210, 150, HitArea::kView}, {100, 40, HitArea::kTitle},
      {100, 120, HitArea::kNone}, {10, 160, HitArea::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HitTest(areas, c.x, c.y), c.hit) << c.x << "," << c.y;
  // Before the first paint every area is empty: nothing is hit.
  for (const Case& c : cases)
    EXPECT_EQ(HitTest(HitAreas{}, c.x, c.y), HitArea::kNone);
}

TEST(NotifyGeometry, WhileSlidingTheWholeLayoutIsShownInPart) {
  // Every tick of every edge: the window shows a part of the pop-up laid
  // out at its full size, so the view link never lands on the close button
  // however small the window still is.
  struct Case {
    Rect work;
    SlideEdge edge;
  } cases[] = {
      {{0, 0, 1920, 1040}, SlideEdge::kBottom},
      {{0, 40, 1920, 1080}, SlideEdge::kTop},
      {{0, 0, 1880, 1080}, SlideEdge::kRight},
      {{40, 0, 1920, 1080}, SlideEdge::kLeft},
  };
  const PopupLayout l = LayoutPopup(kPopupWidth, kPopupHeight, 76, 14);
  auto overlap = [](const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom &&
           b.top < a.bottom;
  };
  EXPECT_FALSE(overlap(l.close, l.view));
  EXPECT_FALSE(overlap(l.close, l.title));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.edge));
    SlideState s = StartSlide(c.work, 1920, 1080);
    ASSERT_EQ(s.edge, c.edge);
    for (int tick = 0; tick < 20 && !s.finished; ++tick) {
      const Offset o = SlidePaintOffset(s.edge, s.width, s.height);
      // The layout is only ever moved up or left: what is shown is a part
      // of the whole pop-up, from the edge that has come out.
      EXPECT_LE(o.x, 0);
      EXPECT_LE(o.y, 0);
      EXPECT_GE(o.x, -kPopupWidth);
      EXPECT_GE(o.y, -kPopupHeight);
      SlideTick(&s);
    }
    EXPECT_EQ(SlidePaintOffset(s.edge, kPopupWidth, kPopupHeight), Offset{});
  }
  // From the top the bottom part comes first, from the left the right.
  EXPECT_EQ(SlidePaintOffset(SlideEdge::kTop, 252, 30), (Offset{0, -142}));
  EXPECT_EQ(SlidePaintOffset(SlideEdge::kLeft, 58, 172), (Offset{-194, 0}));
  EXPECT_EQ(SlidePaintOffset(SlideEdge::kBottom, 252, 30), Offset{});
  EXPECT_EQ(SlidePaintOffset(SlideEdge::kRight, 58, 172), Offset{});
}

TEST(NotifyGeometry, FontHeight) {
  EXPECT_EQ(FontPixelHeight(90, 96), 12);
  EXPECT_EQ(FontPixelHeight(90, 120), 15);
  EXPECT_EQ(FontPixelHeight(90, 144), 18);
  EXPECT_EQ(FontPixelHeight(90, 100), 13);  // 12.5 rounds up
}

}  // namespace
}  // namespace notify
