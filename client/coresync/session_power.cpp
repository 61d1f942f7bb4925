/*
 * Holds off sleep and screen blanking, and starts the screen saver once the session has been idle
 * long enough, all through blocking D-Bus calls. KeepAwake manages two independent holds, a
 * descriptor from the login manager and a cookie from the screen-saver service, and the destructor
 * releases both. CheckScreenSaver compares the configured delay from IdleDelayMs with the time
 * from IdleTimeMs. A desktop that lacks one of these services makes the call in question fail, and
 * the methods carry on or return false.
 */
#include "client/coresync/session_power.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <unistd.h>

#include "platform/log/log.h"

namespace {

const char kLogind[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kLogindManager[] = "org.freedesktop.login1.Manager";
const char kScreenSaver[] = "org.freedesktop.ScreenSaver";
const char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
const char kMutterIdle[] = "org.gnome.Mutter.IdleMonitor";
const char kMutterIdlePath[] = "/org/gnome/Mutter/IdleMonitor/Core";
const char kPortal[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kPortalSettings[] = "org.freedesktop.portal.Settings";

// Blocks the calling thread for up to kCallTimeoutMs. With start_service false the bus does not
// launch a service merely to answer the question.
QDBusMessage Call(const QDBusConnection& bus,
                  const char* service,
                  const char* path,
                  const char* interface,
                  const char* method,
                  const QList<QVariant>& args = {},
                  bool start_service = true) {
  QDBusMessage m =
      QDBusMessage::createMethodCall(service, path, interface, method);
  m.setArguments(args);
  m.setAutoStartService(start_service);
  return bus.call(m, QDBus::Block, SessionPower::kCallTimeoutMs);
}

// Requires at least one argument, so callers may use constFirst() after it; a reply without
// arguments counts as failure here.
bool Ok(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ReplyMessage &&
         !reply.arguments().isEmpty();
}

// A variant nested in variants (the portal wraps its value twice).
QVariant Unwrap(QVariant v) {
  // Peels one layer per round and stops at the first plain value: a variant holding a variant
  // holding 300 takes two rounds, and the third breaks out with 300. The bound keeps odd nesting
  // from looping on.
  for (int i = 0; i < 4; ++i) {
    if (v.canConvert<QDBusVariant>() &&
        v.metaType() == QMetaType::fromType<QDBusVariant>()) {
      v = v.value<QDBusVariant>().variant();
    } else if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
      // A value Qt has not yet demarshalled arrives as a QDBusArgument and has to be streamed out
      // before it can be read.
      const QDBusArgument arg = v.value<QDBusArgument>();
      QDBusVariant inner;
      arg >> inner;
      v = inner.variant();
    } else {
      break;
    }
  }
  return v;
}

}  // namespace

SessionPower::SessionPower()
    : SessionPower(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {
}

SessionPower::SessionPower(const QDBusConnection& system,
                           const QDBusConnection& session)
    : system_(system), session_(session) {}

SessionPower::~SessionPower() {
  KeepAwake(false);
}

void SessionPower::KeepAwake(bool on) {
  if (on) {
    // Each hold is requested only while it is missing, so repeated KeepAwake(true) calls don't
    // stack holds, and a hold that failed earlier is tried again.
    if (sleep_lock_fd_ < 0) {
      const QDBusMessage r =
          Call(system_, kLogind, kLogindPath, kLogindManager, "Inhibit",
               {QString("sleep:idle"), QString("Zembra"),
                QString("Synchronising files"), QString("block")});
      if (Ok(r) && r.arguments().constFirst().canConvert<QDBusUnixFileDescriptor>()) {
        const QDBusUnixFileDescriptor fd =
            r.arguments().constFirst().value<QDBusUnixFileDescriptor>();
        // The QDBusUnixFileDescriptor closes its own descriptor when it goes out of scope, and the
        // lock lasts only while a copy stays open, hence the duplicate.
        if (fd.isValid())
          sleep_lock_fd_ = ::dup(fd.fileDescriptor());
      } else {
        ZLOG_INFO("keep awake: no sleep lock from the login manager");
      }
    }
    if (!display_cookie_held_) {
      const QDBusMessage r =
          Call(session_, kScreenSaver, kScreenSaverPath, kScreenSaver,
               "Inhibit", {QString("Zembra"), QString("Synchronising files")});
      if (Ok(r)) {
        display_cookie_ = r.arguments().constFirst().toUInt();
        // A separate flag records the hold, so no cookie value has to stand for "none".
        display_cookie_held_ = true;
      } else {
        ZLOG_INFO("keep awake: no screen-saver inhibit from the session");
      }
    }
    return;
  }
  // Closing the descriptor is itself the release; the login manager needs no further call.
  if (sleep_lock_fd_ >= 0) {
    ::close(sleep_lock_fd_);
    sleep_lock_fd_ = -1;
  }
  if (display_cookie_held_) {
    Call(session_, kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit",
         {QVariant::fromValue(display_cookie_)});
    display_cookie_held_ = false;
  }
}

bool SessionPower::IdleTimeMs(uint64_t* ms) {
  // This answer is taken as seconds, so 90 becomes 90000. The Mutter fallback below already
  // reports milliseconds and is stored unchanged. *ms is written only when the method returns
  // true.
  QDBusMessage r = Call(session_, kScreenSaver, kScreenSaverPath, kScreenSaver,
                        "GetSessionIdleTime", {}, false);
  if (Ok(r)) {
    *ms = static_cast<uint64_t>(r.arguments().constFirst().toULongLong()) * 1000;
    return true;
  }
  r = Call(session_, kMutterIdle, kMutterIdlePath, kMutterIdle, "GetIdletime",
           {}, false);
  if (Ok(r)) {
    *ms = r.arguments().constFirst().toULongLong();
    return true;
  }
  return false;
}

bool SessionPower::IdleDelayMs(uint64_t* ms) {
  const QDBusMessage r =
      Call(session_, kPortal, kPortalPath, kPortalSettings, "Read",
           {QString("org.gnome.desktop.session"), QString("idle-delay")},
           false);
  if (!Ok(r))
    return false;
  bool ok = false;
  // The setting is in seconds, so 300 yields 300000 ms; a value that does not convert to a number
  // makes the method return false.
  const qulonglong seconds = Unwrap(r.arguments().constFirst()).toULongLong(&ok);
  if (!ok)
    return false;
  *ms = static_cast<uint64_t>(seconds) * 1000;
  return true;
}

bool SessionPower::CheckScreenSaver() {
  uint64_t delay = 0;
  // A delay of 0 means the user has turned idle blanking off, so the saver is not started.
  if (!IdleDelayMs(&delay) || delay == 0)
    return false;
  uint64_t idle = 0;
  // With a delay of 300000 ms, an idle time of 299000 stops here and 300000 goes on.
  if (!IdleTimeMs(&idle) || idle == 0 || idle < delay)
    return false;
  const QDBusMessage active =
      Call(session_, kScreenSaver, kScreenSaverPath, kScreenSaver, "GetActive");
  // A saver that is already running is left alone. If GetActive itself fails, activation is still
  // attempted.
  if (Ok(active) && active.arguments().constFirst().toBool())
    return false;
  const QDBusMessage r = Call(session_, kScreenSaver, kScreenSaverPath,
                              kScreenSaver, "SetActive", {true});
  // Ok() would also demand an argument; here a bare method reply is enough.
  return r.type() == QDBusMessage::ReplyMessage;
}
