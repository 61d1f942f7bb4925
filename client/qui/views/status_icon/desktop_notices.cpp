/*
 * Sends tray notices to the desktop's notification service and runs the callback of a clicked one.
 * Show first asks, without blocking, whether the service reads markup, and keeps the answer in
 * markup_ for later notices; Notify then sends the notice. The id in the reply becomes last_id_,
 * which the next notice replaces, and files the click callback in clicks_. The service's signals
 * come back with that id: OnActionInvoked looks the callback up and OnClosed drops it.
 */
#include "client/qui/views/status_icon/desktop_notices.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

#include "client/common/session_bus.h"

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr int kIconSide = 64;

// The "image-data" hint: (iiibiiay), RGBA rows.
struct NoticeImage {
  // A width of 0 marks "no picture", and Notify then leaves the hint out. The defaults for alpha,
  // bits and channels describe the RGBA8888 format that ImageOf produces.
  int width = 0;
  int height = 0;
  int stride = 0;
  bool alpha = true;
  int bits = 8;
  int channels = 4;
  QByteArray pixels;
};

}  // namespace

// Has to stand at global scope, outside the unnamed namespace, and before QVariant::fromValue is
// used on the type.
Q_DECLARE_METATYPE(NoticeImage)

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const NoticeImage& image) {
  out.beginStructure();
  // The order of the fields is the wire format and must match the signature above; the reading
  // operator mirrors it, and registering the type needs both.
  out << image.width << image.height << image.stride << image.alpha
      << image.bits << image.channels << image.pixels;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, NoticeImage& image) {
  in.beginStructure();
  in >> image.width >> image.height >> image.stride >> image.alpha >>
      image.bits >> image.channels >> image.pixels;
  in.endStructure();
  return in;
}

NoticeImage ImageOf(const QImage& picture) {
  NoticeImage out;
  if (picture.isNull())
    return out;
  QImage rgba = picture;
  // Larger pictures shrink within 64 x 64 with their proportions kept: 256 x 128 becomes 64 x 32,
  // with 4 bytes a pixel. Smaller ones are not enlarged.
  if (rgba.width() > kIconSide || rgba.height() > kIconSide)
    rgba = rgba.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio,
                       Qt::SmoothTransformation);
  rgba = rgba.convertToFormat(QImage::Format_RGBA8888);
  out.width = rgba.width();
  out.height = rgba.height();
  out.stride = static_cast<int>(rgba.bytesPerLine());
  // Copies the bytes, since rgba is gone after the return.
  out.pixels = QByteArray(reinterpret_cast<const char*>(rgba.constBits()),
                          static_cast<qsizetype>(rgba.sizeInBytes()));
  return out;
}

// Answers a reference, so that Get can fill the pointer and SetBusForTesting can clear it.
DesktopNotices*& Instance() {
  static DesktopNotices* instance = nullptr;
  return instance;
}

}  // namespace

DesktopNotices* DesktopNotices::Get() {
  if (!Instance())
    Instance() = new DesktopNotices(Bus());
  return Instance();
}

QDBusConnection DesktopNotices::Bus() {
  return DesktopSessionBus();
}

void DesktopNotices::SetBusForTesting(const QDBusConnection* bus) {
  // The old instance goes first; the next Get builds one on the bus set here. Its pending watchers
  // are its children and go with it, so their callbacks do not run.
  delete Instance();
  Instance() = nullptr;
  SetDesktopSessionBusForTesting(bus);
}

DesktopNotices::DesktopNotices(const QDBusConnection& bus) : bus_(bus) {
  // QtDBus can send the picture structure only once its type is registered.
  qDBusRegisterMetaType<NoticeImage>();
  if (!bus_.isConnected())
    return;
  // By the service's name: QtDBus takes the signals of its owner alone.
  bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
               SLOT(OnActionInvoked(uint,QString)));
  bus_.connect(kService, kPath, kInterface, "NotificationClosed", this,
               SLOT(OnClosed(uint,uint)));
}

bool DesktopNotices::Show(const QString& summary,
                          const QString& body,
                          const QImage& icon,
                          int timeout_ms,
                          Done clicked,
                          Done fallback) {
  if (!bus_.isConnected())
    return false;
  // Tests whether the answer is known, not what it is: a stored false also takes this short way.
  if (markup_) {
    Notify(summary, body, icon, timeout_ms, std::move(clicked),
           std::move(fallback));
    return true;
  }
  // First what the service reads; a service without the call is taken as
  // one that reads no markup.
  QDBusMessage ask =
      QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                     "GetCapabilities");
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, this,
      [this, summary, body, icon, timeout_ms, clicked = std::move(clicked),
       fallback = std::move(fallback)](QDBusPendingCallWatcher* w) mutable {
        // The watcher is still emitting its signal here, so it cannot be deleted at once.
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        // With no service there is nobody to notify. markup_ stays unset, so the next Show asks
        // again.
        if (reply.isError() &&
            reply.error().type() == QDBusError::ServiceUnknown) {
          if (fallback)
            fallback();
          return;
        }
        // Several notices shown before the first answer each ask; the answer stored first stays.
        if (!markup_)
          markup_ = !reply.isError() &&
                    reply.value().contains(QStringLiteral("body-markup"));
        Notify(summary, body, icon, timeout_ms, std::move(clicked),
               std::move(fallback));
      });
  return true;
}

void DesktopNotices::Notify(const QString& summary,
                            const QString& body,
                            const QImage& icon,
                            int timeout_ms,
                            Done clicked,
                            Done fallback) {
  QVariantMap hints;
  const NoticeImage image = ImageOf(icon);
  if (image.width > 0)
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  // The arguments follow the order of the service's Notify call. An id of 0 replaces nothing. For
  // a service that reads markup, "a<b" goes out as "a&lt;b" and shows as written. A timeout of
  // zero or less becomes -1, the service's own default, because 0 would mean a notice that never
  // expires.
  call << QStringLiteral("Zembra") << last_id_ << QString()  // app_icon
       << summary << (markup_.value_or(false) ? body.toHtmlEscaped() : body)
       << QStringList{QStringLiteral("default"), QString()} << hints
       << (timeout_ms > 0 ? timeout_ms : -1);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, this,
      [this, clicked = std::move(clicked),
       fallback = std::move(fallback)](QDBusPendingCallWatcher* w) mutable {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        // A failed call leaves last_id_ and the earlier notice's click callback as they were.
        if (reply.isError()) {
          if (fallback)
            fallback();
          return;
        }
        const uint id = reply.value();
        // If 7 was the last id and the service answers 9, the callback of 7 is dropped; if it
        // answers 7 again, the new callback simply takes the old one's place.
        if (last_id_ != 0 && last_id_ != id)
          clicks_.erase(last_id_);
        last_id_ = id;
        clicks_[id] = std::move(clicked);
      });
}

void DesktopNotices::OnActionInvoked(uint id, const QString& action) {
  if (action != QLatin1String("default"))
    return;
  const auto it = clicks_.find(id);
  if (it == clicks_.end())
    return;
  // Runs a copy, because the callback may lead to the map entry being erased while it is still
  // running.
  Done clicked = it->second;
  if (clicked)
    clicked();
}

void DesktopNotices::OnClosed(uint id, uint) {
  // An id that is not ours erases nothing.
  clicks_.erase(id);
  // The next notice then goes out as a new one instead of naming a closed one.
  if (id == last_id_)
    last_id_ = 0;
}
