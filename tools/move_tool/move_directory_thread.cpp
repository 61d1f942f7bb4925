/*
 * Moves a folder tree on a worker thread and keeps enough records to undo it. Run adds up the
 * sizes, then CopyTree walks the old tree and hands each file to MoveOne, after SetAside has
 * cleared its destination. Each step that succeeds is noted in a list, and those lists, not a
 * second look at the disk, decide what RemoveTreeEntries or RollBack touches. Changes to the disk
 * go through MoveFileOps, while listing and existence checks call the system directly.
 * StartMoveDirectoryThread keeps the worker in g_running until JoinMoveDirectoryThread frees it.
 */
#include "tools/move_tool/move_directory_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error/win32_error.h"
#include "platform/log/log.h"
#include "platform/sync/thread.h"

namespace move_tool {

namespace {

constexpr uint64_t kProgressIntervalMs = 50;
constexpr size_t kCopyChunk = 1 << 20;

uint32_t LastError() {
  return platform::win32_error_from_errno(errno);
}

// Uses lstat, so a link whose target is missing still counts as something in the way; a rename
// would replace it.
bool LinkExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRealDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".". "/" and "." give themselves, which
// is how DeviceOf notices that it cannot climb further.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device of `path`, or of the nearest existing folder above it.
bool DeviceOf(std::string path, dev_t* out) {
  for (int i = 0; i < 64; ++i) {
    struct stat st;
    // stat follows links here, because files put below a linked folder land on the device the link
    // leads to.
    if (::stat(path.c_str(), &st) == 0) {
      *out = st.st_dev;
      return true;
    }
    const std::string parent = ParentOf(path);
    if (parent == path)
      return false;
    path = parent;
  }
  return false;
}

}  // namespace

// ---- MoveFileOps: the real system calls ----

uint32_t MoveFileOps::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : LastError();
}

uint32_t MoveFileOps::CopyFile(const std::string& from,
                               const std::string& to,
                               const std::function<void(uint64_t)>& progress) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0)
    return LastError();
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const uint32_t error =
        S_ISREG(st.st_mode) ? LastError() : platform::kErrorAccessDenied;
    ::close(in);
    return error;
  }
  // O_EXCL makes the open fail when anything already has this name. The unlink at the end can
  // therefore only be reached for a file that this call created.
  const int out = ::open(to.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         st.st_mode & 07777);
  if (out < 0) {
    // The error is taken before close, which may change errno.
    const uint32_t error = LastError();
    ::close(in);
    return error;
  }
  uint32_t error = 0;
  std::vector<char> buffer(kCopyChunk);
  uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR)
        continue;
      error = LastError();
      break;
    }
    if (got == 0)
      break;
    // write may accept less than it was given. If it takes 600000 of 1048576 bytes, the next round
    // starts at offset 600000 with 448576 left.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, got - done);
      if (put < 0) {
        if (errno == EINTR)
          continue;
        error = LastError();
        break;
      }
      done += put;
    }
    // The break above leaves only the write loop; this one ends the reading too.
    if (error)
      break;
    copied += static_cast<uint64_t>(got);
    progress(copied);
  }
  // Whole only once it is on the disk: a full disk may show itself only at
  // the flush or the close.
  if (!error && ::fsync(out) != 0)
    error = LastError();
  // The close runs in either case, but its error counts only when nothing failed earlier, so the
  // first cause is the one returned.
  if (::close(out) != 0 && !error)
    error = LastError();
  ::close(in);
  if (error)
    ::unlink(to.c_str());
  return error;
}

uint32_t MoveFileOps::CopyLink(const std::string& from, const std::string& to) {
  std::vector<char> target(4096);
  const ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
  if (n < 0)
    return LastError();
  // readlink does not end the text with a zero. Reading at most size() - 1 bytes leaves room for
  // it.
  target[static_cast<size_t>(n)] = '\0';
  return ::symlink(target.data(), to.c_str()) == 0 ? 0 : LastError();
}

uint32_t MoveFileOps::MakeDir(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : LastError();
}

uint32_t MoveFileOps::RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : LastError();
}

uint32_t MoveFileOps::RemoveDir(const std::string& path) {
  return ::rmdir(path.c_str()) == 0 ? 0 : LastError();
}

// ---- MoveDirectoryThread ----

MoveDirectoryThread::MoveDirectoryThread(const std::string& old_root,
                                         const std::string& new_root,
                                         MoveReportSink* sink,
                                         MoveFileOps* ops,
                                         platform::clock& clock)
    : old_root_(old_root),
      new_root_(new_root),
      sink_(sink),
      ops_(ops),
      clock_(clock) {
  // For "/home/u/New" this is "/home/u/.New.zembra-set-aside". It is only a name at this point;
  // SetAside makes the folder when the first file needs it.
  holding_ = ParentOf(new_root_) + "/." + NameOf(new_root_) +
             ".zembra-set-aside";
  // Noted before the move changes anything. RollBack relies on it to leave alone a new root that
  // was there beforehand.
  new_root_absent_ = !IsRealDirectory(new_root_);
  // One file system when the device ids agree (a new root not made yet
  // counts as the folder that will hold it).
  dev_t old_device = 0, new_device = 0;
  same_volume_ = DeviceOf(old_root_, &old_device) &&
                 DeviceOf(new_root_, &new_device) && old_device == new_device;
}

// Reads the whole folder into memory before the caller acts on it, so renaming entries away does
// not disturb the reading. lstat classes a link as a link even when it points to a folder, which
// keeps the recursive walks inside the tree.
bool MoveDirectoryThread::List(const std::string& folder,
                               std::vector<entry>* out) {
  out->clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return false;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) != 0)
      continue;  // gone since it was listed
    entry e;
    e.name = name;
    e.mode = st.st_mode;
    if (S_ISDIR(st.st_mode)) {
      e.what = kind::folder;
    } else if (S_ISREG(st.st_mode)) {
      e.what = kind::file;
      e.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      e.what = kind::link;
      e.size = static_cast<uint64_t>(st.st_size);
    } else {
      e.what = S_ISFIFO(st.st_mode) ? kind::fifo : kind::other;
    }
    out->push_back(std::move(e));
  }
  ::closedir(dir);
  return true;
}

uint64_t MoveDirectoryThread::TotalSize(const std::string& folder) {
  std::vector<entry> entries;
  if (!List(folder, &entries))
    return 0;
  uint64_t total = 0;
  for (const entry& e : entries) {
    total += e.what == kind::folder ? TotalSize(folder + "/" + e.name) : e.size;
  }
  return total;
}

// Swaps the root and keeps the rest: with roots "/a/Sync" and "/b/New", "/a/Sync/x/y.txt" becomes
// "/b/New/x/y.txt". The path must begin with old_root_, since only its length is used.
std::string MoveDirectoryThread::Target(const std::string& path) const {
  return new_root_ + path.substr(old_root_.size());
}

std::string MoveDirectoryThread::FormerPlace(const std::string& path) const {
  return old_root_ + path.substr(new_root_.size());
}

void MoveDirectoryThread::Run() {
  const uint64_t total = TotalSize(old_root_);
  sink_->Report(kReportStart, total);
  last_report_ms_ = 0;
  if (CopyTree(old_root_)) {
    // Set before the removal, so an old file that cannot be deleted does not turn a finished move
    // into a failure.
    result_ = 1;
    RemoveTreeEntries(old_root_);
    RemoveHoldingFolder();
  } else {
    RollBack();
  }
  sink_->Report(kReportFinished, static_cast<uint64_t>(result_));
}

// Walks depth first. False means that a failure was already reported, and it passes straight up
// through every level so that Run starts the roll-back.
bool MoveDirectoryThread::CopyTree(const std::string& folder) {
  std::vector<entry> entries;
  if (!List(folder, &entries))
    return true;  // nothing of it is moved, nothing of it removed
  for (const entry& e : entries) {
    const std::string from = folder + "/" + e.name;
    const std::string to = Target(from);
    if (e.what == kind::folder) {
      // Only folders made here are recorded, so a roll-back does not try to remove subfolders that
      // the new tree already had.
      if (!IsRealDirectory(to) && ops_->MakeDir(to) == 0)
        created_folders_.push_back(to);
      if (!CopyTree(from))
        return false;
      arrived_.push_back(from);  // after its contents
      continue;
    }
    if (!same_volume_ && (e.what == kind::fifo || e.what == kind::other))
      continue;  // no data to carry; stays in the old folder
    // Must come before MoveOne: a rename would replace the existing file, and CopyFile refuses a
    // name that is taken.
    if (LinkExists(to) && !SetAside(to)) {
      sink_->Report(kReportFailed, 0);
      return false;
    }
    uint32_t error = 0;
    if (!MoveOne(from, to, e, &error)) {
      sink_->Report(kReportFailed, error);
      return false;
    }
    sink_->Report(kReportFileDone, e.size);
  }
  return true;
}

bool MoveDirectoryThread::MoveOne(const std::string& from,
                                  const std::string& to,
                                  const entry& e,
                                  uint32_t* error) {
  if (same_volume_) {
    const uint32_t renamed = ops_->Rename(from, to);
    if (renamed == 0) {
      // Not added to arrived_, because a renamed file has already left the old tree and needs no
      // removal.
      moved_.push_back(to);
      return true;
    }
    if (renamed != platform::kErrorNotSameDevice) {
      // The rename's own number, so that the window names the cause.
      *error = renamed;
      return false;
    }
    // A mount point inside the tree: this one is copied.
  }
  if (e.what == kind::link) {
    *error = ops_->CopyLink(from, to);
  } else {
    *error = ops_->CopyFile(from, to,
                            [this](uint64_t copied) { CopyProgressRoutine(copied); });
  }
  if (*error)
    return false;
  // Recorded only after the copy succeeded. The first list lets RollBack delete the copy, the
  // second lets RemoveTreeEntries delete the original.
  created_files_.push_back(to);
  arrived_.push_back(from);
  return true;
}

bool MoveDirectoryThread::SetAside(const std::string& target) {
  // With the new root "/b/New", "/b/New/x/y.txt" goes to "/b/.New.zembra-set-aside/x/y.txt".
  const std::string aside = holding_ + target.substr(new_root_.size());
  // The holding folder's folders down to the file's, made as needed.
  std::vector<std::string> missing;
  // Climbs from the deepest folder and stops at one that exists, or once the path is shorter than
  // holding_, so nothing above the holding folder is made. The list runs from child to parent,
  // hence the reversed loop that follows.
  for (std::string f = ParentOf(aside);
       f.size() >= holding_.size() && !IsRealDirectory(f); f = ParentOf(f))
    missing.push_back(f);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (ops_->MakeDir(*it) != 0)
      return false;
    holding_folders_.push_back(*it);
  }
  if (ops_->Rename(target, aside) != 0)
    return false;
  // Noted only after the rename, so RestoreSetAside handles only files that really were set aside.
  set_aside_.emplace_back(aside, target);
  return true;
}

void MoveDirectoryThread::CopyProgressRoutine(uint64_t copied) {
  if (copied == 0)
    return;
  const uint64_t now = clock_.now_ms();
  // After a report at 1000 ms, one at 1050 is dropped and one at 1051 is sent. The time is kept
  // across files, so many small copies do not flood the window.
  if (now - last_report_ms_ <= kProgressIntervalMs)
    return;
  sink_->Report(kReportFileProgress, copied);
  last_report_ms_ = now;
}

// The order matters: the new files must leave their places before the set-aside ones return, and
// folders come last because RemoveDir takes only empty ones.
void MoveDirectoryThread::RollBack() {
  // Renamed files back where they were, in the order they were moved.
  for (const std::string& moved : moved_) {
    if (ops_->Rename(moved, FormerPlace(moved)) != 0)
      ZLOG_WARNING("roll-back: cannot put back " + moved);
  }
  // The copies this worker made, then what was set aside in their place.
  for (auto it = created_files_.rbegin(); it != created_files_.rend(); ++it)
    ops_->RemoveFile(*it);
  RestoreSetAside();
  // The folders it made, deepest first; one that holds anything not ours
  // stays.
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it)
    ops_->RemoveDir(*it);
  if (new_root_absent_)
    ops_->RemoveDir(new_root_);
}

void MoveDirectoryThread::RestoreSetAside() {
  for (const auto& [aside, former] : set_aside_) {
    if (ops_->Rename(aside, former) != 0)
      ZLOG_WARNING("roll-back: cannot restore " + former);
  }
  set_aside_.clear();
  RemoveHoldingFolder();
}

void MoveDirectoryThread::RemoveHoldingFolder() {
  // Only the folders the worker made, and only when empty: after a success
  // the files set aside stay there for the user.
  for (auto it = holding_folders_.rbegin(); it != holding_folders_.rend();
       ++it)
    ops_->RemoveDir(*it);
}

void MoveDirectoryThread::RemoveTreeEntries(const std::string& folder) {
  // What arrived, files before the folders that held them; a folder still
  // holding something (a file that came after the listing) stays.
  for (const std::string& path : arrived_) {
    // The check does not follow links, so a link to a folder is removed as a link.
    if (IsRealDirectory(path))
      ops_->RemoveDir(path);
    else
      ops_->RemoveFile(path);
  }
  // CopyTree records subfolders but not the root itself, so the root is removed here.
  ops_->RemoveDir(folder);
}

namespace {

// The one worker of the process and its thread.
struct running_worker {
  // Declared before the worker, which holds a pointer to it; members are destroyed in reverse
  // order, so ops outlives the worker.
  MoveFileOps ops;
  std::unique_ptr<MoveDirectoryThread> worker;
  std::unique_ptr<platform::thread_handle> thread;
};
running_worker* g_running = nullptr;

}  // namespace

bool StartMoveDirectoryThread(MoveReportSink* sink,
                              const std::string& old_root,
                              const std::string& new_root) {
  if (g_running || !IsRealDirectory(old_root))
    return false;
  g_running = new running_worker;
  g_running->worker = std::make_unique<MoveDirectoryThread>(
      old_root, new_root, sink, &g_running->ops, platform::system_clock());
  // The thread gets a plain pointer. It stays valid because JoinMoveDirectoryThread waits for the
  // thread before deleting the owner.
  MoveDirectoryThread* worker = g_running->worker.get();
  g_running->thread = platform::thread_handle::start([worker] {
    ::pthread_setname_np(::pthread_self(), "MoveDirectoryTh");
    worker->Run();
  });
  return g_running->thread != nullptr;
}

void JoinMoveDirectoryThread() {
  if (!g_running)
    return;
  // The wait must come before the delete, as Run uses the worker and its ops until it returns. The
  // sink has to live that long as well, since the finished report is Run's last step.
  if (g_running->thread)
    g_running->thread->wait();
  delete g_running;
  g_running = nullptr;
}

}  // namespace move_tool
