// The desktop's tray under the client's icon: QSystemTrayIcon. Qt talks to
// a StatusNotifierItem host over D-Bus where one runs (KDE; GNOME with the
// AppIndicator extension) and docks an XEmbed icon otherwise; its balloons
// go to the desktop's notification service.
#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QSystemTrayIcon>

#include "client/qui/views/kit.h"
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
  bool ShowMessage(const std::u16string& title,
                   const std::u16string& contents,
                   int timeout_ms) override {
    if (!icon_.isVisible())
      return false;
    // A notice cannot be taken back here: the empty one that withdraws
    // the balloon shows nothing.
    if (title.empty() && contents.empty())
      return true;
    icon_.showMessage(qui::ToQString(title), TooltipLines(contents),
                      TrayIconOf(31007), timeout_ms);
    return true;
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

  QSystemTrayIcon icon_;
  Listener listener_;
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
