// The client's shell with the real modules: the engine front end loading
// surfload.so, the framework and plexa.so from a folder of links (with a
// recording stand-in for the notifications and photo-import services where
// a test asks for one), and two client processes started through the
// client library's exports, as the launcher will start them.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/app/client_test_util.h"
#include "client/app/shell_message.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/fs/whole_file.h"
#include "platform/module/module.h"
#include "platform/process/process.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A folder laid out as the install folder: links to the built modules.
void LayOut(const std::string& folder, bool with_services) {
  fs::create_directories(folder);
  const std::string bin = Env("ZEMBRA_BIN_DIR");
  for (const char* m : {"tavsync.so", "surfload.so", "framework.so", "plexa.so",
                        "stashwell.so", "tallomark.so", "service.ini"})
    fs::create_symlink(bin + "/" + m, folder + "/" + m);
  if (with_services)
    fs::create_symlink(
        Env("ZEMBRA_CLIENT_TEST_MODULES") + "/recording_services.so",
        folder + "/notifications.so");
  fs::create_directories(folder + "/locales");
  std::ofstream(folder + "/locales/zh-CN.strings") << "10069=Zembra\n";
}

// The front end itself (not the process's singleton), with its fields in
// reach.
class ProbeService : public DownloadService {
 public:
  ProbeService() { DownloadService::SetInstanceForTesting(this); }
  ~ProbeService() override { DownloadService::SetInstanceForTesting(nullptr); }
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
  LayOut(folder_, true);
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

// Without the notifications module: the engine is attached, and so is the
// photo import, which comes with the engine's plug-in.
TEST_F(EngineFrontEnd, WithoutTheNotificationsTheEngineAndItsImportAreAttached) {
  LayOut(folder_, false);
  DownloadService::SetHostFolderForTesting(folder_);
  ProbeService service;
  EXPECT_FALSE(service.Init());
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

// Two client processes through tavsync.so's exports.
class ClientProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.root + "/bin";
    LayOut(folder_, false);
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

  client_test::ScopedHome home_;
  std::string folder_;
  std::vector<pid_t> running_;
};

TEST_F(ClientProcesses, ASecondClientActivatesTheFirstAndTheFirstQuits) {
  const pid_t first = Start("first");
  // Running once its window answers and its loop serves it.
  ASSERT_TRUE(test_kit::eventually([&] {
    return Count(Read("first.err"), "not joined: StatusTrayHandler::Init") == 1;
  })) << Read("first.err");

  const pid_t second = Start("second");
  EXPECT_EQ(0, WaitExit(second)) << Read("second.err");
  EXPECT_EQ("threads=1\n", Read("second.out"));
  const char kActivated[] =
      "another start: the account model brings its panels forward";
  ASSERT_TRUE(test_kit::eventually([&] {
    return Count(Read("first.err"), kActivated) == 1;
  })) << Read("first.err");

  // The account model started with the client and, with no stored account,
  // asked for the login panel (whose class is not part of the client yet).
  ASSERT_TRUE(test_kit::eventually([&] {
    return Count(Read("first.err"), "not joined: CreatePanel(0)") == 1;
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
  EXPECT_EQ(1, Count(Read("first.err"), "not joined: CreatePanel(0)"));
}

}  // namespace
