// The bubbles: the bubble border, the guide bubbles inside a window, the
// bubble window and the rename box's tip, the hover tip label, and the
// menu header submenu. Fades and delays run on the manual clock.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <map>
#include <string>
#include <vector>

#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/frame/bubble_arrow_border.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/menu/header_submenu_view.h"
#include "client/qui/views/menu/menu_account_header_view.h"
#include "client/qui/views/menu/menu_bubble_item_view.h"
#include "client/qui/views/wizard_bubble/tip_label.h"
#include "client/qui/views/wizard_bubble/wizard_box.h"
#include "client/qui/views/wizard_bubble/wizard_bubble.h"
#include "client/qui/views/wizard_bubble/wizard_bubble_contents.h"
#include "client/qui/views/wizard_bubble/wizard_message_view.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/panels/panels_test_util.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace panels_test {
namespace {

// The tests drive the bubbles, tips and menu headers through the same calls and events as a
// running program and compare their geometry, state, text and pixels with worked values.
// BubbleArrowBorder is checked first against plain numbers; the later window tests then use its
// GetBounds as the yardstick for where a bubble must lie. Each later fixture adds its own windows,
// delegates or helpers to this one. Advance moves fades and delays on, while activation and real
// pointer reports come from the window system and are waited for. Settle lets pending deletions
// happen, after which a QPointer tells whether a bubble is gone.
class Bubbles : public PanelsTest {
 protected:
  // Every visible bubble window of a kind.
  template <typename T>
  std::vector<T*> Visible() {
    std::vector<T*> out;
    // allWidgets also holds hidden widgets and closed ones whose deletion is still pending, so the
    // visibility test matters. The order of the result is not defined; callers use its size, or
    // its element when there is exactly one.
    for (QWidget* w : QApplication::allWidgets()) {
      if (auto* t = dynamic_cast<T*>(w); t && t->isVisible())
        out.push_back(t);
    }
    return out;
  }
};

// ---- The bubble border ----

TEST_F(Bubbles, TheBorderPlacesTheBubbleByItsArrowLocation) {
  // The arrow's distance from the bubble's near edge, which the origins of locations 2, 3, 4, 6, 7
  // and 8 below build on. At location 2 the bubble starts at x 120 - 17 = 103, so an arrow 17
  // pixels in points at the anchor's centre, x 120.
  EXPECT_EQ(17, qui::BubbleArrowBorder::DefaultArrowOffset());
  const QRect anchor(100, 200, 40, 20);
  const QSize contents(200, 100);
  // The outer size is the contents plus the insets: at location 0 it is 200 + 4 + 4 by 100 + 8 +
  // 6, so 208 x 114. The origins are written out as sums to show which edge of the anchor they
  // start from. At location 1 the division comes first: 208 / 5 is 41, times 4 is 164, so x is 120
  // - 164 = -44; multiplying first would give 166. Negative origins are expected here, as
  // GetBounds does not keep the bubble on the screen.
  struct Case {
    int location;
    QMargins insets;  // left, top, right, bottom
    QPoint origin;
  } cases[] = {
      {0, {4, 8, 4, 6}, {100 + (40 - 208) / 2, 200 + 20 + 3}},
      {1, {4, 2, 4, 7}, {100 + 20 - (208 / 5) * 4, 200 - 109 - 3}},
      {2, {4, 8, 4, 6}, {100 + 20 - 17, 200 + 20 - 3}},
      {3, {4, 8, 4, 6}, {100 + 20 + 17 - 208 + 1, 200 + 20 - 3}},
      {4, {4, 2, 4, 7}, {100 + 20 - 17, 200 + 3 - 109}},
      {5, {12, 2, 4, 6}, {100, 200}},
      {6, {4, 2, 12, 6}, {100 - 216 + 3, 200 + 10 - 17}},
      {7, {12, 2, 4, 6}, {100 + 40 - 3, 200 + 10 + 17 - 108 + 1}},
      {8, {4, 2, 12, 6}, {100 - 216 + 3, 200 + 10 + 17 - 108 + 1}},
      {9, {4, 8, 4, 6}, {100 + 40 - 208 - 3, 200 + 20 - 114}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    qui::BubbleArrowBorder border(c.location);
    EXPECT_EQ(c.insets, border.GetInsets());
    // A border holds no anchor or size of its own: both go into GetBounds, so one border can place
    // a bubble again and again.
    const QRect bounds = border.GetBounds(anchor, contents);
    EXPECT_EQ(c.origin, bounds.topLeft());
    EXPECT_EQ(QSize(200 + c.insets.left() + c.insets.right(),
                    100 + c.insets.top() + c.insets.bottom()),
              bounds.size());
  }
  // 200 x 100 under an anchor: 208 x 114, 3 pixels below, centred.
  const QRect below = qui::BubbleArrowBorder(0).GetBounds(anchor, contents);
  EXPECT_EQ(QRect(16, 223, 208, 114), below);
  // QRect::center rounds down, and both widths are even, so both centres come out at the same x:
  // 119.
  EXPECT_EQ(anchor.center().x(), below.center().x());

  // One bubble per arrow location, side by side (a screenshot to look at).
  QImage sheet(5 * 150, 2 * 110, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0xDD, 0xE3, 0xEA));
  {
    QPainter painter(&sheet);
    // Each cell is 150 x 110 and the bubble starts 10 pixels in. With contents of 110 x 70 the
    // widest bubble is 110 + 12 + 4 = 126 and the tallest 70 + 8 + 6 = 84, so neighbours do not
    // overlap. Location 7 lands in column 2 of row 1.
    for (int location = 0; location <= 9; ++location) {
      qui::BubbleArrowBorder border(location);
      const QSize size = border.GetBounds(QRect(0, 0, 10, 10), QSize(110, 70))
                             .size();
      QImage bubble(size, QImage::Format_ARGB32_Premultiplied);
      bubble.fill(Qt::transparent);
      QPainter p(&bubble);
      // The background goes first, as the border and the number are drawn over it.
      border.PaintBackground(&p, size);
      border.Paint(&p, size);
      p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter,
                 QString::number(location));
      // The bubble's own painter must finish before the image is drawn onto the sheet. The sheet's
      // painter likewise ends with its block, before the sheet is turned into a pixmap.
      p.end();
      painter.drawImage((location % 5) * 150 + 10, (location / 5) * 110 + 10,
                        bubble);
    }
  }
  QLabel shown;
  shown.setPixmap(QPixmap::fromImage(sheet));
  shown.resize(sheet.size());
  shown.show();
  Shoot("bubble_border_locations", &shown);
}

// ---- Guide bubbles inside a window ----

class GuideBubbles : public Bubbles {
 protected:
  // Builds the box inside a shown window in the order it needs: the box, its content view, then
  // the opener. No position is set yet, so a test has to call SetPositionRelativeTo before it
  // shows the box.
  GuideBubbles() {
    browser_ = new QWidget;
    browser_->setGeometry(50, 50, 700, 450);
    browser_->setStyleSheet("background: #FFFFFF");
    box_ = new WizardBox(0, browser_);
    message_ = new WizardMessageView(box_);
    box_->SetContentView(message_);
    // Stands in for the toolbar's devices menu: it counts the requests, so a test can tell which
    // kind's button made one.
    message_->SetDevicesMenuOpener([this] { ++devices_menu_; });
    // A child widget counts as visible only while its window is shown, so without this the
    // isVisible checks on the box would fail.
    ShowAndActivate(browser_);
  }
  // The box and its message view lie inside browser_ and go with it, so they are not deleted here.
  ~GuideBubbles() override { delete browser_; }

  QWidget* browser_;
  WizardBox* box_;
  WizardMessageView* message_;
  int devices_menu_ = 0;
};

// Follows one box through fade-in, a move, fade-out and a fade-in begun halfway through the
// fade-out. A full fade takes 500 ms in either direction, so Advance(250) stops near alpha 127.
TEST_F(GuideBubbles, ShowingFadesInOncePlacedThroughTheBorder) {
  const QRect anchor(300, 40, 60, 30);
  message_->SetKind(0);
  message_->SetImage(qui::ThemeImage(38300));
  message_->SetInfo(qui::LocalizedString(12709));
  box_->SetPositionRelativeTo(anchor);
  box_->Show(true);
  EXPECT_TRUE(box_->isVisible());
  EXPECT_EQ(0, box_->alpha());  // transparent at the start
  // The 260 x 120 message gets 3 pixels of padding on each side, which makes 266 x 126, and the
  // border's insets make that 274 x 140. The box's x is then 300 + (60 - 274) / 2 = 193 and its y
  // is 40 + 30 + 3 = 73.
  EXPECT_EQ(qui::BubbleArrowBorder(0).GetBounds(anchor, QSize(266, 126)),
            box_->geometry());
  // In the box's own coordinates: the border's left and top insets, 4 and 8, plus the 3 pixels of
  // padding.
  EXPECT_EQ(QRect(4 + 3, 8 + 3, 260, 120), message_->geometry());
  Advance(250);
  const int halfway = box_->alpha();
  EXPECT_GT(halfway, 100);
  EXPECT_LT(halfway, 160);
  box_->Show(true);  // already shown: no second fade-in
  EXPECT_EQ(halfway, box_->alpha());
  Advance(250);
  EXPECT_EQ(255, box_->alpha());
  // alpha runs from 0 to 255 and the effect's opacity from 0 to 1, so the full alpha of 255 must
  // arrive as exactly 1.0.
  auto* layer = static_cast<QGraphicsOpacityEffect*>(box_->graphicsEffect());
  EXPECT_DOUBLE_EQ(1.0, layer->opacity());

  box_->MoveTo(QRect(100, 40, 60, 30));
  // Placed through the border, then moved inside the view it belongs to
  // (the border puts it 7 pixels past the view's left edge here).
  const QRect placed = qui::BubbleArrowBorder(0).GetBounds(
      QRect(100, 40, 60, 30), QSize(266, 126));
  // Makes sure the anchor does push the bubble past the edge: 100 + (60 - 274) / 2 is -7. With an
  // anchor further right the next check would pass without any shift having been needed.
  ASSERT_LT(placed.left(), 0);
  EXPECT_EQ(placed.translated(-placed.left(), 0), box_->geometry());

  // Hiding fades out and ends invisible; showing during the fade-out
  // starts a fresh fade-in.
  box_->Show(false);
  Advance(250);
  EXPECT_TRUE(box_->isVisible());
  EXPECT_LT(box_->alpha(), 160);
  box_->Show(true);
  // The new fade-in starts at 0 and not at the alpha the fade-out had reached, so it needs the
  // full 500 ms again.
  EXPECT_EQ(0, box_->alpha());
  Advance(500);
  EXPECT_EQ(255, box_->alpha());
  box_->Show(false);
  Advance(500);
  EXPECT_EQ(0, box_->alpha());
  EXPECT_FALSE(box_->isVisible());
  // None of the calls above may trip a check, including the second Show(true) and the Show(true)
  // during the fade-out.
  EXPECT_EQ(0, checks_.Count("Check failed"));
}

// Runs the four kinds through one box and one message view, so what a kind leaves behind reaches
// the next one. Kind 3 has to come last: it shrinks the view to a height of 80, and that stays.
TEST_F(GuideBubbles, TheKindsPicturesTextsAndButtons) {
  // Kinds 2 and 3 show what they are given, markup as text.
  const std::u16string uploaded =
      InLanguage(u"上传完成 <b>3</b> 个文件", u"<b>3</b> files uploaded");
  const std::u16string cloud =
      InLanguage(u"点击云朵图标可以隐藏云端文件夹",
                 u"Click the cloud icon to hide the cloud folders");
  // Kind 1 is given a text but shows its own string 12706, so given and shown differ there. It is
  // also the one kind with a link in place of the button.
  struct Case {
    int kind;
    int picture;
    std::u16string given;
    std::u16string shown;
    int button_text;  // 0: no button
  } cases[] = {
      {0, 38300, qui::LocalizedString(12709), qui::LocalizedString(12709),
       12710},
      {1, 38302, u"ignored", qui::LocalizedString(12706), 0},
      {2, 38302, uploaded, uploaded, 12700},
      {3, 38302, cloud, cloud, 12700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    message_->SetKind(c.kind);
    message_->SetImage(qui::ThemeImage(c.picture));
    message_->SetInfo(c.given);
    box_->SetPositionRelativeTo(QRect(300, 40, 60, 30));
    box_->Show(true);
    Advance(500);
    EXPECT_EQ(c.shown, message_->ShownText());
    EXPECT_EQ(c.button_text != 0, message_->confirm_button()->isVisible());
    EXPECT_EQ(c.button_text == 0, message_->link()->isVisible());
    if (c.button_text) {
      EXPECT_EQ(qui::LocalizedString(c.button_text),
                message_->confirm_button()->text());
      const QSize s = message_->confirm_button()->sizeHint();
      // The button's left edge is at x 169 and its top 33 pixels above the view's bottom: y 87 at
      // a height of 120, y 47 once kind 3 has made it 80. The height is read from the view because
      // it changes within the loop.
      EXPECT_EQ(QRect(260 - 91, message_->height() - 33, s.width(), s.height()),
                message_->confirm_button()->geometry());
    } else {
      const QSize s = message_->link()->sizeHint();
      // The link is placed from its own size: 9 pixels from the right edge and 5 from the bottom.
      // The height of 120 can be written out because kind 1 runs before kind 3.
      EXPECT_EQ(QRect(260 - s.width() - 9, 120 - s.height() - 5, s.width(),
                      s.height()),
                message_->link()->geometry());
    }
    Shoot("guide_bubble_kind_" + std::to_string(c.kind), browser_);
    // The box must be hidden again before the next kind, since Show(true) on a shown box starts no
    // new fade.
    box_->Show(false);
    Advance(500);
  }
  // Kind 3 made it 260 x 80 for good.
  EXPECT_EQ(QSize(260, 80), message_->sizeHint());
  message_->SetKind(0);
  EXPECT_EQ(QSize(260, 80), message_->sizeHint());
}

// Clicks through the kinds in turn and checks after each that the box closed and that just that
// kind's effect happened. The opened pages and the menu count add up over the whole test, so the
// final values also show that the later kinds added nothing.
TEST_F(GuideBubbles, ConfirmAndLinkCloseTheBoxAndAct) {
  // The button of kind 3 writes into the current user's info, so a user has to exist before it is
  // pressed.
  UserMgr::CreateUser(u"ann", false);
  std::vector<std::string> opened;
  // The hook captures nothing, so it reaches this run's local list through a static pointer, which
  // is set anew each time the test runs.
  static std::vector<std::string>* g_opened = nullptr;
  g_opened = &opened;
  SetOpenHookForTesting([](const std::string& target) {
    g_opened->push_back(target);
    return true;
  });
  // Waits out the fade-in, so that the click meets a box that is fully there.
  auto show = [&](int kind) {
    message_->SetKind(kind);
    message_->SetImage(qui::ThemeImage(38302));
    message_->SetInfo(u"text");
    box_->SetPositionRelativeTo(QRect(300, 40, 60, 30));
    box_->Show(true);
    Advance(500);
  };
  // The centre is mapped to the window because the click is delivered there and has to find its
  // way to the button or link. The wait covers the fade-out, without which isVisible would still
  // be true.
  auto click = [&](QWidget* w) {
    ClickInWindow(browser_, w->mapTo(browser_, w->rect().center()));
    Advance(500);
  };

  // Kind 1: no button; the link closes the box and opens the page.
  show(1);
  EXPECT_FALSE(message_->confirm_button()->isVisible());
  click(message_->link());
  EXPECT_FALSE(box_->is_show());
  EXPECT_FALSE(box_->isVisible());
  EXPECT_EQ(std::vector<std::string>{platform::utf16_to_utf8(
                WebSites::Get().www + u"/html/jump.html?jump=verifyEmail")},
            opened);

  // Kind 0 opens the toolbar's devices menu for the guide.
  show(0);
  click(message_->confirm_button());
  EXPECT_FALSE(box_->is_show());
  EXPECT_EQ(1, devices_menu_);

  // Kind 3 records the float window as shown and asks to show it.
  EXPECT_FALSE(g_current_user->info.float_window_shown);
  show(3);
  click(message_->confirm_button());
  EXPECT_FALSE(box_->is_show());
  EXPECT_TRUE(g_current_user->info.float_window_shown);

  // Kind 2 only closes.
  show(2);
  click(message_->confirm_button());
  EXPECT_FALSE(box_->is_show());
  EXPECT_EQ(1, devices_menu_);
  EXPECT_EQ(1u, opened.size());
  // The hook outlives the test, while the list it writes to does not, so it is taken out before
  // the list goes.
  SetOpenHookForTesting(nullptr);
}

// A failed check is recorded by its text and the call returns, so one test can collect them in a
// row. Each count is that of one condition, so the misuses do not disturb each other's numbers.
TEST_F(GuideBubbles, MisuseIsAFailedCheck) {
  // On the stack although it lies in browser_: it is destroyed when the test body ends, before the
  // fixture deletes the window, and so is not deleted twice.
  WizardBox empty(1, browser_);
  empty.Show(true);
  EXPECT_EQ(1, checks_.Count("Check failed: bubble_border_. "));
  box_->SetContentView(new WizardMessageView(box_));
  EXPECT_EQ(1, checks_.Count("Check failed: !content_view_. "));
  empty.SetContentView(nullptr);
  EXPECT_EQ(1, checks_.Count("Check failed: content_view. "));
  box_->SetPositionRelativeTo(QRect());
  EXPECT_EQ(1,
            checks_.Count("Check failed: !position_relative_to.isEmpty(). "));
  // The box has a content view but was never shown. MoveTo and CloseBox both require a shown box,
  // so the same check is counted twice.
  box_->MoveTo(QRect(1, 1, 1, 1));
  box_->CloseBox();
  EXPECT_EQ(2, checks_.Count("Check failed: is_show_. "));
  message_->SetInfo(u"");
  EXPECT_EQ(1, checks_.Count("Check failed: !info.empty(). "));
  message_->SetImage(QImage());
  EXPECT_EQ(1, checks_.Count("Check failed: image. "));
  WizardBubbleContents contents(0, nullptr);
  EXPECT_EQ(1, checks_.Count("Check failed: content_. "));
}

// ---- The bubble window ----

struct RecordingDelegate : WizardBubbleDelegate {
  bool FadeInOnShow() override { return fade_in; }
  bool FadeOutOnClose() override { return fade_out; }
  bool IsAlwaysOnTop() override { return on_top; }
  void BubbleClosing(WizardBubble*) override { ++closings; }
  bool fade_in = false;
  bool fade_out = false;
  bool on_top = false;
  int closings = 0;
};

class BubbleWindow : public Bubbles {
 protected:
  // Opens a bubble with its arrow at location 2 against a fixed screen rectangle. The result is a
  // QPointer because the bubble deletes itself after closing, and the pointer then turns null.
  QPointer<WizardBubble> Open(RecordingDelegate* delegate, int delay = 0) {
    auto* bubble = new WizardBubble();
    // Zero stands for no delay here and must not be passed on, as SetDelayClose accepts only
    // positive values. The delay is in seconds and is set before InitBubble.
    if (delay)
      bubble->SetDelayClose(delay);
    auto* content = new QWidget;
    content->resize(100, 40);
    bubble->InitBubble(nullptr, QRect(200, 200, 80, 20), 2, content, delegate);
    return bubble;
  }
};

TEST_F(BubbleWindow, ClosesOnceThroughItsStatesAndGoes) {
  RecordingDelegate delegate;
  QPointer<WizardBubble> bubble = Open(&delegate);
  EXPECT_TRUE(bubble->isVisible());
  EXPECT_EQ(WizardBubble::kOpen, bubble->status());
  // The size follows the content's size hint, not the 100 x 40 it was resized to, plus 3 pixels of
  // padding on each side as in the guide bubbles.
  EXPECT_EQ(qui::BubbleArrowBorder(2).GetBounds(
                QRect(200, 200, 80, 20),
                bubble->contents()->sizeHint() + QSize(6, 6)),
            bubble->geometry());
  EXPECT_TRUE(bubble->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_FALSE(bubble->windowFlags() & Qt::WindowStaysOnTopHint);
  Advance(60000);  // no delay: it stays
  ASSERT_TRUE(bubble);
  bubble->Close();
  EXPECT_EQ(WizardBubble::kClosed, bubble->status());
  // A second Close must not report again. The object itself is still there at this point, since
  // its deletion waits for Settle.
  bubble->Close();
  EXPECT_EQ(1, delegate.closings);
  Settle();
  EXPECT_FALSE(bubble);

  // With a fade-out: closing while it fades, closed at its end.
  RecordingDelegate fading;
  fading.fade_out = true;
  fading.on_top = true;
  bubble = Open(&fading);
  EXPECT_TRUE(bubble->windowFlags() & Qt::WindowStaysOnTopHint);
  bubble->Close();
  // With a fade-out, Close only starts the closing: the delegate hears of it when the fade ends,
  // 300 ms later.
  EXPECT_EQ(WizardBubble::kClosing, bubble->status());
  EXPECT_EQ(0, fading.closings);
  Advance(150);
  EXPECT_NEAR(0.5, bubble->windowOpacity(), 0.1);
  // Closing again halfway must not restart the fade. If it did, only 150 of 300 ms would have
  // passed at the next check and closings would still be 0.
  bubble->Close();
  Advance(150);
  EXPECT_EQ(1, fading.closings);
  Settle();
  EXPECT_FALSE(bubble);
}

TEST_F(BubbleWindow, AFadeInBubbleStartsFullyTransparent) {
  RecordingDelegate delegate;
  delegate.fade_in = true;
  QPointer<WizardBubble> bubble = Open(&delegate);
  EXPECT_DOUBLE_EQ(0.0, bubble->windowOpacity());
  Advance(150);
  // Half of the 300 ms fade; the tolerance leaves room for the animation's steps.
  EXPECT_NEAR(0.5, bubble->windowOpacity(), 0.1);
  Advance(150);
  EXPECT_DOUBLE_EQ(1.0, bubble->windowOpacity());
  bubble->Close();
}

TEST_F(BubbleWindow, TheDelayRestartsFromTheLastRequest) {
  RecordingDelegate delegate;
  QPointer<WizardBubble> bubble = Open(&delegate, 5);
  Advance(3000);
  bubble->DoDelayClose();
  Advance(4999);
  ASSERT_TRUE(bubble);
  EXPECT_EQ(WizardBubble::kOpen, bubble->status());
  Advance(1);
  EXPECT_FALSE(bubble);
  EXPECT_EQ(1, delegate.closings);
  WizardBubble unused;
  unused.SetDelayClose(0);
  EXPECT_EQ(1, checks_.Count("Check failed: delay > 0. "));
}

// A window with a rename box over an item, as the file views hold it.
struct Item : qui::FileNameEditorItem {
  QWidget* ItemView() override { return view; }
  std::u16string FolderPath() const override { return u"/home/me/Zembra"; }
  bool IsFolder() const override { return false; }
  void SetName(const std::u16string&) override {}
  void NotifyCancelTextfield() override {}
  QWidget* view = nullptr;
};
struct FileView : qui::FileNameEditorDelegate {
  // The editor reports its end from within its own code, so it is deleted later and not on the
  // spot.
  void OnEditingEnded(qui::FileNameEditor* e) override { e->deleteLater(); }
  bool ShouldSelectName(qui::FileNameEditorItem*) override { return true; }
  bool RenameItem(qui::FileNameEditorItem*, const std::u16string&) override {
    return true;
  }
};

// Follows one tip through its first showing, a renewal by a second forbidden character and its
// timeout, then a second tip that the end of the editing takes away.
TEST_F(BubbleWindow, TheRenameBoxShowsTheFileNameTipForAForbiddenCharacter) {
  // The item lies in the contents of a scroll view, as the file views' do.
  auto* window = new QScrollArea;
  window->setGeometry(100, 100, 400, 300);
  auto* contents = new QWidget;
  contents->resize(600, 400);
  Item item;
  item.view = new QWidget(contents);
  item.view->setGeometry(20, 20, 105, 120);
  window->setWidget(contents);
  ShowAndActivate(window);
  FileView view;
  auto* editor = new qui::FileNameEditor(&view, false);
  editor->set_parent_window(window);
  editor->Show(&item, QRect(20, 122, 105, 18), u"report.docx");
  Settle();
  ASSERT_TRUE(editor->hasFocus());
  // Replaces the selected part of the name. The text is a.docx afterwards, so the selection
  // covered report and left the extension alone.
  QTest::keyClicks(editor, "a");
  EXPECT_TRUE(Visible<FileNameTipBubble>().empty());
  QTest::keyClick(editor, '?');
  Settle();
  auto tips = Visible<FileNameTipBubble>();
  ASSERT_EQ(1u, tips.size());
  QPointer<FileNameTipBubble> tip = tips[0];
  EXPECT_TRUE(editor->tip_shown());
  // In seconds, which is why the tip is expected to vanish 5000 ms after the last forbidden
  // character.
  EXPECT_EQ(5, tip->delay());
  // The tip must not take the activation, as the user goes on typing in the rename box.
  EXPECT_FALSE(tip->isActiveWindow());
  auto* content = dynamic_cast<FileNameTipView*>(tip->contents());
  ASSERT_TRUE(content);
  EXPECT_EQ(QSize(185, 43), content->size());
  EXPECT_EQ(u"\\ / : * ? \" < > | ", FileNameTipView::ForbiddenCharsLine());
  const QRect anchor(editor->mapToGlobal(QPoint(0, 0)), editor->size());
  // The anchor is the editor's rectangle in screen coordinates, since the tip is a window of its
  // own. The 185 x 43 content with 3 pixels of padding on each side makes 191 x 49.
  EXPECT_EQ(qui::BubbleArrowBorder(2).GetBounds(anchor, QSize(191, 49)),
            tip->geometry());
  EXPECT_EQ(u"a.docx", editor->text().toStdU16String());  // "?" swallowed
  ShootScreen("file_name_tip",
              tip->geometry().united(editor->GetWidget()->geometry()));
  Shoot("file_name_tip_bubble", tip);

  // Typed again 3 s later: the same bubble, 5 s from then.
  Advance(3000);
  QTest::keyClick(editor, '*');
  Settle();
  EXPECT_EQ(1u, Visible<FileNameTipBubble>().size());
  Advance(4999);
  // Without the renewal the tip would have gone 5 s after its first showing; here 7.999 s have
  // passed.
  ASSERT_TRUE(tip);
  Advance(1);
  EXPECT_FALSE(tip);
  EXPECT_FALSE(editor->tip_shown());

  // A new one comes with the next forbidden character; the editor's end
  // takes it away.
  QTest::keyClick(editor, '|');
  Settle();
  ASSERT_EQ(1u, Visible<FileNameTipBubble>().size());
  tip = Visible<FileNameTipBubble>()[0];
  editor->EndEdit(false);
  Settle();
  EXPECT_FALSE(tip);
  delete window;
}

// ---- The hover tip label ----

class TipLabels : public Bubbles {
 protected:
  // The label gets its window after it is made. other_ starts at x 600, clear of window_, which
  // ends at x 500, so either can be activated without covering the other.
  TipLabels() {
    // The pointer away from where the label will be.
    QCursor::setPos(1000, 700);
    QApplication::processEvents();
    window_ = new QWidget;
    window_->setGeometry(100, 100, 400, 240);
    TipLabelInfo info;
    info.text = InLanguage(u"同步时保留本地的文件，云端的同名文件被重命名。",
                           u"The local file is kept; the cloud's file of "
                           u"the same name is renamed.");
    info.arrow_location = 0;
    info.max_text_width = 160;
    label_ = new TipLabel(InLanguage(u"什么是冲突？", u"What is a conflict?"),
                          info);
    label_->setParent(window_);
    label_->setGeometry(40, 40, 120, 20);
    other_ = new QWidget;
    other_->setGeometry(600, 100, 100, 100);
    ShowAndActivate(window_);
  }
  ~TipLabels() override {
    delete window_;
    delete other_;
  }
  // The pointer moved onto the label and off it, as the window system
  // reports it (under X the report comes a little later).
  void Enter() {
    QTest::mouseMove(label_, QPoint(10, 10));
    QTRY_VERIFY_WITH_TIMEOUT(label_->bubble_shown(), 10000);
  }
  void Leave() {
    QTest::mouseMove(window_, QPoint(300, 200));
    QTRY_VERIFY_WITH_TIMEOUT(!label_->bubble_shown(), 10000);
  }
  // The same reports delivered at once, without the events in between.
  void QuickEnter() {
    // sendEvent delivers the report before it returns and runs no event loop, so deletions left
    // from an earlier leave are still pending when the next enter arrives.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10),
                      label_->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(label_, &enter);
  }
  void QuickLeave() {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label_, &leave);
  }

  QWidget* window_;
  TipLabel* label_;
  QWidget* other_;
};

TEST_F(TipLabels, EnteringShowsOneFadingBubbleThatGoesWithTheActivation) {
  Enter();
  QPointer<TipBubble> bubble = label_->bubble();
  ASSERT_TRUE(bubble);
  // The fade stands still until Advance, so the real time spent waiting in Enter leaves the
  // opacity at exactly 0.
  EXPECT_DOUBLE_EQ(0.0, bubble->windowOpacity());
  EXPECT_EQ(100, bubble->bubble_contents()->border()->arrow_offset());
  // The bubble belongs to the label's window and so cannot outlive it, even if a test ends with
  // the bubble still shown.
  EXPECT_EQ(window_, bubble->parentWidget());
  auto* view = dynamic_cast<TipBubbleView*>(bubble->contents());
  ASSERT_TRUE(view);
  EXPECT_EQ(160, view->sizeHint().width());
  EXPECT_TRUE(view->label()->wordWrap());
  Advance(300);
  EXPECT_DOUBLE_EQ(1.0, bubble->windowOpacity());
  // The bubble closes when it loses the activation, so it must hold it first; otherwise leaving
  // the label would have nothing to take away.
  QTRY_VERIFY_WITH_TIMEOUT(bubble->isActiveWindow(), 10000);
  Shoot("tip_label_bubble", bubble);
  ShootScreen("tip_label", bubble->geometry().united(window_->geometry()));

  // Leaving gives the activation back to the label's window: the bubble
  // closes.
  Leave();
  QTRY_VERIFY_WITH_TIMEOUT(!bubble, 10000);

  // Another window activated closes it too.
  Enter();
  bubble = label_->bubble();
  ASSERT_TRUE(bubble);
  QTRY_VERIFY_WITH_TIMEOUT(bubble->isActiveWindow(), 10000);
  ShowAndActivate(other_);
  QTRY_VERIFY_WITH_TIMEOUT(!bubble, 10000);
}

// Five quick rounds with no event loop between them. bubble_shown has to turn false within the
// leave itself, while the old bubble may stay visible for a moment, hence at most one after a
// leave and exactly one after an enter.
TEST_F(TipLabels, FastInAndOutNeverShowsTwoBubbles) {
  std::vector<QPointer<TipBubble>> made;
  for (int i = 0; i < 5; ++i) {
    QuickEnter();
    ASSERT_TRUE(label_->bubble_shown());
    made.emplace_back(label_->bubble());
    EXPECT_EQ(1u, Visible<TipBubble>().size());
    QuickLeave();
    EXPECT_FALSE(label_->bubble_shown());
    EXPECT_LE(Visible<TipBubble>().size(), 1u);
  }
  QuickEnter();
  QuickEnter();  // a second report while shown makes nothing
  EXPECT_EQ(1u, Visible<TipBubble>().size());
  // Lets the pending deletions run. The bubble from the last enter is not in made: it is the one
  // that must remain, while the five recorded pointers turn null.
  Settle();
  EXPECT_EQ(1u, Visible<TipBubble>().size());
  // Every earlier bubble is gone.
  for (const QPointer<TipBubble>& old : made)
    EXPECT_FALSE(old);
}

TEST_F(TipLabels, TheBubbleViewsSizesAndLayouts) {
  TipLabelInfo fixed;
  fixed.text = u"tip";
  fixed.width = 200;
  fixed.height = 60;
  fixed.max_text_width = 120;
  fixed.background_color = 0xFFFFF8D8;
  TipBubbleView view(fixed);
  EXPECT_EQ(QSize(200, 60), view.sizeHint());
  view.resize(200, 60);
  view.show();
  const int h = view.label()->heightForWidth(120);
  // The text block is centred both ways: (200 - 120) / 2 gives x 40, and its height is whatever
  // the text needs when wrapped at 120.
  EXPECT_EQ(QRect(40, (60 - h) / 2, 120, h), view.label()->geometry());
  EXPECT_EQ(QColor(77, 77, 77),
            view.label()->palette().color(QPalette::WindowText));
  // Plain text, so markup in a tip is shown as it was written.
  EXPECT_EQ(Qt::PlainText, view.label()->textFormat());

  // The height of 60 is still set in this copy, yet with no width the size hint is the label's
  // own: the fixed height does not count alone.
  TipLabelInfo zero = fixed;
  zero.width = 0;
  zero.max_text_width = 0;
  TipBubbleView by_contents(zero);
  EXPECT_EQ(by_contents.label()->sizeHint(), by_contents.sizeHint());

  // A bubble shown directly for a view of a panel.
  TipLabelInfo copy;
  copy.text = u"复制成功";
  copy.anchor = label_;
  copy.arrow_location = 0;
  // Shown without a hovering label; the second argument becomes the arrow offset. Such a bubble
  // also closes when another window is activated.
  QPointer<TipBubble> bubble = ShowTipBubble(copy, 53);
  EXPECT_EQ(53, bubble->bubble_contents()->border()->arrow_offset());
  QTRY_VERIFY_WITH_TIMEOUT(bubble->isActiveWindow(), 10000);
  ShowAndActivate(window_);
  QTRY_VERIFY_WITH_TIMEOUT(!bubble, 10000);
}

// ---- The menu header submenu ----

struct HeaderAsked : MenuHeaderDelegate {
  bool WantsMenuHeader() const override { return wants; }
  bool wants = false;
};

class HeaderMenus : public Bubbles {
 protected:
  // The factory is shared by the whole process and may refer to a test's local variables, so it is
  // cleared here, where an early exit from a failed assertion cannot skip it.
  ~HeaderMenus() override { SetAccountHeaderFactory(nullptr); }
  // Gives each menu the same two lines, so any difference in size comes from the header.
  static void AddItems(QMenu* menu) {
    menu->addAction(qui::ToQString(InLanguage(u"打开", u"Open")));
    menu->addAction(qui::ToQString(InLanguage(u"设置", u"Settings")));
  }
};

// The plain menu is the measure. A menu whose delegate wants no header, or that has no delegate,
// must match its size exactly; one with a header gains 69 pixels in height and is at least 215
// wide.
TEST_F(HeaderMenus, WithoutAHeaderItIsAPlainMenuWithOneItIsTallerAndWider) {
  QMenu plain;  // a menu in the kit's style
  qui::style::StyleMenu(&plain);
  AddItems(&plain);
  HeaderAsked none;
  HeaderSubmenuView unheaded(nullptr, &none);
  AddItems(&unheaded);
  EXPECT_FALSE(unheaded.header());
  EXPECT_FALSE(unheaded.styleSheet().isEmpty());
  EXPECT_EQ(unheaded.styleSheet(), plain.styleSheet());
  EXPECT_EQ(plain.sizeHint(), unheaded.sizeHint());
  HeaderSubmenuView no_delegate(nullptr, nullptr);
  AddItems(&no_delegate);
  EXPECT_EQ(plain.sizeHint(), no_delegate.sizeHint());

  int made = 0;
  SetAccountHeaderFactory([&made](HeaderSubmenuView*) {
    ++made;
    // A stand-in for the browser's account header: the account and its
    // space use on the header's dark band.
    auto* header = new QWidget;
    header->setStyleSheet("background: #2D2D2D; color: white");
    header->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->addWidget(new QLabel(QStringLiteral("user@example.com"), header));
    layout->addWidget(new QLabel(
        qui::ToQString(InLanguage(u"已用 1.2 GB / 2 TB", u"1.2 GB of 2 TB used")),
        header));
    return header;
  });
  HeaderAsked asked;
  asked.wants = true;
  auto* headed = new HeaderSubmenuView(nullptr, &asked);
  AddItems(headed);
  ASSERT_TRUE(headed->header());
  EXPECT_EQ(1, made);
  // If the items alone were 215 or wider, the expected width of 215 below would no longer show
  // that the header sets it.
  ASSERT_LT(plain.sizeHint().width(), 215);  // narrow items
  EXPECT_EQ(QSize(215, plain.sizeHint().height() + 69), headed->sizeHint());
  headed->popup(QPoint(300, 200));
  QTRY_VERIFY_WITH_TIMEOUT(headed->isVisible(), 10000);
  EXPECT_EQ(QRect(0, 0, 215, 69), headed->header()->geometry());
  // The lines start below the header, and the next check makes sure they keep their height: the
  // extra 69 pixels go to the header and are not spread over the lines.
  EXPECT_GE(headed->actionGeometry(headed->actions()[0]).top(), 69);
  EXPECT_EQ(plain.actionGeometry(plain.actions()[0]).height(),
            headed->actionGeometry(headed->actions()[0]).height());
  Shoot("header_submenu", headed);
  headed->close();
  delete headed;

  // Without a factory of its own a menu that asks shows the account header.
  SetAccountHeaderFactory(nullptr);
  HeaderSubmenuView real(nullptr, &asked);
  AddItems(&real);
  EXPECT_TRUE(dynamic_cast<MenuAccountHeaderView*>(real.header()));
  EXPECT_EQ(QSize(215, plain.sizeHint().height() + 69), real.sizeHint());
}

TEST_F(HeaderMenus, TheAccountHeaderShowsTheSpaceAndLinksAnUnverifiedName) {
  // A total of 0 gives 0% without a decimal and without a division, while 0 of 100 gives 0.0%. In
  // the first case 1234 / 10000 is 12.34 percent, shown with one decimal as 12.3%.
  struct Percent {
    int64_t used, total;
    const char16_t* text;
  } percents[] = {{1234, 10000, u"12.3%"}, {5, 0, u"0%"}, {0, 100, u"0.0%"},
                  {100, 100, u"100.0%"}, {999, 1000, u"99.9%"}};
  for (const Percent& p : percents)
    EXPECT_EQ(MenuAccountHeaderView::PercentText(p.used, p.total), p.text);
  // Units step by 1024: 1572864 is 1.5 x 1024 x 1024. The 2 is made 64 bits wide before the shift,
  // as 2 << 30 does not fit into a 32-bit int.
  EXPECT_EQ(MenuAccountHeaderView::SpaceText(1572864, int64_t{2} << 30),
            u"1.5 MB/2.0 GB");

  // A verified account: no link to follow, the name at x 60.
  User* u = UserMgr::CreateUser(u"ann", false);
  u->info.account = u"ann@example.com";
  u->info.email_activated = true;
  u->info.used_bytes = 0;
  u->info.total_bytes = 0;
  HeaderAsked asked;
  asked.wants = true;
  {
    HeaderSubmenuView menu(nullptr, &asked);
    AddItems(&menu);
    auto* header = dynamic_cast<MenuAccountHeaderView*>(menu.header());
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->verified());
    EXPECT_FALSE(header->name_link()->isEnabled());
    EXPECT_EQ(header->name_link()->x(), 60);
    EXPECT_EQ(header->percent_label()->text(), "0%");
    EXPECT_EQ(header->space_bar()->value(), 0.0);
    // The bar starts at the same x as the name and ends at 60 + 143 = 203, 12 pixels short of the
    // header's width of 215.
    EXPECT_EQ(header->space_bar()->geometry(), QRect(60, 38, 143, 12));
  }

  // Not verified: the warning, the link at x 80; a press opens the page,
  // reports and closes the whole menu.
  u->info.email_activated = false;
  u->info.used_bytes = 1234;
  u->info.total_bytes = 10000;
  std::vector<std::string> opened;
  static std::vector<std::string>* g_opened = nullptr;
  g_opened = &opened;
  SetOpenHookForTesting([](const std::string& target) {
    g_opened->push_back(target);
    return true;
  });
  auto* menu = new HeaderSubmenuView(nullptr, &asked);
  AddItems(menu);
  auto* header = dynamic_cast<MenuAccountHeaderView*>(menu->header());
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->verified());
  EXPECT_TRUE(header->name_link()->isEnabled());
  EXPECT_EQ(header->name_link()->x(), 80);
  EXPECT_EQ(header->percent_label()->text(), "12.3%");
  // The bar gets the unrounded share, 1234 / 10000, while the label beside it shows one decimal.
  EXPECT_DOUBLE_EQ(header->space_bar()->value(), 0.1234);
  menu->popup(QPoint(300, 200));
  QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
  Shoot("menu_account_header", menu);
  // Taken before the press elsewhere, so the later count of exactly one more record also proves
  // that this press recorded nothing.
  const size_t records = engine().Records().size();
  // A press elsewhere does nothing.
  header->LinkClicked(header);
  EXPECT_TRUE(opened.empty());
  QWidget* link = header->name_link();
  const QPoint at = link->rect().center();
  // Sent straight to the link, so the handling has finished when the page and the record are
  // checked. The release follows to complete the click.
  QMouseEvent press(QEvent::MouseButtonPress, at, link->mapToGlobal(at),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(link, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, link->mapToGlobal(at),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(link, &release);
  EXPECT_EQ(opened, std::vector<std::string>{platform::utf16_to_utf8(
                        WebSites::Get().www +
                        u"/html/jump.html?jump=verifyEmail")});
  auto all = engine().Records();
  ASSERT_EQ(all.size(), records + 1);
  EXPECT_EQ(all.back()->event, "E1042");
  EXPECT_EQ(all.back()->properties,
            (std::map<std::string, std::string>{{"P102", "V1010"}}));
  QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 10000);
  delete menu;
  SetOpenHookForTesting(nullptr);
}

// The state the menu lines share: they ask here whether they are pressed or hot and report here
// when they become hot. One key is kept for each state, so making one line hot ends it for the
// other; -1 stands for none.
struct ItemStates : MenuBubbleItemDelegate {
  bool IsPressed(int key) const override { return key == pressed; }
  bool IsHot(int key) const override { return key == hot; }
  void SetHot(int key) override { hot = key; }
  int pressed = -1;
  int hot = -1;
};

TEST_F(HeaderMenus, MenuLinesAreThirtyFourHighAndBecomeHotUnderThePointer) {
  // Declared before the window that holds the lines, so it is destroyed after them.
  ItemStates states;
  QImage icon(16, 16, QImage::Format_ARGB32_Premultiplied);
  icon.fill(QColor(0x23, 0x70, 0xC0));
  QWidget window;
  const std::u16string settings = InLanguage(u"设置", u"Settings");
  // The third argument is the line's key in the shared state, 0 or 1 here, and is separate from
  // the command ids 7 and 8.
  auto* first = new MenuBubbleItemView({7, icon, InLanguage(u"打开", u"Open")},
                                       0, &states, &window);
  auto* second =
      new MenuBubbleItemView({8, icon, settings}, 1, &states, &window);
  first->setGeometry(0, 0, 160, first->sizeHint().height());
  second->setGeometry(0, 34, 160, second->sizeHint().height());
  window.resize(160, 68);
  window.show();
  EXPECT_EQ(first->sizeHint().height(), 34);
  EXPECT_EQ(second->GetItemInfo().command_id, 8);
  EXPECT_EQ(second->GetItemInfo().text, settings);
  // A move with no button held, at the middle of a line's height of 34, sent directly so that the
  // real pointer plays no part.
  auto move = [](QWidget* w) {
    const QPoint at(40, 17);
    QMouseEvent event(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  };
  move(second);
  EXPECT_EQ(states.hot, 1);
  states.pressed = 0;
  move(first);  // pressed: stays as it is
  EXPECT_EQ(states.hot, 1);
  // The hot line's background differs from a plain one.
  states.pressed = -1;
  const QImage grabbed = window.grab().toImage();
  EXPECT_EQ(ui_kit_test::PixelAt(grabbed, 100, 5), qRgb(255, 255, 255));
  EXPECT_NE(ui_kit_test::PixelAt(grabbed, 100, 34 + 5), qRgb(255, 255, 255));
  Shoot("menu_bubble_items", &window);
}

}  // namespace
}  // namespace panels_test
