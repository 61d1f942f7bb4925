/*
 * Starts a private dbus-daemon on a socket in a temporary folder and answers calls on it in place
 * of the login manager, the screen saver, the settings portal and the notification service. A
 * separate thread owns the services' connection; it writes the calls it serves into a list and
 * builds replies from values the test sets. The test's side goes through FakeSessionBus, which
 * reads and changes that state under one mutex shared with the thread. Start-up runs daemon, then
 * services, then the client connection, and teardown runs the other way round.
 */
#include "tests/ui_kit/tray/fake_session_bus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "platform/process/process.h"
#include "platform/sync/event.h"
#include "tests/kit/eventually.h"

namespace tray_test {

// Serves every faked interface from one thread. The fields under the lock are the meeting point:
// Handle fills or reads them on a call, and FakeSessionBus sets or copies them from the test's
// thread.
class FakeSessionServices : public QThread {
 public:
  explicit FakeSessionServices(const std::string& address)
      : address_(address) {}
  ~FakeSessionServices() override {
    quit();
    wait();
    // Under the lock: the thread's end is ordered by Qt, which
    // ThreadSanitizer does not see.
    std::lock_guard<std::mutex> hold(lock);
    for (int fd : lock_ends_)
      ::close(fd);
  }

  // Blocks until run() has tried to take all the names, so a caller that gets true can send calls
  // at once. A timeout and a refused name both give false.
  bool Start() {
    start();
    return ready_.wait(10000) && registered_.load();
  }

  mutable std::mutex lock;
  std::vector<std::string> calls;  // guarded by lock
  // Below zero means the idle time is unavailable and the call gets an error. After SetIdle(120,
  // -1) the screen saver reports 120 while the portal's Read fails.
  int64_t idle_seconds = -1;       // guarded by lock
  int64_t idle_delay = -1;         // guarded by lock
  bool active = false;             // guarded by lock
  bool notices_answer = true;      // guarded by lock
  uint32_t last_notice = 0;        // guarded by lock
  std::vector<int> lock_ends_;     // guarded by lock: read ends of locks

 protected:
  void run() override {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(address_),
                                      "zembra-test-fake-services");
    // Made on this thread, so it lives with the thread's event loop, and it stays on the stack
    // until unregisterObject below has run.
    Object object(this);
    // The chain stops at the first failure, so a true result means the connection, all four names
    // and the object are in place.
    bool ok = bus.isConnected() &&
              bus.registerService("org.freedesktop.login1") &&
              bus.registerService("org.freedesktop.ScreenSaver") &&
              bus.registerService("org.freedesktop.portal.Desktop") &&
              bus.registerService("org.freedesktop.Notifications") &&
              bus.registerVirtualObject("/org", &object,
                                        QDBusConnection::SubPath);
    // Stored before the event is set, because Start reads it as soon as its wait ends.
    registered_ = ok;
    ready_.set();
    if (ok)
      exec();
    bus.unregisterObject("/org");
    QDBusConnection::disconnectFromBus("zembra-test-fake-services");
  }

 private:
  class Object : public QDBusVirtualObject {
   public:
    explicit Object(FakeSessionServices* owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    // SubPath brings calls for any path under /org here. Handle picks the answer by interface and
    // member and does not look at the path.
    bool handleMessage(const QDBusMessage& m,
                       const QDBusConnection& bus) override {
      return owner_->Handle(m, bus);
    }

   private:
    FakeSessionServices* owner_;
  };

  // Returns true on every path, errors included, because each call has been answered here and Qt
  // must not add its own reply. Recorded calls enter the list before the reply is sent, so a
  // caller holding its answer will find the call in Calls().
  bool Handle(const QDBusMessage& m, const QDBusConnection& connection) {
    QDBusConnection bus = connection;
    const std::string iface = m.interface().toStdString();
    const std::string member = m.member().toStdString();
    const QList<QVariant> args = m.arguments();
    std::unique_lock<std::mutex> hold(lock);
    auto fail = [&] {
      bus.send(m.createErrorReply(QDBusError::NotSupported, "not here"));
      return true;
    };
    // The sleep lock is the write end of a pipe. The caller gets that end and the read end stays
    // here, so the read end reaches end of file when the last copy of the write end is closed.
    if (iface == "org.freedesktop.login1.Manager" && member == "Inhibit") {
      calls.push_back("logind Inhibit " + args.value(0).toString().toStdString() +
                      " " + args.value(3).toString().toStdString());
      int ends[2];
      if (::pipe(ends) != 0)
        return fail();
      ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
      lock_ends_.push_back(ends[0]);
      // The descriptor object duplicates the end it is given, so the original must be closed here;
      // left open, it would keep the lock looking held forever.
      const QDBusUnixFileDescriptor handed(ends[1]);  // a copy goes out
      ::close(ends[1]);
      hold.unlock();
      bus.send(m.createReply(QVariant::fromValue(handed)));
      return true;
    }
    if (iface == "org.freedesktop.ScreenSaver") {
      if (member == "Inhibit") {
        calls.push_back("screensaver Inhibit");
        // The cookie is the same for every caller, so a caller that hands it back is recorded as
        // "screensaver UnInhibit 7".
        bus.send(m.createReply(QVariant::fromValue(uint32_t{7})));
        return true;
      }
      if (member == "UnInhibit") {
        calls.push_back("screensaver UnInhibit " +
                        std::to_string(args.value(0).toUInt()));
        bus.send(m.createReply());
        return true;
      }
      if (member == "GetSessionIdleTime") {
        if (idle_seconds < 0)
          return fail();
        bus.send(m.createReply(
            QVariant::fromValue(static_cast<uint32_t>(idle_seconds))));
        return true;
      }
      if (member == "GetActive") {
        bus.send(m.createReply(QVariant(active)));
        return true;
      }
      if (member == "SetActive") {
        calls.push_back(std::string("screensaver SetActive ") +
                        (args.value(0).toBool() ? "true" : "false"));
        active = args.value(0).toBool();
        bus.send(m.createReply(QVariant(true)));
        return true;
      }
    }
    if (iface == "org.freedesktop.Notifications") {
      if (!notices_answer) {
        bus.send(m.createErrorReply(QDBusError::ServiceUnknown, "gone"));
        return true;
      }
      if (member == "GetCapabilities") {
        bus.send(m.createReply(QStringList{"actions", "body", "body-markup"}));
        return true;
      }
      // The signature is checked too, so a Notify with other argument types ends in the error at
      // the bottom and is not recorded.
      if (member == "Notify" && m.signature() == "susssasa{sv}i") {
        const QVariantMap hints =
            qdbus_cast<QVariantMap>(args.value(6).value<QDBusArgument>());
        std::string image = "none";
        if (hints.contains("image-data")) {
          const QDBusArgument data =
              hints.value("image-data").value<QDBusArgument>();
          int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
          bool alpha = false;
          QByteArray pixels;
          data.beginStructure();
          data >> width >> height >> stride >> alpha >> bits >> channels >>
              pixels;
          data.endStructure();
          // An image counts only when its bytes match its header: 64 by 48 with a stride of 256
          // needs 12288 bytes and is recorded as "64x48". Anything else stays "none".
          if (pixels.size() == stride * height && channels == 4)
            image = std::to_string(width) + "x" + std::to_string(height);
        }
        // Argument 2 is left out of the record. Actions are joined with commas, so the pair
        // "default" and an empty label becomes "default,", as in "notify
        // Zembra|1|T|two|default,|-1|none".
        calls.push_back(
            "notify " + args.value(0).toString().toStdString() + "|" +
            std::to_string(args.value(1).toUInt()) + "|" +
            args.value(3).toString().toStdString() + "|" +
            args.value(4).toString().toStdString() + "|" +
            args.value(5).toStringList().join(",").toStdString() + "|" +
            std::to_string(args.value(7).toInt()) + "|" + image);
        // Ids start at 1 and rise with each notice, even one that replaces another: a notice
        // replacing 1 gets id 2.
        bus.send(m.createReply(QVariant::fromValue(++last_notice)));
        return true;
      }
    }
    if (iface == "org.freedesktop.portal.Settings" && member == "Read") {
      if (idle_delay < 0 ||
          args.value(0).toString() != "org.gnome.desktop.session" ||
          args.value(1).toString() != "idle-delay")
        return fail();
      // The portal's value: a variant holding a variant.
      const QDBusVariant inner(
          QVariant::fromValue(static_cast<uint32_t>(idle_delay)));
      bus.send(m.createReply(
          QVariant::fromValue(QDBusVariant(QVariant::fromValue(inner)))));
      return true;
    }
    return fail();
  }

  std::string address_;
  platform::event ready_{platform::event::manual_reset};
  std::atomic<bool> registered_{false};
};

FakeSessionBus::FakeSessionBus() {
  // Started with posix_spawn, not QProcess: a fork of this many-threaded
  // program is refused under ThreadSanitizer.
  char pattern[] = "/tmp/zembra-bus-XXXXXX";
  // mkdtemp writes the final name into the array, so the pattern must be writable.
  if (!::mkdtemp(pattern))
    return;
  folder_ = pattern;
  address_ = "unix:path=" + folder_ + "/bus";
  const std::string program = "/usr/bin/dbus-daemon";
  platform::spawn_options options;
  options.detached = false;
  std::string error;
  daemon_ = platform::spawn_process(
      program,
      {program, "--session", "--nofork", "--nopidfile",
       "--address=" + address_},
      options, &error);
  if (daemon_ < 0)
    return;
  // Up once the bus answers a connection.
  const bool up = test_kit::eventually([&] {
    QDBusConnection probe = QDBusConnection::connectToBus(
        QString::fromStdString(address_), "zembra-test-probe");
    // Read before the disconnect. The name is dropped after each try because connectToBus returns
    // an existing connection of the same name, which would repeat the first failure.
    const bool connected = probe.isConnected();
    QDBusConnection::disconnectFromBus("zembra-test-probe");
    return connected;
  });
  if (!up)
    return;
  services_ = std::make_unique<FakeSessionServices>(address_);
  ok_ = services_->Start() && client().isConnected();
}

FakeSessionBus::~FakeSessionBus() {
  QDBusConnection::disconnectFromBus("zembra-test-client");
  QDBusConnection::disconnectFromBus("zembra-test-other");
  // The services' thread closes its connection while the daemon is still running.
  services_.reset();
  // kill with 0 or -1 would signal a whole group of processes, so only a real process id goes
  // through.
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    // Waiting reaps the child and makes sure it is gone before its socket and folder are removed;
    // rmdir needs the folder empty.
    int status = 0;
    ::waitpid(daemon_, &status, 0);
  }
  if (!folder_.empty()) {
    ::unlink((folder_ + "/bus").c_str());
    ::rmdir(folder_.c_str());
  }
}

// The first call opens the connection and later calls return the same one, by its name.
QDBusConnection FakeSessionBus::client() const {
  return QDBusConnection::connectToBus(QString::fromStdString(address_),
                                       "zembra-test-client");
}

void FakeSessionBus::SetIdle(int64_t idle_seconds, int64_t idle_delay_seconds) {
  std::lock_guard<std::mutex> hold(services_->lock);
  services_->idle_seconds = idle_seconds;
  services_->idle_delay = idle_delay_seconds;
}

void FakeSessionBus::SetScreenSaverActive(bool active) {
  std::lock_guard<std::mutex> hold(services_->lock);
  services_->active = active;
}

void FakeSessionBus::SetNotificationsAnswer(bool on) {
  std::lock_guard<std::mutex> hold(services_->lock);
  services_->notices_answer = on;
}

void FakeSessionBus::EmitNotificationSignal(bool from_service,
                                            uint32_t id,
                                            const std::string& action) {
  QDBusMessage signal = QDBusMessage::createSignal(
      "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "ActionInvoked");
  signal << id << QString::fromStdString(action);
  // Both ways send an identical signal; only the sending connection differs, which lets a test
  // check that a listener looks at the sender.
  if (from_service) {
    QDBusConnection(QStringLiteral("zembra-test-fake-services")).send(signal);
    return;
  }
  QDBusConnection bus = other();
  bus.send(signal);
  // The bus answers a call of the same connection only once it has routed
  // what the connection sent before: the signal is on its way to every
  // listener before anything sent after this returns.
  bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus",
                                          "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetId"));
}

QDBusConnection FakeSessionBus::other() const {
  return QDBusConnection::connectToBus(QString::fromStdString(address_),
                                       "zembra-test-other");
}

std::vector<std::string> FakeSessionBus::Calls() const {
  std::lock_guard<std::mutex> hold(services_->lock);
  return services_->calls;
}

void FakeSessionBus::ClearCalls() {
  std::lock_guard<std::mutex> hold(services_->lock);
  services_->calls.clear();
}

size_t FakeSessionBus::SleepLocksGiven() const {
  std::lock_guard<std::mutex> hold(services_->lock);
  return services_->lock_ends_.size();
}

// The read ends are non-blocking: while a lock is held read gives -1, and after the last close it
// gives 0. With no locks given the answer is true, so check SleepLocksGiven as well.
bool FakeSessionBus::SleepLocksReleased() const {
  std::lock_guard<std::mutex> hold(services_->lock);
  for (int fd : services_->lock_ends_) {
    char byte;
    if (::read(fd, &byte, 1) != 0)  // EOF only once every holder closed
      return false;
  }
  return true;
}

}  // namespace tray_test
