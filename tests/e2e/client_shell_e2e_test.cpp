// The client's shell with the real modules from a host folder in the install
// layout: the engine front end loading surfload.so, which loads the
// framework, plexa.so and the plugins it asks for (with a recording stand-in
// in the notifications module's place where a test asks for one, or that
// module left out), and two client processes started through the client
// library's exports, as the launcher starts them, against the test cloud.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "client/app/client_test_util.h"
#include "client/app/shell_message.h"
#include "client/common/user_lines.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/fs/whole_file.h"
#include "platform/module/module.h"
#include "platform/process/process.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The recording notifications service, in the notifications module's place.
std::vector<std::pair<std::string, std::filesystem::path>> RecordingServices() {
  return {{"notifications.so",
           Env("ZEMBRA_CLIENT_TEST_MODULES") + "/recording_services.so"}};
}

// The front end itself (not the process's singleton), with its fields in
// reach.
class ProbeService : public DownloadService {
 public:
  // With the client's event sinks, as the app installs them.
  ProbeService() {
    DownloadService::SetInstanceForTesting(this);
    InstallEngineSinks(ClientEngineSinks());
  }
  ~ProbeService() override {
    InstallEngineSinks({});
    DownloadService::SetInstanceForTesting(nullptr);
  }
  // The engine sink's references: the front end's and, while attached, the
  // engine's.
  ULONG SinkReferences() {
    if (!sync_events_)
      return 0;
    sync_events_->AddRef();
    return sync_events_->Release();
  }
  platform::module_handle module() const { return host_module_; }
};

class EngineFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.root + "/bin";
    log_ = home_.root + "/services.log";
    ::setenv("ZEMBRA_TEST_SERVICE_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    DownloadService::SetHostFolderForTesting("");
    ::unsetenv("ZEMBRA_TEST_SERVICE_LOG");
  }
  std::string Log() {
    std::string text;
    platform::read_whole_file(log_, &text);
    return text;
  }
  bool HostLoaded() {
    platform::module_handle m =
        platform::find_loaded_module(folder_ + "/surfload.so");
    platform::free_module(m);
    return m != nullptr;
  }

  client_test::ScopedHome home_;
  std::string folder_;
  std::string log_;
};

TEST_F(EngineFrontEnd, WithEveryServiceTheFullOrderRunsBothWays) {
  ASSERT_NO_FATAL_FAILURE(
      e2e::lay_out_host_folder(folder_, nullptr, {}, RecordingServices()));
  DownloadService::SetHostFolderForTesting(folder_);
  ProbeService service;
  ASSERT_TRUE(service.Init());
  ASSERT_TRUE(service.plexa2());
  // The photo import attached is the engine's own (its plug-in registers
  // the service after the stand-in's), so the log shows the stand-in's
  // notifications alone.
  EXPECT_TRUE(service.usb_import());
  EXPECT_TRUE(service.notifications());
  EXPECT_EQ(2u, service.SinkReferences());  // attached to the engine
  EXPECT_EQ("plugin: Init\nnotifications: Advise\n", Log());

  EXPECT_TRUE(service.Uninit());
  EXPECT_EQ(1u, service.SinkReferences());  // the engine let it go
  EXPECT_EQ(nullptr, service.plexa2());
  EXPECT_EQ(
      "plugin: Init\nnotifications: Advise\nnotifications: Unadvise\n"
      "plugin: Uninit\n",
      Log());
  // Nothing of the host held on: it was unloaded.
  EXPECT_EQ(nullptr, service.module());
  EXPECT_FALSE(HostLoaded());
}

// Without the sinks' makers ("not joined") every service still comes up and
// goes, with no sink attached or advised.
TEST_F(EngineFrontEnd, WithoutTheSinksMakersEveryServiceComesUpWithNoSink) {
  ASSERT_NO_FATAL_FAILURE(
      e2e::lay_out_host_folder(folder_, nullptr, {}, RecordingServices()));
  DownloadService::SetHostFolderForTesting(folder_);
  ProbeService service;
  InstallEngineSinks({});
  ASSERT_TRUE(service.Init());
  EXPECT_TRUE(service.plexa2());
  EXPECT_TRUE(service.usb_import());
  EXPECT_TRUE(service.notifications());
  EXPECT_EQ(0u, service.SinkReferences());
  EXPECT_EQ("plugin: Init\n", Log());
  EXPECT_TRUE(service.Uninit());
  EXPECT_EQ("plugin: Init\nplugin: Uninit\n", Log());
  EXPECT_EQ(nullptr, service.module());
}

// Without the notifications module: the engine is attached, and so is the
// photo import, which comes with the engine's plug-in; the missing module is
// said for the user, once.
TEST_F(EngineFrontEnd, WithoutTheNotificationsTheEngineAndItsImportAreAttached) {
  ASSERT_NO_FATAL_FAILURE(
      e2e::lay_out_host_folder(folder_, nullptr, {"notifications.so"}));
  std::vector<std::string> said;
  std::mutex said_lock;
  user_lines::SetSayForTesting([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(said_lock);
    said.push_back(line);
  });
  DownloadService::SetHostFolderForTesting(folder_);
  ProbeService service;
  EXPECT_FALSE(service.Init());
  const std::string line = "cannot load the module notifications.dll (" +
                           folder_ + "/notifications.so): " + folder_ +
                           "/notifications.so: cannot open shared object "
                           "file: No such file or directory";
  EXPECT_TRUE(test_kit::eventually([&] {
    std::lock_guard<std::mutex> hold(said_lock);
    return std::count(said.begin(), said.end(), line) == 1;
  })) << testing::PrintToString(said);
  ASSERT_TRUE(service.plexa2());
  EXPECT_EQ(2u, service.SinkReferences());
  EXPECT_NE(nullptr, service.usb_import());
  EXPECT_EQ(nullptr, service.notifications());
  // An analytics record the host made keeps its module locked.
  ICtData* record = nullptr;
  ASSERT_EQ(S_OK,
            service.host()->CreateObject(CLSID_CtData, ICtData::iid,
                                         reinterpret_cast<void**>(&record)));
  EXPECT_TRUE(service.Uninit());
  EXPECT_EQ(1u, service.SinkReferences());
  EXPECT_EQ(nullptr, service.plexa2());
  EXPECT_TRUE(Log().empty());
  EXPECT_NE(nullptr, service.module());  // DllCanUnloadNow said no
  EXPECT_TRUE(HostLoaded());
  record->Release();
  user_lines::SetSayForTesting(nullptr);
  std::lock_guard<std::mutex> hold(said_lock);
  EXPECT_EQ(1, std::count(said.begin(), said.end(), line))
      << testing::PrintToString(said);
}

TEST_F(EngineFrontEnd, WithoutTheHostInitFailsAndUninitOnlyReturns) {
  fs::create_directories(folder_);
  DownloadService::SetHostFolderForTesting(folder_);
  ProbeService service;
  EXPECT_EQ(nullptr, service.plexa2());  // before Init
  EXPECT_FALSE(service.Init());
  EXPECT_EQ(nullptr, service.host());
  EXPECT_TRUE(service.Uninit());
  EXPECT_EQ(nullptr, service.module());
}

// Two client processes through tavsync.so's exports, from a run folder in
// the install layout pointed at the test cloud.
class ClientProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    folder_ = home_.root + "/bin";
    ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(folder_, &cloud_));
    ::mkdir((home_.root + "/run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (home_.root + "/run").c_str(), 1);
    ::setenv("ZEMBRA_TAVSYNC", (folder_ + "/tavsync.so").c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The runner with its output in <name>.out and <name>.err.
  pid_t Start(const std::string& name) {
    const std::string out = home_.root + "/" + name;
    platform::spawn_options o;
    o.detached = false;
    std::string error;
    const pid_t pid = platform::spawn_process(
        "/bin/sh",
        {"/bin/sh", "-c", "exec \"$0\" >\"$1.out\" 2>\"$1.err\"",
         Env("ZEMBRA_TAVSYNC_RUNNER"), out},
        o, &error);
    EXPECT_GT(pid, 0) << error;
    running_.push_back(pid);
    return pid;
  }

  // The exit code, or -1 when it did not end normally within the bound.
  int WaitExit(pid_t pid) {
    int status = 0;
    const bool ended = test_kit::eventually(
        [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    running_.erase(std::find(running_.begin(), running_.end(), pid));
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Read(const std::string& file) {
    std::string text;
    platform::read_whole_file(home_.root + "/" + file, &text);
    return text;
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1))
      ++n;
    return n;
  }

  cloud_testing::test_cloud cloud_;
  client_test::ScopedHome home_;
  std::string folder_;
  std::vector<pid_t> running_;
};

TEST_F(ClientProcesses, ASecondClientActivatesTheFirstAndTheFirstQuits) {
  const pid_t first = Start("first");
  // Running once its window answers and its loop serves it.
  ASSERT_TRUE(test_kit::eventually([&] {
    return Count(Read("first.err"), "tray: the status shows every 500 ms") == 1;
  })) << Read("first.err");
  // Every module of the layout is loaded: the host, the framework, the
  // engine and the plugins it asks for at its start, the update service
  // the start-up check asks for (all but the file manager's extension).
  std::vector<std::string> not_loaded;
  EXPECT_TRUE(test_kit::eventually([&] {
    not_loaded = e2e::modules_not_loaded(first, folder_, {"zembra-nautilus.so"});
    return not_loaded.empty();
  })) << testing::PrintToString(not_loaded) << Read("first.err");

  const pid_t second = Start("second");
  EXPECT_EQ(0, WaitExit(second)) << Read("second.err");
  EXPECT_EQ("threads=1\n", Read("second.out"));
  const char kActivated[] =
      "another start: the account model brings its panels forward";
  ASSERT_TRUE(test_kit::eventually([&] {
    return Count(Read("first.err"), kActivated) == 1;
  })) << Read("first.err");

  // The account model started with the client and, with no stored account,
  // opened the sign-in panel.
  ASSERT_TRUE(test_kit::eventually([&] {
    return Count(Read("first.err"), "panel 0 shown") == 1;
  })) << Read("first.err");

  // Message 1147: the real engine stops its tasks, then the client ends.
  shell_message::Message quit;
  quit.message = shell_message::kQuit;
  ASSERT_TRUE(shell_message::Send(quit));
  EXPECT_EQ(0, WaitExit(first)) << Read("first.err");
  EXPECT_EQ(1, Count(Read("first.err"), kActivated));
  // The engine was there: the settings push went to it.
  EXPECT_EQ(1, Count(Read("first.err"),
                     "the network settings go to the engine (setting 22)"));
  EXPECT_EQ(1, Count(Read("first.err"), "panel 0 shown"));
}

}  // namespace
