// The user's session bus as the client's desktop notices use it (the
// notification service, the file manager's emblem signal): the bus the
// environment names, or the user's at its standard place
// ($XDG_RUNTIME_DIR/bus); never one started on demand for a display that
// has none, so that without a session bus nothing is sent.
//
//   QDBusConnection bus = DesktopSessionBus();
//   if (bus.isConnected()) bus.send(signal);
//
// Thread-safety: the UI thread (tests set the bus before the code runs).
#pragma once

#include <QDBusConnection>

QDBusConnection DesktopSessionBus();
// Tests: a private bus from now on (null: the session bus again).
void SetDesktopSessionBusForTesting(const QDBusConnection* bus);
