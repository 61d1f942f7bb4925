// Powering the machine off after the sync: the desktop's login manager
// (systemd-logind) over the system bus, as a user may ask it without
// further rights when no one else is logged in.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include "client/app/zembra_main.h"
#include "platform/log/log.h"

void ShutdownWindows() {
  QDBusInterface logind("org.freedesktop.login1", "/org/freedesktop/login1",
                        "org.freedesktop.login1.Manager",
                        QDBusConnection::systemBus());
  if (!logind.isValid()) {
    ZLOG_WARNING("cannot power off: the login manager is not reachable");
    return;
  }
  // Not interactive: the user chose this before the sync ended.
  const QDBusMessage reply = logind.call("PowerOff", false);
  if (reply.type() == QDBusMessage::ErrorMessage)
    ZLOG_WARNING("cannot power off: " + reply.errorMessage().toStdString());
}
