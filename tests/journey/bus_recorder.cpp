// journey_bus_recorder: the desktop's notification service and file manager
// on a test's private session bus, recording every call.
//
//   journey_bus_recorder RECORD_FILE
//
// Owns org.freedesktop.Notifications (/org/freedesktop/Notifications) and
// org.freedesktop.FileManager1 (/org/freedesktop/FileManager1) on the session
// bus of DBUS_SESSION_BUS_ADDRESS and appends one JSON line per method call
// to RECORD_FILE: {"interface", "member", "args"} with the arguments that are
// strings, numbers or string lists as they came (others as null). Answers as
// a notification server does (Notify: a new id; GetCapabilities: "body";
// GetServerInformation) and as a file manager does (an empty reply). Writes
// "ready" on standard output once both names are its own; ends on SIGTERM.
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_term(int) {
  const char c = 1;
  (void)!::write(g_signal_pipe[1], &c, 1);
}

QJsonValue to_json(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::QString:
      return v.toString();
    case QMetaType::QStringList:
      return QJsonArray::fromStringList(v.toStringList());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
      return QJsonValue::fromVariant(v);
    default:
      return QJsonValue();
  }
}

class recorder : public QDBusVirtualObject {
 public:
  explicit recorder(const QString& path) : file_(path) {
    file_.open(QIODevice::Append | QIODevice::WriteOnly);
  }
  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& message,
                     const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage)
      return false;
    QJsonArray args;
    for (const QVariant& a : message.arguments())
      args.append(to_json(a));
    QJsonObject line{{"interface", message.interface()},
                     {"member", message.member()},
                     {"args", args}};
    file_.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
    file_.flush();
    QDBusMessage reply = message.createReply();
    const QString member = message.member();
    if (member == "Notify") {
      reply << static_cast<uint>(++last_id_);
    } else if (member == "GetCapabilities") {
      reply << QStringList{"body"};
    } else if (member == "GetServerInformation") {
      reply << QString("journey") << QString("zembra tests") << QString("1")
            << QString("1.2");
    }
    connection.send(reply);
    return true;
  }

 private:
  QFile file_;
  uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: journey_bus_recorder RECORD_FILE\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  if (::pipe(g_signal_pipe) != 0)
    return 1;
  ::signal(SIGTERM, on_term);
  ::signal(SIGINT, on_term);
  QSocketNotifier stop(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app,
                   &QCoreApplication::quit);

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "journey_bus_recorder: no session bus\n");
    return 1;
  }
  recorder rec(QString::fromLocal8Bit(argv[1]));
  const struct {
    const char* service;
    const char* path;
  } kServices[] = {
      {"org.freedesktop.Notifications", "/org/freedesktop/Notifications"},
      {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1"},
  };
  for (const auto& s : kServices) {
    if (!bus.registerVirtualObject(s.path, &rec) ||
        !bus.registerService(s.service)) {
      std::fprintf(stderr, "journey_bus_recorder: cannot own %s\n", s.service);
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
