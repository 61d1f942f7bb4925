// The client's entry: the order of start-up and shut-down, the single
// instance, the quit chain and the relaunch, run in this process with the
// engine front end faked (client_shell_test_util.h) and everything else
// real: the hidden window's socket, the settings import, the UI loop under
// Qt (offscreen), the process object and its threads.
#include "client/app/zembra_main.h"
#include "client/coresync/client_quit.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/app/client_shell_test_util.h"
#include "client/app/client_test_util.h"
#include "client/app/shell_message.h"
#include "client/app/zembra_process_impl.h"
#include "client/common/command_line.h"
#include "client/common/locale_pack.h"
#include "client/common/shell_trace.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "common/utils/ui_locale.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/ipc/user_socket.h"
#include "platform/process/process.h"
#include "tests/kit/eventually.h"

namespace {

using client_test::FakeDownloadService;

// This program started as "<folder>/zembra" by the launcher test below: a
// launcher that waits, or one that ends the launchers of its folder.
const int kLauncherRole = [] {
  const char* role = std::getenv("ZEMBRA_TEST_LAUNCHER_ROLE");
  if (!role)
    return 0;
  if (std::strcmp(role, "wait") == 0) {
    for (;;)
      ::pause();
  }
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    ::_exit(4);
  std::string folder(exe, static_cast<size_t>(n));
  folder.resize(folder.rfind('/'));
  KillLauncherProcessesIn(folder);
  ::_exit(3);  // not reached: it ends itself with 2
}();

constexpr char kLockName[] =
    "GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}";

int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (struct dirent* e = ::readdir(d))
      n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

std::string AppFolder() {
  std::string folder;
  ZembraPathProvider(zembra::APP_FOLDER, &folder);
  return folder;
}

class ZembraMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = home_.root + "/run";
    ASSERT_EQ(0, ::mkdir(runtime_.c_str(), 0700));
    saved_runtime_ =
        std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    locales_ = home_.root + "/locales";
    ASSERT_EQ(0, ::mkdir(locales_.c_str(), 0700));
    // A pack for each language the desktop may choose.
    for (const char* locale : {"zh-CN", "zh-TW", "en-US"})
      std::ofstream(locales_ + "/" + locale + ".strings") << "10069=Zembra\n";
    SetLocaleFolderForTesting(locales_);
    SetCommandLineForTesting(&command_line_);
  }
  void TearDown() override {
    SetCommandLineForTesting(nullptr);
    SetLocaleFolderForTesting("");
    SetRelaunchProgramForTesting("");
    SetShutdownForTesting(nullptr);
    ReleaseSingleInstanceLockForTesting();
    g_restart_requested = false;
    g_shutdown_after_sync = false;
    ResetLocalePackForTesting();
    PathService::ResetForTesting();
    ::setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  std::string LockPath() const { return home_.user_data() + "/" + kLockName; }

  // Holds the single-instance lock as another client would; the
  // descriptor is moved high so that it is never mistaken for an inherited
  // one.
  int HoldLock() {
    EXPECT_TRUE(platform::make_dir_chain(home_.user_data()));
    const int low = ::open(LockPath().c_str(), O_RDWR | O_CREAT, 0600);
    const int fd = ::fcntl(low, F_DUPFD_CLOEXEC, 100);
    ::close(low);
    EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    return fd;
  }

  // Once the loop runs: the quit, by the socket (message 1147).
  static void QuitBySocketOnceRunning() {
    ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [] {
      shell_message::Message quit;
      quit.message = shell_message::kQuit;
      EXPECT_TRUE(shell_message::Send(quit));
    });
  }

  client_test::ScopedHome home_;
  std::string runtime_;
  std::string saved_runtime_;
  std::string locales_;
  CommandLine command_line_{std::vector<std::string>{"/opt/zembra/zembra"}};
};

TEST_F(ZembraMainTest, StartUpAndShutDownRunTheirStepsInOrder) {
  ScopedShellTrace trace;
  FakeDownloadService service;
  service.engine->answer_quit_at_once = true;
  static int power_offs = 0;
  power_offs = 0;
  SetShutdownForTesting([] { ++power_offs; });
  g_shutdown_after_sync = true;
  service.on_init = [this] {
    // What the steps before the engine front end left.
    EXPECT_TRUE(g_process);
    EXPECT_EQ(ui_locale::DesktopLocale(), LoadedLocale());  // no stored choice
    EXPECT_TRUE(platform::path_exists(home_.user_data() + "/Local State"));
    const int fd = platform::connect_user_socket(shell_message::kSocketFolder,
                                                 shell_message::kWindowName);
    EXPECT_GE(fd, 0);
    ::close(fd);
    QuitBySocketOnceRunning();
  };

  EXPECT_EQ(0, RunZembraMain(nullptr));

  const std::string app = AppFolder();
  const std::vector<std::string> expected = {
      "CreateMutex",
      "InstallHandlers",
      "AtExitManager",
      "MessageObserver::GetInstance",
      "RegisterPathProvider",
      "Importer::Run",
      "MainMessageLoop",
      "UserDataFolder",
      "ZembraProcessImpl",
      "LocalState",
      "CheckPendingUpdate",
      "LoadLocalePack",
      "StartThreads",
      "RegisterForRestart",
      "CQDResourceBundle::InitSharedInstance",
      "SetSkinResourceModule(" + app + "/skin/default.zip)",
      "ViewsDelegate",
      "DownloadService::Init",
      "fake: DownloadService::Init",
      "ReportStartKind",
      "TerminateProcessesByName(ZembraNotify.exe)",
      "RemoveStaleOverlayDlls",
      "UserMgr::ApplySetting(22, 0, 0)",
      "StatusTrayHandler::Init",
      "StartBackupAgent",
      "RunMainMessageLoop",
      "RequestQuit",
      "StopTasksForQuit",
      "engine: StopTasksForQuit",
      "OnQuitReady",
      "CloseHelpersAtExit",
      "DownloadService::Uninit",
      "fake: DownloadService::Uninit",
      "CommitLocalState",
      "DeleteProcess",
      "ShutdownWindows",
      "StopBackupAgent",
      "DestroyMainLoop",
      "AtExitManagerEnds",
  };
  // With no stored account the account model asks for the login panel;
  // when that request runs relative to the quit depends on
  // the socket, so it is left out of the order.
  std::vector<std::string> steps = trace.steps();
  steps.erase(std::remove(steps.begin(), steps.end(), "CreatePanel(0)"),
              steps.end());
  EXPECT_EQ(expected, steps);
  EXPECT_EQ(1, power_offs);
  // The start kind reached the engine as a record.
  bool start_kind = false;
  for (const auto& r : service.engine->Records())
    start_kind =
        start_kind || (r->event == "E1002" && r->properties["P101"] == "V1006");
  EXPECT_TRUE(start_kind);
  // The window is gone with the client.
  EXPECT_LT(platform::connect_user_socket(shell_message::kSocketFolder,
                                          shell_message::kWindowName),
            0);
  EXPECT_FALSE(g_process);
}

TEST_F(ZembraMainTest, TwoQuitsBeforeTheEngineAnswersSendOneStop) {
  ScopedShellTrace trace;
  FakeDownloadService service;
  service.on_init = [&service] {
    ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [&service] {
      RequestQuit();
      RequestQuit();
      EXPECT_EQ(1, service.engine->stop_requests.load());
      EXPECT_TRUE(g_quit_requested);
      service.engine->AnswerQuit();
    });
  };
  EXPECT_EQ(0, RunZembraMain(nullptr));
  EXPECT_EQ(1, service.engine->stop_requests.load());
  EXPECT_EQ(1, trace.Count("OnQuitReady"));
  // Answered: a later quit asks the engine again.
  EXPECT_FALSE(g_quit_requested);
}

TEST_F(ZembraMainTest, TheShippedPackOfTheLocaleSettingIsLoaded) {
  const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
  ASSERT_TRUE(source);
  SetLocaleFolderForTesting(std::string(source) + "/locales");
  ASSERT_TRUE(platform::make_dir_chain(home_.user_data()));
  std::ofstream(home_.user_data() + "/Local State")
      << R"({"intl": {"app_locale": "zh-TW"}})";
  FakeDownloadService service;
  service.with_engine = false;
  std::string locale;
  std::u16string title;
  service.on_init = [&] {
    locale = LoadedLocale();
    title = LocalePackString(15700);
    ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [] { RequestQuit(); });
  };
  EXPECT_EQ(0, RunZembraMain(nullptr));
  EXPECT_EQ(locale, "zh-TW");
  EXPECT_EQ(title, u"Zembra提示");
}

TEST_F(ZembraMainTest, WithoutAChoiceTheDesktopsLanguageIsLoaded) {
  const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
  ASSERT_TRUE(source);
  SetLocaleFolderForTesting(std::string(source) + "/locales");
  // A traditional-Chinese desktop: neither the setting's default (zh-CN)
  // nor the pack of any other language.
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old ? old : "";
  ::setenv("LC_ALL", "zh_TW.UTF-8", 1);
  FakeDownloadService service;
  service.with_engine = false;
  std::string locale;
  std::u16string title;
  service.on_init = [&] {
    locale = LoadedLocale();
    title = LocalePackString(12815);  // not the simplified pack's text
    ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [] { RequestQuit(); });
  };
  EXPECT_EQ(0, RunZembraMain(nullptr));
  if (old)
    ::setenv("LC_ALL", saved.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  EXPECT_EQ(locale, "zh-TW");
  EXPECT_EQ(title, u"建立桌面捷徑");
}

TEST_F(ZembraMainTest, WithoutAnEngineTheQuitGoesOnAtOnce) {
  ScopedShellTrace trace;
  FakeDownloadService service;
  service.with_engine = false;
  service.on_init = [] {
    ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [] { RequestQuit(); });
  };
  EXPECT_EQ(0, RunZembraMain(nullptr));
  EXPECT_EQ(1, trace.Count("OnQuitReady"));
  EXPECT_EQ(0, trace.Count("StopTasksForQuit"));
  // No engine: neither the settings push nor any report reached one.
  EXPECT_EQ(0, trace.Count("UserMgr::ApplySetting(22, 0, 0)"));
}

TEST_F(ZembraMainTest, ASecondStartActivatesTheFirstOnceAndStartsNothing) {
  const int lock = HoldLock();
  platform::user_socket_server window;
  ASSERT_TRUE(
      window.listen(shell_message::kSocketFolder, shell_message::kWindowName));
  ScopedShellTrace trace;
  FakeDownloadService service;
  const int threads = ThreadCount();

  EXPECT_EQ(0, RunZembraMain(nullptr));

  EXPECT_EQ((std::vector<std::string>{"CreateMutex", "PostMessage(1134)"}),
            trace.steps());
  EXPECT_EQ(threads, ThreadCount());
  EXPECT_EQ(nullptr, QCoreApplication::instance());
  // Exactly one datagram: 1134, wParam 0, lParam 0.
  bool refused = false;
  int peer = -1;
  ASSERT_TRUE(test_kit::eventually([&] {
    peer = window.accept_peer(&refused);
    return peer >= 0;
  }));
  uint8_t buffer[64];
  const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
  const uint8_t expected[20] = {0x6E, 0x04, 0x00, 0x00};
  ASSERT_EQ(20, n);
  EXPECT_EQ(0, std::memcmp(expected, buffer, 20));
  EXPECT_EQ(0, ::recv(peer, buffer, sizeof buffer, 0));  // then the end
  ::close(peer);
  ::close(lock);
}

TEST_F(ZembraMainTest, RestartByYourselfStartsFullyWhileTheLockIsHeld) {
  const int lock = HoldLock();
  command_line_ = CommandLine(
      std::vector<std::string>{"/opt/zembra/zembra", "--restart_by_yourself"});
  ScopedShellTrace trace;
  FakeDownloadService service;
  service.engine->answer_quit_at_once = true;
  service.on_init = [] { QuitBySocketOnceRunning(); };

  EXPECT_EQ(0, RunZembraMain(nullptr));

  EXPECT_EQ(1, trace.Count("RunMainMessageLoop"));
  EXPECT_EQ(0, trace.Count("ReportStartKind"));
  for (const auto& r : service.engine->Records())
    EXPECT_NE("E1002", r->event);
  ::close(lock);
}

TEST_F(ZembraMainTest, ARequestedRestartRelaunchesWithTheSwitchAndNoVersion) {
  // The relaunched "client": a script that writes what it was given.
  const std::string out = home_.root + "/relaunched";
  const std::string script = home_.root + "/client.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "{ echo \"$@\"; echo \"${ZEMBRA_VERSION-unset}\";"
                        << " readlink /proc/self/fd/3; } > '" << out
                        << ".tmp'\nmv '" << out << ".tmp' '" << out << "'\n";
  ::chmod(script.c_str(), 0700);
  SetRelaunchProgramForTesting(script);
  ::setenv("ZEMBRA_VERSION", "1.0.0.1", 1);
  FakeDownloadService service;
  service.engine->answer_quit_at_once = true;
  service.on_init = [] {
    g_restart_requested = true;
    QuitBySocketOnceRunning();
  };

  EXPECT_EQ(0, RunZembraMain(nullptr));
  EXPECT_EQ((std::vector<std::string>{script, "--restart_by_yourself"}),
            RelaunchArgvForTesting());
  EXPECT_EQ(0, RelaunchIfNeeded());
  ::unsetenv("ZEMBRA_VERSION");

  std::string text;
  ASSERT_TRUE(test_kit::eventually(
      [&] { return platform::read_whole_file(out, &text); }));
  // The new process holds the single-instance lock from its start.
  EXPECT_EQ("--restart_by_yourself\nunset\n" + LockPath() + "\n", text);
  EXPECT_TRUE(RelaunchArgvForTesting().empty());
}

TEST_F(ZembraMainTest, NoRestartRequestedRelaunchesNothing) {
  FakeDownloadService service;
  service.engine->answer_quit_at_once = true;
  service.on_init = [] { QuitBySocketOnceRunning(); };
  EXPECT_EQ(0, RunZembraMain(nullptr));
  EXPECT_TRUE(RelaunchArgvForTesting().empty());
}

TEST(KillLauncherProcesses, EndsTheFoldersLaunchersAndItselfLast) {
  client_test::ScopedHome home;
  const std::string folder = home.root + "/bin";
  const std::string elsewhere = home.root + "/elsewhere";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(elsewhere.c_str(), 0700));
  // This test program stands in for the launcher; a same-named program in
  // another folder must stay.
  const std::string launcher = folder + "/zembra";
  if (::link("/proc/self/exe", launcher.c_str()) != 0)
    std::filesystem::copy_file("/proc/self/exe", launcher);
  std::filesystem::copy_file("/bin/sleep", elsewhere + "/zembra");

  auto start = [](const std::string& path, const char* role,
                  std::vector<std::string> argv) {
    if (role)
      ::setenv("ZEMBRA_TEST_LAUNCHER_ROLE", role, 1);
    platform::spawn_options o;
    o.detached = false;
    std::string error;
    const pid_t pid = platform::spawn_process(path, argv, o, &error);
    ::unsetenv("ZEMBRA_TEST_LAUNCHER_ROLE");
    EXPECT_GT(pid, 0) << error;
    return pid;
  };
  const pid_t waiting[] = {start(launcher, "wait", {launcher}),
                           start(launcher, "wait", {launcher})};
  const pid_t other =
      start(elsewhere + "/zembra", nullptr, {elsewhere + "/zembra", "60"});
  ASSERT_TRUE(test_kit::eventually([&] {
    return platform::list_own_processes(folder, "zembra").size() == 2;
  }));

  // Bounded waits: whatever was not ended is killed at the end.
  auto ended = [](pid_t pid, int* status) {
    return test_kit::eventually(
        [&] { return ::waitpid(pid, status, WNOHANG) == pid; });
  };
  const pid_t killer = start(launcher, "kill", {launcher});
  int status = 0;
  ASSERT_TRUE(ended(killer, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  for (pid_t pid : waiting) {
    const bool gone = ended(pid, &status);
    EXPECT_TRUE(gone && WIFSIGNALED(status)) << pid;
    if (!gone) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  EXPECT_EQ(0, ::kill(other, 0));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

using ZembraMainDeathTest = ZembraMainTest;

TEST_F(ZembraMainDeathTest, NoLocalePackEndsTheStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The desktop's language, with no pack of it.
  const std::string locale = ui_locale::DesktopLocale();
  ::unlink((locales_ + "/" + locale + ".strings").c_str());
  FakeDownloadService service;
  EXPECT_DEATH(RunZembraMain(nullptr), "Locale could not be found for " + locale);
}

}  // namespace
