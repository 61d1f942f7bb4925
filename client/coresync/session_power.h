// SessionPower: what the shutdown-after-sync handler asks of the desktop
// session: keep the machine and the display awake while a sync runs, and
// start the screen saver when the user has been away long enough (a long
// sync must not keep the screen lit for good).
//
//   SessionPower power;                 // system and session buses
//   power.KeepAwake(true);              // sync started
//   power.CheckScreenSaver();           // every tray tick
//   power.KeepAwake(false);             // sync over
//
// Keeping awake takes two locks: systemd-logind's delay-free block lock
// Inhibit("sleep:idle", ...) (a file descriptor held until released) and
// the session's org.freedesktop.ScreenSaver.Inhibit cookie (the display).
// The screen-saver check reads the session's idle time
// (org.freedesktop.ScreenSaver.GetSessionIdleTime, seconds; else GNOME's
// org.gnome.Mutter.IdleMonitor GetIdletime, milliseconds) and the idle
// delay (the desktop portal's Settings.Read of "org.gnome.desktop.session"
// "idle-delay", seconds); when both are known, neither is 0 and the idle
// time has reached the delay, and the screen saver is not active yet, it
// calls org.freedesktop.ScreenSaver.SetActive(true). A look-up that fails
// makes the check do nothing. Each call waits at most 1 s for its answer;
// the check's look-ups run every tray tick and never start (activate) a
// service that is not running.
//
// Thread-safety: the thread that made it (the UI thread).
#pragma once

#include <QDBusConnection>

#include <cstdint>

class SessionPower {
 public:
  static constexpr int kCallTimeoutMs = 1000;

  // logind on the system bus, the screen saver and portal on the session
  // bus.
  SessionPower();
  // Tests: both on buses of their own (a private session bus).
  SessionPower(const QDBusConnection& system, const QDBusConnection& session);
  ~SessionPower();
  SessionPower(const SessionPower&) = delete;
  SessionPower& operator=(const SessionPower&) = delete;

  // On: takes the locks not held yet; off: releases the held ones.
  void KeepAwake(bool on);
  bool holds_sleep_lock() const { return sleep_lock_fd_ >= 0; }
  bool holds_display_lock() const { return display_cookie_held_; }

  // Starts the screen saver when due (see above); whether it asked.
  bool CheckScreenSaver();

 private:
  // The session's idle time and idle delay in milliseconds; false when a
  // look-up failed.
  bool IdleTimeMs(uint64_t* ms);
  bool IdleDelayMs(uint64_t* ms);

  QDBusConnection system_;
  QDBusConnection session_;
  int sleep_lock_fd_ = -1;
  uint32_t display_cookie_ = 0;
  bool display_cookie_held_ = false;
};
