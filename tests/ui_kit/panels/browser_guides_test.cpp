// The browser's guides: the smart-phone guide's number check and its two
// variants, the first-use guide asking the browser (a recording window in
// FinderList) for the kind-3 bubble however it closes, the toolbar's menu
// bubble and cloud toggle driven by real mouse events, the banner fed by
// the banner store, the add-file picture and the picture frame. Real
// windows offscreen, the UI loop on the manual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "client/coresync/web_helper.h"
#include "client/coresync/finder_notices.h"
#include "client/finder/finder.h"
#include "client/finder/finder_test_util.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "client/qui/views/info_panels/info_panel_cloud_new_use.h"
#include "client/qui/views/info_panels/info_panel_frame_view.h"
#include "client/qui/views/info_panels/info_panel_smart_phone_wizard.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/styled_frames.h"
#include "client/qui/views/sync_status/sync_status_view.h"
#include "client/qui/views/wizard_bubble/add_file_wizard.h"
#include "client/qui/views/wizard_bubble/banner_view.h"
#include "client/qui/views/wizard_bubble/cloud_toggle_button.h"
#include "client/qui/views/wizard_bubble/finder_guide_boxes.h"
#include "client/qui/views/wizard_bubble/menu_bubble.h"
#include "client/qui/views/wizard_bubble/wizard_box.h"
#include "client/qui/views/wizard_bubble/wizard_bubble_contents.h"
#include "client/qui/views/wizard_bubble/wizard_message_view.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/panels/panels_test_util.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace panels_test {
namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// Expected texts are looked up by id, so the tests compare against whatever the string table holds
// instead of literals.
std::u16string GuideText(int id) {
  return qui::LocalizedString(id);
}

// The open hook is a plain function pointer and can't carry a fixture, so it reaches the running
// test's opened_ through this global. It is null while no fixture is alive, and RecordGuideOpen
// then drops the target.
std::vector<std::string>* g_guide_opened = nullptr;
bool RecordGuideOpen(const std::string& target) {
  if (g_guide_opened)
    g_guide_opened->push_back(target);
  return true;
}

// The set-up lives in the constructor because MenuBubbles overrides SetUp without calling the
// base; anything moved into a SetUp here would be skipped for the menu tests. The banner store is
// shared by the process, so it is reset on both sides of a test to keep one test's banners out of
// the next.
class BrowserGuides : public PanelsTest {
 protected:
  BrowserGuides() {
    local()->SetString(prefs::kProfileLastUsed, "7");
    g_guide_opened = &opened_;
    SetOpenHookForTesting(&RecordGuideOpen);
    BannerStore::ResetForTesting();
  }
  ~BrowserGuides() override {
    // The hook comes off before the global is cleared, and both happen before opened_ itself is
    // destroyed.
    SetOpenHookForTesting(nullptr);
    g_guide_opened = nullptr;
    BannerStore::ResetForTesting();
  }

  // A plain window standing for the browser's.
  QWidget* MakeOwner() {
    // It has no parent, so each test deletes it, and its child widgets go with it.
    auto* owner = new QWidget;
    owner->setGeometry(100, 100, 700, 500);
    ShowAndActivate(owner);
    return owner;
  }
  // Clicks `w` at its centre through its window, as a user does.
  void ClickOn(QWidget* w) {
    // The centre is mapped into the window because the click is delivered there. The widget may be
    // gone on return: a click on the smart-phone guide's send button can close the whole guide, so
    // callers must not touch `w` afterwards without knowing that it stays.
    ClickInWindow(w->window(), w->mapTo(w->window(), w->rect().center()));
    Settle();
  }
  int Sms() { return engine().Count("SendPhoneSMS"); }

  std::vector<std::string> opened_;
};

// ---- The smart-phone guide ----

TEST_F(BrowserGuides, ThePhoneNumberDecidesBetweenTheSmsAndAMessage) {
  // Exactly eleven digits pass, whatever they are: eleven zeros are sent too. Blanks are not
  // trimmed, and an empty field has a message of its own. The engine's second argument is the
  // opposite of the variant: variant 0 sends 1, variant 1 sends 0.
  struct Case {
    const char* typed;
    int mode;
    const char* sms;  // the engine's call, or null
    int message;      // the message panel's text, or 0
  } cases[] = {
      {"13812345678", 0, "SendPhoneSMS(13812345678, 1, )", 0},
      {"13812345678", 1, "SendPhoneSMS(13812345678, 0, )", 0},
      {"00000000000", 1, "SendPhoneSMS(00000000000, 0, )", 0},
      {"1381234567", 0, nullptr, 12636},    // ten digits
      {"138123456789", 1, nullptr, 12636},  // twelve
      {"1381234567a", 0, nullptr, 12636},   // ten digits and a letter
      {" 13812345678", 1, nullptr, 12636},  // a blank before eleven digits
      {"13812345678 ", 1, nullptr, 12636},  // and after
      {"", 0, nullptr, 12635},
  };
  QWidget* owner = MakeOwner();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\" variant " +
                 std::to_string(c.mode));
    // Emptied for each row, so the whole list can be compared with the one expected call; a second
    // or a different call would fail the row.
    engine().calls.clear();
    auto* guide = new InfoPanelSmartPhoneWizard(owner);
    guide->SetMode(c.mode);
    guide->ShowPanel();
    Settle();
    // Closing destroys the window, which a QPointer reports as null. After a successful send only
    // this pointer is read, not `guide`.
    QPointer<qui::Widget> window = guide->widget();
    ASSERT_TRUE(window);
    // The field holds the window's focus (the window's activation is the
    // window manager's, which a bare X server does not have).
    EXPECT_EQ(guide->phone_field(), window->focusWidget());
    // Real key events, so anything the field did to its input would show. A field that cut its
    // text at eleven characters, for example, would turn the twelve-digit row into a sent message.
    QTest::keyClicks(guide->phone_field(), QString::fromUtf8(c.typed));
    ClickOn(guide->send_button());
    if (c.sms) {
      EXPECT_EQ(std::vector<std::string>{c.sms}, engine().calls);
      EXPECT_FALSE(window);  // closed at once, without the engine's answer
      continue;
    }
    EXPECT_EQ(0, Sms());
    ASSERT_TRUE(window);  // the guide stays
    InfoPanelMessageBox* box = guide->message_box();
    ASSERT_TRUE(box);
    EXPECT_EQ(GuideText(c.message), box->text());
    EXPECT_EQ(GuideText(12634), box->title());
    // The message belongs to the guide's window, not to the browser's window below it.
    EXPECT_EQ(guide->window(), box->widget()->parentWidget());
    ClickOn(box->ok_button());
    EXPECT_FALSE(guide->message_box());
    // Dismissing the message leaves the guide open, so a refused row has to close it before the
    // next row opens another over the same owner.
    guide->ClosePanel();
    Settle();
  }
  delete owner;
}

TEST_F(BrowserGuides, TheVariantsTitlesAndTheDownloadButton) {
  QWidget* owner = MakeOwner();
  auto* guide = new InfoPanelSmartPhoneWizard(owner);
  EXPECT_EQ(1, guide->mode());  // until SetMode
  // The variant is picked before the panel is shown here and changed while it is on screen further
  // down; both orders have to work.
  guide->SetMode(0);
  guide->ShowPanel();
  Settle();
  EXPECT_EQ(GuideText(12611), guide->title());
  EXPECT_TRUE(guide->download_button()->isVisible());
  // The three controls share the left edge at 20 and a height of 28. Their tops come to 93, 141
  // and 234 within the guide's 300.
  EXPECT_EQ(QRect(20, 28 + 65, 260, 28), guide->phone_field()->geometry());
  EXPECT_EQ(QRect(20, 28 + 113, 133, 28), guide->send_button()->geometry());
  EXPECT_EQ(QRect(20, 28 + 206, 133, 28), guide->download_button()->geometry());
  EXPECT_EQ(QSize(450, 300), guide->size());
  Shoot("smart_phone_guide_0", guide->widget());

  // The download button opens the mobile client's page; the guide stays.
  ClickOn(guide->download_button());
  // Comparing the whole list shows that one click opened one page. The address starts from the
  // configured site, so it follows WebSites.
  EXPECT_EQ(std::vector<std::string>{utf16_to_utf8(
                WebSites::Get().www + u"/related/download#android")},
            opened_);
  EXPECT_TRUE(guide->widget());

  // Changed on a visible guide: the title and the download button must follow at once, without
  // showing the panel again.
  guide->SetMode(1);
  Settle();
  EXPECT_EQ(GuideText(12610), guide->title());
  EXPECT_FALSE(guide->download_button()->isVisible());
  Shoot("smart_phone_guide_1", guide->widget());

  // Another variant is a failed check and changes nothing.
  guide->SetMode(2);
  // The failed check is recorded in checks_ and the test runs on, which is what lets the next
  // lines show that the variant and the title were kept.
  EXPECT_EQ(1, checks_.Count("Check failed: false. "));
  EXPECT_EQ(1, guide->mode());
  EXPECT_EQ(GuideText(12610), guide->title());
  guide->ClosePanel();
  Settle();
  delete owner;
}

TEST_F(BrowserGuides, TheBrowsersPhoneCommandOpensTheGuideOverItsFileView) {
  client_test::FinderFixture browser(GetDefaultProfile());
  ASSERT_TRUE(browser.finder);
  // The guide has to be owned by this file view, so it is the widget that gets shown and
  // activated, not the browser's outer window.
  QWidget* file_view = browser.icon.GetWidget();
  file_view->setGeometry(100, 100, 700, 500);
  ShowAndActivate(file_view);
  for (int page : {0, 1}) {
    SCOPED_TRACE(page);
    browser.finder->ShowPhoneGuide(page);
    Settle();
    // The command hands nothing back, so the guide is found among all the application's widgets.
    // The visibility test leaves out a guide that is hidden but not yet deleted.
    std::vector<InfoPanelSmartPhoneWizard*> open;
    for (QWidget* w : QApplication::allWidgets()) {
      if (auto* g = dynamic_cast<InfoPanelSmartPhoneWizard*>(w);
          g && g->isVisible())
        open.push_back(g);
    }
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(page, open[0]->mode());
    EXPECT_EQ(file_view, open[0]->owner());
    EXPECT_EQ(page == 0, open[0]->download_button()->isVisible());
    // Closed before the next page, or the second round would count two open guides.
    open[0]->ClosePanel();
    Settle();
  }
}

// ---- The first-use guide ----

TEST_F(BrowserGuides, TheFirstUseGuideClosedAnyWayAsksTheBrowserForKind3) {
  enum Way { kOk, kCloseButton, kAltF4 };
  // Each way gets a browser of its own, so its log starts empty and one way's lines can't satisfy
  // another's.
  for (Way way : {kOk, kCloseButton, kAltF4}) {
    SCOPED_TRACE(way);
    client_test::FinderFixture browser(GetDefaultProfile());
    ASSERT_TRUE(browser.finder);
    QWidget* owner = browser.window.GetWidget();
    owner->setGeometry(100, 100, 700, 500);
    ShowAndActivate(owner);
    // The owner's activation, in the browser's log.
    struct Activations : QObject {
      explicit Activations(client_test::Lines* log) : log_(log) {}
      // Returning false lets the event go on to the owner; the filter just notes it.
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::WindowActivate)
          log_->push_back("activated");
        return false;
      }
      client_test::Lines* log_;
    } activations(&browser.log);
    // Installed after the owner's first activation, so that one stays out of the log and the log
    // is still empty once the guide is up.
    owner->installEventFilter(&activations);

    auto* guide = new InfoPanelCloudNewUse(owner);
    guide->ShowPanel();
    Settle();
    QPointer<qui::Widget> window = guide->widget();
    ASSERT_TRUE(window);
    EXPECT_TRUE(browser.log.empty());
    switch (way) {
      case kOk:
        ClickOn(guide->ok_button());
        break;
      case kCloseButton:
        ClickOn(guide->frame_view()->close_button());
        break;
      case kAltF4:
        SystemClose(window);
        break;
    }
    Settle();
    EXPECT_FALSE(window);
    // The owner asks for the activation back; it comes when the window
    // system has handled the request.
    QTRY_VERIFY_WITH_TIMEOUT(browser.log.size() >= 2, 10000);
    // Both sources write to one log, which fixes the order as well: the bubble is asked for first,
    // then the owner becomes active. Equality also rules out asking twice.
    EXPECT_EQ(
        (client_test::Lines{"window: ShowGuideBubble true 3 ", "activated"}),
        browser.log);
    owner->removeEventFilter(&activations);
  }
}

TEST_F(BrowserGuides, TheFirstUseGuidesVariantsAndLayout) {
  QWidget* owner = MakeOwner();  // no browser behind it: nothing is asked
  auto* guide = new InfoPanelCloudNewUse(owner);
  QPointer<InfoPanelCloudNewUse> alive = guide;
  // Unlike the smart-phone guide, which refuses an unknown variant, this one takes 7 as variant 1.
  // The last row goes back to 0 to show that the texts and the picture change in both directions.
  struct Case {
    int mode;
    int shown_mode;
    int first, second;
  } cases[] = {{0, 0, 16050, 16051},
               {1, 1, 16052, 16053},
               {7, 1, 16052, 16053},
               {0, 0, 16050, 16051}};
  // Shown before the loop, so every SetMode below has to lay out a guide that is already on
  // screen.
  guide->ShowPanel();
  Settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    guide->SetMode(c.mode);
    EXPECT_EQ(c.shown_mode, guide->mode());
    EXPECT_EQ(qui::ToQString(GuideText(c.first)), guide->first_label()->text());
    EXPECT_EQ(qui::ToQString(GuideText(c.second)),
              guide->second_label()->text());
    const QRect first = guide->first_label()->geometry();
    EXPECT_EQ(20, first.y());
    // 225 is half the guide's width of 450. The one-pixel slack is for the rounding in
    // QRect::center.
    EXPECT_LE(std::abs(first.center().x() - 225), 1);
    // The second label starts where the first ends, so a taller first text pushes it down; the
    // picture below stays at 87 whatever the texts need.
    EXPECT_EQ(first.height() + 20, guide->second_label()->geometry().y());
    EXPECT_EQ(87, guide->picture()->geometry().y());
    EXPECT_EQ(qui::LogicalSize(qui::ThemeImage(c.shown_mode ? 40751 : 40750)),
              guide->picture()->size());
  }
  // That is x = 153 after integer division and y = 252.
  EXPECT_EQ(QRect((450 - 143) / 2, 300 - 48, 143, 28),
            guide->ok_button()->geometry());
  // As plain text, markup characters in a string are shown as they are instead of being
  // interpreted.
  EXPECT_EQ(Qt::PlainText, guide->first_label()->textFormat());
  guide->SetMode(0);
  Settle();
  Shoot("first_use_guide", guide->widget());
  ClickOn(guide->ok_button());
  EXPECT_FALSE(alive);  // closed and gone with its window
  delete owner;
}

// ---- The browser view's guide boxes (its ShowWizard) ----

TEST_F(BrowserGuides, ShowWizardFillsTheKindsAndKeepsTheShownOne) {
  QWidget* view = MakeOwner();
  // Indexed by kind. Kinds 1 and 2 share a rectangle, so switching between them changes the
  // content but not the place.
  const QRect anchors[4] = {QRect(40, 10, 30, 30), QRect(300, 10, 30, 30),
                            QRect(300, 10, 30, 30), QRect(500, 10, 40, 30)};
  FinderGuideBoxes guides(view, [&](int kind) {
    return kind >= 0 && kind < 4 ? anchors[kind] : QRect();
  });
  WizardBox* box = guides.message_box();
  WizardMessageView* message = guides.message_view();
  // The rows run in order and each starts from the state the last one left. Showing the kind
  // already up changes nothing, so "another" is dropped. Hiding a kind that isn't up does nothing
  // either: kind 2 survives the hiding of kind 1. Hiding kind 4 takes down whatever is up, here
  // kind 3. Kinds 0, 1 and 3 get an empty text and show one of their own.
  struct Step {
    bool show;
    int kind;
    const char16_t* text;
    int shown_kind;        // afterwards; -1 hidden
    std::u16string shown;  // the text shown (when shown)
    int picture;           // the picture's id (when shown)
  } steps[] = {
      {true, 0, u"", 0, GuideText(12709), 38300},
      {true, 2, u"共享给朋友", 2, u"共享给朋友", 38302},
      {true, 2, u"another", 2, u"共享给朋友", 38302},  // the same kind
      {false, 1, u"", 2, u"共享给朋友", 38302},        // not the shown kind
      {true, 1, u"", 1, GuideText(12706), 38302},
      {true, 1, u"", 1, GuideText(12706), 38302},
      {false, 1, u"", -1, u"", 0},
      {true, 0, u"", 0, GuideText(12709), 38300},
      // Kind 3 keeps the picture it finds; the shown box moves.
      {true, 3, u"", 3, Shown(18520, u"点击云朵图标可以隐藏云端文件夹"), 38300},
      {false, 4, u"", -1, u"", 0},
      {true, 2, u"再来", 2, u"再来", 38302},
      {false, 2, u"", -1, u"", 0},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    guides.ShowWizard(s.show, s.kind, s.text);
    // Half a second on the manual clock, so the box has finished appearing or going before it is
    // looked at.
    Advance(500);
    EXPECT_EQ(s.shown_kind, guides.shown_kind());
    EXPECT_EQ(s.shown_kind >= 0, box->isVisible());
    if (s.shown_kind < 0)
      continue;
    EXPECT_EQ(s.shown_kind, message->kind());
    EXPECT_EQ(s.shown, message->ShownText());
    EXPECT_EQ(qui::ThemeImage(s.picture), message->image());
    // Below the kind's element, centred (arrow location 0).
    const QRect anchor = anchors[s.shown_kind];
    // For kind 0 this is 10 + 30 + 3 = 43.
    EXPECT_EQ(anchor.y() + anchor.height() + 3, box->geometry().y());
    // Centred on it, unless that would pass the view's edge: then the
    // box stands inside the view, at that edge.
    const QRect g = box->geometry();
    // Kind 0's anchor has its centre at x = 54, so a box reaching further than that to each side
    // would pass the view's left edge and is held at 0. QRect::right() is inclusive, hence the
    // width less one on the other side.
    if (g.left() > 0 && g.right() < view->width() - 1)
      EXPECT_LE(std::abs(g.center().x() - anchor.center().x()), 1);
    else
      EXPECT_TRUE(g.left() == 0 || g.right() == view->width() - 1) << g.x();
    if (s.show && s.kind == s.shown_kind && s.kind != 1 && s.kind != 2)
      Shoot("finder_guide_kind_" + std::to_string(s.kind), view);
  }
  // Kind 3 made the message 260 x 80 for good.
  EXPECT_EQ(QSize(260, 80), message->sizeHint());

  // The status summary below its anchor, and hidden again.
  guides.ShowStatusSummary(true, QRect(20, 400, 100, 20));
  Advance(500);
  EXPECT_TRUE(guides.status_box()->isVisible());
  // The summary stands above its rectangle: it ends 3 pixels over the top at 400. bottom() is
  // inclusive, so adding 1 gives the true lower edge, 397.
  EXPECT_EQ(400 - 3, guides.status_box()->geometry().bottom() + 1);
  guides.ShowStatusSummary(false, QRect());
  Advance(500);
  EXPECT_FALSE(guides.status_box()->isVisible());
  // The view goes before `guides` leaves scope, so the boxes' owner has to bear losing its view
  // first.
  delete view;
}

// ---- The menu bubble ----

struct MenuRecorder : QObject, MenuBubbleTarget, MenuBubbleClosingListener {
  void OnMenuSelected(MenuBubble*, int id) override { chosen.push_back(id); }
  void OnMenuBubbleClosing(MenuBubble*) override { ++closings; }
  // The ids given to AddItem, in the order chosen. Open gives each item the id of its line, so
  // these can be read as line numbers.
  std::vector<int> chosen;
  // Counted apart from the choices, so a menu that closed without a choice can be told from one
  // that closed with it.
  int closings = 0;
};

// One toolbar window with one button, and a recorder that serves each menu as both target and
// closing listener. A menu frees itself once it has closed, so tests hold it in a QPointer
// wherever they look at it after that.
class MenuBubbles : public BrowserGuides {
 protected:
  void SetUp() override {
    toolbar_ = MakeOwner();
    button_ = new QPushButton(QStringLiteral("menu"), toolbar_);
    button_->setGeometry(40, 10, 60, 30);
    button_->show();
    Settle();
  }
  void TearDown() override { delete toolbar_.data(); }

  // In screen coordinates, because the menu is a window of its own and its owner rectangle is held
  // against the pointer's screen position.
  QRect ButtonOnScreen() const {
    return QRect(button_->mapToGlobal(QPoint(0, 0)), button_->size());
  }
  // The button's rectangle is given twice for two uses: as the owner rectangle it decides whether
  // a lost activation closes the menu, and in Show it places the bubble. The caller closes the
  // menu, unless a choice or a lost activation does.
  MenuBubble* Open() {
    auto* menu = new MenuBubble(&recorder_, &recorder_);
    menu->AddItem({0, qui::ThemeImage(36840), GuideText(12522)});
    menu->AddItem({1, qui::ThemeImage(36841), GuideText(12523)});
    menu->SetOwnerRect(ButtonOnScreen());
    menu->Show(toolbar_, ButtonOnScreen());
    Settle();
    return menu;
  }
  // In the view's own coordinates, which is what the mouse events sent to the view expect.
  QPoint LineCentre(MenuBubble* menu, int line) {
    return menu->view()->line(line)->geometry().center();
  }

  MenuRecorder recorder_;
  QPointer<QWidget> toolbar_;
  QPushButton* button_ = nullptr;
};

TEST_F(MenuBubbles, TwoItemsMakeA166By68ListInTheBubble) {
  MenuBubble* menu = Open();
  MenuBubbleView* view = menu->view();
  EXPECT_EQ(QSize(166, 68), view->sizeHint());
  EXPECT_EQ(QRect(0, 0, 166, 34), view->line(0)->geometry());
  EXPECT_EQ(QRect(0, 34, 166, 34), view->line(1)->geometry());
  const QMargins border = menu->bubble_contents()->border()->GetInsets();
  // The list, a fixed 6 each way and the border's insets: 166 + 6 + 4 + 4 = 180 wide and 68 + 6 +
  // 8 + 6 = 88 high.
  EXPECT_EQ(QSize(166 + 6 + border.left() + border.right(),
                  68 + 6 + border.top() + border.bottom()),
            menu->size());
  EXPECT_EQ(QSize(180, 88), menu->size());  // location 0: 4, 8, 4, 6
  // Below the button that opened it, centred.
  EXPECT_EQ(ButtonOnScreen().bottom() + 1 + 3, menu->geometry().top());
  EXPECT_LE(
      std::abs(menu->geometry().center().x() - ButtonOnScreen().center().x()),
      1);
  // It fades in over 300 ms.
  EXPECT_EQ(0.0, menu->windowOpacity());
  // The clock is manual, so the opacity is still exactly 0 after the settling in Open, and exactly
  // 1 once the 300 ms have been played.
  Advance(300);
  EXPECT_EQ(1.0, menu->windowOpacity());
  menu->Close();
  Settle();
}

TEST_F(MenuBubbles, TheMouseChoosesALineOnlyAsALeftOrMiddleRelease) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, int>> steps;  // press/move/release, line
    Qt::MouseButton button;
    std::vector<int> chosen;
  } cases[] = {
      {"left on line 1", {{'p', 1}, {'r', 1}}, Qt::LeftButton, {1}},
      {"left dragged from 0 to 1",
       {{'p', 0}, {'m', 1}, {'r', 1}},
       Qt::LeftButton,
       {1}},
      {"middle alone on line 0", {{'p', 0}, {'r', 0}}, Qt::MiddleButton, {0}},
      {"right on line 0", {{'p', 0}, {'r', 0}}, Qt::RightButton, {}},
      {"left dragged out",
       {{'p', 0}, {'m', -1}, {'r', -1}},
       Qt::LeftButton,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.chosen.clear();
    recorder_.closings = 0;
    QPointer<MenuBubble> menu = Open();
    MenuBubbleView* view = menu->view();
    auto at = [&](int line) {
      // (80, 200) lies below the 68-pixel list, so no line is there.
      return line < 0 ? QPoint(80, 200) : LineCentre(menu, line);
    };
    for (auto [step, line] : c.steps) {
      if (step == 'p') {
        QTest::mousePress(view, c.button, Qt::NoModifier, at(line));
        // The pressed line is looked at for the left button alone; for the middle and right
        // buttons the outcome of the release is what counts.
        if (c.button == Qt::LeftButton) {
          EXPECT_EQ(line, view->pressed_line());
          EXPECT_EQ(line, view->hot_line());
        }
      } else if (step == 'm') {
        QTest::mouseMove(view, at(line));
        if (c.button == Qt::LeftButton && line >= 0) {
          // A held left button carries the pressed line along with the pointer.
          EXPECT_EQ(line, view->pressed_line());
        }
        EXPECT_EQ(line, view->hot_line());
      } else {
        QTest::mouseRelease(view, c.button, Qt::NoModifier, at(line));
      }
    }
    // Never inside Selected: the target hears the choice from the loop.
    EXPECT_TRUE(recorder_.chosen.empty());
    // Running the loop delivers the choice, and with it the closing of the menu.
    Settle();
    EXPECT_EQ(c.chosen, recorder_.chosen);
    // Without a choice the menu must still be open and its listener unheard; it is then closed by
    // hand. Either way the row ends with the menu gone and exactly one closing counted.
    if (c.chosen.empty()) {
      ASSERT_TRUE(menu);
      EXPECT_EQ(WizardBubble::kOpen, menu->status());
      EXPECT_EQ(0, recorder_.closings);
      if (c.steps.back().second < 0) {
        EXPECT_EQ(-1, view->pressed_line());  // released over no line
      }
      menu->Close();
      Settle();
    }
    EXPECT_FALSE(menu);
    EXPECT_EQ(1, recorder_.closings);
  }
}

TEST_F(MenuBubbles, MovingTracksTheHotLineAndLeavingClearsIt) {
  MenuBubble* menu = Open();
  MenuBubbleView* view = menu->view();
  EXPECT_EQ(-1, view->hot_line());
  // The pointer moving over the list, no button held.
  auto hover = [&](QPoint at) {
    // Built by hand so that it carries no button at all: hovering may move the hot line but must
    // leave the pressed line at -1. sendEvent is synchronous, so the view can be read straight
    // afterwards.
    QMouseEvent move(QEvent::MouseMove, QPointF(at),
                     QPointF(view->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
  };
  hover(LineCentre(menu, 0));
  EXPECT_EQ(0, view->hot_line());
  hover(LineCentre(menu, 1));
  EXPECT_EQ(1, view->hot_line());
  EXPECT_EQ(-1, view->pressed_line());
  // Plays the fade to its end, or the picture would show a transparent menu.
  Advance(300);
  Shoot("menu_bubble_hot_line", menu);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view, &leave);
  EXPECT_EQ(-1, view->hot_line());
  // Lines out of range are a failed check.
  view->SetHotLine(2);
  EXPECT_EQ(1,
            checks_.Count(
                "is_disabling || (line < static_cast<size_t>(child_count()))"));
  EXPECT_EQ(-1, view->hot_line());
  menu->Close();
  Settle();
}

TEST_F(MenuBubbles, LosingTheActivationClosesItUnlessThePointerIsOnItsButton) {
  QPointer<MenuBubble> menu = Open();
  // A menu that was not active has no activation to lose, so this must hold before the toolbar is
  // raised.
  ASSERT_TRUE(QTest::qWaitForWindowActive(menu));
  // The user presses the toolbar button that opened it: the toolbar's own
  // business; the menu stays.
  QCursor::setPos(ButtonOnScreen().center());
  // The move may take effect later than setPos returns. The wait is at most 500 rounds of 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && QCursor::pos() != ButtonOnScreen().center(); ++i)
    QTest::qWait(10);
  ShowAndActivate(toolbar_);
  Settle();
  ASSERT_TRUE(menu);
  EXPECT_EQ(WizardBubble::kOpen, menu->status());
  EXPECT_EQ(0, recorder_.closings);

  // A click anywhere else takes the activation with the pointer elsewhere
  // (under a window system the pointer moves, and the menu hears of the
  // lost activation, with the system's answers: waited for, bounded).
  menu->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(menu));
  // Still over the toolbar's window, at about (369, 224) in it, but well off the 60 x 30 button.
  // That shows it is the button's rectangle that keeps the menu open, not the toolbar as a whole.
  const QPoint elsewhere = ButtonOnScreen().center() + QPoint(300, 200);
  QCursor::setPos(elsewhere);
  for (int i = 0; i < 500 && QCursor::pos() != elsewhere; ++i)
    QTest::qWait(10);
  ShowAndActivate(toolbar_);
  Settle();
  // Ends as soon as the QPointer turns null, that is, when the menu has closed and been deleted.
  for (int i = 0; i < 500 && menu; ++i)
    QTest::qWait(10);
  EXPECT_FALSE(menu);
  EXPECT_EQ(1, recorder_.closings);
  EXPECT_TRUE(recorder_.chosen.empty());

  // An empty owner rectangle is a failed check.
  MenuBubble unshown(nullptr, nullptr);
  unshown.SetOwnerRect(QRect());
  // The empty rectangle is refused and the one the bubble started with, also empty, stays.
  EXPECT_EQ(1, checks_.Count("!owner_rect.IsEmpty()"));
  EXPECT_TRUE(unshown.owner_rect().isEmpty());
}

// ---- The cloud toggle ----

TEST_F(BrowserGuides, TheToggleFlipsOnlyOnALeftClickInside) {
  QWidget* toolbar = MakeOwner();
  struct Listener : qui::ButtonListener {
    void ButtonPressed(QWidget*) override { ++clicks; }
    int clicks = 0;
  } listener;
  // The button asks through the lambda, which reads this variable by reference, so changing it
  // later changes the answer without touching the button.
  bool visible = true;
  auto* toggle = new CloudToggleButton(&listener, [&] { return visible; });
  toggle->setParent(toolbar);
  const QImage shown = qui::ThemeImage(40704);   // the standard set
  const QImage hidden = qui::ThemeImage(36841);  // the second set
  toggle->SetImage(qui::kNormal, shown);
  toggle->SetToggledImage(qui::kNormal, hidden);
  toggle->setGeometry(20, 20, 40, 30);
  toggle->show();
  Settle();
  // The second set is the one painted before any toggling, whatever SetToggledImage's name
  // suggests.
  EXPECT_EQ(hidden, toggle->GetImageToPaint());
  Shoot("cloud_toggle_second_images", toggle);

  // The button is 40 x 30, so (80, 80) is outside. The rows share one button and its state carries
  // over: it flips on in the first row, stays on through three that must not flip it, and goes off
  // again in the last.
  struct Case {
    const char* name;
    Qt::MouseButton button;
    QPoint press, release;
    bool flips;
  } cases[] = {
      {"left inside", Qt::LeftButton, {10, 10}, {12, 12}, true},
      {"left released outside", Qt::LeftButton, {10, 10}, {80, 80}, false},
      {"right inside", Qt::RightButton, {10, 10}, {10, 10}, false},
      {"middle inside", Qt::MiddleButton, {10, 10}, {10, 10}, false},
      {"left inside again", Qt::LeftButton, {5, 5}, {30, 20}, true},
  };
  bool toggled = false;
  int clicks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTest::mousePress(toggle, c.button, Qt::NoModifier, c.press);
    QTest::mouseRelease(toggle, c.button, Qt::NoModifier, c.release);
    Settle();
    if (c.flips) {
      toggled = !toggled;
      ++clicks;
    }
    EXPECT_EQ(toggled, toggle->toggled());
    // The listener hears just the clicks that flip, so a right or middle click reaches neither the
    // state nor the listener.
    EXPECT_EQ(clicks, listener.clicks);  // in step with the clicks heard
    // Toggled: the standard set; else the second one.
    EXPECT_EQ(toggled ? shown : hidden, toggle->GetImageToPaint());
  }
  toggle->SetState(qui::kNormal);
  // The rows left the button untoggled, so one more click turns it on for the picture.
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle->toggled());
  Shoot("cloud_toggle_standard_images", toggle);

  // Tooltips: entering names what a click does; a left press the other.
  struct Tip {
    // What the lambda answers. While the cloud is visible, entering shows 12571 and pressing
    // 12570; while it is hidden, the two swap.
    bool cloud_visible;
    int on_enter, on_press;
  } tips[] = {{true, 12571, 12570}, {false, 12570, 12571}};
  for (const Tip& t : tips) {
    visible = t.cloud_visible;
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5),
                      toggle->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(toggle, &enter);
    EXPECT_EQ(qui::ToQString(GuideText(t.on_enter)), toggle->toolTip());
    QTest::mousePress(toggle, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(qui::ToQString(GuideText(t.on_press)), toggle->toolTip());
    // Released outside the button, so the press doesn't become a click and flip it between the
    // rows.
    QTest::mouseRelease(toggle, Qt::LeftButton, Qt::NoModifier, QPoint(90, 90));
  }
  delete toolbar;
}

// ---- The banner ----

std::string EncodedPicture(const char* format, QColor colour, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setPen(Qt::white);
  // Centred, so the left edge keeps the plain colour that the banner test samples at (5, 30).
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Zembra"));
  // The painter has to let go of the image before it is saved.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

// Every record has the same id, so nothing here tells banners apart by it; the link and the
// picture do.
BannerRecord BannerRecordOf(const std::string& url,
                            const std::string& type,
                            std::string bytes) {
  BannerRecord r;
  r.id = 7;
  r.h5_url = url;
  r.image_type = type;
  r.image_data = std::move(bytes);
  return r;
}

// The rows share one banner view, so "as it was" means the state after the row before. A broken
// PNG following a good one stays visible with the old picture, and an oversized one following the
// hidden GIF stays hidden. The link is taken from the record in every row, even when its picture
// is refused. With two records, the first one wins.
TEST_F(BrowserGuides, TheBannerShowsTheFirstDecodablePictureOfTheStore) {
  QWidget* browser = MakeOwner();
  auto* banner = new BannerView(browser);
  EXPECT_EQ(1, engine().Count("GetBannerInfo"));  // asked at construction
  EXPECT_FALSE(banner->isVisible());
  banner->Refresh();  // the store is empty: still hidden
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(QSize(310, 60), banner->size());

  // Two colours, so the sampled pixel tells which picture is on the banner.
  const std::string png =
      EncodedPicture("PNG", QColor(35, 112, 192), {310, 60});
  const std::string jpg =
      EncodedPicture("JPEG", QColor(58, 154, 58), {310, 60});
  struct Case {
    const char* name;
    std::vector<BannerRecord> banners;
    bool visible;
    const char* link;  // the link afterwards
    QRgb pixel;        // the picture's pixel at (5, 30) when visible
  } cases[] = {
      {"png",
       {BannerRecordOf("https://a.test/1", "png", png),
        BannerRecordOf("https://a.test/2", "jpg", jpg)},
       true,
       "https://a.test/1",
       qRgb(35, 112, 192)},
      {"png that does not decode: as it was",
       {BannerRecordOf("https://a.test/3", "png", "\x89PNG\r\n\x1a\nbroken")},
       true,
       "https://a.test/3",
       qRgb(35, 112, 192)},
      {"jpg",
       {BannerRecordOf("https://a.test/4", "jpg", jpg)},
       true,
       "https://a.test/4",
       qRgb(58, 154, 58)},
      {"gif hides it",
       {BannerRecordOf("https://a.test/5", "gif", png)},
       false,
       "https://a.test/5",
       0},
      {"png over the size bound: as it was",
       {BannerRecordOf("https://a.test/6", "png",
                       png + std::string(BannerView::kMaxPictureBytes, '\0'))},
       false,
       "https://a.test/6",
       0},
      {"png again",
       {BannerRecordOf("https://a.test/7", "png", png)},
       true,
       "https://a.test/7",
       qRgb(35, 112, 192)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    BannerStore::GetInstance()->SetBanners(c.banners);
    banner->Refresh();
    // Refresh empties the store, which is why a later Refresh without new banners finds nothing to
    // show.
    EXPECT_EQ(0u, BannerStore::GetInstance()->size());  // taken
    EXPECT_EQ(c.visible, banner->isVisible());
    EXPECT_EQ(utf8_to_utf16(c.link), banner->link_url());
    EXPECT_EQ(QSize(310, 60), banner->size());
    if (c.visible) {
      const QImage shown = banner->grab().toImage();
      const QRgb pixel = shown.pixel(5, 30);
      // JPEG is lossy, so each channel may be off by up to 8; the two colours differ by far more
      // than that in blue.
      EXPECT_LE(std::abs(qRed(pixel) - qRed(c.pixel)), 8);
      EXPECT_LE(std::abs(qGreen(pixel) - qGreen(c.pixel)), 8);
      EXPECT_LE(std::abs(qBlue(pixel) - qBlue(c.pixel)), 8);
    }
  }
  Shoot("banner", banner);

  // A click opens the link; the close button hides it until new banners.
  ClickOn(banner->link());
  EXPECT_EQ(std::vector<std::string>{"https://a.test/7"}, opened_);
  ClickOn(banner->close_button());
  EXPECT_FALSE(banner->isVisible());
  banner->Refresh();  // nothing new
  EXPECT_FALSE(banner->isVisible());
  // New banners bring it back even after the user closed it.
  BannerStore::GetInstance()->SetBanners(
      {BannerRecordOf("http://a.test/8", "png", png)});
  banner->Refresh();
  EXPECT_TRUE(banner->isVisible());
  ClickOn(banner->link());
  EXPECT_EQ(2u, opened_.size());
  EXPECT_EQ("http://a.test/8", opened_.back());
  delete browser;
}

TEST_F(BrowserGuides, BannerLinksOpenOnlyAsHttpOrHttps) {
  // The scheme is matched without regard to case and a host is required. The last row has a valid
  // address behind other text, so finding one somewhere in the string is not enough.
  struct Case {
    const char16_t* url;
    bool opens;
  } cases[] = {
      {u"https://a.test/x?y=1", true},
      {u"http://a.test", true},
      {u"HTTPS://A.TEST/", true},
      {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},
      {u"ftp://a.test/f", false},
      {u"https:///nohost", false},
      {u"a.test/x", false},
      {u"", false},
      {u"-x https://a.test", false},
  };
  QWidget* browser = MakeOwner();
  auto* banner = new BannerView(browser);
  const std::string png = EncodedPicture("PNG", Qt::blue, {310, 60});
  // opened_ is not cleared between the rows, so the expected count runs along with it.
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.url));
    // Asked directly here and tried with a real click below, so the rule and the click handler
    // can't drift apart.
    EXPECT_EQ(c.opens, BannerView::IsOpenableLink(c.url));
    BannerStore::GetInstance()->SetBanners(
        {BannerRecordOf(utf16_to_utf8(c.url), "png", png)});
    banner->Refresh();
    // A link that may not be opened doesn't hide the banner; its picture is shown and the click
    // simply does nothing.
    ASSERT_TRUE(banner->isVisible());
    ClickOn(banner->link());
    expected += c.opens;
    EXPECT_EQ(expected, opened_.size());
  }
  delete browser;
}

TEST_F(BrowserGuides, PicturesDecodeOnlyJpgAndPngWithinTheBounds) {
  const std::string png = EncodedPicture("PNG", Qt::red, {310, 60});
  const std::string jpg = EncodedPicture("JPEG", Qt::red, {310, 60});
  // A long side but little data, so it is the bound on the sides that refuses it, not the one on
  // the bytes.
  const std::string huge = EncodedPicture("PNG", Qt::red, {5000, 10});
  // The type has to match the actual contents: good PNG data named jpg gives no picture. The last
  // row starts with a complete PNG followed by filler, so it is refused for its length alone.
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
    QSize size;  // empty: no picture
  } cases[] = {
      {"png", png, "png", {310, 60}},
      {"jpg", jpg, "jpg", {310, 60}},
      {"png named jpg", png, "jpg", {}},
      {"jpg named png", jpg, "png", {}},
      {"another type", png, "gif", {}},
      {"empty", "", "png", {}},
      {"cut short", png.substr(0, png.size() / 2), "png", {}},
      {"a side over the bound", huge, "png", {}},
      {"bytes over the bound",
       png + std::string(BannerView::kMaxPictureBytes, 'x'),
       "png",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = BannerView::DecodePicture(c.bytes, c.type);
    // A default QSize is (-1, -1) and counts as empty, so `{}` in the table means a null image is
    // expected.
    EXPECT_EQ(c.size.isEmpty(), image.isNull());
    if (!c.size.isEmpty()) {
      EXPECT_EQ(c.size, image.size());
    }
  }
}

// ---- The add-file picture and the picture frame ----

TEST_F(BrowserGuides, TheAddFilePictureAndThePictureFrame) {
  QWidget* browser = MakeOwner();
  auto* picture = new AddFileWizard(browser);
  EXPECT_EQ(qui::LogicalSize(qui::ThemeImage(38500)), picture->sizeHint());
  // Rules out that the sizes above agree merely because the picture could not be loaded.
  EXPECT_FALSE(picture->sizeHint().isEmpty());
  picture->setGeometry(QRect(QPoint(40, 40), picture->sizeHint()));
  picture->show();
  Settle();
  Shoot("add_file_picture", picture);
  // Read after the picture has been shown and grabbed, so a missing background would have been
  // noted by now.
  EXPECT_EQ(0, checks_.Count("Check failed: background_bmp_. "));

  // A product-style view given a picture id is framed by the picture over
  // the solid background.
  struct Observer : qui::ZembraStyleViewObserver {
    void OnViewDone(qui::ZembraStyleView*) override {}
  } observer;
  auto* view =
      new qui::ZembraStyleView(nullptr, &observer, false, true, false, 38206);
  view->ShowAt(QRect(200, 150, 300, 260));
  Settle();
  // The widget hands out its frame by a base type; the cast shows that the picture id made it an
  // image frame.
  auto* frame = dynamic_cast<qui::ZembraStyleImageFrameView*>(
      view->widget()->frame_view());
  ASSERT_TRUE(frame);
  EXPECT_EQ(38206, frame->frame_image());
  const QImage painted = frame->grab().toImage();
  // Right of the 120-pixel picture, below the caption: the background.
  EXPECT_EQ(qui::ZembraStyleImageFrameView::kBackground,
            ui_kit_test::PixelAt(painted, 200, 250));
  Shoot("picture_frame", view->widget());
  // Closed and settled while `observer` is still in scope, since the view holds a pointer to it.
  view->Close();
  Settle();
  delete browser;
}

}  // namespace
}  // namespace panels_test
