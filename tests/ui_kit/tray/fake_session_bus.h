// A private D-Bus session bus for the tray's tests: `dbus-daemon
// --session` started for the test on a socket in a folder of its own (and
// ended by it, by its process id), with fake login manager, screen saver,
// GNOME idle monitor, desktop portal and notification services answering on a thread of their own, so that the
// code under test may make blocking calls from the UI thread.
//
//   FakeSessionBus bus;
//   ASSERT_TRUE(bus.ok());
//   SessionPower power(bus.client(), bus.client());
//   bus.SetIdle(600, 300);            // idle seconds, idle delay seconds
//   power.CheckScreenSaver();
//   EXPECT_EQ(bus.Calls(), ...);
//
// Thread-safety: the fake's state is guarded by its own lock.
#pragma once

#include <QDBusConnection>
#include <QThread>

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tray_test {

class FakeSessionServices;

class FakeSessionBus {
 public:
  FakeSessionBus();
  ~FakeSessionBus();

  bool ok() const { return ok_; }
  // The code under test's connection to the private bus.
  QDBusConnection client() const;
  // A second connection (a listener, or another program on the bus).
  QDBusConnection other() const;

  // Seconds; -1 makes the look-up fail (its service answers an error).
  void SetIdle(int64_t idle_seconds, int64_t idle_delay_seconds);
  // The screen saver's state as GetActive answers it.
  void SetScreenSaverActive(bool active);
  // The notification service: each Notify is a call "notify <app>|
  // <replaces>|<summary>|<body>|<actions>|<timeout>|<image WxH or none>",
  // answered with ids 1, 2, ...; it reads markup. Off: every call of it
  // is answered as if no service were there.
  void SetNotificationsAnswer(bool on);
  // ActionInvoked(id, action) from the service's connection, or from
  // another connection of the bus (routed to every listener on return).
  void EmitNotificationSignal(bool from_service,
                              uint32_t id,
                              const std::string& action);
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // Whether every sleep lock handed out was closed by its holder.
  bool SleepLocksReleased() const;
  size_t SleepLocksGiven() const;

 private:
  pid_t daemon_ = -1;  // our own child, ended by its id
  std::string folder_;
  std::string address_;
  bool ok_ = false;
  std::unique_ptr<FakeSessionServices> services_;
};

}  // namespace tray_test
