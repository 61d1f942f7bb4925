// The desktop's tray under the client's icon: QSystemTrayIcon. Qt talks to
// a StatusNotifierItem host over D-Bus where one runs (KDE; GNOME with the
// AppIndicator extension) and docks an XEmbed icon otherwise. Balloons go
// to the desktop's notification service (DesktopNotices), and to Qt's own
// balloon at the icon only where none answers.
#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QSystemTrayIcon>

#include <memory>

#include "client/qui/views/kit.h"
#include "client/qui/views/status_icon/desktop_notices.h"
#include "client/qui/views/status_icon/status_icon.h"

namespace {

TrayIconHostFactory& TrayHostFactory() {
  static TrayIconHostFactory* factory = new TrayIconHostFactory();
  return *factory;
}

QIcon TrayIconOf(int resource_id) {
  return QIcon(QPixmap::fromImage(qui::ThemeImage(resource_id)));
}

// The tooltip's lines as the engine writes them ("\r\n").
QString TooltipLines(const std::u16string& text) {
  QString t = qui::ToQString(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return t;
}

class QtTrayIconHost : public TrayIconHost {
 public:
  QtTrayIconHost() {
    QObject::connect(&icon_, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       int message = 0;
                       switch (reason) {
                         case QSystemTrayIcon::Trigger:
                           message = kLeftDown;
                           break;
                         case QSystemTrayIcon::DoubleClick:
                           message = kLeftDouble;
                           break;
                         case QSystemTrayIcon::Context:
                           message = kRightUp;
                           break;
                         case QSystemTrayIcon::MiddleClick:
                           message = kMiddleUp;
                           break;
                         default:
                           return;
                       }
                       Tell(message);
                     });
    QObject::connect(&icon_, &QSystemTrayIcon::messageClicked,
                     [this] { Tell(kBalloonClick); });
  }

  bool Add() override {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
      return false;
    // Qt shows no icon without a picture: until the first status the
    // product's mark stands there.
    if (icon_.icon().isNull())
      icon_.setIcon(TrayIconOf(101));
    icon_.show();
    return true;
  }
  void Remove() override { icon_.hide(); }
  void SetImage(int resource_id) override {
    icon_.setIcon(TrayIconOf(resource_id));
  }
  void SetToolTip(const std::u16string& text) override {
    icon_.setToolTip(TooltipLines(text));
  }
  // The desktop's notification service first; Qt's own balloon at the
  // icon only when no service answers.
  bool ShowMessage(const std::u16string& title,
                   const std::u16string& contents,
                   int timeout_ms) override {
    // A notice cannot be taken back here: the empty one that withdraws
    // the balloon shows nothing.
    if (title.empty() && contents.empty())
      return icon_.isVisible() || DesktopNotices::Bus().isConnected();
    const QString summary = qui::ToQString(title);
    const QString body = TooltipLines(contents);
    const std::weak_ptr<int> alive = alive_;
    const bool sent = DesktopNotices::Get()->Show(
        summary, body, qui::ThemeImage(101), timeout_ms,
        [this, alive] {
          if (!alive.expired())
            Tell(kBalloonClick);
        },
        [this, alive, summary, body, timeout_ms] {
          if (!alive.expired())
            ShowOwnBalloon(summary, body, timeout_ms);
        });
    return sent || ShowOwnBalloon(summary, body, timeout_ms);
  }
  void SetListener(Listener listener) override {
    listener_ = std::move(listener);
  }
  bool Describe(Shown* shown) const override {
    const QRect at = icon_.geometry();
    if (!icon_.isVisible() || at.isEmpty())
      return false;
    shown->x = at.x();
    shown->y = at.y();
    shown->w = at.width();
    shown->h = at.height();
    shown->tooltip = icon_.toolTip().toStdU16String();
    return true;
  }

 private:
  void Tell(int message) {
    if (!listener_)
      return;
    const QPoint at = QCursor::pos();
    listener_(message, at.x(), at.y());
  }

  bool ShowOwnBalloon(const QString& summary,
                      const QString& body,
                      int timeout_ms) {
    if (!icon_.isVisible())
      return false;
    icon_.showMessage(summary, body, TrayIconOf(31007), timeout_ms);
    return true;
  }

  QSystemTrayIcon icon_;
  Listener listener_;
  // Gone with the host: a click or an answer after it finds nobody.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<TrayIconHost> CreateTrayIconHost() {
  if (TrayHostFactory())
    return TrayHostFactory()();
  return std::make_unique<QtTrayIconHost>();
}

void SetTrayIconHostFactoryForTesting(TrayIconHostFactory factory) {
  TrayHostFactory() = std::move(factory);
}
