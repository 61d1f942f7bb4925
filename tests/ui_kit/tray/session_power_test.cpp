// The session's power services over D-Bus against fakes on a private
// session bus: the sleep and display locks taken and given back, and the
// screen-saver start by idle time and idle delay, doing nothing where a
// look-up fails.
#include "client/coresync/session_power.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/client_test_util.h"
#include "client/coresync/account/account_test_util.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/tray/fake_session_bus.h"

namespace {

using Strings = std::vector<std::string>;

class SessionPowerTest : public ::testing::Test {
 protected:
  SessionPowerTest() { client_test::EnsureApplication(); }
  tray_test::FakeSessionBus bus_;
};

TEST_F(SessionPowerTest, KeepAwakeTakesBothLocksOnceAndGivesThemBack) {
  ASSERT_TRUE(bus_.ok());
  {
    SessionPower power(bus_.client(), bus_.client());
    power.KeepAwake(true);
    power.KeepAwake(true);  // held already: nothing more
    EXPECT_TRUE(power.holds_sleep_lock());
    EXPECT_TRUE(power.holds_display_lock());
    EXPECT_EQ((Strings{"logind Inhibit sleep:idle block",
                       "screensaver Inhibit"}),
              bus_.Calls());
    EXPECT_EQ(1u, bus_.SleepLocksGiven());
    EXPECT_FALSE(bus_.SleepLocksReleased());
    bus_.ClearCalls();
    power.KeepAwake(false);
    EXPECT_FALSE(power.holds_sleep_lock());
    EXPECT_EQ((Strings{"screensaver UnInhibit 7"}), bus_.Calls());
    EXPECT_TRUE(test_kit::eventually([&] { return bus_.SleepLocksReleased(); }));
    // Taken again, and given back when the holder goes.
    bus_.ClearCalls();
    power.KeepAwake(true);
    EXPECT_EQ(2u, bus_.SleepLocksGiven());
  }
  EXPECT_EQ((Strings{"logind Inhibit sleep:idle block", "screensaver Inhibit",
                     "screensaver UnInhibit 7"}),
            bus_.Calls());
  EXPECT_TRUE(test_kit::eventually([&] { return bus_.SleepLocksReleased(); }));
}

TEST_F(SessionPowerTest, TheScreenSaverStartsOnlyWhenIdleLongEnough) {
  ASSERT_TRUE(bus_.ok());
  SessionPower power(bus_.client(), bus_.client());
  const struct {
    int64_t idle;   // seconds; -1: the look-up fails
    int64_t delay;  // seconds; -1: the look-up fails
    bool active;
    bool starts;
  } cases[] = {
      {299, 300, false, false}, {300, 300, false, true},
      {900, 300, false, true},  {900, 300, true, false},  // running already
      {900, 0, false, false},   {0, 300, false, false},
      {-1, 300, false, false},  {900, -1, false, false},
  };
  for (const auto& c : cases) {
    bus_.SetIdle(c.idle, c.delay);
    bus_.SetScreenSaverActive(c.active);
    bus_.ClearCalls();
    EXPECT_EQ(c.starts, power.CheckScreenSaver())
        << c.idle << " " << c.delay << " " << c.active;
    EXPECT_EQ(c.starts ? Strings{"screensaver SetActive true"} : Strings{},
              bus_.Calls())
        << c.idle << " " << c.delay;
  }
}

TEST(SessionPowerAlone, WithoutABusNothingIsHeldAndNothingStarts) {
  client_test::EnsureApplication();
  // No bus at all (as on a machine without a session): every look-up fails.
  QDBusConnection empty = QDBusConnection::connectToBus(
      QString("unix:path=/nonexistent/bus"), "zembra-test-unconnected");
  SessionPower power(empty, empty);
  power.KeepAwake(true);
  EXPECT_FALSE(power.holds_sleep_lock());
  EXPECT_FALSE(power.holds_display_lock());
  EXPECT_FALSE(power.CheckScreenSaver());
  power.KeepAwake(false);
  QDBusConnection::disconnectFromBus("zembra-test-unconnected");
}

}  // namespace
