// The kit's geometry as pure functions: frames, hit tests, masks, corner and
// centred placement, and the windows' fixed metrics.
#include <gtest/gtest.h>

#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/layout_metrics.h"

namespace qui {
namespace {

// Checks window geometry functions against pixel values worked out by hand, with no window
// created. The tests feed sizes, points or work areas straight in and compare the returned
// rectangles, hit codes and masks. The client rectangle computed from a frame size is also the
// input to the hit tests, so a change to the frame's border or title bar shows up in both. The
// last test pins fixed layout numbers of particular windows. Tests share no state and can run in
// any order.
TEST(FrameGeometry, ClientAndWindowBounds) {
  // Unmaximised, a 1 pixel border surrounds the client and a 30 pixel title bar sits above it: 400
  // - 2 = 398 wide, 300 - 32 = 268 high.
  EXPECT_EQ(ClientBoundsForFrame(QSize(400, 300), false),
            QRect(1, 31, 398, 268));
  EXPECT_EQ(ClientBoundsForFrame(QSize(400, 300), true),
            QRect(0, 30, 400, 270));
  // Too small for its own frame: 1 - 2 and 10 - 32 are negative, so the size is clamped to 0 while
  // the origin stays at (1, 31).
  EXPECT_EQ(ClientBoundsForFrame(QSize(1, 10), false), QRect(1, 31, 0, 0));
  EXPECT_EQ(WindowBoundsForClient(QRect(101, 131, 398, 268), false),
            QRect(100, 100, 400, 300));
  // Maximised: the window is the client plus the title bar only.
  EXPECT_EQ(WindowBoundsForClient(QRect(0, 30, 400, 270), true),
            QRect(0, 0, 400, 300));
  // Adding the frame would put the origin at (-1, -21). It is clamped to 0, yet the size still
  // grows in full to 52 by 82.
  EXPECT_EQ(WindowBoundsForClient(QRect(0, 10, 50, 50), false),
            QRect(0, 0, 52, 82));
}

TEST(FrameGeometry, TitleBarButtonsEndAtTheRightMargin) {
  const auto rects =
      LayoutTitleBar(400, 5,
                     {QSize(16, 16), QSize(60, 14), QSize(30, 22),
                      QSize(28, 22), QSize(28, 22)});
  EXPECT_EQ(rects[0], QRect(10, 8, 16, 16));
  EXPECT_EQ(rects[1], QRect(32, 9, 60, 14));
  // Buttons are placed from the right edge inwards, in list order: 400 - 5 = 395, then 395 - 30 =
  // 365, then 365 - 28 = 337.
  EXPECT_EQ(rects[2].x() + rects[2].width(), 395);
  EXPECT_EQ(rects[3].x() + rects[3].width(), 365);
  EXPECT_EQ(rects[4].x() + rects[4].width(), 337);
  EXPECT_EQ(rects[4].y(), 5);
  // A title too long for the caption stops short of the buttons.
  const auto narrow = LayoutTitleBar(
      200, 5, {QSize(16, 16), QSize(300, 14), QSize(30, 22), QSize(28, 22)});
  EXPECT_EQ(narrow[1].x(), 32);
  // The second button starts at 195 - 30 - 28 = 137, so the title's last pixel may be at most 133,
  // although 300 pixels were asked for.
  EXPECT_LE(narrow[1].right(), narrow[3].x() - 4);
  EXPECT_GT(narrow[1].width(), 0);
}

TEST(FrameGeometry, HitTests) {
  const QSize size(400, 300);
  const QRect client = ClientBoundsForFrame(size, false);
  // When resizable, the edge band wins over the client: x = 3 is inside the client but gives
  // kLeft. Without resizing, the border pixel at x = 0 counts as caption. Corners reach further
  // than edges: y = 10 gives kTopLeft at x = 2, while y = 15 in mid-width is caption. The right
  // edge is exclusive, so x = 400 is outside.
  struct Case {
    QPoint point;
    bool resizable;
    HitArea expected;
  } cases[] = {
      {{3, 150}, true, HitArea::kLeft},
      {{3, 150}, false, HitArea::kClient},
      {{0, 150}, false, HitArea::kCaption},
      {{396, 150}, true, HitArea::kRight},
      {{200, 2}, true, HitArea::kTop},
      {{200, 298}, true, HitArea::kBottom},
      {{2, 10}, true, HitArea::kTopLeft},
      {{398, 298}, true, HitArea::kBottomRight},
      {{200, 15}, true, HitArea::kCaption},
      {{200, 150}, true, HitArea::kClient},
      {{400, 150}, true, HitArea::kNowhere},
      {{-1, 5}, true, HitArea::kNowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
    EXPECT_EQ(FrameHitTest(size, client, c.point, c.resizable), c.expected);
  }
}

TEST(FrameGeometry, Masks) {
  const auto mask = SteppedWindowMask(QSize(100, 50), false);
  ASSERT_TRUE(mask);
  // The right side mirrors the left as 100 - x, and the bottom corners stay square. QPolygon
  // equality compares point by point, so the starting point and direction matter as well as the
  // shape.
  const QPolygon expected{QVector<QPoint>{{0, 5},
                                          {1, 4},
                                          {1, 3},
                                          {2, 2},
                                          {3, 1},
                                          {4, 1},
                                          {5, 0},
                                          {95, 0},
                                          {96, 1},
                                          {97, 1},
                                          {98, 2},
                                          {99, 3},
                                          {99, 4},
                                          {100, 5},
                                          {100, 50},
                                          {0, 50}}};
  EXPECT_EQ(*mask, expected);
  EXPECT_FALSE(SteppedWindowMask(QSize(100, 50), true));
  EXPECT_FALSE(RectangleMask(QSize(100, 50), true));
  // The far corner is at (100, 50), and QRect counts both end pixels, hence 101 by 51.
  EXPECT_EQ(RectangleMask(QSize(100, 50), false)->boundingRect(),
            QRect(0, 0, 101, 51));
}

TEST(FrameGeometry, PopupHitAreaLeavesTheSidesAndBottomToTheFrame) {
  const QSize size(250, 150);
  EXPECT_FALSE(PopupContentHitTest(size, QPoint(3, 50)));
  EXPECT_TRUE(PopupContentHitTest(size, QPoint(4, 50)));
  // The top has no margin, so y = 0 is content. On the right, content ends before 250 - 4 = 246;
  // at the bottom, before 150 - 4 = 146.
  EXPECT_TRUE(PopupContentHitTest(size, QPoint(245, 0)));
  EXPECT_FALSE(PopupContentHitTest(size, QPoint(246, 50)));
  EXPECT_FALSE(PopupContentHitTest(size, QPoint(100, 146)));
}

TEST(FrameGeometry, CentredAndCornerPlacement) {
  // Halves round down: (738 - 381) / 2 = 178.5 becomes 178. The next check adds the work area's
  // own offset of 30, giving 208.
  EXPECT_EQ(CentredIn(QRect(0, 0, 1024, 738), QSize(518, 381)).topLeft(),
            QPoint(253, 178));
  EXPECT_EQ(CentredIn(QRect(0, 30, 1024, 738), QSize(518, 381)).topLeft(),
            QPoint(253, 208));
  // The tip ends 4 pixels above and left of the work area's corner, wherever
  // the taskbar is.
  const QSize tip(250, 182);
  struct Case {
    const char* side;
    QRect work;
  } cases[] = {{"bottom", QRect(0, 0, 1024, 738)},
               {"top", QRect(0, 30, 1024, 738)},
               {"left", QRect(60, 0, 964, 768)},
               {"right", QRect(0, 0, 964, 768)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    const QRect r = CornerBounds(c.work, tip);
    // Uses x + width because QRect::right() is one less. With the work area starting at x = 60,
    // the edge is 60 + 964 - 4 = 1020, which fails if the area's origin is ignored.
    EXPECT_EQ(r.x() + r.width(), c.work.x() + c.work.width() - 4);
    EXPECT_EQ(r.y() + r.height(), c.work.y() + c.work.height() - 4);
  }
}

TEST(LayoutMetrics, SpotRows) {
  using namespace metrics;
  // Points and margins are packed into a QRect so one table can hold them: an origin has size 0 by
  // 0, and the margins go in as left, top, right, bottom. The VIP rows use two heights to show
  // that the offsets hang from the bottom: 379 - 34 = 345 and 284 - 34 = 250. The long name is cut
  // from 120 to 72 pixels.
  struct Case {
    const char* row;
    QRect got;
    QRect expected;
  } cases[] = {
      {"registration button",
       RegistrationCentredRow(WizardRegView::kRegisterButton),
       QRect(485, 198, 153, 29)},
      {"agreement link", RegistrationCentredRow(WizardRegView::kAgreementLink),
       QRect(513, 237, 98, 19)},
      {"vip button 379", VipPurchaseButtonBounds(379), QRect(427, 345, 72, 27)},
      {"vip separator 379", VipSeparatorBounds(510, 379),
       QRect(0, 338, 510, 1)},
      {"vip button 284", VipPurchaseButtonBounds(284), QRect(427, 250, 72, 27)},
      {"vip separator 284", VipSeparatorBounds(510, 284),
       QRect(0, 243, 510, 1)},
      {"name with badge", TitlebarNameLabelBounds(true, QSize(40, 14)),
       QRect(73, 8, 40, 14)},
      {"name without badge", TitlebarNameLabelBounds(false, QSize(40, 14)),
       QRect(57, 8, 40, 14)},
      {"long name", TitlebarNameLabelBounds(true, QSize(120, 14)),
       QRect(73, 8, 72, 14)},
      {"preview bar", PreviewBarBounds(800, 600), QRect(218, 520, 364, 80)},
      {"login button", WizardLoginView::kLoginButton, QRect(274, 138, 82, 28)},
      {"vip third option", VipThirdOptionOrigin(379), QRect(45, 222, 0, 0)},
      {"settings separator", SettingsSeparator(600, 71), QRect(20, 71, 560, 1)},
      {"edit margins",
       QRect(EditText::kMargins.left(), EditText::kMargins.top(),
             EditText::kMargins.right(), EditText::kMargins.bottom()),
       QRect(5, 2, 2, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(c.got, c.expected);
  }
  // These two inputs straddle a threshold: one more pixel makes the contents 7 narrower instead of
  // wider.
  EXPECT_EQ(InfoListContentsWidth(216), 186);
  EXPECT_EQ(InfoListContentsWidth(217), 179);
  EXPECT_EQ(TrayMenuHeight(5), 112);
  // The title's y is 7 above the 71 passed in, and its x matches the separator's left edge of 20.
  EXPECT_EQ(SettingsSectionTitle(71), QPoint(20, 64));
}

}  // namespace
}  // namespace qui
