// The panel frame family: geometry, masks, hit tests through real presses,
// the frames' buttons, and each frame round an empty body on screen.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/forced_update_panels/forced_update_panel_base.h"
#include "client/qui/views/forced_update_panels/forced_update_panels_frame_view.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/import_photos_panels/import_photos_panel_frame_view.h"
#include "client/qui/views/info_panels/info_panel_frame_view.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/view_base.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_reg_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_frame_view.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace panels_test {
namespace {

using qui::HitArea;
using MakeFrame = std::function<PanelFrameView*(qui::Widget*)>;

// A window of the kit holding an empty body (the contents view) in the
// frame `make` gives.
class FrameHost : public QWidget, public qui::WidgetDelegate {
 public:
  // `resizable` is what CanResize() answers, and the frame's hit test depends on it: by default
  // the outer edge of the window is caption, with true it becomes resize areas.
  explicit FrameHost(MakeFrame make, bool resizable = false)
      : make_(std::move(make)), resizable_(resizable) {}
  bool CanResize() const override { return resizable_; }
  // The host is its own contents view, so host->geometry() is the client rectangle the frame has
  // given the body, in window coordinates.
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override {
    // Kept so that a test can reach the frame later; the window asks for it while OpenFrame sets
    // the window up.
    frame = make_(widget);
    return frame;
  }
  // Null until CreateNonClientFrameView has run. WindowOf() goes through this pointer, so it needs
  // a host that already has its window.
  PanelFrameView* frame = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(0xF1, 0xF1, 0xF1));
  }

 private:
  MakeFrame make_;
  bool resizable_;
};

// Builds the window round a new host and returns the host; the window itself is found again with
// WindowOf(). The default size of 368 x 229 is the base of nearly every number expected below. The
// window is placed but not shown here, so tests that click must call ShowAndActivate first.
FrameHost* OpenFrame(MakeFrame make,
                     QSize size = QSize(368, 229),
                     bool resizable = false) {
  auto* host = new FrameHost(std::move(make), resizable);
  auto* widget = new qui::Widget(host, qui::Widget::Params{});
  widget->SetBounds(QRect(QPoint(120, 80), size));
  return host;
}

qui::Widget* WindowOf(FrameHost* host) {
  return host->frame->frame();
}

// One row of the table the family tests loop over: how to build a frame and what to expect of it.
struct FrameKind {
  // More than a label for traces: tests pick rows and choose static_casts by it ("login",
  // "change", "import_photos") and treat each name starting with "info" as an info frame. Renaming
  // a row means changing those comparisons too.
  const char* name;
  MakeFrame make;
  // Height of the title in pixels, without the border. 0 is a real value, the info frame without a
  // title, which is why the registration frame is marked by -1.
  int title;  // -1: the registration frame
  // Takes the window size and whether it is maximised. It is a plain function pointer, so a lambda
  // stored here must capture nothing.
  std::optional<QPolygon> (*mask)(QSize, bool);
};

std::vector<FrameKind> Family() {
  auto info_mask = [](QSize s, bool m) { return qui::RectangleMask(s, m); };
  return {
      {"login", [](qui::Widget* w) { return new WizardLoginPanelFrameView(w); },
       50, &TwoPixelCornerMask},
      {"registration",
       [](qui::Widget* w) { return new WizardRegPanelFrameView(w); }, -1,
       &ThreePixelCornerMask},
      {"setup_path",
       [](qui::Widget* w) { return new WizardSetupPathFrameView(w); }, 30,
       &TwoPixelCornerMask},
      {"change",
       [](qui::Widget* w) { return new WizardChangePanelFrameView(w); }, 30,
       &TwoPixelCornerMask},
      {"captcha",
       [](qui::Widget* w) { return new WizardLoginCaptchaFrameView(w); }, 30,
       &TwoPixelCornerMask},
      {"import_photos",
       [](qui::Widget* w) { return new ImportPhotosPanelFrameView(w); }, 30,
       &TopCornersMask},
      {"forced_update",
       [](qui::Widget* w) { return new ForcedUpdatePanelsFrameView(w); }, 30,
       &TwoPixelCornerMask},
      {"info",
       [](qui::Widget* w) { return new InfoPanelFrameView(w, true, true); }, 22,
       info_mask},
      {"info_untitled",
       [](qui::Widget* w) { return new InfoPanelFrameView(w, false, false); },
       0, info_mask},
  };
}

// Adds nothing to the base fixture; the tests read its drags_, commands_, checks_ and threads_.
// Drags and commands pile up within a test, so loops clear them before counting.
class PanelFrames : public PanelsTest {};

TEST_F(PanelFrames, PureGeometryOfTheThirtyPixelFrames) {
  // The 1-pixel border goes off all sides and the title off the top: x 1, y 30 + 1, width 368 - 2,
  // height 229 - 30 - 2 = 197.
  EXPECT_EQ(QRect(1, 31, 366, 197),
            CalcPanelClientBounds(QSize(368, 229), false));
  // Maximised, only the title is taken off: 229 - 30 = 199, at the full width.
  EXPECT_EQ(QRect(0, 30, 368, 199),
            CalcPanelClientBounds(QSize(368, 229), true));
  // 12 - 32 is negative, so the height is clamped to 0 while the width and the origin stay as for
  // a normal window.
  EXPECT_EQ(QRect(1, 31, 366, 0), CalcPanelClientBounds(QSize(368, 12), false));
  // Both sides clamp on their own: 1 - 2 would give a width of -1.
  EXPECT_EQ(QRect(1, 31, 0, 0), CalcPanelClientBounds(QSize(1, 1), false));
  // The inverse adds the border and the title: 100 + 2 by 50 + 30 + 2. The origin would be (-1,
  // -31) and is clamped to (0, 0) without shrinking the size.
  EXPECT_EQ(QRect(0, 0, 102, 82),
            TitledWindowBounds(QRect(0, 0, 100, 50), 30, false));
  // Maximised, there is no border to add, so only the title counts: 50 + 30 = 80, and y 10 - 30 is
  // clamped to 0.
  EXPECT_EQ(QRect(0, 0, 100, 80),
            TitledWindowBounds(QRect(0, 10, 100, 50), 30, true));
  // No title here, just one pixel on each side: 100 + 2 by 50 + 2.
  EXPECT_EQ(QRect(0, 0, 102, 52),
            RegistrationWindowBounds(QRect(0, 0, 100, 50)));
  // The info frame has 3 pixels at the left, right and bottom, and its title alone at the top: 100
  // + 6 by 50 + 22 + 3. The origin (2 - 3, 10 - 22) is clamped to (0, 0).
  EXPECT_EQ(QRect(0, 0, 106, 75),
            InfoPanelWindowBounds(QRect(2, 10, 100, 50), 22));
}

// Each frame of the family on a real window: its client rectangle, a
// window lower than its title, the inverse (clamped at 0), its mask.
TEST_F(PanelFrames, EachFrameOfTheFamilyComputesItsRectanglesAndMask) {
  for (const FrameKind& kind : Family()) {
    SCOPED_TRACE(kind.name);
    FrameHost* host = OpenFrame(kind.make);
    PanelFrameView* frame = host->frame;
    const int t = kind.title;
    QRect client, small_client, inverse;
    if (t < 0) {  // the registration frame: a 1-pixel inset
      client = QRect(1, 1, 366, 227);
      small_client = QRect(1, 1, 366, 0);
      inverse = QRect(9, 59, 102, 52);
    } else if (std::string(kind.name).rfind("info", 0) == 0) {
      // The title replaces the top border, so the client starts at y = t: height 204 with the
      // 22-pixel title, 226 without one, where the body touches the window's top edge.
      client = QRect(3, t, 362, 229 - t - 3);
      small_client = QRect(3, t, 362, 0);
      inverse = QRect(7, 60 - t, 106, 50 + t + 3);
    } else {
      // Title plus a 1-pixel border on all sides. For the 50-pixel sign-in title this gives a
      // client of (1, 51, 366, 177) and an inverse of (9, 9, 102, 102).
      client = QRect(1, t + 1, 366, 229 - 2 - t);
      small_client = QRect(1, t + 1, 366, 0);
      inverse = QRect(9, 59 - t, 102, 52 + t);
    }
    EXPECT_EQ(client, frame->GetBoundsForClientView());
    EXPECT_EQ(client, host->geometry());  // the body fills it
    // The body is placed at y 60 so that even the tallest title leaves a positive origin (60 - 51
    // = 9); this checks the plain offset, with no clamping involved.
    EXPECT_EQ(inverse,
              frame->GetWindowBoundsForClientBounds(QRect(10, 60, 100, 50)));
    // A body at the origin would put the window at negative coordinates for these frames, so here
    // the clamp must act.
    const QRect at_origin =
        frame->GetWindowBoundsForClientBounds(QRect(0, 0, 100, 50));
    EXPECT_EQ(QPoint(0, 0), at_origin.topLeft());
    // The frame must choose the right mask function for its kind; the next check is that the mask
    // has really been set on the window, which has not been shown yet.
    EXPECT_EQ(kind.mask(QSize(368, 229), false),
              frame->GetWindowMask(QSize(368, 229)));
    EXPECT_FALSE(WindowOf(host)->mask().isEmpty());

    // About half the title: 26 pixels high for a title of 50, 16 for 30, and 1 where the title is
    // 0 or -1. None leaves room for a body, so the client height must be 0 and not negative.
    WindowOf(host)->SetBounds(QRect(120, 80, 368, std::max(t, 0) / 2 + 1));
    EXPECT_EQ(small_client.height(), frame->GetBoundsForClientView().height());
    EXPECT_EQ(small_client.topLeft(),
              frame->GetBoundsForClientView().topLeft());
    delete WindowOf(host);
  }
}

TEST_F(PanelFrames, TheMasksPointByPoint) {
  const QSize s(368, 229);
  // Corner points lie on pixel edges, so they run to 368 and 229 and not to 367 and 228. QPolygon
  // compares point by point, so the starting point and the clockwise order are part of what is
  // expected.
  QPolygon two;
  two << QPoint(0, 2) << QPoint(1, 1) << QPoint(2, 0) << QPoint(366, 0)
      << QPoint(367, 1) << QPoint(368, 2) << QPoint(368, 227)
      << QPoint(367, 228) << QPoint(366, 229) << QPoint(2, 229)
      << QPoint(1, 228) << QPoint(0, 227);
  // Each corner is a staircase of five points, from 3 pixels down the side to 3 pixels along the
  // top or bottom.
  QPolygon three;
  three << QPoint(0, 3) << QPoint(1, 2) << QPoint(1, 1) << QPoint(2, 1)
        << QPoint(3, 0) << QPoint(365, 0) << QPoint(366, 1) << QPoint(367, 1)
        << QPoint(367, 2) << QPoint(368, 3) << QPoint(368, 226)
        << QPoint(367, 227) << QPoint(367, 228) << QPoint(366, 228)
        << QPoint(365, 229) << QPoint(3, 229) << QPoint(2, 228)
        << QPoint(1, 228) << QPoint(1, 227) << QPoint(0, 226);
  // The upper corners are those of the three-pixel mask; the lower two are single square points.
  QPolygon top;
  top << QPoint(0, 3) << QPoint(1, 2) << QPoint(1, 1) << QPoint(2, 1)
      << QPoint(3, 0) << QPoint(365, 0) << QPoint(366, 1) << QPoint(367, 1)
      << QPoint(367, 2) << QPoint(368, 3) << QPoint(368, 229) << QPoint(0, 229);
  EXPECT_EQ(two, TwoPixelCornerMask(s, false));
  EXPECT_EQ(three, ThreePixelCornerMask(s, false));
  EXPECT_EQ(top, TopCornersMask(s, false));
  // With the maximised flag set the result is an empty optional, which means no mask at all and
  // not an empty polygon.
  for (auto mask :
       {&TwoPixelCornerMask, &ThreePixelCornerMask, &TopCornersMask})
    EXPECT_FALSE(mask(s, true));
}

// Maximised: no border, no mask; restored: the cut corners come back.
TEST_F(PanelFrames, MaximisingDropsTheBorderAndTheMaskRestoringBringsThemBack) {
  FrameHost* host = OpenFrame(
      [](qui::Widget* w) { return new WizardChangePanelFrameView(w); });
  qui::Widget* window = WindowOf(host);
  ShowAndActivate(window);
  EXPECT_EQ(QRect(1, 31, 366, 197), host->frame->GetBoundsForClientView());
  EXPECT_FALSE(window->mask().isEmpty());
  window->Maximize();
  // The window system may maximise later than the call returns, so the state is polled first and
  // the geometry read only after Settle().
  QTRY_VERIFY_WITH_TIMEOUT(window->IsMaximized(), 10000);
  Settle();
  EXPECT_EQ(0, host->frame->BorderWidth());
  EXPECT_EQ(QRect(0, 30, window->width(), window->height() - 30),
            host->frame->GetBoundsForClientView());
  // Two separate things: the frame computes no mask, and the window has dropped the one it was
  // given earlier.
  EXPECT_FALSE(host->frame->GetWindowMask(window->size()));
  EXPECT_TRUE(window->mask().isEmpty());
  window->Restore();
  QTRY_VERIFY_WITH_TIMEOUT(!window->IsMaximized(), 10000);
  Settle();
  EXPECT_EQ(1, host->frame->BorderWidth());
  EXPECT_FALSE(window->mask().isEmpty());
  // Compared at the window's present size, so the check does not rely on the exact size that
  // restoring gives back.
  EXPECT_EQ(TwoPixelCornerMask(window->size(), false),
            host->frame->GetWindowMask(window->size()));
}

// The registration body as the registration panel builds it: a label, an
// edit box and a button on a background.
class RegistrationBody : public qui::PanelViewBase {
 public:
  RegistrationBody()
      : qui::PanelViewBase(qui::PanelStyle::kRegistration, 698, 354, true) {
    // The window is 2 pixels larger each way than the 698 x 354 body, which leaves the
    // registration frame's 1-pixel border.
    SetPanelSize(700, 356, 0);
    label = new QLabel(QStringLiteral("Phone"), this);
    label->setGeometry(40, 60, 120, 20);
    edit = new QLineEdit(this);
    edit->setGeometry(40, 90, 200, 26);
    button = new qui::LocalTextButton(nullptr);
    button->SetText(u"OK");
    button->setParent(this);
    button->setGeometry(40, 130, 70, 27);
    link = new qui::CustomLink(u"link");
    link->setParent(this);
    link->setGeometry(40, 170, 60, 16);
  }
  void Bind(int) override {}
  void Refresh(int) override {}
  QLabel* label;
  QLineEdit* edit;
  qui::LocalTextButton* button;
  qui::CustomLink* link;
};

TEST_F(PanelFrames, RegistrationWindowDragsByLabelsAndBackgroundNotByControls) {
  auto* panel = new RegistrationBody();
  panel->ShowAt(0, 0, true);
  Settle();
  qui::PanelWidget* window = panel->widget();
  // The cast is a check too: the registration panel style must have led to this frame class.
  auto* frame = dynamic_cast<WizardRegPanelFrameView*>(window->frame_view());
  ASSERT_TRUE(frame);
  EXPECT_EQ(QSize(700, 356), window->size());
  EXPECT_EQ(QRect(1, 1, 698, 354), panel->geometry());

  // `at` is in the target's own coordinates. The label's (5, 5) becomes (46, 66) in the window:
  // the label stands at (40, 60) in a body that starts at (1, 1).
  struct Case {
    const char* name;
    QWidget* target;
    QPoint at;
    bool drags;
  } cases[] = {
      {"label", panel->label, QPoint(5, 5), true},
      {"background", panel, QPoint(400, 300), true},
      {"edit", panel->edit, QPoint(5, 5), false},
      {"button", panel->button, QPoint(5, 5), false},
      {"link", panel->link, QPoint(5, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drags_.clear();
    // Each point is tried twice, by a real press that may start a drag and then by asking the
    // frame's hit test directly; both must agree.
    PressOn(c.target, c.at);
    const QPoint in_frame = c.target->mapTo(window, c.at);
    if (c.drags) {
      ASSERT_EQ(1u, drags_.size());
      EXPECT_EQ(window, drags_[0].first);
      EXPECT_EQ(HitArea::kCaption, drags_[0].second);
      EXPECT_EQ(HitArea::kCaption, frame->NonClientHitTest(in_frame));
    } else {
      EXPECT_TRUE(drags_.empty());
      EXPECT_EQ(HitArea::kClient, frame->NonClientHitTest(in_frame));
    }
  }
  // The 1-pixel border is the caption too (the window cannot be resized).
  EXPECT_EQ(HitArea::kCaption, frame->NonClientHitTest(QPoint(0, 100)));
  // Valid columns are 0 to 699, so x = 700 is the first one outside the window.
  EXPECT_EQ(HitArea::kNowhere, frame->NonClientHitTest(QPoint(700, 10)));
  // A hidden label must not disturb the hit test: the same window point now falls on the
  // background, which drags as well.
  panel->label->hide();
  EXPECT_EQ(HitArea::kCaption,
            frame->NonClientHitTest(QPoint(46, 66)));  // where it was
}

TEST_F(PanelFrames, ThirtyPixelFramesDragByTheTitleAndResizeOnlyWhenAllowed) {
  FrameHost* fixed =
      OpenFrame([](qui::Widget* w) { return new WizardSetupPathFrameView(w); });
  ShowAndActivate(WindowOf(fixed));
  PanelFrameView* frame = fixed->frame;
  EXPECT_EQ(HitArea::kCaption, frame->NonClientHitTest(QPoint(100, 10)));
  // The very corner is caption because this host cannot be resized; the resizable window below
  // gives resize areas at its edges.
  EXPECT_EQ(HitArea::kCaption, frame->NonClientHitTest(QPoint(0, 0)));
  EXPECT_EQ(HitArea::kClient, frame->NonClientHitTest(QPoint(100, 100)));
  EXPECT_EQ(HitArea::kNowhere, frame->NonClientHitTest(QPoint(-1, 10)));
  // A press on the title band drags; one on the body does nothing.
  ClickInWindow(WindowOf(fixed), QPoint(150, 15));
  ClickInWindow(WindowOf(fixed), QPoint(150, 120));
  // One entry for two clicks: the title press was recorded and the body press left nothing.
  ASSERT_EQ(1u, drags_.size());
  EXPECT_EQ(HitArea::kCaption, drags_[0].second);

  FrameHost* resizable = OpenFrame(
      [](qui::Widget* w) { return new WizardChangePanelFrameView(w); },
      QSize(368, 229), true);
  frame = resizable->frame;
  // Corners reach further along the sides than the edge is thick: y = 10 is still the top-left
  // corner at x = 2, although the top edge itself ends after y = 4.
  EXPECT_EQ(HitArea::kTopLeft, frame->NonClientHitTest(QPoint(2, 10)));
  EXPECT_EQ(HitArea::kTop, frame->NonClientHitTest(QPoint(100, 4)));
  EXPECT_EQ(HitArea::kCaption, frame->NonClientHitTest(QPoint(100, 5)));
  EXPECT_EQ(HitArea::kRight, frame->NonClientHitTest(QPoint(365, 100)));
  // 8 pixels from the right side, yet within the corner's reach because the point is on the bottom
  // edge.
  EXPECT_EQ(HitArea::kBottomRight, frame->NonClientHitTest(QPoint(360, 226)));
  // Drops the title press of the fixed window, so the count below is for this window alone.
  drags_.clear();
  ShowAndActivate(WindowOf(resizable));
  ClickInWindow(WindowOf(resizable), QPoint(366, 120));
  ASSERT_EQ(1u, drags_.size());
  EXPECT_EQ(HitArea::kRight, drags_[0].second);
}

// A button listener that records its senders.
struct Recorder : qui::ButtonListener {
  // Stores the bare pointer for comparison only; the recorder does not own the buttons.
  void ButtonPressed(QWidget* sender) override { senders.push_back(sender); }
  std::vector<QWidget*> senders;
};

TEST_F(PanelFrames, FrameButtonsQuitCloseMinimiseOrReachTheirListener) {
  // Sign-in and change frames: close posts the quit command once and
  // closes nothing; minimise minimises.
  for (const FrameKind& kind : Family()) {
    const std::string name = kind.name;
    if (name != "login" && name != "change")
      continue;
    SCOPED_TRACE(name);
    commands_.clear();
    FrameHost* host = OpenFrame(kind.make);
    // A QPointer turns null when the window is destroyed, so it can tell a closed window from one
    // that is still alive.
    QPointer<qui::Widget> window = WindowOf(host);
    ShowAndActivate(window);
    // The sign-in frame has its own accessors, the change frame those of TitleRowFrameView. The
    // static_casts are unchecked, so the name must match the class that the row's `make` builds.
    qui::ImageButton* close =
        name == "login"
            ? static_cast<WizardLoginPanelFrameView*>(host->frame)
                  ->close_button()
            : static_cast<TitleRowFrameView*>(host->frame)->close_button();
    qui::ImageButton* minimize =
        name == "login"
            ? static_cast<WizardLoginPanelFrameView*>(host->frame)
                  ->minimize_button()
            : static_cast<TitleRowFrameView*>(host->frame)->minimize_button();
    // Laid out from the right side: close at 368 - 4 - 30 = 334, then a 4-pixel gap and minimise
    // at 334 - 4 - 28 = 302.
    EXPECT_EQ(QRect(368 - 30 - 4, 4, 30, 22), close->geometry());
    EXPECT_EQ(QRect(368 - 30 - 4 - 4 - 28, 4, 28, 22), minimize->geometry());
    ClickInWindow(window, close->geometry().center());
    EXPECT_EQ(0, CommandCount(14));  // posted, not run inside the click
    // The click only queues the command; running the UI tasks delivers it, and it must arrive
    // once.
    threads_.RunUi();
    EXPECT_EQ(1, CommandCount(14));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    ClickInWindow(window, minimize->geometry().center());
    QTRY_VERIFY_WITH_TIMEOUT(window->IsMinimized(), 10000);
    delete window.data();
  }

  // The captcha frame closes its own window only.
  FrameHost* captcha = OpenFrame(
      [](qui::Widget* w) { return new WizardLoginCaptchaFrameView(w); });
  QPointer<qui::Widget> window = WindowOf(captcha);
  ShowAndActivate(window);
  auto* row = static_cast<TitleRowFrameView*>(captcha->frame);
  ClickInWindow(window, row->close_button()->geometry().center());
  Settle();
  EXPECT_FALSE(window);
  // Still the one command of the loop's last frame, since commands_ is cleared at the start of a
  // pass and not after it. Closing the captcha window added none.
  EXPECT_EQ(1, CommandCount(14));

  // The setup-path and forced-update frames do nothing with their close
  // button until the panel listens to it.
  Recorder listener;
  FrameHost* setup =
      OpenFrame([](qui::Widget* w) { return new WizardSetupPathFrameView(w); });
  FrameHost* forced = OpenFrame(
      [](qui::Widget* w) { return new ForcedUpdatePanelsFrameView(w); });
  for (FrameHost* host : {setup, forced}) {
    window = WindowOf(host);
    ShowAndActivate(window);
    auto* frame = static_cast<TitleRowFrameView*>(host->frame);
    // These two frames have no minimise button and return null for it.
    EXPECT_FALSE(frame->minimize_button());
    ClickInWindow(window, frame->close_button()->geometry().center());
    Settle();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(listener.senders.empty());
    // SetCloseListener is called on the concrete frame class, so the host decides which cast is
    // valid.
    if (host == setup)
      static_cast<WizardSetupPathFrameView*>(frame)->SetCloseListener(
          &listener);
    else
      static_cast<ForcedUpdatePanelsFrameView*>(frame)->SetCloseListener(
          &listener);
    ClickInWindow(window, frame->close_button()->geometry().center());
    ASSERT_EQ(1u, listener.senders.size());
    EXPECT_EQ(frame->close_button(), listener.senders[0]);
    // The next frame must start with an empty list, or its check that nothing was sent before
    // listening would fail.
    listener.senders.clear();
  }
  EXPECT_EQ(1, CommandCount(14));
}

TEST_F(PanelFrames, TitleRowsAndTheImportFramesChildrenAreLaidOutInPlace) {
  FrameHost* change = OpenFrame(
      [](qui::Widget* w) { return new WizardChangePanelFrameView(w); });
  auto* row = static_cast<TitleRowFrameView*>(change->frame);
  EXPECT_EQ(QRect(0, 0, 368, 30), row->title_band()->geometry());
  EXPECT_EQ(QRect(12, 7, 16, 16), row->icon_view()->geometry());
  EXPECT_EQ(12 + 16 + 12, row->title_label()->x());
  EXPECT_EQ(qui::LocalizedString(10000),
            row->title_label()->text().toStdU16String());

  FrameHost* captcha = OpenFrame(
      [](qui::Widget* w) { return new WizardLoginCaptchaFrameView(w); });
  row = static_cast<TitleRowFrameView*>(captcha->frame);
  EXPECT_EQ(QPoint(0, 0), row->title_band()->pos());
  // The captcha's band takes the size of its picture, here wider or narrower than nothing else is
  // assumed; the expected size is read from the theme and not written as numbers.
  EXPECT_EQ(qui::ThemeImage(40711).size(), row->title_band()->size());
  // The gap after the icon is 14 pixels here against 12 in the change frame, so the title starts
  // at 42 and not at 40.
  EXPECT_EQ(12 + 16 + 14, row->title_label()->x());
  EXPECT_EQ(qui::LocalizedString(16401),
            row->title_label()->text().toStdU16String());
  // In a window wider than its picture the band spans the window.
  FrameHost* wide = OpenFrame(
      [](qui::Widget* w) { return new WizardLoginCaptchaFrameView(w); },
      QSize(510, 300));
  row = static_cast<TitleRowFrameView*>(wide->frame);
  EXPECT_EQ(QRect(0, 0, 510, qui::ThemeImage(40711).height()),
            row->title_band()->geometry());

  FrameHost* import = OpenFrame(
      [](qui::Widget* w) { return new ImportPhotosPanelFrameView(w); });
  auto* frame = static_cast<ImportPhotosPanelFrameView*>(import->frame);
  auto* icon = MakePictureView(38699, nullptr);
  auto* title = new QLabel(QStringLiteral("Import"));
  auto* close = MakeFrameButton(nullptr, {36712, 36713, 36714, 36715}, nullptr);
  auto* minimize =
      MakeFrameButton(nullptr, {36700, 36701, 36702, 36703}, nullptr);
  // The children are made without a parent and handed to the frame, which places them. Positions
  // are read straight after the last one is added, with no Settle() between.
  for (QWidget* child :
       {static_cast<QWidget*>(icon), static_cast<QWidget*>(title),
        static_cast<QWidget*>(close), static_cast<QWidget*>(minimize)})
    frame->AddChildView(child);
  EXPECT_EQ(QPoint(10, 8), icon->pos());
  // The kit's gap between the caption's icon and its title.
  EXPECT_EQ(10 + 16 + qui::kTitleIconGap, title->x());
  EXPECT_EQ(QRect(368 - 5 - 30, 5, 30, 22), close->geometry());
  // Minimise touches the close button, 333 - 28 = 305, without the 4-pixel gap of the sign-in and
  // change frames.
  EXPECT_EQ(QRect(368 - 5 - 30 - 28, 5, 28, 22), minimize->geometry());
  EXPECT_EQ(QRect(1, 31, 366, 197), frame->GetBoundsForClientView());
}

TEST_F(PanelFrames, AFrameWithoutItsWindowIsAFailedCheck) {
  // A null window is reported by one failed check, but the constructor carries on; the frame must
  // then answer calls with "nowhere" and "no drag" instead of using the null pointer.
  WizardChangePanelFrameView frame(nullptr);
  EXPECT_EQ(1, checks_.Count("Check failed: frame_. "));
  EXPECT_EQ(HitArea::kNowhere, frame.NonClientHitTest(QPoint(5, 5)));
  EXPECT_FALSE(frame.StartWindowDrag(HitArea::kCaption));
}

// The forced-update window's base: a message too long for 330 x 87 wraps
// inside its words and is cut at the rectangle's bottom.
class ForcedUpdateBody : public ForcedUpdatePanelBase {
 public:
  ForcedUpdateBody() : ForcedUpdatePanelBase(374, 170) {}
  void Bind(int) override {}
  void Refresh(int) override {}
};

TEST_F(PanelFrames, TheForcedUpdateMessageWrapsInsideWordsAndIsCut) {
  auto* panel = new ForcedUpdateBody();
  EXPECT_EQ(QSize(374, 170), panel->GetPreferredSize());
  EXPECT_TRUE(panel->frame_view());
  EXPECT_FALSE(panel->widget()->testAttribute(Qt::WA_TranslucentBackground));
  panel->ShowAt(0, 0, true);
  Settle();
  // The 374 x 170 body plus the frame: 374 + 2 by 170 + 30 + 2.
  EXPECT_EQ(QSize(376, 202), panel->widget()->size());
  EXPECT_EQ(QRect(1, 31, 374, 170), panel->geometry());
  // One word far wider than 330 pixels, then many more lines than fit.
  std::u16string text(60, u'W');
  for (int i = 0; i < 40; ++i)
    text += u" 升级中请稍候";
  panel->SetMessage(text);
  // Grabs the body without its frame, so pixels share the coordinates of kMessageRect. The
  // comparison holds at a device pixel ratio of 1.
  const QImage shot = panel->grab().toImage();
  const QRect message = ForcedUpdatePanelBase::kMessageRect;
  int rows_with_text = 0;
  int rows_reaching_right = 0;
  int last_row = -1;
  for (int y = 0; y < shot.height(); ++y) {
    int dark = 0;
    bool right = false;
    for (int x = 0; x < shot.width(); ++x) {
      // Only clearly dark pixels count as text, so pale smoothing at glyph edges is ignored. Any
      // dark pixel outside the message rectangle ends the test at once.
      if (qGray(shot.pixel(x, y)) < 128) {
        ++dark;
        right |= x >= 300;
        ASSERT_TRUE(message.contains(x, y)) << x << "," << y;
      }
    }
    // The bools add 0 or 1, so these count pixel rows, not lines of text.
    rows_with_text += dark > 0;
    rows_reaching_right += right;
    if (dark)
      last_row = y;
  }
  // The long word was broken over lines that each reach the right side;
  // the text goes on to the rectangle's bottom and no further.
  EXPECT_GT(rows_reaching_right, 16);
  EXPECT_GT(rows_with_text, 40);
  // Text must come within 20 rows of the bottom, while the next check keeps the rectangle's last
  // row free of it, since QRect::bottom() is the last row inside.
  EXPECT_GE(last_row, message.bottom() - 20);
  EXPECT_LT(last_row, message.bottom());  // whole lines only, none cut
  EXPECT_EQ(QColor(250, 250, 250), QColor(shot.pixel(360, 150)));
  Shoot("forced_update_long_text", panel->widget());
}

TEST_F(PanelFrames, Screenshots) {
  for (const FrameKind& kind : Family()) {
    FrameHost* host = OpenFrame(kind.make);
    // This frame gets its icon, title and button from outside, so they are added here, in the same
    // order as in the layout test, before the window is shown.
    if (std::string(kind.name) == "import_photos") {
      auto* frame = static_cast<ImportPhotosPanelFrameView*>(host->frame);
      frame->AddChildView(MakePictureView(38699, nullptr));
      frame->AddChildView(
          MakeTitleLabel(InLanguage(u"导入照片", u"Import photos"), nullptr));
      frame->AddChildView(
          MakeFrameButton(nullptr, {36712, 36713, 36714, 36715}, nullptr));
    }
    ShowAndActivate(WindowOf(host));
    Shoot(std::string("frame_") + kind.name, WindowOf(host));
  }
}

}  // namespace
}  // namespace panels_test
