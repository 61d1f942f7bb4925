// Shutdown after sync: the remaining-time sampler, the hours and threshold
// of the offering tip, the count-down second by second with the power-off
// flag and the quit recorded, cancel and close switching the option off,
// the tip's acceptance, and the keep-awake locks on a private session bus.
// Screenshots of the count-down and the tip.
#include <gtest/gtest.h>

#include <QTest>

#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/client_quit.h"
#include "client/coresync/session_power.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/status_tray_menu_handler.h"
#include "client/coresync/sync_complete_shutdown_handler.h"
#include "client/coresync/sync_status_json.h"
#include "client/coresync/time_sampler.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/status_icon/status_icon.h"
#include "client/qui/views/sync_complete_shutdown/sync_complete_shutdown_panel.h"
#include "client/qui/views/widget.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/tray/fake_session_bus.h"
#include "tests/ui_kit/tray/tray_test_util.h"

namespace {

using platform::utf8_to_utf16;
using Strings = std::vector<std::string>;

constexpr int64_t kDayUs = 86400LL * 1000000;

// Works out the mean by hand for each case. The sum is divided by the seconds from the first add
// to now, at most the bucket count, and the division drops the fraction.
TEST(TimeSamplerMeans, PerSecondOverTheWindow) {
  struct Step {
    // The clock moves before the value is added, so a first step of 0 puts its value in the
    // starting second.
    uint64_t advance_ms;  // before the add
    uint32_t value;
  };
  // For "skipped seconds", 10 at second 0 and 40 at second 3 span four seconds, so 50 / 4 gives
  // 12. With three buckets the 100 has left the window, and (2 + 3 + 4) / 3 gives 3. A lap later
  // only the 6 is left, and 6 / 3 gives 2.
  const struct {
    const char* name;
    int buckets;
    std::vector<Step> steps;
    uint64_t average;
  } cases[] = {
      {"one value", 50, {{0, 1800}}, 1800},
      {"three seconds", 50, {{0, 10}, {1000, 20}, {1000, 30}}, 20},
      {"two adds in one second sum", 50, {{0, 10}, {400, 20}}, 30},
      {"skipped seconds count as 0", 50, {{0, 10}, {3000, 40}}, 12},
      {"only the last n buckets", 3, {{0, 100}, {1000, 2}, {1000, 3}, {1000, 4}},
       3},
      // The old sums are gone; the skipped seconds of the window count 0.
      {"a lap later only the new value is left", 3,
       {{0, 100}, {1000, 100}, {5000, 6}}, 2},
  };
  for (const auto& c : cases) {
    platform::manual_clock clock(123400);
    platform::set_current_clock_for_testing(&clock);
    TimeSampler sampler(c.buckets, 1000);
    // With nothing added yet the mean is 0, so the empty sampler must not divide by a zero count.
    EXPECT_EQ(0u, sampler.Average()) << c.name;
    for (const Step& s : c.steps) {
      clock.advance(s.advance_ms);
      sampler.Add(s.value);
    }
    EXPECT_EQ(c.average, sampler.Average()) << c.name;
    // Once the window has moved past every add: nothing left.
    clock.advance(1000 * static_cast<uint64_t>(c.buckets + 1));
    // No add comes between the jump and this call, so Average itself has to leave out buckets that
    // have grown too old.
    EXPECT_EQ(0u, sampler.Average()) << c.name;
    // The clock is a local of this pass, so the global pointer to it must be cleared before the
    // pass ends.
    platform::set_current_clock_for_testing(nullptr);
  }
}

// The handler, the power-off flag and the status JSON outlive a single test, so the fixture clears
// them on the way in and on the way out. Prefs and recorded commands are read through the base
// fixture.
class ShutdownTest : public tray_test::TrayTest {
 protected:
  ShutdownTest() {
    SyncCompleteShutdownHandler::ResetForTesting();
    g_shutdown_after_sync = false;
    // If the private bus did not start, the handler keeps its own power object. Tests that count
    // bus calls therefore assert bus_.ok() first.
    if (bus_.ok())
      handler()->SetPowerForTesting(
          std::make_unique<SessionPower>(bus_.client(), bus_.client()));
    SetLastStatusJson(u"");
  }
  ~ShutdownTest() override {
    // Members are destroyed after this body, so the handler is reset while bus_ is still there to
    // serve the connections it was given.
    SyncCompleteShutdownHandler::ResetForTesting();
    g_shutdown_after_sync = false;
    SetLastStatusJson(u"");
  }
  static SyncCompleteShutdownWindows* windows() {
    return SyncCompleteShutdownWindows::GetInstance();
  }
  static SyncCompleteShutdownHandler* handler() {
    return SyncCompleteShutdownHandler::GetInstance();
  }
  // Local time (UTC here) of the manual clock's day at h:m.
  void SetLocalTime(int h, int m) {
    // The default wall time serves as midnight, so 16:30 adds 59400 s, or 59,400,000,000 us. That
    // exceeds 32 bits, hence the LL in the product.
    threads_.clock.set_wall_time_us(platform::manual_clock::kDefaultWallTimeUs +
                                    (h * 3600LL + m * 60) * 1000000);
  }
  // Goes forward one second at a time instead of in one jump, so that the once-a-second work gets
  // a turn at each step.
  void Seconds(int n) {
    for (int i = 0; i < n; ++i)
      Advance(1000);
  }
  // Reads the stored preference and not the handler, so a test sees what was really saved.
  bool Enabled() {
    return prefs_->GetBoolean(prefs::kSyncCompleteShutdownEnabled);
  }
  bool TipEnabled() {
    return prefs_->GetBoolean(prefs::kSyncCompleteShutdownTipEnabled);
  }
  // A sync that has run, ended idle with the option on: the count-down.
  SynbcCompleteShutdownPanel* StartCountdown() {
    // The order matters: a finish counts only after a sync was seen running, and the option must
    // be on by then. Without SetSyncing(true) no panel opens, as AnIdleSyncNeverCountsDown shows.
    handler()->SetEnabled(true);
    handler()->SetSyncing(true);
    handler()->OnSyncFinished();
    Settle();
    // Null if no count-down opened, so callers assert the result before using it.
    return windows()->countdown();
  }

  tray_test::FakeSessionBus bus_;
};

// The two windows are 16:00 to 17:59 and 22:00 to 23:59. Each is tried at its first and last
// minute and at the minute just outside.
TEST_F(ShutdownTest, TheTipIsOfferedOnlyAtItsHoursOnceAndWhileTheOptionIsOff) {
  const struct {
    int h, m;
    bool shown;
  } hours[] = {{15, 59, false}, {16, 0, true},  {17, 59, true}, {18, 0, false},
               {21, 59, false}, {22, 0, true},  {23, 59, true}, {0, 0, false}};
  for (const auto& c : hours) {
    // The tip shows once per run, so without a fresh handler the first hit at 16:00 would make all
    // later hours answer false.
    SyncCompleteShutdownHandler::ResetForTesting();
    prefs_->SetBoolean(prefs::kSyncCompleteShutdownTipEnabled, true);
    SetLocalTime(c.h, c.m);
    // 1801 is the smallest remaining time that passes the threshold, so only the hour decides
    // here.
    EXPECT_EQ(c.shown, handler()->ShowTip(1801)) << c.h << ":" << c.m;
  }
  // Once per run; never while the option is on or the tip is off.
  SyncCompleteShutdownHandler::ResetForTesting();
  SetLocalTime(16, 30);
  EXPECT_TRUE(handler()->ShowTip(1801));
  EXPECT_FALSE(handler()->ShowTip(1801));
  SyncCompleteShutdownHandler::ResetForTesting();
  prefs_->SetBoolean(prefs::kSyncCompleteShutdownTipEnabled, true);
  handler()->SetEnabled(true);
  EXPECT_FALSE(handler()->ShowTip(1801));
  handler()->SetEnabled(false);
  handler()->DisableTip();
  // No tip was shown since the last reset and the option is off again, so only DisableTip can
  // account for this refusal.
  EXPECT_FALSE(handler()->ShowTip(1801));
}

// The status JSON stays the same for the whole minute, so the mean equals the given value. The
// comparison is strict: 1800 shows nothing and 1801 shows the tip.
TEST_F(ShutdownTest, TheMeanMustPass1800Seconds) {
  const struct {
    int remaining;
    bool shown;
  } cases[] = {{1800, false}, {1801, true}};
  for (const auto& c : cases) {
    SyncCompleteShutdownHandler::ResetForTesting();
    // Starting at 16:00 keeps the 61 seconds that follow inside the tip's hours.
    SetLocalTime(16, 0);
    SetLastStatusJson(utf8_to_utf16(
        "{\"sync_time_remaining\": {\"head\": \"h\", \"time\": \"t\", "
        "\"tail\": \"e\", \"time_int64\": " +
        std::to_string(c.remaining) + "}}"));
    handler()->SetSyncing(true);
    EXPECT_TRUE(handler()->sampling());
    Seconds(60);  // sixty samples
    EXPECT_FALSE(windows()->tip_panel());
    Seconds(1);  // the 61st tick takes the mean
    EXPECT_EQ(c.shown, windows()->tip_panel() != nullptr) << c.remaining;
    // Sampling ends once the tip is shown. A mean that is too low leaves it running, so a later
    // one may still pass.
    EXPECT_EQ(!c.shown, handler()->sampling()) << c.remaining;
  }
  // Uses the tip left open by the last pass, so the 1801 case has to stay last in the table.
  qui::SyncCompleteTipView* tip = windows()->tip_panel();
  ASSERT_TRUE(tip);
  EXPECT_TRUE(tip->widget()->isVisible());
  panels_test::Shoot("shutdown_tip", tip->widget());
}

TEST_F(ShutdownTest, AcceptingTheTipSwitchesTheOptionOnAndTheTipOffForGood) {
  SetLocalTime(22, 10);
  ASSERT_TRUE(handler()->ShowTip(7200));
  qui::SyncCompleteTipView* tip = windows()->tip_panel();
  ASSERT_TRUE(tip);
  client_check::ScopedCheckCapture checks;
  QTest::mouseClick(tip->confirm_button(), Qt::LeftButton);
  Settle();
  EXPECT_TRUE(Enabled());
  EXPECT_FALSE(TipEnabled());
  EXPECT_EQ(0, checks.Count("Check failed"));
  // Accepting the tip reports the value 2 under this key; the value 1 is reported when a
  // count-down opens.
  EXPECT_EQ(1, ReportedValue(SyncCompleteShutdownHandler::kStatKey, 2));
  EXPECT_FALSE(windows()->tip_panel());
}

// The second button refuses the offer: the tip is off from then on, but the option itself stays
// off too.
TEST_F(ShutdownTest, ClosingTheTipOnlyTurnsTheTipOff) {
  SetLocalTime(17, 0);
  ASSERT_TRUE(handler()->ShowTip(7200));
  QTest::mouseClick(windows()->tip_panel()->second_button(), Qt::LeftButton);
  Settle();
  EXPECT_FALSE(Enabled());
  EXPECT_FALSE(TipEnabled());
}

TEST_F(ShutdownTest, RemainingTimeWords) {
  const std::u16string h = qui::LocalizedString(14104);
  const std::u16string m = qui::LocalizedString(14105);
  // A day or more gives one fixed text. 86399 s is 23 h 59 min 59 s and the seconds are dropped.
  // Zero minutes are still written after an hour (3600), hours are left out below one (1830), and
  // less than a minute gives an empty text.
  const struct {
    int64_t seconds;
    std::u16string text;
  } cases[] = {
      {90000, qui::LocalizedString(14902)},
      {86400, qui::LocalizedString(14902)},
      {86399, u"23" + h + u"59" + m},
      {3600, u"1" + h + u"0" + m},
      {1830, u"30" + m},
      {59, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, SyncCompleteShutdownHandler::FormatRemaining(c.seconds))
        << c.seconds;
}

TEST_F(ShutdownTest, AnIdleSyncNeverCountsDown) {
  handler()->SetEnabled(true);
  handler()->OnSyncFinished();  // never syncing
  Settle();
  EXPECT_FALSE(windows()->countdown());
  // The value 1 goes with a count-down that opened, so none may be reported here.
  EXPECT_EQ(0, ReportedValue(SyncCompleteShutdownHandler::kStatKey, 1));
}

TEST_F(ShutdownTest, CountDownThirtyToZeroThenPowerOffAndQuit) {
  SynbcCompleteShutdownPanel* panel = StartCountdown();
  ASSERT_TRUE(panel);
  EXPECT_EQ(1, ReportedValue(SyncCompleteShutdownHandler::kStatKey, 1));
  EXPECT_TRUE(panel->widget()->isVisible());
  EXPECT_EQ(qui::LocalizedString(15000),
            panel->widget()->windowTitle().toStdU16String());
  // The design's place where the text fits it (the Chinese one does);
  // wider to the left, its right edge kept, for a longer text.
  const QRect place = qui::metrics::SynbcCompleteShutdownPanel::kButtons[0];
  const QRect button = panel->shutdown_button()->geometry();
  EXPECT_EQ(place.right(), button.right());
  EXPECT_EQ(place.y(), button.y());
  EXPECT_GE(button.width(),
            std::max(place.width(),
                     panel->shutdown_button()->GetPreferredSize().width()));
  if (qui::LocalizedString(15004).size() <= 4) {
    EXPECT_EQ(place, button);
  }
  // The panel's widget may be deleted when it closes. QPointer turns null then, so the last row
  // can test it without touching a dead object.
  QPointer<QWidget> window = panel->widget();
  // Zero stays on screen for a full second: the count reaches 0 at 30 s, and the panel closes and
  // powers off at 31 s.
  const struct {
    int after_seconds;  // since the panel appeared
    int count;          // -1: closed
  } table[] = {{0, 30}, {1, 29}, {5, 25}, {29, 1}, {30, 0}, {31, -1}};
  int at = 0;
  for (const auto& row : table) {
    // Table times count from the panel's appearance, so only the difference is waited: from 5 to
    // 29 that is 24 seconds.
    Seconds(row.after_seconds - at);
    at = row.after_seconds;
    if (row.count < 0) {
      EXPECT_FALSE(window && window->isVisible()) << at;
      break;
    }
    ASSERT_TRUE(window) << at;
    EXPECT_EQ(row.count, panel->count()) << at;
    // Holds for the row at 0 too: neither the flag nor the quit command may come before the panel
    // closes.
    EXPECT_FALSE(g_shutdown_after_sync) << at;
    EXPECT_EQ(0, CommandCount(14)) << at;
    if (row.count == 25) {
      EXPECT_NE(std::u16string::npos, panel->CountLine().find(u"25"));
      panels_test::Shoot("shutdown_countdown", panel->widget());
    }
    if (row.count == 0) {
      // The leading space tells a lone 0 from the last digit of 10, 20 or 30.
      EXPECT_NE(std::u16string::npos, panel->CountLine().find(u" 0"));
    }
  }
  EXPECT_TRUE(g_shutdown_after_sync);
  EXPECT_EQ(1, CommandCount(14));
  EXPECT_FALSE(Enabled());  // the option never outlives its sync
  EXPECT_FALSE(windows()->countdown());
}

TEST_F(ShutdownTest, CancelOrCloseTurnsTheOptionOffAndDoesNotQuit) {
  // Each pass runs a whole count-down; StartCountdown switches the option back on after the first
  // pass turned it off.
  for (const bool by_button : {true, false}) {
    SynbcCompleteShutdownPanel* panel = StartCountdown();
    ASSERT_TRUE(panel);
    if (by_button)
      QTest::mouseClick(panel->cancel_button(), Qt::LeftButton);
    else
      SystemClose(panel->widget());
    Settle();
    EXPECT_FALSE(windows()->countdown()) << by_button;
    EXPECT_FALSE(Enabled()) << by_button;
    // Longer than the 31 seconds a full count-down takes, so a timer that survived the closing
    // would show up here.
    Seconds(40);
    EXPECT_FALSE(g_shutdown_after_sync) << by_button;
    EXPECT_EQ(0, CommandCount(14)) << by_button;
  }
}

TEST_F(ShutdownTest, TheShutdownButtonPowersOffAtOnce) {
  SynbcCompleteShutdownPanel* panel = StartCountdown();
  ASSERT_TRUE(panel);
  QTest::mouseClick(panel->shutdown_button(), Qt::LeftButton);
  Settle();
  EXPECT_TRUE(g_shutdown_after_sync);
  EXPECT_EQ(1, CommandCount(14));
  EXPECT_FALSE(Enabled());
}

TEST_F(ShutdownTest, ToggleReportsOnlyWhenSwitchingOn) {
  handler()->ToggleEnabled();
  EXPECT_TRUE(Enabled());
  handler()->ToggleEnabled();
  EXPECT_FALSE(Enabled());
  // Two toggles give one report: the first switched the option on, the second off.
  EXPECT_EQ(1, Reported("E1040"));
}

TEST_F(ShutdownTest, SyncingKeepsTheMachineAwakeUntilItEnds) {
  ASSERT_TRUE(bus_.ok());
  handler()->SetSyncing(true);
  handler()->SetSyncing(true);  // no change: nothing
  EXPECT_EQ((Strings{"logind Inhibit sleep:idle block", "screensaver Inhibit"}),
            bus_.Calls());
  bus_.ClearCalls();
  handler()->OnSyncFinished();
  EXPECT_EQ((Strings{"screensaver UnInhibit 7"}), bus_.Calls());
  // The fake answers on its own thread and may notice the closed lock a little later, so this
  // waits instead of checking once.
  EXPECT_TRUE(test_kit::eventually([&] { return bus_.SleepLocksReleased(); }));
  EXPECT_FALSE(handler()->sampling());
  // The screen saver check runs whatever the sync state.
  bus_.SetIdle(600, 300);
  bus_.ClearCalls();
  EXPECT_TRUE(handler()->CheckScreenSaver());
  EXPECT_EQ((Strings{"screensaver SetActive true"}), bus_.Calls());
}

// The desktop's tray, silent: the tray's tick is what this test is about.
class SilentTrayHost : public TrayIconHost {
 public:
  // Reports success, as ShowMessage does, so the tray carries on as if its icon were in place.
  bool Add() override { return true; }
  void Remove() override {}
  void SetImage(int) override {}
  void SetToolTip(const std::u16string&) override {}
  bool ShowMessage(const std::u16string&,
                   const std::u16string&,
                   int) override {
    return true;
  }
  void SetListener(Listener) override {}
};

// The running client's tray drives this handler: its menu's command 53619
// toggles the option (one "E1040", from the handler), its status tick
// starts and ends the sync with the session's keep-awake locks, the tick's
// status JSON is the one the handler samples, and an idle tick with the
// option on opens the count-down.
TEST_F(ShutdownTest, TheTraysTickAndMenuDriveTheHandler) {
  ASSERT_TRUE(bus_.ok());
  // Set before the old tray is deleted and a new one made, so that the new tray gets the silent
  // host.
  SetTrayIconHostFactoryForTesting(
      [] { return std::make_unique<SilentTrayHost>(); });
  StatusTrayHandler::DeleteForTesting();
  // A local destructor also runs when an ASSERT leaves the test early. The tray goes first, then
  // the factory its host came from.
  struct Cleanup {
    ~Cleanup() {
      StatusTrayHandler::DeleteForTesting();
      SetTrayIconHostFactoryForTesting(nullptr);
    }
  } cleanup;
  User* user = UserMgr::CreateUser(u"ann", false);
  user->info.signed_in = true;
  user->info.sync_started = true;
  // The time is a quoted string here and a plain number in TheMeanMustPass1800Seconds; both forms
  // must be read.
  user->info.activation_text_2 =
      u"{\"sync_time_remaining\":{\"time_int64\":\"4200\"}}";
  StatusTrayHandler* tray = StatusTrayHandler::GetInstance();
  ASSERT_TRUE(tray->Init());
  // Keeps only the lock calls, in order. "UnInhibit" contains "Inhibit", so releases are kept as
  // well.
  const auto inhibits = [this] {
    Strings out;
    for (const std::string& call : bus_.Calls())
      if (call.find("Inhibit") != std::string::npos)
        out.push_back(call);
    return out;
  };
  // Builds the menu anew on each call, because the items show the option as it was when they were
  // built. The option counts as ticked when its item has an icon.
  const auto menu_shows_tick = [tray] {
    tray->BuildMenu(0, false);
    for (const auto& item : tray->items())
      if (item.id == 53619)
        return !item.icon.isNull();
    // ASSERT macros return void and cannot be used in a lambda that returns bool, so the failure
    // is recorded and false returned.
    ADD_FAILURE() << "no command 53619 in the menu";
    return false;
  };

  EXPECT_FALSE(menu_shows_tick());
  StatusTrayMenuHandler::Run(53619);
  EXPECT_TRUE(Enabled());
  EXPECT_TRUE(menu_shows_tick());
  StatusTrayMenuHandler::Run(53619);
  EXPECT_FALSE(Enabled());
  StatusTrayMenuHandler::Run(53619);
  EXPECT_TRUE(Enabled());
  // Three runs went on, off, on, which makes two reports. The option is left on, as the count-down
  // at the end needs.
  EXPECT_EQ(2, Reported("E1040"));
  tray->MenuClosed();

  // Idle first; then the second syncing tick in a row counts.
  tray->OnSyncStatusChanged(0, 0, u"t");
  Advance(StatusTrayHandler::kStatusPeriodMs);
  EXPECT_EQ(nullptr, windows()->countdown());
  tray->OnSyncStatusChanged(0, 1, u"t");
  Advance(StatusTrayHandler::kStatusPeriodMs);
  // One syncing tick is not enough: the handler is not told yet and no lock is taken.
  EXPECT_FALSE(handler()->syncing());
  EXPECT_EQ(Strings{}, inhibits());
  Advance(StatusTrayHandler::kStatusPeriodMs);
  EXPECT_TRUE(handler()->syncing());
  EXPECT_EQ((Strings{"logind Inhibit sleep:idle block", "screensaver Inhibit"}),
            inhibits());
  int64_t seconds = 0;
  EXPECT_EQ(4200, GetSyncTimeRemaining(&seconds));

  // Idle while signed in: the sync is over, the locks go, the count-down
  // opens.
  bus_.ClearCalls();
  tray->OnSyncStatusChanged(0, 0, u"t");
  // Ending takes a single idle tick, unlike the start, which needs two syncing ones.
  Advance(StatusTrayHandler::kStatusPeriodMs);
  EXPECT_FALSE(handler()->syncing());
  EXPECT_EQ((Strings{"screensaver UnInhibit 7"}), inhibits());
  EXPECT_TRUE(test_kit::eventually([&] { return bus_.SleepLocksReleased(); }));
  EXPECT_NE(nullptr, windows()->countdown());
  // The count-down has only opened, so the power-off flag must still be clear.
  EXPECT_FALSE(g_shutdown_after_sync);
}

}  // namespace
