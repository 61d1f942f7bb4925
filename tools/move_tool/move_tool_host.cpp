/*
 * Runs the move tool from its parsed command line to its exit code, and does the system work its
 * dialog needs: locking, ending and restarting the client, starting the worker, saving the new
 * path. MoveToolMain builds loop, sink, window, host and dialog, then pumps until EndProcess stops
 * the loop. The worker is joined before these objects go, and the exit code is read from the host
 * last.
 */
#include "tools/move_tool/move_tool_host.h"

#include "client/common/locale_pack.h"
#include "common/utils/ui_locale.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "client/common/ui_message_pump.h"
#include "common/utils/app_path.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "tools/move_tool/move_arguments.h"
#include "tools/move_tool/move_window.h"
#include "tools/move_tool/sync_database.h"

namespace move_tool {

std::string ClientMutexName() {
  return kClientLockName;
}

std::string ClientLockPath() {
  const std::string app_data =
      platform::known_folder_path(platform::known_folder::app_data);
  if (app_data.empty())
    return std::string();
  return app_data + "/Zembra Network/Zembra/User Data/" + ClientMutexName();
}

int TerminateClientProcess(const std::string& folder) {
  if (folder.empty())
    return 0;
  int ended = 0;
  for (const platform::own_process& p :
       platform::list_own_processes(folder, kLauncherFile)) {
    // The listing ignores letter case; the client's file name is exact.
    const size_t slash = p.executable.rfind('/');
    // The tool's own pid is skipped, and the last path part must match exactly: "/x/Zembra" yields
    // "Zembra" and is passed over. Without a slash the whole string is compared.
    if (p.pid == ::getpid() ||
        p.executable.substr(slash == std::string::npos ? 0 : slash + 1) !=
            kLauncherFile)
      continue;
    if (platform::end_process(p))
      ++ended;
  }
  return ended;
}

MoveToolHostImpl::MoveToolHostImpl(std::string program_folder,
                                   platform::message_loop* loop)
    : program_folder_(std::move(program_folder)), loop_(loop) {}

MoveToolHostImpl::~MoveToolHostImpl() {
  ReleaseClientLock();
}

MoveToolHost::LockResult MoveToolHostImpl::TakeClientLock() {
  const std::string path = ClientLockPath();
  if (path.empty())
    return LockResult::failed;
  // O_CREAT makes the file but not its folders, so a missing "User Data" folder gives `failed`.
  // O_CLOEXEC keeps the descriptor out of a restarted client, where an inherited copy would keep
  // the lock held.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return LockResult::failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close(), which may change it.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockResult::held_by_client : LockResult::failed;
  }
  lock_fd_ = fd;
  return LockResult::taken;
}

void MoveToolHostImpl::ReleaseClientLock() {
  // Closing the descriptor drops the flock; the -1 makes a repeated call, such as the
  // destructor's, do nothing.
  if (lock_fd_ >= 0)
    ::close(lock_fd_);
  lock_fd_ = -1;
}

void MoveToolHostImpl::TerminateClient() {
  TerminateClientProcess(program_folder_);
}

bool MoveToolHostImpl::StartWorker(MoveReportSink* sink,
                                   const std::string& old_folder,
                                   const std::string& new_folder) {
  return StartMoveDirectoryThread(sink, old_folder, new_folder);
}

void MoveToolHostImpl::SaveSyncPath(const std::string& profile,
                                    const std::u16string& new_folder) {
  // The qualifier picks the free function; the bare name would find this method and recurse.
  move_tool::SaveSyncPath(profile, new_folder);
}

void MoveToolHostImpl::RestartClient() {
  if (program_folder_.empty())
    return;
  const std::string launcher = program_folder_ + kLauncherFile;
  std::string error;
  platform::spawn_options options;
  if (platform::spawn_process(launcher, {launcher, kRestartSwitch}, options,
                              &error) < 0)
    ZLOG_WARNING("cannot restart the client: " + error);
}

void MoveToolHostImpl::EndProcess(int code) {
  // Stored before the loop is told to quit, as MoveToolMain reads it after the pump returns.
  exit_code_ = code;
  loop_->quit_now();
}

int MoveToolMain(const std::vector<std::string>& args) {
  MoveArguments parsed;
  if (!ParseMoveArguments(ArgumentText(args), &parsed))
    return 0;
  // The texts in the user interface's language, from the packs beside the
  // program (the built-in Chinese texts without them).
  LoadLocalePack(get_exe_dir() + "locales", ui_locale::UiLocale());
  int code = 0;
  {
    platform::message_loop loop;
    WindowReportSink sink(loop.task_runner());
    MoveWindow window;
    MoveToolHostImpl host(get_exe_dir(), &loop);
    CMainDlg dialog(&window, &host, &sink);
    sink.set_dialog(&dialog);
    dialog.SetPaths(parsed.old_folder, parsed.new_folder, parsed.profile);
    window.Show();
    dialog.OnInitDialog();
    {
      UiMessagePump pump(&loop);
      pump.Run();
    }
    // The worker reports through the sink, so it must have finished before this block destroys the
    // sink and the loop.
    JoinMoveDirectoryThread();
    code = host.exit_code();
  }
  return code;
}

}  // namespace move_tool
