// The kit's windows offscreen: panels, buttons, the message box, tips and
// message windows, the styled view and the sync-complete tip. With
// ZEMBRA_SCREENSHOT_DIR set each window is also saved as a PNG there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

#include <cstdlib>
#include <filesystem>

#include "client/common/check.h"
#include "client/common/locale_pack.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/styled_frames.h"
#include "client/qui/views/styled_tips.h"
#include "client/qui/views/view_base.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace qui {
namespace {

using ui_kit_test::App;
using ui_kit_test::Click;
using ui_kit_test::Settle;
using ui_kit_test::Shoot;

// A caller's own text in the language of the loaded pack.
std::u16string Sample(const std::u16string& chinese,
                      const std::u16string& english) {
  // Only the exact locale "en-US" picks the English text; anything else LoadedLocale() answers
  // falls back to the Chinese one.
  return LoadedLocale() == "en-US" ? english : chinese;
}

// Every test here runs on the same pretend screen with a loaded locale pack, which is why the
// expected positions can be plain numbers. The overrides outlive a single window, so TearDown
// takes back each one before the next test.
class Kit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first widget. App() keeps it in a static, so all
    // tests of the process share one.
    App();
    // The work area is 30 pixels shorter than the 768 pixel screen. Windows placed in the work
    // area and windows centred on the whole screen therefore land at different heights, and the
    // tests below tell the two apart.
    SetScreenForTesting(QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 738));
    // The shipped pack of the desktop's language: the windows show the
    // texts a user sees.
    ui_kit_test::LoadDesktopPack();
  }
  void TearDown() override {
    // Windows a test leaves open are collected here. They are only marked for deletion, since
    // deleting one directly could take others of this list with it.
    for (QWidget* w : QApplication::topLevelWidgets())
      w->deleteLater();
    // Runs the deferred deletes just requested. It has to come before the lines below, so that the
    // windows are destroyed while the test screen, the hooks and the locale pack are still in
    // place.
    Settle();
    ClearScreenForTesting();
    SetHooks({});
    ResetLocalePackForTesting();
  }
  // Gathers the messages of failed checks during the test, so that a test can provoke one on
  // purpose and then count its exact text.
  client_check::ScopedCheckCapture checks_;
};

// Panels.

class TestPanel : public PanelViewBase {
 public:
  TestPanel(int w, int h) : PanelViewBase(PanelStyle::kLogin, w, h, false) {
    // The window comes out as 518 x 381: the 351 of the panel plus 30 on top of it, as the
    // geometry check in the first test shows.
    SetPanelSize(518, 351, 30);
  }
  // Makes the panel the judge of its own window's closing, so that a close request ends up in
  // CloseDelegateOnClose(). It needs widget(), which therefore has to exist before ShowAt().
  void Bind(int page) override {
    page_ = page;
    widget()->set_close_delegate(this);
  }
  void Refresh(int) override {}
  // allow_close_ starts false and no test sets it, so a bound panel refuses each close request
  // that reaches it through the window.
  bool CloseDelegateOnClose() override { return allow_close_; }
  // The delegate goes first: with it still set, the panel's own veto would also stand against this
  // deliberate close.
  void ClosePanel() override {
    widget()->set_close_delegate(nullptr);
    PanelViewBase::ClosePanel();
  }
  int page_ = -1;
  bool allow_close_ = false;
};

struct Controller : PanelObserver {
  void OnPanelClosed(ViewBase* panel) override {
    ++closed;
    // The position is read inside the callback, while the panel can still be asked for it; the
    // test uses it afterwards to reopen a panel at the same place.
    panel->GetPosition(&x, &y);
  }
  int closed = 0;
  int x = -1, y = -1;
};

TEST_F(Kit, PanelPreferredSizeCentringVetoAndReopening) {
  // One zero side is enough to discard both given numbers: 0 x 200 and 300 x 0 both give the
  // default 450 x 300, not a mix of the two.
  EXPECT_EQ(TestPanel(0, 200).GetPreferredSize(), QSize(450, 300));
  EXPECT_EQ(TestPanel(300, 0).GetPreferredSize(), QSize(450, 300));

  Controller controller;
  auto* panel = new TestPanel(518, 351);
  EXPECT_EQ(panel->GetPreferredSize(), QSize(518, 351));
  panel->set_observer(&controller);
  panel->Bind(3);
  panel->ShowAt(0, 0, true);
  Settle();
  // Centred in the 1024 x 738 work area: (1024 - 518) / 2 = 253 across, and (738 - 381) / 2 = 178
  // down, with the half pixel dropped.
  EXPECT_EQ(panel->widget()->geometry(), QRect(253, 178, 518, 381));
  Shoot("panel", panel->widget());

  // The close box is refused while the panel vetoes.
  QPointer<PanelWidget> widget = panel->widget();
  // A QPointer turns null when its widget is deleted, so after Settle() it shows both that the
  // window survived and, further down, that it is really gone.
  widget->close();
  Settle();
  ASSERT_TRUE(widget);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(controller.closed, 0);

  widget->move(40, 50);
  Settle();
  // The window was moved to (40, 50) before this, so the observer must report the place the user
  // left it at and not the centred one.
  panel->ClosePanel();
  Settle();
  EXPECT_FALSE(widget);
  EXPECT_EQ(controller.closed, 1);
  EXPECT_EQ(QPoint(controller.x, controller.y), QPoint(40, 50));

  // Reopened where it was; with the taskbar on top, centred lower.
  auto* again = new TestPanel(518, 351);
  // With false as the last argument the given point is used as it is; with true, as in the call
  // below, the panel is centred and the 0, 0 has no effect.
  again->ShowAt(controller.x, controller.y, false);
  EXPECT_EQ(again->widget()->geometry().topLeft(), QPoint(40, 50));
  // The work area keeps its size but starts 30 pixels lower, so the centred top moves from 178 to
  // 208 while x stays at 253.
  SetScreenForTesting(QRect(0, 0, 1024, 768), QRect(0, 30, 1024, 738));
  again->ShowAt(0, 0, true);
  EXPECT_EQ(again->widget()->geometry().topLeft(), QPoint(253, 208));
}

TEST_F(Kit, ClosePanelWithoutWidgetIsReported) {
  // Derives from ViewBase directly and never gets a window, unlike TestPanel, whose base provides
  // one.
  struct Bare : ViewBase {
    void Bind(int) override {}
    void Refresh(int) override {}
    QWidget* GetContentsView() override { return this; }
  } bare;
  // Showing without a window passes quietly; only the close that follows adds to the checks, which
  // is why exactly one message is expected.
  bare.ShowAt(1, 2, false);  // nothing to show
  bare.ClosePanel();
  EXPECT_EQ(checks_.Count("Check failed: widget_. "), 1);
}

// Buttons.

struct Listener : ButtonListener {
  void ButtonPressed(QWidget* sender) override { pressed.push_back(sender); }
  // Keeps the senders in order with repeats, so a test can see both who reported and how often.
  std::vector<QWidget*> pressed;
};

TEST_F(Kit, SkinImageBorderInsetsAndImages) {
  auto border = SkinImageBorder::CreateDefault();
  EXPECT_EQ(border->GetInsets(), QMargins(6, 5, 6, 5));
  for (int state = 0; state < 4; ++state)
    EXPECT_EQ(border->image(state).size(), QSize(82, 27));
  // QMargins takes left, top, right, bottom, so the first argument (2) ends up as top and bottom
  // and the second (4) as left and right.
  auto small = SkinImageBorder::CreateSmallHotPushed(2, 4);
  EXPECT_EQ(small->GetInsets(), QMargins(4, 2, 4, 2));
  auto flat = SkinImageBorder::CreateHotPushed();
  // This border has pictures for the hot and pushed states only; in the normal and disabled states
  // the image is null and there is no frame to draw.
  EXPECT_TRUE(flat->image(kNormal).isNull());
  EXPECT_TRUE(flat->image(kDisabled).isNull());
  EXPECT_EQ(flat->image(kHot).size(), QSize(72, 27));
  EXPECT_EQ(flat->image(kPushed).size(), QSize(72, 27));
}

TEST_F(Kit, ButtonSizes) {
  LocalTextButton empty(nullptr);
  // The 40 is the room around the text alone, as there is no text yet; the check further down
  // expects the text's width plus the same 40.
  EXPECT_EQ(empty.GetPreferredSize(), QSize(40, 27));
  // An empty text is reported as a failed check, so "no text" has to be expressed by not calling
  // SetText() at all.
  empty.SetText(u"");
  EXPECT_EQ(checks_.Count("Check failed: !text.empty(). "), 1);
  LocalTextButton ten(nullptr);
  // A text of about ten pixels in the base font.
  const QFontMetrics metrics(BaseFont());
  std::u16string text = u"i";
  // Adds one letter at a time while the longer string still fits in ten pixels. The width depends
  // on the font of the machine, so the test measures it instead of assuming it; the limit of ten
  // letters ends the loop with a font of very narrow ones.
  while (text.size() < 10 &&
         metrics.horizontalAdvance(ToQString(text + u"i")) <= 10)
    text += u"i";
  const int width = metrics.horizontalAdvance(ToQString(text));
  ASSERT_GT(width, 0);
  ten.SetText(text);
  EXPECT_EQ(ten.GetPreferredSize(), QSize(width + 40, 27));

  // A segment's width is held between 30 and 100: forty W's are cut down to 100, and an empty text
  // is widened to 30. The height is whatever SetHeight() was given.
  PathSegmentButton wide(nullptr, std::u16string(40, u'W'));
  wide.SetHeight(34);
  EXPECT_EQ(wide.GetPreferredSize(), QSize(100, 34));
  PathSegmentButton narrow(nullptr, u"");
  narrow.SetHeight(34);
  EXPECT_EQ(narrow.GetPreferredSize(), QSize(30, 34));
  PathSegmentButton natural(nullptr, u"abc");
  // Between the two limits the segment takes the plain text button's size. The qualified call
  // skips the override, so the base class's own answer is what it is compared with.
  EXPECT_EQ(
      natural.GetPreferredSize(),
      static_cast<const TextButton&>(natural).TextButton::GetPreferredSize());

  CustomTextButton fixed(nullptr, u"Text");
  const QSize own = fixed.GetPreferredSize();
  // A width of 0 switches the fixed size off as a whole: the height of 20 is ignored as well, and
  // the button keeps the size its text asks for.
  fixed.SetFixedSize(0, 20);
  EXPECT_EQ(fixed.GetPreferredSize(), own);
  fixed.SetFixedSize(60, 20);
  EXPECT_EQ(fixed.GetPreferredSize(), QSize(60, 20));
}

TEST_F(Kit, LocalTextButtonCachesItsStateImagesUntilResized) {
  LocalTextButton button(nullptr);
  button.SetText(u"OK");
  button.resize(60, 27);
  const QImage normal = button.ImageForState(kNormal);
  EXPECT_EQ(normal.size(), QSize(60, 27));
  // The address is compared below, not the pixels: a redrawn image would look the same, but the
  // same address shows that the second request was served from the cache.
  const QImage* cached = button.cached_image(kNormal);
  ASSERT_TRUE(cached);
  button.ImageForState(kNormal);
  EXPECT_EQ(button.cached_image(kNormal), cached);
  // Text black on the normal background, grey when disabled.
  EXPECT_NE(normal.pixel(30, 13),
            button.ImageForState(kDisabled).pixel(30, 13));
  // A state outside the known ones gives a null image and one failed check instead of reading past
  // the cached images.
  EXPECT_TRUE(button.ImageForState(7).isNull());
  EXPECT_EQ(checks_.Count("Check failed: false. "), 1);
  button.resize(70, 27);
  EXPECT_EQ(button.ImageForState(kNormal).size(), QSize(70, 27));
  // A new text makes the stored images stale, so they have to be dropped at once; the next
  // ImageForState() draws them again.
  button.SetText(u"Other");
  EXPECT_FALSE(button.cached_image(kNormal));
}

TEST_F(Kit, RadioGroupKeepsOneCheckedMember) {
  // The members hang under this one parent, which also deletes them when it goes out of scope.
  // That is why they are created with new and never deleted here.
  QWidget root;
  Listener listener;
  auto* a = new CustomTextButton(&listener, u"A");
  auto* b = new CustomTextButton(&listener, u"B");
  auto* other = new QWidget();
  for (QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b), other})
    w->setParent(&root);
  a->SetRadioGroup(5);
  b->SetRadioGroup(5);
  EXPECT_FALSE(a->IsGroupFocusTraversable());
  a->SetChecked(true);
  EXPECT_EQ(a->GetSelectedViewForGroup(5), a);
  // The listener must hold b alone afterwards: checking a by code, as done above, is not a press
  // and is not reported.
  Click(b);
  EXPECT_TRUE(b->checked());
  EXPECT_FALSE(a->checked());
  EXPECT_EQ(listener.pressed, std::vector<QWidget*>{b});
  EXPECT_EQ(a->GetSelectedViewForGroup(5), b);

  // A view of another class in the group is left alone and reported.
  SetGroup(other, 5);
  // The foreign widget in the group causes a message but does not stop the work: b is still
  // unchecked, so the rule of one checked button holds.
  a->SetChecked(true);
  EXPECT_EQ(checks_.Count("radio-button-nt has same group as other non "
                          "radio-button-nt views."),
            1);
  EXPECT_FALSE(b->checked());

  // Checking a button that is already checked asks for no repaint, which the unchanged counter
  // shows.
  const int paints = a->paint_requests();
  a->SetChecked(true);
  EXPECT_EQ(a->paint_requests(), paints);
}

TEST_F(Kit, PathSegmentHitMaskAndCustomLinkUnderline) {
  PathSegmentButton segment(nullptr, u"folder");
  segment.resize(80, 34);
  const QPainterPath mask = segment.GetHitTestMask();
  EXPECT_TRUE(mask.contains(QPointF(40, 17)));
  EXPECT_FALSE(mask.contains(QPointF(3, 17)));  // inside the notch
  EXPECT_TRUE(mask.contains(QPointF(76, 16)));  // the point of the chevron

  CustomLink link(u"link");
  link.show();
  // The events are built by hand because there is no real mouse pointer over the window.
  // sendEvent() delivers them before it returns, so the underline can be checked right away.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&link, &enter);
  EXPECT_TRUE(link.underline());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&link, &leave);
  EXPECT_FALSE(link.underline());
}

// Message box.

struct BoxDelegate : MessageBoxDelegate {
  // The context is the number the caller passed to ShowMessageBox(). Storing it with the answer
  // shows which box the answer came from.
  void OnMessageBoxClosed(int context, int result) override {
    results.emplace_back(context, result);
  }
  std::vector<std::pair<int, int>> results;
};

TEST_F(Kit, MessageBoxButtonSetsAndIcons) {
  // Every button set of the flags' low four bits, with its icon.
  struct Case {
    // The low four bits choose the buttons, the bits above them the icon. 0x31 is button set 1
    // (two buttons) with icon 39217, and 0x30 has the same icon with one button. 0x80 and 0x46
    // share icon 39215, and 0x07 has neither icon bits nor buttons.
    unsigned flags;
    int icon;
    std::vector<int> labels;  // locale-pack ids
    // Answers count the buttons from 1 in the order of labels: for 0x23 the answer 3 is the third
    // button, 17601, while for 0x46 the same label stands first and gives 1. A box without buttons
    // answers 0.
    int close_answer;
    int escape_answer;  // 0: Esc does nothing
  } cases[] = {
      {0x30, 39217, {17600}, 1, 0},
      {0x31, 39217, {17600, 17601}, 2, 2},
      {0x12, 39214, {17602, 17603, 17604}, 1, 1},
      {0x23, 39218, {17605, 17606, 17601}, 3, 3},
      {0x24, 39218, {17605, 17606}, 2, 2},
      {0x15, 39214, {17603, 17601}, 2, 2},
      {0x46, 39215, {17601, 17607, 17608}, 1, 1},
      {0x80, 39215, {17600}, 1, 0},
      {0x07, 39216, {}, 0, 0},
  };
  BoxDelegate delegate;
  int context = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // The call returns the number of buttons, not the user's choice; that reaches the delegate
    // later. The context grows with each case, so an answer from an earlier box cannot pass for
    // this one's.
    const int shown = ZembraStyleMessageBox::ShowMessageBox(
        nullptr,
        Sample(u"您确定要删除全部历史记录吗？", u"Delete the whole history?"),
        LocalizedString(10756), c.flags, &delegate, ++context);
    ZembraStyleMessageBox* box = ZembraStyleMessageBox::last_shown();
    ASSERT_TRUE(box);
    EXPECT_EQ(shown, static_cast<int>(c.labels.size()));
    EXPECT_EQ(box->icon_id(), c.icon);
    ASSERT_EQ(box->buttons().size(), c.labels.size());
    for (size_t i = 0; i < c.labels.size(); ++i) {
      const std::u16string label = LocalizedString(c.labels[i]);
      EXPECT_FALSE(label.empty()) << c.labels[i];
      EXPECT_EQ(box->buttons()[i]->text(), label);
    }
    Settle();
    // The buttons side by side from the right, none outside the box and
    // none over another; each wide enough for its text.
    int right = box->width() - 12;
    // Goes from the last button to the first, because the row is anchored at the right. Each right
    // edge must lie exactly 12 pixels left of the neighbour already visited, so a gap or an
    // overlap fails. Testing before the decrement keeps the unsigned index from wrapping.
    for (size_t i = box->buttons().size(); i-- > 0;) {
      const QRect g = box->buttons()[i]->geometry();
      EXPECT_TRUE(box->buttons()[i]->isVisible());
      EXPECT_EQ(g.x() + g.width(), right);
      EXPECT_EQ(g.height(), 26);
      EXPECT_GE(g.width(), QFontMetrics(BaseFont()).horizontalAdvance(
                               ToQString(box->buttons()[i]->text())));
      EXPECT_GE(g.x(), 0);
      right = g.x() - 12;
    }
    Shoot("message_box_" + QString::number(c.flags, 16).toStdString(),
          box->widget());
    // Esc gives the set's cancel answer, or nothing; the close button
    // always answers.
    const size_t before = delegate.results.size();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &esc);
    Settle();
    // Where Esc answers, the box is finished. Where it does not, the box must still be open, and
    // its close button is used to get the answer and clear it away before the next case.
    if (c.escape_answer) {
      ASSERT_EQ(delegate.results.size(), before + 1);
      EXPECT_EQ(delegate.results.back(),
                std::make_pair(context, c.escape_answer));
    } else {
      ASSERT_EQ(delegate.results.size(), before);
      Click(box->close_button());
      Settle();
      ASSERT_EQ(delegate.results.size(), before + 1);
      EXPECT_EQ(delegate.results.back(),
                std::make_pair(context, c.close_answer));
    }
  }
  // The close button of a question answers "No".
  ZembraStyleMessageBox::ShowMessageBox(nullptr, u"?", u"t", 0x24, &delegate,
                                        99);
  Click(ZembraStyleMessageBox::last_shown()->close_button());
  Settle();
  EXPECT_EQ(delegate.results.back(), std::make_pair(99, 2));
}

TEST_F(Kit, MessageBoxSizesAndLayout) {
  // Text heights are expected in multiples of this spacing, so the test does not depend on which
  // font the machine has.
  const int pitch = QFontMetrics(BaseFont()).lineSpacing();
  struct Case {
    const char* name;
    std::u16string text;
    QSize window;  // a 0 side: as the text needs, checked below
    bool scrolls;
  } cases[] = {
      {"one_line", u"短", QSize(340, 150), false},
      {"lines", std::u16string(60, u'字'), QSize(410, 170), false},
      {"long", std::u16string(400, u'字'), QSize(630, 0), false},
      {"english",
       u"The folder could not be moved because another program is using "
       u"files in it. Close the programs that use files in the Zembra folder "
       u"and try again. Nothing was changed in either folder, and the sync "
       u"goes on in the old folder until the move is done.",
       QSize(0, 0), false},
      {"very_long", std::u16string(4000, u'字'), QSize(630, 738 - 40), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZembraStyleMessageBox::ShowMessageBox(nullptr, c.text, u"标题", 1, nullptr,
                                          0);
    ZembraStyleMessageBox* box = ZembraStyleMessageBox::last_shown();
    Settle();
    const MessageBoxMetrics& m = box->metrics();
    const QSize size = box->widget()->size();
    // A 0 in the table means that this side depends on the font and is left to the relative checks
    // below.
    if (c.window.width()) {
      EXPECT_EQ(size.width(), c.window.width());
    }
    if (c.window.height()) {
      EXPECT_EQ(size.height(), c.window.height());
    }
    // Message boxes are centred on the whole 768 pixel screen, not on the work area as panels are:
    // the 340 x 150 box stands at (342, 309).
    EXPECT_EQ(box->widget()->geometry().topLeft(),
              QPoint((1024 - size.width()) / 2, (768 - size.height()) / 2));
    const int w = box->width();
    const int h = box->height();
    // Flag value 1 gives two buttons. Each is 60 wide with 12 to its right, so the last one starts
    // at w - 72 and the one before it another 72 further left.
    EXPECT_EQ(box->buttons()[1]->geometry(), QRect(w - 72, h - 33, 60, 26));
    EXPECT_EQ(box->buttons()[0]->geometry(), QRect(w - 144, h - 33, 60, 26));
    // The lines are the font's line spacing apart, and every one of them
    // can be seen: in the box, or in its scrolling area.
    EXPECT_EQ(m.text_height, m.line_count * pitch);
    EXPECT_EQ(box->text_scrolls(), c.scrolls);
    const QRect text = box->text_bounds();
    EXPECT_GE(text.y(), 0);
    EXPECT_LE(text.y() + text.height(), h - 41);  // above the button strip
    // When the text scrolls, text_height still measures the full text while text_bounds() is only
    // the visible part, so the bounds must be smaller; otherwise both are equal.
    if (c.scrolls) {
      EXPECT_LT(text.height(), m.text_height);
    } else {
      EXPECT_EQ(text.height(), m.text_height);
    }
    // Only the one-line case has this size, and it has a layout of its own: the icon starts at 10
    // from the top there, but at 15 in the taller boxes.
    if (c.window == QSize(340, 150)) {
      EXPECT_EQ(box->icon_bounds(), QRect(17, 10, 50, 50));
      EXPECT_EQ(text, QRect(78, 22, 240, pitch));
    } else {
      EXPECT_EQ(box->icon_bounds().y(), 15);
      EXPECT_GT(m.line_count, 1);
    }
    Shoot("message_box_" + std::string(c.name), box->widget());
    box->Close();
    Settle();
  }
}

TEST_F(Kit, OneLookAcrossTheFrames) {
  // The caption's title and glyphs are readable on its blue.
  EXPECT_GE(style::ContrastRatio(style::kCaptionText, style::kCaption), 4.5);
  EXPECT_GE(style::ContrastRatio(style::kText, style::kBody), 4.5);
  // The close glyph of every caption is drawn in the caption's text colour
  // (the brightest pixel of the image), on a clear or a red background.
  for (int id : {36712, 40201, 37251}) {
    const QImage close = ThemeImage(id);
    ASSERT_FALSE(close.isNull()) << id;
    // Starts from black. Only fully opaque pixels compete, so the half-transparent edges of the
    // glyph, whose colour is blended, cannot win.
    QRgb brightest = 0;
    for (int y = 0; y < close.height(); ++y)
      for (int x = 0; x < close.width(); ++x)
        if (qAlpha(close.pixel(x, y)) == 255 &&
            qGray(close.pixel(x, y)) > qGray(brightest))
          brightest = close.pixel(x, y);
    EXPECT_EQ(brightest, style::kCaptionText) << id;
  }
  // A message box, a tip and a styled view wear the same caption band.
  ZembraStyleMessageBox::ShowMessageBox(nullptr, u"a", u"t", 0, nullptr, 0);
  Widget* box = ZembraStyleMessageBox::last_shown()->widget();
  auto* tip = new ZembraStyleTextTips(nullptr);
  tip->Show();
  auto* view = new ZembraStyleView(nullptr, nullptr, false, true, false, 0);
  view->ShowAt(QRect(100, 100, 300, 200));
  Settle();
  for (QWidget* window : {static_cast<QWidget*>(box),
                          static_cast<QWidget*>(tip->widget()),
                          static_cast<QWidget*>(view->widget())}) {
    // The grab holds device pixels, so the points are looked up through PixelAt(), which scales
    // them; plain pixel() calls would miss on a scaled screen.
    const QImage shot = window->grab().toImage();
    // Left of the title, right of the icon: the band itself.
    EXPECT_EQ(ui_kit_test::PixelAt(shot, 40, 25), style::kCaption);
    EXPECT_EQ(ui_kit_test::PixelAt(shot, 0, 60), style::kCaptionBorder);
  }
}

TEST_F(Kit, TheMessageIconsDifferInShape) {
  // Error, warning, question and information: four outlines, not one
  // outline in four colours (compared by where they are opaque and where
  // their sign is white).
  const int ids[] = {39214, 39217, 39218, 39215, 39216};
  std::vector<QImage> masks;
  for (int id : ids) {
    const QImage icon = ThemeImage(id);
    ASSERT_EQ(LogicalSize(icon), QSize(50, 50)) << id;
    // The mask keeps three values: 0 where the icon is mostly transparent, white for its bright
    // sign, and one grey for the rest. Two icons that differ only in the colour of the same shape
    // would get equal masks and fail below.
    QImage mask(icon.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) {
        const QRgb p = icon.pixel(x, y);
        mask.setPixel(x, y,
                      qAlpha(p) < 128 ? 0 : qGray(p) > 230 ? 0xFFFFFF : 0x808080);
      }
    masks.push_back(mask);
  }
  for (size_t i = 0; i < masks.size(); ++i)
    for (size_t j = i + 1; j < masks.size(); ++j) {
      int differ = 0;
      for (int y = 0; y < masks[i].height(); ++y)
        for (int x = 0; x < masks[i].width(); ++x)
          differ += masks[i].pixel(x, y) != masks[j].pixel(x, y);
      // Each pair must differ in more than a fiftieth of its pixels: 50 of 2500 for a 50 x 50
      // image. As a share, it holds for icons stored at a higher scale too.
      EXPECT_GT(differ, masks[i].width() * masks[i].height() / 50)
          << ids[i] << " and " << ids[j];
    }
  // The product icon comes at both scales.
  const QIcon app = AppIcon();
  EXPECT_FALSE(app.isNull());
  EXPECT_GE(app.availableSizes().size(), 4);
}

TEST_F(Kit, MessageBoxKeysCloseButtonAndResults) {
  BoxDelegate delegate;
  // Sends the press without a release, so the box has to act on the key going down.
  auto key = [](QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  };
  // One button: Esc does nothing, Enter answers 1.
  EXPECT_EQ(ZembraStyleMessageBox::ShowMessageBox(nullptr, u"a", u"t", 0x30,
                                                  &delegate, 7),
            1);
  ZembraStyleMessageBox* box = ZembraStyleMessageBox::last_shown();
  EXPECT_TRUE(delegate.results.empty());  // returned before any answer
  key(box, Qt::Key_Escape);
  Settle();
  EXPECT_TRUE(delegate.results.empty());
  // Esc must have left the box open, not merely kept silent, so the list of open boxes is checked
  // too.
  EXPECT_EQ(ZembraStyleMessageBox::OpenBoxes().size(), 1u);
  key(box, Qt::Key_Return);
  Settle();
  EXPECT_EQ(delegate.results, (std::vector<std::pair<int, int>>{{7, 1}}));
  EXPECT_TRUE(ZembraStyleMessageBox::OpenBoxes().empty());

  // Two buttons: Esc answers 2, and so does the close button.
  ZembraStyleMessageBox::ShowMessageBox(nullptr, u"a", u"t", 0x31, &delegate,
                                        8);
  key(ZembraStyleMessageBox::last_shown(), Qt::Key_Escape);
  Settle();
  ZembraStyleMessageBox::ShowMessageBox(nullptr, u"a", u"t", 0x31, &delegate,
                                        9);
  Click(ZembraStyleMessageBox::last_shown()->close_button());
  Settle();
  ZembraStyleMessageBox::ShowMessageBox(nullptr, u"a", u"t", 0x31, &delegate,
                                        10);
  // Space gives 1 here, the same answer Enter gave for the one-button box.
  key(ZembraStyleMessageBox::last_shown(), Qt::Key_Space);
  Settle();
  EXPECT_EQ(delegate.results, (std::vector<std::pair<int, int>>{
                                  {7, 1}, {8, 2}, {9, 2}, {10, 1}}));

  // The system close is refused until a button decides.
  ZembraStyleMessageBox::ShowMessageBox(nullptr, u"a", u"t", 0x31, nullptr, 0);
  QPointer<Widget> window = ZembraStyleMessageBox::last_shown()->widget();
  // This is the window system's way of closing, which sends no answer; the box stays because a
  // caller waiting for an answer would otherwise never get one.
  window->close();
  Settle();
  ASSERT_TRUE(window);
  // A null delegate: the box closes and nobody is told.
  Click(ZembraStyleMessageBox::last_shown()->buttons()[0]);
  Settle();
  EXPECT_FALSE(window);
  // Still the four answers from before: the last box had no delegate, and its click must not reach
  // the one used earlier.
  EXPECT_EQ(delegate.results.size(), 4u);
}

TEST_F(Kit, MessageBoxDefaultCaption) {
  // An empty caption is reported as a failed check, yet the box is shown all the same, with the
  // text of 17609 as its title.
  ZembraStyleMessageBox::ShowMessageBox(nullptr, u"a", u"", 0, nullptr, 0);
  EXPECT_EQ(checks_.Count("Check failed: !caption.empty(). "), 1);
  EXPECT_EQ(ZembraStyleMessageBox::last_shown()->widget()->windowTitle(),
            ToQString(LocalizedString(17609)));
}

// Tips and message windows.

struct TipsObserver : ZembraStyleTipsObserver {
  void OnTipsClosed(ZembraStyleTips*) override { ++closed; }
  int closed = 0;
};

TEST_F(Kit, TextTipAtTheCornerClickAndClose) {
  // The work areas leave a strip free at the bottom, at the top and at the left. In the third, the
  // right edge is 60 + 964 - 4 = 1020 and the bottom 768 - 4 = 764.
  for (const QRect& work : {QRect(0, 0, 1024, 738), QRect(0, 30, 1024, 738),
                            QRect(60, 0, 964, 768)}) {
    SetScreenForTesting(QRect(0, 0, 1024, 768), work);
    TipsObserver observer;
    auto* tip = new ZembraStyleTextTips(&observer);
    int clicks = 0;
    tip->SetText(Sample(u"文件已同步完成，可以在同步文件夹中查看。",
                        u"The files were synced. See them in the sync folder."));
    tip->SetClickCallback([&] { ++clicks; });
    tip->Show();
    Settle();
    const QRect g = tip->widget()->geometry();
    EXPECT_EQ(g.size(), QSize(250, 182));
    EXPECT_EQ(g.x() + g.width(), work.x() + work.width() - 4);
    EXPECT_EQ(g.y() + g.height(), work.y() + work.height() - 4);
    EXPECT_EQ(tip->widget()->windowTitle(), QString());
    if (work.y() == 0 && work.x() == 0)
      Shoot("text_tip", tip->widget());
    Click(tip, QPoint(50, 50));
    EXPECT_EQ(clicks, 1);
    // The tip must be closed before the loop body ends, because the observer and the click counter
    // it refers to are locals of this round.
    Click(tip->close_button());
    Settle();
    EXPECT_EQ(observer.closed, 1);
  }
}

struct WindowDelegate : MessageWindowDelegate {
  void OnMessageWindowClicked(MessageWindowView*) override {
    events.push_back("clicked");
  }
  void OnMessageWindowClosed(MessageWindowView*) override {
    events.push_back("closed");
  }
  // One list for both callbacks, so their order can be checked as well as their number.
  std::vector<std::string> events;
};

TEST_F(Kit, MessageWindowStyles) {
  WindowDelegate d0;
  MessageWindowView* plain =
      ShowMessageWindow(LocalizedString(10756),
                        Sample(u"有新的文件", u"There are new files."), 123, 0,
                        &d0);
  Settle();
  EXPECT_EQ(plain->widget()->geometry(),
            QRect(1024 - 240 - 4, 738 - 160 - 4, 240, 160));
  EXPECT_EQ(plain->first_button(), nullptr);
  EXPECT_EQ(plain->close_button()->geometry(), QRect(209, 1, 30, 26));
  Shoot("message_window_0", plain->widget());
  // In style 0 the whole body acts as the button: one click reports "clicked" and then closes the
  // window.
  Click(plain, QPoint(100, 80));
  Settle();
  EXPECT_EQ(d0.events, (std::vector<std::string>{"clicked", "closed"}));

  WindowDelegate d2;
  MessageWindowView* buttons =
      ShowMessageWindow(LocalizedString(10756),
                        Sample(u"是否立即查看？", u"Look at them now?"), 0, 2,
                        &d2);
  Settle();
  ASSERT_TRUE(buttons->first_button());
  // The two buttons are equally wide with a gap of 12 between them: 104 + 54 + 12 = 170.
  EXPECT_EQ(buttons->first_button()->geometry(), QRect(104, 128, 54, 22));
  EXPECT_EQ(buttons->second_button()->geometry(), QRect(170, 128, 54, 22));
  EXPECT_EQ(buttons->first_button()->text(), LocalizedString(14904));
  Shoot("message_window_2", buttons->widget());
  Click(buttons, QPoint(100, 80));  // the body ignores clicks in style 2
  EXPECT_TRUE(d2.events.empty());
  Click(buttons->first_button());
  Settle();
  EXPECT_EQ(d2.events, (std::vector<std::string>{"clicked", "closed"}));

  WindowDelegate d3;
  MessageWindowView* second = ShowMessageWindow(u"t", u"x", 0, 2, &d3);
  // The second button declines: the window closes without "clicked", so a delegate can tell it
  // from the first button by the missing event alone.
  Click(second->second_button());
  Settle();
  EXPECT_EQ(d3.events, std::vector<std::string>{"closed"});
}

// Styled view and the sync-complete tip.

struct ViewObserver : ZembraStyleViewObserver {
  void OnViewDone(ZembraStyleView*) override { ++done; }
  int done = 0;
};

TEST_F(Kit, StyledViewFrameButtonsAndPlacement) {
  ViewObserver observer;
  auto* view = new ZembraStyleView(nullptr, &observer, false, false, true, 0);
  view->SetTitle(LocalizedString(15400));
  view->ShowAt(QRect());
  Settle();
  // An empty rectangle and no preferred size: 400 x 200, centred on the screen.
  EXPECT_EQ(view->widget()->geometry(), QRect(312, 284, 400, 200));
  // The view leaves a border of 1 at the left, right and bottom, and 31 above it: 400 - 2 = 398
  // and 200 - 31 - 1 = 168.
  EXPECT_EQ(view->geometry(), QRect(1, 31, 398, 168));
  const QRect close = view->close_button()->geometry();
  EXPECT_EQ(close.x() + close.width(), 395);
  EXPECT_EQ(view->maximize_button()->geometry().x() +
                view->maximize_button()->geometry().width(),
            close.x());
  EXPECT_FALSE(view->widget()->mask().isEmpty());
  Shoot("styled_view", view->widget());

  QPointer<Widget> window = view->widget();
  // The window refuses a plain close request at first, while the view's own close button, clicked
  // below, gets through and reports to the observer once.
  window->close();  // not closable at first
  Settle();
  ASSERT_TRUE(window);
  Click(view->close_button());
  Settle();
  EXPECT_FALSE(window);
  EXPECT_EQ(observer.done, 1);
}

TEST_F(Kit, SyncCompleteTip) {
  int disabled = 0;
  // The callback refers to a local counter and is kept outside the tip, so it has to be replaced
  // before this test returns; the last line does that.
  SetSyncCompleteTipDisabler([&] { ++disabled; });
  ViewObserver observer;
  auto* tip = new SyncCompleteTipView(&observer);
  tip->SetTitle(LocalizedString(14903));
  tip->SetText(LocalizedString(15003) + u" " + LocalizedString(15001) +
               u" 60 " + LocalizedString(15002));
  tip->ShowAtCorner();
  Settle();
  const QRect g = tip->widget()->geometry();
  EXPECT_EQ(g.x() + g.width(), 1020);
  EXPECT_EQ(g.y() + g.height(), 734);
  EXPECT_EQ(tip->confirm_button()->geometry(), QRect(175, 115, 52, 27));
  EXPECT_EQ(tip->second_button()->geometry(), QRect(237, 115, 52, 27));
  EXPECT_FALSE(tip->minimize_button()->isVisible());
  Shoot("sync_complete_tip", tip->widget());
  // The second button runs the disabler but does not tell the observer that the view is done.
  Click(tip->second_button());
  Settle();
  EXPECT_EQ(observer.done, 0);
  EXPECT_EQ(disabled, 1);

  auto* confirmed = new SyncCompleteTipView(&observer);
  confirmed->ShowAtCorner();
  Click(confirmed->confirm_button());
  // Has to be read before Settle(), which carries out deferred deletes and may leave the pointer
  // without its view.
  EXPECT_TRUE(confirmed->confirmed());
  Settle();
  EXPECT_EQ(observer.done, 1);
  // Confirming runs the disabler too, so the count goes from 1 to 2; what sets this button apart
  // is that the observer is told as well.
  EXPECT_EQ(disabled, 2);
  SetSyncCompleteTipDisabler({});
}

}  // namespace
}  // namespace qui
