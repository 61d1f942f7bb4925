/*
 * Picks the connection for desktop notices: a test's override first, then the session bus if the
 * environment names one or its standard socket path exists.
 */
#include "client/common/session_bus.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<QDBusConnection>& BusOverride() {
  static auto* bus = new std::optional<QDBusConnection>();
  return *bus;
}

}  // namespace

QDBusConnection DesktopSessionBus() {
  if (BusOverride())
    return *BusOverride();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool named = address && address[0];
  const bool standard =
      runtime && runtime[0] == '/' &&
      ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
  // Nothing opens a connection under this name, so the caller gets one that reports itself
  // unconnected, and sessionBus() is not reached.
  if (!named && !standard)
    return QDBusConnection(QStringLiteral("zembra-no-session-bus"));
  return QDBusConnection::sessionBus();
}

void SetDesktopSessionBusForTesting(const QDBusConnection* bus) {
  if (bus)
    BusOverride() = *bus;
  else
    BusOverride().reset();
}
