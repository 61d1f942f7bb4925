// The desktop's notification service for the tray's balloons:
// org.freedesktop.Notifications on the user's session bus, spoken with
// QtDBus.
//
//   DesktopNotices::Get()->Show(summary, body, icon, 5000,
//                               [] { /* clicked */ },
//                               [] { /* no service: the tray's own */ });
//
// A notice goes out with the application name "Zembra", the product's
// picture ("image-data"), the summary, the body (markup-escaped when the
// service reads markup, as its capabilities say) and one action, "default",
// which the service runs when the user clicks the notice. Each notice
// replaces the one before it, as a balloon does. A click counts only when
// the service's own connection says so (a signal from the name's owner)
// and names a notice of ours. When the call fails (no service answers),
// `fallback` runs instead.
//
// Thread-safety: UI thread only.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class DesktopNotices : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void()>;

  static DesktopNotices* Get();

  // Hands the notice to the service. False, with nothing run, when there
  // is no session bus; `fallback` runs later when the service's answer is
  // an error (none answers, or it refused the notice).
  bool Show(const QString& summary,
            const QString& body,
            const QImage& icon,
            int timeout_ms,
            Done clicked,
            Done fallback);

  // The session bus the client's desktop notices use
  // (client/common/session_bus.h; tests: a private bus, null: the user's
  // session bus again). Forgets the instance.
  static void SetBusForTesting(const QDBusConnection* bus);
  static QDBusConnection Bus();
  // The service's id of the last notice it took (0: none yet, or closed).
  uint last_id() const { return last_id_; }

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  explicit DesktopNotices(const QDBusConnection& bus);

  void Notify(const QString& summary,
              const QString& body,
              const QImage& icon,
              int timeout_ms,
              Done clicked,
              Done fallback);

  QDBusConnection bus_;
  std::optional<bool> markup_;  // the service reads markup in bodies
  uint last_id_ = 0;            // the notice the next one replaces
  std::map<uint, Done> clicks_;
};
