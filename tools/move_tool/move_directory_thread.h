// The move tool's worker: moves every entry of the old sync folder into the
// new one, keeping the layout, and reports to the progress window.
//
// On one file system (same device id of the two roots) every file is moved
// by rename(2): no bytes are copied and there are no in-file reports. Across
// file systems (or when a rename answers EXDEV, as on a mount point inside
// the tree) each file is copied with a progress callback, at most one
// in-file report per 50 ms. A symbolic link is moved as the link itself and
// never followed. FIFOs, sockets and device nodes carry no data: renamed
// with the rest on one file system, left in the old folder otherwise.
//
// A destination file that exists already is set aside into the holding
// folder (a hidden sibling of the new root, ".<name>.zembra-set-aside") under
// its path relative to the new root, so that nothing of the user's is
// overwritten; after a success the holding folder stays when it holds
// anything (the files it holds were replaced by the move) and goes when it
// is empty.
//
// Success: every file arrived whole (copies are flushed and their sizes
// checked); only then is the old tree removed, and only what was moved: the
// moved files' folders when they are empty, the old root last. A file that
// appeared in the old tree after it was listed is left there.
//
// Failure: the failure is reported (code 1, the Win32 error number of the
// rename or copy that failed: 112 for a full disk, 32 for a file in use;
// 0 when a file in the way could not be set aside) and the worker waits until the window has shown it; then the
// roll-back undoes what the worker did, and only that: renamed files go back
// to their former places in the order they were moved, copies the worker
// made are removed, folders it created are removed when empty (deepest
// first), set-aside files return to their places. The old tree is never
// touched by a failed move.
//
// Reports reach the window synchronously (MoveReportSink): 3 start (total
// bytes), 0 in-file progress (bytes of the current file), 2 file finished
// (its size), 1 failure (error), 4 finished (1 on success, else 0).
//
// Thread-safety: a MoveDirectoryThread is set up on the window's thread and
// then used only by its worker thread; the sink is called on the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"

namespace move_tool {

enum MoveReportCode : uint32_t {
  kReportFileProgress = 0,
  kReportFailed = 1,
  kReportFileDone = 2,
  kReportStart = 3,
  kReportFinished = 4,
};

// The window's side of the reports. Each call returns once the window has
// handled the report (a failure: once its message was closed).
class MoveReportSink {
 public:
  virtual ~MoveReportSink() = default;
  virtual void Report(uint32_t code, uint64_t value) = 0;
};

// The file operations the worker relies on, one place for every system
// call, so that tests can make the disk fail. Every call answers 0 or a
// Win32 error number.
class MoveFileOps {
 public:
  virtual ~MoveFileOps() = default;
  // rename(2): replaces a file at `to`; kErrorNotSameDevice across file
  // systems.
  virtual uint32_t Rename(const std::string& from, const std::string& to);
  // Copies a regular file into a new file `to` (mode kept), calling
  // `progress` with the bytes copied so far after each chunk; flushes it to
  // the disk before answering. A partly written copy is removed.
  virtual uint32_t CopyFile(const std::string& from,
                            const std::string& to,
                            const std::function<void(uint64_t)>& progress);
  // Recreates a symbolic link with the same target at `to`.
  virtual uint32_t CopyLink(const std::string& from, const std::string& to);
  // mkdir(2) of one folder (mode 0700).
  virtual uint32_t MakeDir(const std::string& path);
  // Removes a file or a link (never what it points to).
  virtual uint32_t RemoveFile(const std::string& path);
  // Removes an empty folder.
  virtual uint32_t RemoveDir(const std::string& path);
};

class MoveDirectoryThread {
 public:
  // Set up on the window's thread: the roots as given (no separator added
  // or removed), the holding folder, and the two flags.
  MoveDirectoryThread(const std::string& old_root,
                      const std::string& new_root,
                      MoveReportSink* sink,
                      MoveFileOps* ops,
                      platform::clock& clock);

  // The thread body: total, start report, move, removal or roll-back, end
  // report.
  void Run();

  // Bytes of the regular files (and links) below `folder`, links not
  // followed; an unlistable folder adds 0.
  static uint64_t TotalSize(const std::string& folder);

  bool same_volume() const { return same_volume_; }
  int result() const { return result_; }
  const std::string& holding_folder() const { return holding_; }

 private:
  enum class kind { file, link, folder, fifo, other };
  struct entry {
    std::string name;
    kind what = kind::other;
    uint64_t size = 0;
    uint32_t mode = 0;
  };
  static bool List(const std::string& folder, std::vector<entry>* out);

  // The target of a path below the old root, and the reverse.
  std::string Target(const std::string& path) const;
  std::string FormerPlace(const std::string& path) const;

  bool CopyTree(const std::string& folder);
  // Moves one non-folder entry to `to` (renamed, else copied); false with
  // the error to report.
  bool MoveOne(const std::string& from, const std::string& to,
               const entry& e, uint32_t* error);
  // Sets an existing destination aside into the holding folder.
  bool SetAside(const std::string& target);
  void RollBack();
  void RestoreSetAside();
  void RemoveTreeEntries(const std::string& folder);
  void RemoveHoldingFolder();
  void CopyProgressRoutine(uint64_t copied);

  const std::string old_root_;
  const std::string new_root_;
  std::string holding_;
  MoveReportSink* const sink_;
  MoveFileOps* const ops_;
  platform::clock& clock_;
  bool new_root_absent_ = false;
  bool same_volume_ = false;
  int result_ = 0;
  // Folders the worker made in the new tree, in order.
  std::vector<std::string> created_folders_;
  // Files and links the worker copied into the new tree, in order.
  std::vector<std::string> created_files_;
  // Files renamed into the new tree, in order.
  std::vector<std::string> moved_;
  // (place in the holding folder, former place) of set-aside files.
  std::vector<std::pair<std::string, std::string>> set_aside_;
  // Folders the worker made in the holding folder.
  std::vector<std::string> holding_folders_;
  // Old-tree entries that arrived whole, for the removal after success.
  std::vector<std::string> arrived_;
  uint64_t last_report_ms_ = 0;
};

// Starts the worker on its own thread ("MoveDirectoryThread", cut to the 15
// characters a thread name holds) when the old root is an existing folder;
// false (and no worker) otherwise, and for a second call. The worker stays
// until JoinMoveDirectoryThread.
bool StartMoveDirectoryThread(MoveReportSink* sink,
                              const std::string& old_root,
                              const std::string& new_root);
// Waits for the worker's thread to end and frees it (nothing without one).
// Called on the window's thread once the window has ended.
void JoinMoveDirectoryThread();

}  // namespace move_tool
