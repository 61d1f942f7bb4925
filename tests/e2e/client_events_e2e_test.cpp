// The client's event handling with the real host: surfload.so loads the
// framework, the update service and a recording stand-in for the
// notifications and photo-import services (which raises their events on
// threads of its own) from a folder of links; the client's sinks are
// attached to those services and the update handler drives the real update
// service, whose check finds no server. What reaches the client's UI thread
// is checked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "client/app/command_line.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/update/update_handler.h"
#include "client/coresync/update/update_progress_window.h"
#include "common/com_utility/setting_view.h"
#include "interfaces/notifications.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A loopback port nothing listens on (bound, then let go).
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The real front end, installed while it lives.
class RealService : public DownloadService {
 public:
  RealService() { DownloadService::SetInstanceForTesting(this); }
  ~RealService() override { DownloadService::SetInstanceForTesting(nullptr); }
};

class Recorder : public UpdateObserver {
 public:
  void OnUpdateEvent(int code, int value, const UpdateRecord&) override {
    lines.push_back(std::to_string(code) + " " + std::to_string(value));
  }
  std::vector<std::string> lines;
};

class ClientEventsE2e : public client_test::EventsTest {
 protected:
  void SetUp() override {
    folder_ = home_.root + "/bin";
    fs::create_directories(folder_);
    const std::string bin = Env("ZEMBRA_BIN_DIR");
    for (const char* m : {"surfload.so", "framework.so", "stashwell.so",
                          "tallomark.so", "service.ini", "zembra_update.so"})
      fs::create_symlink(bin + "/" + m, folder_ + "/" + m);
    fs::create_symlink(
        Env("ZEMBRA_CLIENT_TEST_MODULES") + "/recording_services.so",
        folder_ + "/notifications.so");
    fs::create_symlink(Env("ZEMBRA_UPDATE_TEST_MODULES") + "/fake_peerfetch.so",
                       folder_ + "/peerfetch.so");
    ::setenv("ZEMBRA_TEST_RAISE_EVENTS", "1", 1);
    platform::registry_create_key(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra");
    platform::registry_set_string(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra", "Version",
                                  "1.0.0.1100");
    ZembraUpdateHandler::ResetForTesting();
    DownloadService::SetHostFolderForTesting(folder_);
    service_ = std::make_unique<RealService>();
    service_->Init();  // no engine in the folder: the host stays
    ASSERT_TRUE(service_->host());
  }
  void TearDown() override {
    ZembraUpdateHandler::GetInstance()->StopUpdate();
    ZembraUpdateHandler::ResetForTesting();
    service_->Uninit();
    service_.reset();
    DownloadService::SetHostFolderForTesting("");
    ::unsetenv("ZEMBRA_TEST_RAISE_EVENTS");
  }

  // Runs UI until `done` holds (bounded).
  bool RunUiUntil(const std::function<bool()>& done) {
    return test_kit::eventually([&] {
      threads_.RunUi();
      return done();
    });
  }
  std::vector<std::string> Steps(const char* prefix) {
    std::vector<std::string> out;
    for (const auto& s : trace_.steps())
      if (s.rfind(prefix, 0) == 0)
        out.push_back(s);
    return out;
  }

  std::string folder_;
  std::unique_ptr<RealService> service_;
};

TEST_F(ClientEventsE2e, ServiceEventsFromTheirThreadsReachUiInOrder) {
  // The notifications service's lookup loads the stand-in, which also
  // registers the photo import.
  platform::com_ptr<INotifications> notifications;
  ASSERT_EQ(S_OK, service_->host()->QueryService(SID_Notifications,
                                                 notifications.put_void()));
  NotifyObserver* observer = nullptr;
  ASSERT_EQ(S_OK, NotifyObserver::Create(&observer));
  ASSERT_EQ(S_OK, notifications->Advise(observer));

  platform::com_ptr<IUsbImport> usb;
  ASSERT_EQ(S_OK,
            service_->host()->QueryService(SID_UsbImport, usb.put_void()));
  UsbImportEventsNotify* usb_sink = nullptr;
  ASSERT_EQ(S_OK, UsbImportEventsNotify::Create(&usb_sink));
  ASSERT_EQ(S_OK, usb->AddEventSink(usb_sink));
  usb->Init();  // the stand-in raises an import on its thread

  ASSERT_TRUE(RunUiUntil([&] {
    return Steps("ImportPhotosMgr::").size() == 4 &&
           Steps("IncrementalTipsHandler::").size() == 1;
  }));
  EXPECT_EQ((std::vector<std::string>{
                "ImportPhotosMgr::OpenImportingPanel({\"count\":2})",
                "ImportPhotosMgr::SetImportingPanel({\"done\":1})",
                "ImportPhotosMgr::SetImportingPanel({\"done\":2})",
                "ImportPhotosMgr::CloseImportingPanel({\"result\":0})"}),
            Steps("ImportPhotosMgr::"));
  // The figures with code 0 only.
  EXPECT_EQ(
      std::vector<std::string>{
          "IncrementalTipsHandler::OnIncrementalData(5, 6)"},
      Steps("IncrementalTipsHandler::"));

  EXPECT_EQ(S_OK, notifications->Unadvise(observer));
  observer->Release();
  EXPECT_EQ(S_OK, usb->RemoveEventSink(usb_sink));
  usb->Uninit();
  usb_sink->Release();
}

TEST_F(ClientEventsE2e,
       AFailedCheckOfTheRealUpdateServiceShowsTheMainInterface) {
  platform::com_ptr<ISetting> settings;
  ASSERT_EQ(S_OK,
            service_->host()->QueryService(SID_Setting, settings.put_void()));
  ASSERT_EQ(S_OK, setting_view::set_string(settings.get(), "plexa_update",
                                           "plexa_ferrow_server", "127.0.0.1"));
  ASSERT_EQ(S_OK, setting_view::set_int64(settings.get(), "plexa_update",
                                          "allow_plain_http", 1));
  ASSERT_EQ(S_OK, setting_view::set_int64(settings.get(), "plexa_update",
                                          "port", ClosedPort()));
  Recorder recorder;
  ZembraUpdateHandler* handler = ZembraUpdateHandler::GetInstance();
  handler->AddObserver(&recorder);
  // Start-up with nothing stored: the first check 1 ms later.
  EXPECT_TRUE(CheckPendingUpdate(CommandLine()));
  threads_.clock.advance(1);
  ASSERT_TRUE(RunUiUntil([&] {
    return !recorder.lines.empty() &&
           recorder.lines.back().rfind("11 ", 0) == 0;
  }));
  // The service took the start (1), its check found no server (stage 2,
  // result 4) and the main interface was shown once.
  EXPECT_EQ((std::vector<std::string>{"1 0", "11 4"}), recorder.lines);
  EXPECT_TRUE(handler->HasSession());
  EXPECT_FALSE(handler->IsChecking());
  EXPECT_EQ(1, trace_.Count("command 1 (0, 0)"));
  EXPECT_FALSE(UpdateProgressDialog::GetInstance()->GetWindowHandle());
}

}  // namespace
