// The client's notices to the desktop over a private session bus: a synced
// file's balloon reaches the notification service's Notify (and its click,
// told by the service alone, opens the file), Qt's balloon only where no
// service answers, and the icon queue's tick as one emblem signal.
#include "client/qui/views/status_icon/desktop_notices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <string>
#include <vector>

#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/flash_icon_handler.h"
#include "client/coresync/msg_box.h"
#include "client/coresync/status_tray_handler.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/status_icon/status_icon.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"
#include "shell/common/emblem_notice.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/tray/dbus_signal_recorder.h"
#include "tests/ui_kit/tray/fake_session_bus.h"
#include "tests/ui_kit/tray/tray_test_util.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;
using Lines = std::vector<std::string>;

class OpenedPaths : public MsgBoxBrowser {
 public:
  void NavigateToLocalPath(const std::u16string& path, bool select) override {
    calls.push_back(utf16_to_utf8(path) + (select ? " select" : ""));
  }
  Lines calls;
};

class DesktopNoticesTest : public tray_test::TrayTest {
 protected:
  DesktopNoticesTest() {
    bus_client_ = bus_.client();
    DesktopNotices::SetBusForTesting(&bus_client_);
    SetTrayIconHostFactoryForTesting(nullptr);  // the real icon
    MsgBox::DeleteForTesting();
    MsgBox::SetBrowserForTesting(&browser_);
    sync_ = home_.root + "/Sync";
    platform::make_dir_chain(sync_ + "/a");
    User* user = UserMgr::CreateUser(u"ann", false);
    user->info.sync_dir = utf8_to_utf16(sync_);
    user->info.signed_in = true;
  }
  ~DesktopNoticesTest() override {
    MsgBox::DeleteForTesting();
    MsgBox::SetBrowserForTesting(nullptr);
    StatusTrayHandler::DeleteForTesting();
    FlashIconHandler::ResetForTesting();
    DesktopNotices::SetBusForTesting(nullptr);
  }

  // The notices the service was given.
  Lines Notified() const {
    Lines out;
    for (const std::string& call : bus_.Calls())
      if (call.rfind("notify ", 0) == 0)
        out.push_back(call);
    return out;
  }
  bool Until(const std::function<bool()>& done) {
    return test_kit::eventually([&] {
      QCoreApplication::processEvents();
      Settle();
      return done();
    });
  }

  tray_test::FakeSessionBus bus_;
  QDBusConnection bus_client_{QString()};
  OpenedPaths browser_;
  std::string sync_;
};

TEST_F(DesktopNoticesTest, ASyncedFilesBalloonGoesToTheNotificationService) {
  ASSERT_TRUE(bus_.ok());
  ASSERT_TRUE(StatusTrayHandler::GetInstance()->Init());
  const std::string file = sync_ + "/a1.txt";
  // The product's mark, at most 64 pixels a side.
  const QImage mark = qui::ThemeImage(101);
  ASSERT_FALSE(mark.isNull());
  QSize side = mark.size();
  if (side.width() > 64 || side.height() > 64)
    side.scale(64, 64, Qt::KeepAspectRatio);
  const std::string image =
      std::to_string(side.width()) + "x" + std::to_string(side.height());

  // The engine's tip of a synced file (code 9 opens its first path). The
  // service reads markup: the file's name is escaped in the body.
  MsgBoxMessage m;
  m.caption = u"Zembra";
  m._text = u"<b>x</b> a1.txt was synced";
  m.code = 9;
  m.show_time = 3000;
  m.extra_texts = {utf8_to_utf16(file)};
  MsgBox::GetInstance()->ShowMsg(m);
  // The service took it, and its answer (the notice's id) came back.
  ASSERT_TRUE(Until([&] {
    return Notified().size() == 1 && DesktopNotices::Get()->last_id() == 1;
  }));
  EXPECT_EQ(Notified()[0],
            "notify Zembra|0|Zembra|&lt;b&gt;x&lt;/b&gt; a1.txt was synced|"
            "default,|" + std::to_string(MsgBox::kTrayTipMs) + "|" + image);

  // A click counts only from the service and for the notice's default
  // action; then the tip's action runs.
  bus_.EmitNotificationSignal(/*from_service=*/false, 1, "default");
  bus_.EmitNotificationSignal(true, 1, "other");
  bus_.EmitNotificationSignal(true, 7, "default");
  bus_.EmitNotificationSignal(true, 1, "default");
  ASSERT_TRUE(Until([&] { return !browser_.calls.empty(); }));
  EXPECT_EQ(browser_.calls, Lines{file});
}

TEST_F(DesktopNoticesTest, EachNoticeReplacesTheLastAndWithoutAServiceNone) {
  ASSERT_TRUE(bus_.ok());
  DesktopNotices* notices = DesktopNotices::Get();
  int clicks = 0, fallbacks = 0;
  const auto show = [&](const char* body) {
    return notices->Show("T", body, QImage(), 0, [&] { clicks++; },
                         [&] { fallbacks++; });
  };
  // Each answer (the notice's id) back before the next notice.
  ASSERT_TRUE(show("one"));
  ASSERT_TRUE(Until([&] { return notices->last_id() == 1; }));
  ASSERT_TRUE(show("two"));
  ASSERT_TRUE(Until([&] { return notices->last_id() == 2; }));
  EXPECT_EQ(Notified(), (Lines{"notify Zembra|0|T|one|default,|-1|none",
                               "notify Zembra|1|T|two|default,|-1|none"}));
  // The replaced notice's click is gone; the new one's counts.
  bus_.EmitNotificationSignal(true, 1, "default");
  bus_.EmitNotificationSignal(true, 2, "default");
  ASSERT_TRUE(Until([&] { return clicks == 1; }));
  EXPECT_EQ(fallbacks, 0);

  // No service answers: the fallback runs, nothing is notified.
  bus_.SetNotificationsAnswer(false);
  ASSERT_TRUE(show("three"));
  ASSERT_TRUE(Until([&] { return fallbacks == 1; }));
  EXPECT_EQ(Notified().size(), 2u);

  // No session bus at all: refused at once, nothing run.
  QDBusConnection none = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/bus"), "zembra-test-none");
  DesktopNotices::SetBusForTesting(&none);
  EXPECT_FALSE(DesktopNotices::Get()->Show("T", "x", QImage(), 0, nullptr,
                                           [&] { fallbacks++; }));
  QDBusConnection::disconnectFromBus("zembra-test-none");
  EXPECT_EQ(fallbacks, 1);
}

// The icon queue's tick: one signal with each changed item and the folders
// above it up to the sync folder, for the file-manager extension.
TEST_F(DesktopNoticesTest, TheIconQueuesTickIsOneEmblemSignal) {
  ASSERT_TRUE(bus_.ok());
  tray_test::DbusSignalRecorder emblems(bus_.other(),
                                        shell::kEmblemNoticeInterface,
                                        shell::kEmblemNoticeMember);
  ASSERT_TRUE(emblems.connected());
  // The bus has the recorder's match rule once it answers a later call of
  // the same connection.
  QDBusConnection listener = bus_.other();
  listener.call(QDBusMessage::createMethodCall(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetId"));
  FlashIconHandler::ResetForTesting();
  FlashIconHandler* queue = FlashIconHandler::GetInstance();
  queue->SetRoot(utf8_to_utf16(sync_));
  queue->AddIcon(utf8_to_utf16(sync_ + "/a/f1"));
  queue->AddIcon(utf8_to_utf16(sync_ + "/a/f 2"));
  Settle();
  Advance(FlashIconHandler::kTickMs);
  ASSERT_TRUE(Until([&] { return emblems.count() == 1; }));
  const QDBusMessage& signal = emblems.messages()[0];
  EXPECT_EQ(signal.path().toStdString(), shell::kEmblemNoticePath);
  ASSERT_EQ(signal.signature().toStdString(), "as");
  const QStringList paths = signal.arguments().value(0).toStringList();
  EXPECT_EQ(paths, (QStringList{QString::fromStdString(sync_ + "/a/f1"),
                                QString::fromStdString(sync_ + "/a"),
                                QString::fromStdString(sync_ + "/a/f 2"),
                                QString::fromStdString(sync_ + "/a")}));
  EXPECT_FALSE(queue->running());
}

}  // namespace
