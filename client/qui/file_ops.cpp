/*
 * Carries out the file browser's renames, creations and deletions with direct file system calls,
 * taking UTF-16 paths and mostly passing them on as UTF-8. Delete wraps DeleteNow in a detached
 * thread: a shared flag carries the stop request in, and a task posted to the UI thread carries
 * the result out.
 */
#include "client/qui/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "client/app/zembra_thread.h"
#include "client/qui/file_jobs.h"
#include "client/qui/views/frame/finder_view_rules.h"
#include "platform/text/utf.h"

namespace {

std::string OpsU8(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}

// Keeps the slash: "/s/a.txt" gives "/s/", ready for a new name. A path without a slash gives an
// empty string.
std::u16string OpsParentOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string()
                                       : path.substr(0, slash + 1);
}

bool OpsRemoveForGood(const std::string& path) {
  std::error_code ec;
  // remove_all removes a symbolic link itself and never descends through
  // one.
  std::filesystem::remove_all(std::filesystem::path(path), ec);
  return !ec;
}

}  // namespace

FileOps::RenameResult FileOps::Rename(const std::u16string& from,
                                      const std::u16string& new_name) {
  if (!finder_views::IsAcceptableNewName(new_name))
    return kBadName;
  const std::string old_path = OpsU8(from);
  const std::string new_path = OpsU8(OpsParentOf(from) + new_name);
  struct stat st;
  if (lstat(old_path.c_str(), &st) != 0)
    return kMissing;
  // The kernel checks for the new name and renames in one step, so a file that appears in between
  // cannot be overwritten. Renaming to the unchanged name therefore gives kExists.
  if (renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(),
                RENAME_NOREPLACE) == 0) {
    return kDone;
  }
  return errno == EEXIST ? kExists : kFailed;
}

bool FileOps::CreateFolder(const std::u16string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(OpsU8(path)), ec);
  return !ec && IsDirectory(path);
}

bool FileOps::CreateEmptyFile(const std::u16string& path) {
  const int fd = ::open(OpsU8(path).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// lstat looks at a link itself, so a link whose target is gone still exists here.
bool FileOps::Exists(const std::u16string& path) {
  struct stat st;
  return lstat(OpsU8(path).c_str(), &st) == 0;
}

bool FileOps::IsDirectory(const std::u16string& path) {
  struct stat st;
  return lstat(OpsU8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileOps::DeleteNow(const std::vector<std::u16string>& paths,
                        bool to_trash,
                        const std::function<bool()>& stopped) {
  bool ok = true;
  for (const std::u16string& path : paths) {
    // Asked between paths only: a folder whose removal has begun is finished first.
    if (stopped && stopped())
      return false;
    if (!Exists(path)) {
      ok = false;
      continue;
    }
    if (to_trash) {
      QFile file(QString::fromStdU16String(path));
      // The call stands left of "&&" so that it runs even after an earlier path has failed.
      ok = file.moveToTrash() && ok;
    } else {
      ok = OpsRemoveForGood(OpsU8(path)) && ok;
    }
  }
  return ok;
}

int FileOps::Delete(const std::vector<std::u16string>& paths,
                    bool to_trash,
                    std::function<void(bool ok)> done) {
  // Shared by the job's stop callback and the worker, as either may outlast the other.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const int id =
      RegisterFileJob(FileJob::kDelete, [stop] { stop->store(true); });
  std::thread([paths, to_trash, stop, id, done = std::move(done)]() mutable {
    const bool ok =
        DeleteNow(paths, to_trash, [stop] { return stop->load(); });
    ZembraThread::PostTask(ZembraThread::UI,
                           FROM_HERE_NAMED("FileOps::Delete"),
                           [ok, id, done = std::move(done)] {
                             // Unlisted before `done` runs, so `done` no longer finds this job
                             // listed.
                             UnregisterFileJob(id);
                             if (done)
                               done(ok);
                           });
  }).detach();
  return id;
}
