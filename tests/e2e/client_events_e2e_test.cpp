// The client's event handling with the real host from a host folder in the
// install layout: with a recording stand-in in the place of the
// notifications module (it also stands for the engine's photo import, so
// the engine is left out), which raises their events on threads of its own,
// the client's sinks attached to those services; and the client's update
// handler driving the real update service, which reads the test cloud's
// version list and fetches a package through the real download manager.
// What reaches the client's UI thread is checked; and a forced update
// offered by the test cloud opens the forced-update window.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "client/common/command_line.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/update/update_handler.h"
#include "client/qui/views/forced_update_panels/forced_update_panel_base.h"
#include "client/qui/views/forced_update_panels/forced_update_panels_frame_view.h"
#include "client/qui/views/forced_update_panels/update_progress_window.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/widget.h"
#include "common/com_utility/setting_view.h"
#include "interfaces/notifications.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/fs/whole_file.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/host_folder.h"
#include "update/test/zip_fixture.h"

// Fontconfig keeps its caches for the process's life (the forced-update
// window draws text); LeakSanitizer would report them at exit.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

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
  // With the client's event sinks, as the app installs them.
  RealService() {
    DownloadService::SetInstanceForTesting(this);
    InstallEngineSinks(ClientEngineSinks());
  }
  ~RealService() override {
    InstallEngineSinks({});
    DownloadService::SetInstanceForTesting(nullptr);
  }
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
  // The layout with the recording services in place (no cloud), or the
  // whole layout against the test cloud.
  virtual bool recording() const { return true; }
  void SetUp() override {
    folder_ = home_.root + "/bin";
    if (recording()) {
      ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(
          folder_, nullptr, {"plexa.so"},
          {{"notifications.so", Env("ZEMBRA_CLIENT_TEST_MODULES") +
                                    "/recording_services.so"}}));
    } else {
      ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
      ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(folder_, &cloud_));
    }
    ::setenv("ZEMBRA_TEST_RAISE_EVENTS", "1", 1);
    platform::registry_create_key(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra");
    platform::registry_set_string(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra", "Version",
                                  "1.0.0.1100");
    ZembraUpdateHandler::ResetForTesting();
    DownloadService::SetHostFolderForTesting(folder_);
    service_ = std::make_unique<RealService>();
    // With the recording services there is no engine: Init fails there
    // and the host stays.
    EXPECT_EQ(service_->Init(), !recording());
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

  cloud_testing::test_cloud cloud_;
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
  client_test::EnsureApplication();  // the import manager's panel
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
  ImportPhotosMgr::DeleteForTesting();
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

// The client as it runs: every module of the layout, the test cloud's
// version list and static files.
class ClientUpdateE2e : public ClientEventsE2e {
 protected:
  bool recording() const override { return false; }
  // Starts the client's first check, as the start-up arms it, and runs UI
  // until the run has ended (a package, or the end of the run).
  bool CheckAtStartUp(Recorder* recorder) {
    ZembraUpdateHandler::GetInstance()->AddObserver(recorder);
    if (!CheckPendingUpdate(CommandLine()))
      return false;
    threads_.clock.advance(1);
    return RunUiUntil([&] {
      return !recorder->lines.empty() &&
             (recorder->lines.back().rfind("8 ", 0) == 0 ||
              recorder->lines.back().rfind("10 ", 0) == 0 ||
              recorder->lines.back().rfind("11 ", 0) == 0);
    });
  }
};

TEST_F(ClientUpdateE2e, TheStartUpCheckReadsTheVersionListAndFindsNothingNewer) {
  Recorder recorder;
  ASSERT_TRUE(CheckAtStartUp(&recorder)) << testing::PrintToString(recorder.lines);
  // Taken (1), nothing to apply (stage 1, result 5): the main interface.
  EXPECT_EQ((std::vector<std::string>{"1 0", "8 5"}), recorder.lines);
  EXPECT_EQ(cloud_.logged_count("GET", "/zembra-windows/updates.json"), 1u);
  EXPECT_EQ(1, trace_.Count("command 1 (0, 0)"));
}

TEST_F(ClientUpdateE2e, ANewerVersionIsFetchedThroughTheDownloadManagerAndKept) {
  // A package the update service checks by its digest and unpacks.
  const std::string installer = "#!/bin/sh\nexit 0\n";
  const std::string zip = update_test::make_zip({{"setup.run", installer}});
  ASSERT_TRUE(cloud_.put_content("dl/pkg/zembra_upgrade.zip", zip));
  // Over TLS: the update service fetches no package address in clear.
  const std::string url = "https://127.0.0.1:" +
                          std::to_string(cloud_.https_port()) +
                          "/dl/pkg/zembra_upgrade.zip";
  const std::string list =
      R"({"versions":[{"build":"1200","name":"1.0.0","file_length":)" +
      std::to_string(zip.size()) +
      R"(,"force_update":false,"auto_update":true,"addition_file_url":")" +
      url + R"(","addition_file_md5":")" + update_test::md5_hex(zip) +
      R"("}]})";
  ASSERT_EQ(cloud_.control("POST", "/ctl/updates", list).status, 200);

  Recorder recorder;
  ASSERT_TRUE(CheckAtStartUp(&recorder)) << testing::PrintToString(recorder.lines);
  ASSERT_FALSE(recorder.lines.empty());
  EXPECT_EQ(recorder.lines.front(), "1 0");
  EXPECT_EQ(recorder.lines.back(), "10 0")
      << testing::PrintToString(recorder.lines);
  EXPECT_GE(cloud_.logged_count("GET", "/dl/pkg/zembra_upgrade.zip"), 1u);
  // Kept for the next start: the version, and the unpacked installer with
  // its digest.
  StoredUpdate stored;
  ASSERT_TRUE(ZembraUpdateHandler::GetInstance()->LoadUpdateInfo(&stored));
  EXPECT_EQ(u"1.0.0.1200", stored.version);
  EXPECT_TRUE(stored.newversion);
  std::string bytes;
  ASSERT_TRUE(platform::read_whole_file(
      platform::utf16_to_utf8(stored.install_path), &bytes));
  EXPECT_EQ(bytes, installer);
  EXPECT_EQ(static_cast<int64_t>(installer.size()), stored.size);
}

int g_ended_for_update = 0;

// Records the handler's events and counts the client's ends while it lives.
struct ForcedUpdateWatch {
  ForcedUpdateWatch() {
    g_ended_for_update = 0;
    SetEndClientForTesting([] { ++g_ended_for_update; });
    ZembraUpdateHandler::GetInstance()->AddObserver(&recorder);
  }
  ~ForcedUpdateWatch() {
    ZembraUpdateHandler::GetInstance()->RemoveObserver(&recorder);
    UpdateProgressDialog::GetInstance()->CloseForShutdown();
    SetEndClientForTesting(nullptr);
  }
  Recorder recorder;
};

TEST_F(ClientEventsE2e, AForcedEntryInTheCloudsListOpensTheForcedUpdateWindow) {
  cloud_testing::test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  // Version 2.1 build 1200 (the installed one is build 1100), forced, whose
  // package fails its digest.
  ASSERT_TRUE(cloud.put_content("dl/pkg/zembra_upgrade.zip", "package"));
  const std::string list =
      R"({"versions":[{"build":"1200","name":"2.1","file_length":7,)"
      R"("force_update":true,"auto_update":false,"addition_file_url":")"
      "http://127.0.0.1:" +
      std::to_string(cloud.http_port()) +
      R"(/dl/pkg/zembra_upgrade.zip","addition_file_md5":"0"}]})";
  ASSERT_EQ(200, cloud.control("POST", "/ctl/updates", list).status);
  platform::com_ptr<ISetting> settings;
  ASSERT_EQ(S_OK,
            service_->host()->QueryService(SID_Setting, settings.put_void()));
  ASSERT_EQ(S_OK, setting_view::set_string(settings.get(), "plexa_update",
                                           "plexa_ferrow_server", "127.0.0.1"));
  ASSERT_EQ(S_OK, setting_view::set_int64(settings.get(), "plexa_update",
                                          "allow_plain_http", 1));
  ASSERT_EQ(S_OK, setting_view::set_int64(settings.get(), "plexa_update",
                                          "port", cloud.http_port()));
  ForcedUpdateWatch watch;

  EXPECT_TRUE(CheckPendingUpdate(CommandLine()));
  threads_.clock.advance(1);
  ASSERT_TRUE(RunUiUntil([] {
    return UpdateProgressDialog::GetInstance()->GetWindowHandle();
  })) << ::testing::PrintToString(watch.recorder.lines)
      << cloud.control("GET", "/ctl/log").body;
  // The window is the forced-update panel in its frame.
  auto* widget = dynamic_cast<qui::Widget*>(
      UpdateProgressDialog::GetInstance()->GetWindowHandle());
  ASSERT_TRUE(widget);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_TRUE(dynamic_cast<ForcedUpdatePanelsFrameView*>(widget->frame_view()));
  EXPECT_TRUE(dynamic_cast<ForcedUpdatePanelBase*>(widget->contents_view()));
  EXPECT_EQ(QSize(376, 202), widget->size());
  EXPECT_EQ(1u, cloud.logged_count("GET", "/zembra-windows/updates.json"));

  // The package fails its digest: the window in its error state (Retry in
  // place of the bar) and a box over it, whose Cancel ends the client.
  ASSERT_TRUE(RunUiUntil([] {
    return qui::ZembraStyleMessageBox::last_shown() &&
           qui::ZembraStyleMessageBox::last_shown()->widget()->isVisible();
  }));
  qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
  EXPECT_EQ(widget, box->widget()->parentWidget());
  EXPECT_TRUE(GetUpdateProgressState().retry_visible);
  EXPECT_FALSE(GetUpdateProgressState().bar_visible);
  EXPECT_EQ(0, g_ended_for_update);
  ASSERT_EQ(2u, box->buttons().size());
  box->ButtonPressed(box->buttons()[1]);
  threads_.RunUi();
  EXPECT_EQ(1, g_ended_for_update);
}

}  // namespace
