// What the move tool reaches outside its window, on this system:
//
// - The client's single-instance lock: a flock() on the file
//   "GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}" in the product's
//   "User Data" folder, the lock the client holds for its life.
// - Ending the client: only our own, the processes of this user whose
//   executable is the file "zembra" (exact name) in the tool's own folder,
//   each checked through /proc and ended by process id; never by name
//   alone, never another user's or another folder's.
// - The restart: "<tool's folder>/zembra --glintsync_disk_startup", by
//   absolute path with an argument vector.
//
// Thread-safety: the window's thread.
#pragma once

#include <string>

#include "tools/move_tool/main_dlg.h"

namespace move_tool {

constexpr char kClientLockName[] =
    "GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}";
constexpr char kLauncherFile[] = "zembra";
constexpr char kRestartSwitch[] = "--glintsync_disk_startup";

// The name of the client's single-instance lock.
std::string ClientMutexName();
// The client's lock file, or empty without a home.
std::string ClientLockPath();

// Ends the processes of this user running "<folder>/zembra" (not this
// process); answers how many were ended.
int TerminateClientProcess(const std::string& folder);

class MoveToolHostImpl : public MoveToolHost {
 public:
  // `program_folder`: the tool's folder, ending in '/'. `loop`: the window
  // thread's loop, quit by EndProcess.
  MoveToolHostImpl(std::string program_folder, platform::message_loop* loop);
  ~MoveToolHostImpl() override;

  LockResult TakeClientLock() override;
  void ReleaseClientLock() override;
  void TerminateClient() override;
  bool StartWorker(MoveReportSink* sink,
                   const std::string& old_folder,
                   const std::string& new_folder) override;
  void SaveSyncPath(const std::string& profile,
                    const std::u16string& new_folder) override;
  void RestartClient() override;
  void EndProcess(int code) override;

  int exit_code() const { return exit_code_; }

 private:
  std::string program_folder_;
  platform::message_loop* loop_;
  int lock_fd_ = -1;
  int exit_code_ = 0;
};

// The program's run after Qt is set up: `args` are the arguments after the
// program. Answers the exit code (0).
int MoveToolMain(const std::vector<std::string>& args);

}  // namespace move_tool
