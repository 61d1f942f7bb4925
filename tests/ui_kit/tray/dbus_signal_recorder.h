// Records the signals of one interface and member on a bus, as a program
// listening for them would see them.
//
//   DbusSignalRecorder emblems(bus, "net.zembra.Emblems", "Changed");
//   ... eventually(emblems.count() == 1); emblems.messages()[0].arguments()
//
// Thread-safety: the thread the recorder lives on (its event loop
// delivers the signals).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <vector>

namespace tray_test {

class DbusSignalRecorder : public QObject {
  Q_OBJECT

 public:
  DbusSignalRecorder(const QDBusConnection& bus,
                     const QString& interface,
                     const QString& member)
      : bus_(bus), interface_(interface), member_(member) {
    connected_ = bus_.connect(QString(), QString(), interface_, member_, this,
                              SLOT(Record(QDBusMessage)));
  }
  ~DbusSignalRecorder() override {
    bus_.disconnect(QString(), QString(), interface_, member_, this,
                    SLOT(Record(QDBusMessage)));
  }

  bool connected() const { return connected_; }
  size_t count() const { return messages_.size(); }
  const std::vector<QDBusMessage>& messages() const { return messages_; }

 private slots:
  void Record(const QDBusMessage& message) { messages_.push_back(message); }

 private:
  QDBusConnection bus_;
  QString interface_;
  QString member_;
  bool connected_ = false;
  std::vector<QDBusMessage> messages_;
};

}  // namespace tray_test
