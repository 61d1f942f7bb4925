#include "client/app/zembra_main.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "client/app/client_links.h"
#include "client/app/message_observer.h"
#include "client/app/shell_message.h"
#include "client/app/test_control.h"
#include "client/app/zembra_process_impl.h"
#include "client/common/check.h"
#include "client/common/command_line.h"
#include "client/common/locale_pack.h"
#include "client/common/notification_service.h"
#include "client/common/shell_trace.h"
#include "client/common/ui_message_pump.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/client_quit.h"
#include "client/coresync/download_service.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/sync_folder.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/update/update_handler.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/importer/importer.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/qui/qdgui/qd_resource_bundle.h"
#include "client/qui/views/forced_update_panels/update_progress_window.h"
#include "client/qui/views/styled_frames.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_factory.h"
#include "interfaces/plexa.h"
#include "platform/alloc/allocator.h"
#include "platform/base/at_exit.h"
#include "platform/base/message_loop.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"

namespace {

constexpr char kRestartByYourself[] = "restart_by_yourself";
constexpr char kRestoreLastSession[] = "restore-last-session";
constexpr int kNoInstanceLock = -1;

const CommandLine* g_test_command_line = nullptr;
std::string g_test_relaunch_program;
void (*g_test_shutdown)() = nullptr;
std::string g_test_locale_folder;

// The single-instance lock: its descriptor stays open (and the lock held)
// for the life of the process; a relaunch hands it to the new process.
int g_instance_lock = kNoInstanceLock;
// The relaunch command line, stored by the shut-down.
std::unique_ptr<CommandLine> g_relaunch;

// ---- The single-instance lock ----

enum class LockResult { created, already_exists, failed };

std::string InstanceLockPath() {
  std::string user_data;
  if (!ZembraPathProvider(zembra::USER_DATA_FOLDER, &user_data))
    return std::string();
  return user_data + "/" +
         platform::utf16_to_utf8(GetSingleInstanceMutexName());
}

// A relaunched client gets its parent's locked descriptor as 3 (see
// RelaunchIfNeeded); it keeps the lock for this process.
bool AdoptInheritedLock(const std::string& path) {
  struct stat inherited, file;
  if (::fstat(3, &inherited) != 0 || ::stat(path.c_str(), &file) != 0 ||
      inherited.st_dev != file.st_dev || inherited.st_ino != file.st_ino)
    return false;
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  g_instance_lock = 3;
  return true;
}

LockResult CreateInstanceLock() {
  if (g_instance_lock != kNoInstanceLock)
    return LockResult::already_exists;
  const std::string path = InstanceLockPath();
  if (path.empty())
    return LockResult::failed;
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return LockResult::failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    if (busy && AdoptInheritedLock(path))
      return LockResult::already_exists;
    return busy ? LockResult::already_exists : LockResult::failed;
  }
  g_instance_lock = fd;
  return LockResult::created;
}

// ---- Process-wide handlers ----

void OnOutOfMemory() {
  // The allocator's statistics, written on the stack (nothing may be
  // allocated now), so that they reach the log and a crash dump.
  char stats[32768];
  const size_t n = platform::write_allocator_stats(stats, sizeof stats);
  if (n > 0) [[maybe_unused]]
    ssize_t w = ::write(2, stats, n);
  ::_exit(1);
}

void OnInvalidParameterOrPureCall() {
  static const char kText[] = "invalid parameter or pure virtual call\n";
  [[maybe_unused]] ssize_t w = ::write(2, kText, sizeof kText - 1);
  ::_exit(1);
}

class ScopedProcessHandlers {
 public:
  ScopedProcessHandlers()
      : old_new_(std::set_new_handler(OnOutOfMemory)),
        old_terminate_(std::set_terminate(OnInvalidParameterOrPureCall)) {
    // The allocator is found now, while finding it may still allocate.
    platform::allocator_name();
  }
  ~ScopedProcessHandlers() {
    std::set_new_handler(old_new_);
    std::set_terminate(old_terminate_);
  }

 private:
  std::new_handler old_new_;
  std::terminate_handler old_terminate_;
};

// ---- The main loop's objects ----

// The Qt application stands in for the window system under the message
// loop. The main loop's object makes it, but it outlives the at-exit list:
// singletons that end there (the tray among them) still own Qt objects, and
// no Qt object may be deleted once the application is gone.
class QtApplicationHolder {
 public:
  QtApplicationHolder() = default;
  QtApplicationHolder(const QtApplicationHolder&) = delete;
  QtApplicationHolder& operator=(const QtApplicationHolder&) = delete;
  void Make() {
    if (!QCoreApplication::instance())
      app_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  int argc_ = 1;
  char name_[8] = "zembra";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

class MainLoop {
 public:
  explicit MainLoop(QtApplicationHolder* app) {
    app->Make();
    pthread_setname_np(pthread_self(), "CrZembraMain");
    ui_ = std::make_unique<ZembraThread>(ZembraThread::UI, &loop_);
    pump_ = std::make_unique<UiMessagePump>(&loop_);
  }
  ~MainLoop() {
    pump_.reset();
    ui_.reset();
  }
  void Run() { pump_->Run(); }

 private:
  platform::message_loop loop_;
  std::unique_ptr<ZembraThread> ui_;
  std::unique_ptr<UiMessagePump> pump_;
};

std::string AppFolder() {
  std::string folder;
  ZembraPathProvider(zembra::APP_FOLDER, &folder);
  return folder;
}

// ---- Start-up steps ----

// No counterpart registers a program for a restart after a system update:
// the command line is made and nothing else happens.
void RegisterForRestart(const CommandLine& command_line) {
  CommandLine restart = command_line;
  if (!restart.HasSwitch(kRestoreLastSession))
    restart.AppendSwitch(kRestoreLastSession);
  ShellStep("RegisterForRestart");
}

void SendStartupReports(const CommandLine& command_line) {
  if (command_line.HasSwitch("package")) {
    ShellStep("SleepFor(15000)");
    SleepFor(15000);
  }
  if (command_line.HasSwitch("Install_statistic")) {
    ShellStep("ReportEvent(E1001)");
    zembra_task_statistic::GetInstance()->ReportEvent("E1001", "");
  }
  if (!command_line.HasSwitch(kRestartByYourself)) {
    ShellStep("ReportStartKind");
    zembra_task_statistic::GetInstance()->ReportStartKind(command_line);
  }
  ShellStep("TerminateProcessesByName(ZembraNotify.exe)");
  TerminateProcessesByName(u"ZembraNotify.exe");
  ShellStep("RemoveStaleOverlayDlls");
  RemoveStaleOverlayDlls(GetShellExtFolder(false));
  if (DownloadService::GetInstance()->plexa2()) {
    ShellStep("UserMgr::ApplySetting(22, 0, 0)");
    ZLOG_INFO("the network settings go to the engine (setting 22)");
    ApplySetting(22, 0, false);
  }
}

void StartBackupAgent() {
  if (!g_process->local_state()->GetBoolean(prefs::kIsStartOlv))
    return;
  ShellStep("StartBackupAgent");
  TerminateProcessesByName(u"backupagent.exe");
  const std::string folder = AppFolder();
  const std::string program = folder + "/backupagent";
  platform::spawn_options options;
  options.working_dir = folder;
  std::string error;
  if (platform::spawn_process(program, {program}, options, &error) < 0)
    ZLOG_INFO(error);
}

// ---- Shut-down steps ----

void CloseHelpersAtExit() {
  ShellStep("CloseHelpersAtExit");
  if (ZembraUpdateHandler::GetInstance()->HasSession())
    ZembraUpdateHandler::GetInstance()->StopUpdate();
  TerminateProcessesByName(u"ZembraNotify.exe");
  MessageObserver::GetInstance()->Destroy();
  RemoveSendToShortcut();
  // The browser's data provider stops its threads while the client's
  // services are still there.
  FolderDataProvider::DestroyInstance();
  // Windows go while Qt is still there: the open ones of the controllers,
  // and those closed during the quit whose deletion was still pending.
  UpdateProgressDialog::GetInstance()->CloseForShutdown();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void CommitLocalState() {
  ShellStep("CommitLocalState");
  PrefService* local_state = g_process->local_state();
  g_process->profile_manager();
  if (local_state)
    local_state->CommitPendingWrite();
}

void StoreRelaunchCommandLine() {
  if (!g_restart_requested)
    return;
  ShellStep("StoreRelaunchCommandLine");
  std::string program = g_test_relaunch_program;
  if (program.empty())
    program = platform::executable_path();
  g_relaunch = std::make_unique<CommandLine>(std::vector<std::string>{
      program, std::string("--") + kRestartByYourself});
}

void PowerOffIfRequested() {
  if (!g_shutdown_after_sync)
    return;
  ShellStep("ShutdownWindows");
  if (g_test_shutdown)
    g_test_shutdown();
  else
    ShutdownWindows();
}

void StopBackupAgent() {
  ShellStep("StopBackupAgent");
  TerminateProcessesByName(u"backupagent.exe");
}

}  // namespace

int RunZembraMain(void* instance) {
  (void)instance;  // the launcher's module: nothing here needs it
  // 1. The command line and the single instance.
  const CommandLine command_line = g_test_command_line
                                       ? *g_test_command_line
                                       : CommandLine::ForCurrentProcess();
  const LockResult lock = CreateInstanceLock();
  ShellStep("CreateMutex");
  if (!command_line.HasSwitch(kRestartByYourself) &&
      lock != LockResult::created) {
    shell_message::Message activate;
    activate.message = shell_message::kActivate;
    if (shell_message::Send(activate))
      ShellStep("PostMessage(1134)");
    return 0;
  }
  // 2. Handlers before anything else.
  ScopedProcessHandlers handlers;
  ShellStep("InstallHandlers");
  // Declared before the at-exit list, so that it ends after it.
  QtApplicationHolder qt_application;
  // 3. Every singleton made from here goes at the end of this scope.
  platform::at_exit_list exit_manager;
  ShellStep("AtExitManager");
  // 4. From here a second instance finds this one.
  MessageObserver::GetInstance();
  ShellStep("MessageObserver::GetInstance");
  // 5, 6.
  RegisterPathProvider();
  ShellStep("RegisterPathProvider");
  Importer::GetInstance()->Run();
  ShellStep("Importer::Run");
  // 7. The UI loop, run by Qt's; the window's messages flow from here.
  auto main_loop = std::make_unique<MainLoop>(&qt_application);
  MessageObserver::GetInstance()->Serve();
  ShellStep("MainMessageLoop");
  // 8. ICU finds its own data. 9.
  std::string user_data;
  PathService::Get(zembra::USER_DATA_FOLDER, &user_data);
  ShellStep("UserDataFolder");
  // 10, 11.
  auto* process = new ZembraProcessImpl();
  ShellStep("ZembraProcessImpl");
  PrefService* local_state = g_process->local_state();
  RegisterAppLocalePref(local_state);
  const std::string locale = ChooseAppLocale(local_state);
  ShellStep("LocalState");
  // 12. An update installer may take over.
  ShellStep("CheckPendingUpdate");
  if (!CheckPendingUpdate(command_line)) {
    delete process;
    main_loop.reset();
    return 0;
  }
  // 13. No locale pack, no client.
  const std::string locales = g_test_locale_folder.empty()
                                  ? AppFolder() + "/locales"
                                  : g_test_locale_folder;
  if (!LoadLocalePack(locales, locale)) {
    const std::string text = "Locale could not be found for " + locale;
    platform::log_write(platform::log_level::fatal, __FILE__, __LINE__, text);
    platform::fatal_stop(text);
  }
  ShellStep("LoadLocalePack");
  // 14.
  g_process->file_thread();
  g_process->process_launcher_thread();
  g_process->watchdog_thread();
  ShellStep("StartThreads");
  RegisterForRestart(command_line);
  // 15 (common controls) has no counterpart. 16-18: the UI kit.
  CQDResourceBundle::InitSharedInstance();
  ShellStep("CQDResourceBundle::InitSharedInstance");
  if (command_line.HasSwitch("use-skin-test")) {
    const std::string folder = AppFolder() + "/skin_test";
    SetSkinFolder(platform::utf8_to_utf16(folder));
    ShellStep("SetSkinFolder(" + folder + ")");
  } else {
    const std::string archive = AppFolder() + "/skin/default.zip";
    SetSkinResourceModule(archive);
    ShellStep("SetSkinResourceModule(" + archive + ")");
  }
  qui::InstallViewsDelegate();
  InstallKitHooks();
  InstallPanelViews();
  ShellStep("ViewsDelegate");
  // 19-22.
  ShellStep("DownloadService::Init");
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    DownloadService::GetInstance()->SetScreenSize(pixels.width(),
                                                  pixels.height());
  }
  DownloadService::GetInstance()->Init();
  SendStartupReports(command_line);
  ShellStep("StatusTrayHandler::Init");
  StatusTrayHandler::GetInstance()->Init();
  StartBackupAgent();
  test_control::StartIfAsked();
  // 23.
  ShellStep("RunMainMessageLoop");
  main_loop->Run();

  // Shut-down.
  test_control::Stop();
  CloseHelpersAtExit();
  ShellStep("DownloadService::Uninit");
  DownloadService::GetInstance()->Uninit();
  CommitLocalState();
  ShellStep("DeleteProcess");
  delete process;
  StoreRelaunchCommandLine();
  PowerOffIfRequested();
  StopBackupAgent();
  ShellStep("DestroyMainLoop");
  main_loop.reset();
  ShellStep("AtExitManagerEnds");
  return 0;
}

int RelaunchIfNeeded() {
  platform::at_exit_list exit_manager;
  if (g_relaunch) {
    platform::spawn_options options;
    options.unset_env = {"ZEMBRA_VERSION"};
    // The new process keeps the single-instance lock held while this one
    // ends, as a named mutex stays while any process holds it.
    if (g_instance_lock != kNoInstanceLock)
      options.keep_fds = {g_instance_lock};
    std::string error;
    if (platform::spawn_process(g_relaunch->program(), g_relaunch->argv(),
                                options, &error) < 0)
      ZLOG_WARNING(error);
    g_relaunch.reset();
  }
  return 0;
}

void SetCommandLineForTesting(const CommandLine* command_line) {
  g_test_command_line = command_line;
}

void SetRelaunchProgramForTesting(const std::string& program) {
  g_test_relaunch_program = program;
}

void SetLocaleFolderForTesting(const std::string& folder) {
  g_test_locale_folder = folder;
}

void SetShutdownForTesting(void (*shutdown)()) {
  g_test_shutdown = shutdown;
}

void ReleaseSingleInstanceLockForTesting() {
  if (g_instance_lock != kNoInstanceLock)
    ::close(g_instance_lock);
  g_instance_lock = kNoInstanceLock;
}

std::vector<std::string> RelaunchArgvForTesting() {
  return g_relaunch ? g_relaunch->argv() : std::vector<std::string>();
}
