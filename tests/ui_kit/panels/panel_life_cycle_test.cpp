// The numbered panels' life cycle through the real panel switcher, with
// panels on the real frames: the rewrite table, re-binds, the user's close
// (quit command) and the account manager's (quiet, position kept), and the
// ActivePanels record.
#include <QApplication>
#include <QPointer>

#include <map>
#include <optional>

#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/views/view_base.h"
#include "client/qui/views/wizard_reg_and_login/active_panels.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/switcher_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_reg_panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_frame_view.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace panels_test {
namespace {

// What the panels did, by panel id.
struct PanelLog {
  // One entry per Bind in call order, in the form "0 bind 101", so a test can compare the whole
  // sequence of first binds and re-binds.
  std::vector<std::string> lines;
  std::map<int, int> page;  // the last bound page of each live panel
  int constructed = 0;
  int destroyed = 0;
};
// Set by the fixture's constructor and cleared by its destructor. The panels below use it without
// a null check, so no panel may be made, bound or deleted outside that span.
PanelLog* g_log = nullptr;

// Panels 0 and 4 hold an ActivePanels entry while they live. For other ids the empty result leaves
// entry_ unset, so those panels register nothing.
std::optional<ActivePanels::Entry> EntryOf(int id) {
  if (id == 0)
    return ActivePanels::kLoginPanel;
  if (id == 4)
    return ActivePanels::kChangePasswordPanel;
  return std::nullopt;
}

// The numbered panels' common behaviour, as the wizard's panels have it.
template <typename Base>
class LifeCycle : public Base {
 public:
  template <typename... Args>
  LifeCycle(int id, Args... args) : Base(args...), id_(id) {
    // Done in the body, after Base is built. entry_ is destroyed after the destructor's body and
    // before Base, so the registration ends while the view part still exists.
    if (auto entry = EntryOf(id))
      entry_.emplace(*entry, this);
    ++g_log->constructed;
  }
  ~LifeCycle() override {
    ++g_log->destroyed;
    g_log->page.erase(id_);
  }
  // Runs for the first open and for re-binds alike. Attaching the delegate here is what routes the
  // user's close to CloseDelegateOnClose.
  void Bind(int page) override {
    AttachCloseDelegate(this);
    g_log->lines.push_back(std::to_string(id_) + " bind " +
                           std::to_string(page));
    g_log->page[id_] = page;
  }
  void Refresh(int) override {}
  // Returning false refuses the close, so the window stays. The command is posted instead of run
  // at once, which keeps the panel alive until the close event has returned.
  bool CloseDelegateOnClose() override {
    PostPanelCommand(14, "LifeCycle::CloseDelegateOnClose");
    return false;
  }
  int id() const { return id_; }

 private:
  int id_;
  std::optional<ScopedActivePanel> entry_;
};

class WizardPanel : public LifeCycle<qui::PanelViewBase> {
 public:
  // h is the content's height and SetPanelSize adds the title's: panel 2 passes 199 and 30, and
  // its window becomes 368 by 229.
  WizardPanel(int id, qui::PanelStyle style, int w, int h, int title)
      : LifeCycle(id, style, w, h, true) {
    SetPanelSize(w, h, title);
  }
};

class ChangePanel
    : public LifeCycle<FramedPanelView<WizardChangePanelFrameView>> {
 public:
  explicit ChangePanel(int id) : LifeCycle(id, nullptr, 380, 230, true) {
    SetPanelSize(380, 230, 30);
  }
};

// Panels 3 and 4 share a class and differ in the id they pass on, so 4 gets an ActivePanels entry
// and 3 does not.
qui::ViewBase* MakeView(int id) {
  switch (id) {
    case 0:
      return new WizardPanel(0, qui::PanelStyle::kLogin, 368, 179, 50);
    case 1:
      return new WizardPanel(1, qui::PanelStyle::kRegistration, 700, 356, 0);
    case 2:
      return new WizardPanel(2, qui::PanelStyle::kSetupPath, 368, 199, 30);
    case 3:
    case 4:
      return new ChangePanel(id);
    default:
      return nullptr;
  }
}

SwitcherPanel* MakePanel(int id, SwitcherPanel*) {
  return SwitcherPanelView::Wrap(MakeView(id));
}

class PanelLifeCycle : public PanelsTest {
 protected:
  // The log must be in place before the factory can be used, since the panels it makes count
  // themselves in their constructors.
  PanelLifeCycle() {
    g_log = &log_;
    SetPanelFactoriesForTesting(&MakePanel, nullptr);
    UserMgr::CreateUser(u"ann", false);
  }
  ~PanelLifeCycle() override {
    // Page 0 closes the panels, and Settle runs their deferred deletes while g_log still points at
    // log_. Clearing g_log first would make their destructors dereference null.
    UserMgr::Command(22, 0, 0);
    Settle();
    g_log = nullptr;
  }
  // Looks up the live view of panel id and opens nothing; the tests read null as "closed".
  qui::ViewBase* Open(int id) {
    return SwitcherPanelView::OpenView(id);
  }
  int PanelWindows() {
    int n = 0;
    // Counts real visible windows without asking the switcher, so a window left behind after its
    // panel was forgotten would show up here.
    for (QWidget* w : QApplication::topLevelWidgets())
      n += dynamic_cast<qui::PanelWidget*>(w) && w->isVisible();
    return n;
  }
  std::map<int, int> OpenPages() {
    std::map<int, int> pages;
    // The page is read just for ids with a live view; a closed panel is absent from the result and
    // not listed with page 0.
    for (int id = 0; id <= 4; ++id) {
      if (Open(id))
        pages[id] = log_.page[id];
    }
    return pages;
  }

  PanelLog log_;
};

TEST_F(PanelLifeCycle, TheSwitcherRewritesTheSignInRequests) {
  // Requests for id 0 are rewritten by page: page 3 ends as panel 2 on page 1 and page 11 as panel
  // 4 on page 2, while 101 and 102 stay on panel 0 unchanged. The rows for ids 1 to 4 keep their
  // id and page.
  struct Case {
    int id;
    int page;
    std::map<int, int> open;  // panel id -> page
  } cases[] = {
      {0, 1, {{1, 1}}},     {0, 2, {{0, 1}}},  {0, 3, {{2, 1}}},
      {2, 7, {{2, 7}}},     {0, 4, {{3, 1}}},  {0, 5, {{4, 1}}},
      {0, 6, {{1, 2}}},     {0, 11, {{4, 2}}}, {0, 101, {{0, 101}}},
      {0, 102, {{0, 102}}}, {1, 5, {{1, 5}}},  {3, 2, {{3, 2}}},
      {4, 3, {{4, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "," + std::to_string(c.page));
    UserMgr::Command(22, c.id, c.page);
    Settle();
    EXPECT_EQ(c.open, OpenPages());
    EXPECT_EQ(static_cast<int>(c.open.size()), PanelWindows());
    UserMgr::Command(22, 1, 0);  // any id 0-4 with page 0 closes them all
    Settle();
    EXPECT_TRUE(OpenPages().empty());
    EXPECT_EQ(0, PanelWindows());
  }
  EXPECT_EQ(log_.constructed, log_.destroyed);
  EXPECT_EQ(0, CommandCount(14));  // closed quietly every time
}

TEST_F(PanelLifeCycle, ShowingOnePanelClosesTheOthersButTheChangePassword) {
  UserMgr::Command(22, 0, 5);  // change password (4)
  UserMgr::Command(22, 0, 4);  // missing sync folder (3)
  Settle();
  EXPECT_EQ((std::map<int, int>{{3, 1}, {4, 1}}), OpenPages());
  UserMgr::Command(22, 0, 2);  // sign-in closes 3, keeps 4
  Settle();
  EXPECT_EQ((std::map<int, int>{{0, 1}, {4, 1}}), OpenPages());
  EXPECT_EQ(2, PanelWindows());

  // The sign-in panel's corner becomes the sync-folder panel's place.
  qui::PanelWidget* login = Open(0)->widget();
  login->move(123, 45);
  Settle();
  UserMgr::Command(22, 0, 3);
  Settle();
  ASSERT_TRUE(Open(2));
  EXPECT_EQ(QPoint(123, 45), Open(2)->widget()->pos());
  EXPECT_FALSE(Open(0));
}

TEST_F(PanelLifeCycle,
       PageZeroOnAClosedPanelDoesNothingAndAReBindMakesNoWindow) {
  UserMgr::Command(22, 3, 0);
  UserMgr::Command(22, 0, 0);
  Settle();
  EXPECT_EQ(0, log_.constructed);
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_EQ(0, checks_.Count("Check failed"));

  UserMgr::Command(22, 0, 2);
  Settle();
  // A QPointer turns null when its window is deleted, so the later comparison also catches a
  // window that was replaced.
  QPointer<qui::PanelWidget> window = Open(0)->widget();
  UserMgr::Command(22, 0, 101);  // busy
  UserMgr::Command(22, 0, 2);    // ready again
  Settle();
  EXPECT_EQ(1, log_.constructed);
  EXPECT_EQ(1, PanelWindows());
  EXPECT_EQ(window, Open(0)->widget());
  EXPECT_EQ((std::vector<std::string>{"0 bind 1", "0 bind 101", "0 bind 1"}),
            log_.lines);
}

TEST_F(PanelLifeCycle, TheUsersCloseAsksToQuitOnceAndTheWindowStays) {
  UserMgr::Command(22, 0, 2);
  Settle();
  QPointer<qui::PanelWidget> window = Open(0)->widget();
  ShowAndActivate(window);
  SystemClose(window);  // Alt+F4
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(0, CommandCount(14));  // posted: it runs after the close event
  EXPECT_EQ(window->close_delegate(), Open(0));
  // Runs the posted command without the deferred deletes that Settle adds, so the quit is counted
  // as a step of its own.
  threads_.RunUi();
  EXPECT_EQ(1, CommandCount(14));
  // The quit command itself closes the panels (the account manager's way).
  Settle();
  EXPECT_FALSE(window);
  EXPECT_EQ(1, CommandCount(14));
}

TEST_F(PanelLifeCycle, TheAccountManagersCloseIsQuietAndKeepsThePosition) {
  UserMgr::Command(22, 0, 5);
  Settle();
  QPointer<qui::PanelWidget> window = Open(4)->widget();
  EXPECT_EQ(qui::CentredIn(qui::PrimaryWorkArea(), QSize(380, 260)),
            window->geometry());
  window->move(200, 150);
  Settle();
  UserMgr::Command(22, 4, 0);
  Settle();
  EXPECT_FALSE(window);
  EXPECT_EQ(0, CommandCount(14));
  // The first panel is gone by now, so the position checked below has to come from what was kept
  // when it closed.
  UserMgr::Command(22, 0, 5);
  Settle();
  ASSERT_TRUE(Open(4));
  EXPECT_EQ(QPoint(200, 150), Open(4)->widget()->pos());
  EXPECT_EQ(2, log_.constructed);
  EXPECT_EQ(1, log_.destroyed);
}

TEST_F(PanelLifeCycle, PanelsHoldTheirActivePanelsEntryWhileTheyLive) {
  ActivePanels* active = ActivePanels::GetInstance();
  EXPECT_FALSE(active->Get(ActivePanels::kLoginPanel));
  UserMgr::Command(22, 0, 2);
  UserMgr::Command(22, 0, 5);
  Settle();
  EXPECT_EQ(Open(0), active->Get(ActivePanels::kLoginPanel));
  EXPECT_EQ(Open(4), active->Get(ActivePanels::kChangePasswordPanel));
  EXPECT_FALSE(active->Get(ActivePanels::kCaptchaPopup));

  // A new sign-in panel made while the closed one still waits for its
  // deletion keeps the entry when the old one goes.
  UserMgr::Command(22, 0, 0);
  // No Settle comes between the close and this request, so the old and the new sign-in panel exist
  // together until the next Settle.
  UserMgr::Command(22, 0, 2);
  QWidget* second = Open(0);
  EXPECT_EQ(second, active->Get(ActivePanels::kLoginPanel));
  Settle();
  EXPECT_EQ(second, active->Get(ActivePanels::kLoginPanel));
  // The request for id 0 with page 0 closed the change-password panel as well.
  EXPECT_FALSE(active->Get(ActivePanels::kChangePasswordPanel));

  UserMgr::Command(22, 0, 0);
  Settle();
  EXPECT_FALSE(active->Get(ActivePanels::kLoginPanel));
  EXPECT_EQ(log_.constructed, log_.destroyed);
}

TEST_F(PanelLifeCycle, EachPanelStyleGetsItsFrameFromTheFactory) {
  UserMgr::Command(22, 0, 2);
  Settle();
  EXPECT_TRUE(dynamic_cast<WizardLoginPanelFrameView*>(
      Open(0)->widget()->frame_view()));
  Shoot("life_cycle_sign_in_frame", Open(0)->widget());
  UserMgr::Command(22, 0, 1);
  Settle();
  EXPECT_TRUE(
      dynamic_cast<WizardRegPanelFrameView*>(Open(1)->widget()->frame_view()));
  UserMgr::Command(22, 0, 3);
  Settle();
  EXPECT_TRUE(
      dynamic_cast<WizardSetupPathFrameView*>(Open(2)->widget()->frame_view()));
  EXPECT_EQ(QSize(368, 229), Open(2)->widget()->size());
  // The content lies a pixel inside the window and below the 30 pixel title: y is 31, the width
  // 368 - 2 and the height 199 - 2.
  EXPECT_EQ(QRect(1, 31, 366, 197), Open(2)->geometry());
  UserMgr::Command(22, 0, 4);
  Settle();
  EXPECT_TRUE(dynamic_cast<WizardChangePanelFrameView*>(
      Open(3)->widget()->frame_view()));
}

TEST_F(PanelLifeCycle, FramedPanelViewsHaveAHiddenWindowFromConstruction) {
  // Made without the switcher, under ids that EntryOf leaves out, so these views register nothing
  // and the test has to delete their windows itself.
  auto* sized = new ChangePanel(9);
  EXPECT_EQ(QSize(380, 230), sized->GetPreferredSize());
  delete sized->widget();
  // A zero width or a zero height alone is enough to replace the whole size by 450 by 300. The
  // last argument decides whether the window gets a translucent background.
  auto* fallback = new LifeCycle<FramedPanelView<WizardChangePanelFrameView>>(
      8, nullptr, 0, 230, true);
  EXPECT_EQ(QSize(450, 300), fallback->GetPreferredSize());
  auto* other = new LifeCycle<FramedPanelView<WizardChangePanelFrameView>>(
      8, nullptr, 380, 0, false);
  EXPECT_EQ(QSize(450, 300), other->GetPreferredSize());
  ASSERT_TRUE(fallback->widget());
  EXPECT_FALSE(fallback->widget()->isVisible());
  EXPECT_TRUE(fallback->frame_view());
  EXPECT_EQ(fallback->frame_view(), fallback->widget()->frame_view());
  EXPECT_TRUE(fallback->widget()->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_FALSE(other->widget()->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_FALSE(fallback->widget()->parentWidget());
  // Before it is shown a panel can attach itself as close delegate.
  fallback->Bind(1);
  EXPECT_EQ(fallback, fallback->widget()->close_delegate());
  delete fallback->widget();
  delete other->widget();
}

}  // namespace
}  // namespace panels_test
