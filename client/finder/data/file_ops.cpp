/*
 * Carries out the browser's renames, creations, deletions, copies and moves on the local disk.
 * Delete and CopyOrMove register a job, run DeleteNow or CopyOrMoveNow on a detached thread and
 * post the outcome to the UI thread, where the job is unregistered before the caller's callback
 * runs. A running job is ended through a shared atomic flag, which the job's stop callback sets
 * and the worker polls. CopyOrMoveNow settles each item's destination and collision, then leaves
 * the work to Transfer. Items are looked at with lstat, so a symbolic link counts as itself and
 * not as its target.
 */
#include "client/finder/data/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "client/common/zembra_thread.h"
#include "client/finder/data/file_jobs.h"
#include "client/finder/data/finder_view_rules.h"
#include "platform/text/utf.h"

namespace {

std::string OpsU8(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}

// The desktop's Trash in the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share): made owner-only when missing. QFile::moveToTrash makes
// neither that folder nor its parent and, without them, puts the trash's
// "files" and "info" into the working folder: nothing goes to the Trash
// unless its home is there.
bool OpsTrashHomeReady() {
  const QString data =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty() || !QDir::isAbsolutePath(data) || !QDir().mkpath(data))
    return false;
  const QString trash = data + QStringLiteral("/Trash");
  if (::mkdir(QFile::encodeName(trash).constData(), 0700) != 0 &&
      errno != EEXIST)
    return false;
  return QFileInfo(trash).isDir();
}

std::u16string OpsParentOf(const std::u16string& path) {
  // Keeps the slash, so that a name can be appended as is: "/s/a.txt" gives "/s/". A bare name
  // gives an empty parent and stays relative.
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

// `from` must not end in "/", or OpsParentOf would take the item itself for its parent.
FileOps::RenameResult FileOps::Rename(const std::u16string& from,
                                      const std::u16string& new_name) {
  if (!finder_views::IsAcceptableNewName(new_name))
    return kBadName;
  const std::string old_path = OpsU8(from);
  const std::string new_path = OpsU8(OpsParentOf(from) + new_name);
  struct stat st;
  if (lstat(old_path.c_str(), &st) != 0)
    return kMissing;
  // The kernel checks for the new name and renames in one step, so nothing created in between is
  // overwritten. An error other than EEXIST, such as that of a file system without
  // RENAME_NOREPLACE, becomes kFailed.
  if (renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(),
                RENAME_NOREPLACE) == 0) {
    return kDone;
  }
  return errno == EEXIST ? kExists : kFailed;
}

bool FileOps::CreateFolder(const std::u16string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(OpsU8(path)), ec);
  // create_directories accepts a link to a folder at `path`; IsDirectory does not, so such a link
  // returns false. A real folder that was already there returns true.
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
    // Asked between items only: one that has begun runs to its end, and those already deleted stay
    // deleted.
    if (stopped && stopped())
      return false;
    if (!Exists(path)) {
      ok = false;
      continue;
    }
    if (to_trash) {
      QFile file(QString::fromStdU16String(path));
      // `ok` stands last, so that an item is tried even after an earlier one failed. Without a
      // usable Trash the item stays where it is and is not deleted for good instead.
      ok = OpsTrashHomeReady() && file.moveToTrash() && ok;
    } else {
      ok = OpsRemoveForGood(OpsU8(path)) && ok;
    }
  }
  return ok;
}

int FileOps::Delete(const std::vector<std::u16string>& paths,
                    bool to_trash,
                    std::function<void(bool ok)> done) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const int id =
      RegisterFileJob(FileJob::kDelete, [stop] { stop->store(true); });
  std::thread([paths, to_trash, stop, id, done = std::move(done)]() mutable {
    const bool ok =
        DeleteNow(paths, to_trash, [stop] { return stop->load(); });
    ZembraThread::PostTask(ZembraThread::UI,
                           FROM_HERE_NAMED("FileOps::Delete"),
                           [ok, id, done = std::move(done)] {
                             // Does nothing if StopFileJob has already forgotten the job. `done`
                             // runs in that case too, with what DeleteNow returned.
                             UnregisterFileJob(id);
                             if (done)
                               done(ok);
                           });
  }).detach();
  return id;
}

// ---- Copy and move ----
//
// The worker copies entry by entry with plain POSIX calls, so that nothing
// that exists is ever overwritten by accident: new files are opened with
// O_CREAT | O_EXCL | O_NOFOLLOW (a name taken meanwhile fails rather than
// being written through, a planted link is never followed), folders are made
// with mkdir (an existing one is entered only when the user chose to
// replace, which merges), and a file the user chose to replace is written
// beside it under a temporary name and renamed over it, so that a failed
// copy leaves the old file whole. A move is a rename without replacing
// (renameat2 RENAME_NOREPLACE); across file systems it is a copy followed
// by the removal of the source, and the source is removed only when the
// whole copy succeeded. The stop flag is read between files and between
// blocks of a file, so the quit check can end a long copy.

namespace {

std::string OpsJoin(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() != '/' ? folder + "/" + name
                                                : folder + name;
}

bool OpsLstat(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st) == 0;
}

// One batch of copies or moves with one stop state. CopyEntry picks the copier by the entry's
// kind, and CopyFolder calls it again for each child; MoveEntry tries a rename before it falls
// back to CopyEntry. A folder that fails keeps what was already copied into it.
class Transfer {
 public:
  explicit Transfer(const std::function<bool()>& stopped) : stopped_(stopped) {}

  // Latches: once the callback has said stop, it is not asked again. stop() only reports, so a
  // request made after the last poll does not mark a finished batch as stopped.
  bool Stopped() {
    if (!stop_ && stopped_ && stopped_())
      stop_ = true;
    return stop_;
  }
  bool stop() const { return stop_; }

  // Copies `from` (any kind but devices and pipes) to `to`.
  bool CopyEntry(const std::string& from, const std::string& to, bool replace) {
    if (Stopped())
      return false;
    struct stat st;
    if (!OpsLstat(from, &st))
      return false;
    if (S_ISLNK(st.st_mode))
      return CopyLink(from, to, replace);
    if (S_ISDIR(st.st_mode))
      return CopyFolder(from, to, st, replace);
    if (S_ISREG(st.st_mode))
      return CopyFile(from, to, st, replace);
    return false;
  }

  bool MoveEntry(const std::string& from, const std::string& to, bool replace) {
    if (Stopped())
      return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return true;
    }
    // Saved before the OpsLstat calls below, which may overwrite errno.
    const int error = errno;
    struct stat src, dst;
    const bool dest_exists = OpsLstat(to, &dst);
    if (error == EEXIST && !replace)
      return false;
    if (error == EEXIST && OpsLstat(from, &src) && !S_ISDIR(src.st_mode) &&
        !S_ISDIR(dst.st_mode)) {
      return ::rename(from.c_str(), to.c_str()) == 0;  // the user's choice
    }
    // EEXIST gets past this point only with `replace` set and a folder involved. Of those cases
    // only folder onto folder can succeed: CopyFile and CopyLink refuse a folder at the
    // destination, and CopyFolder refuses anything else.
    if (error != EXDEV && !(error == EEXIST && dest_exists))
      return false;
    // Across file systems, or a folder merged into one of its name.
    if (!CopyEntry(from, to, replace))
      return false;
    return OpsRemoveForGood(from);
  }

 private:
  bool CopyLink(const std::string& from, const std::string& to, bool replace) {
    char target[4096];
    // readlink adds no terminator, so one byte is kept for it. The target is copied as text, not
    // resolved.
    const ssize_t n = ::readlink(from.c_str(), target, sizeof(target) - 1);
    if (n < 0)
      return false;
    target[n] = 0;
    if (::symlink(target, to.c_str()) == 0)
      return true;
    struct stat dst;
    if (errno != EEXIST || !replace || !OpsLstat(to, &dst) ||
        S_ISDIR(dst.st_mode)) {
      return false;
    }
    const std::string temp = TempBeside(to);
    if (::symlink(target, temp.c_str()) != 0)
      return false;
    if (::rename(temp.c_str(), to.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    return true;
  }

  bool CopyFolder(const std::string& from,
                  const std::string& to,
                  const struct stat& st,
                  bool replace) {
    // The owner's bits are forced on so that the children can be created: a 0555 folder asks for
    // 0755, before the umask.
    if (::mkdir(to.c_str(), (st.st_mode & 07777) | 0700) != 0) {
      struct stat dst;
      if (errno != EEXIST || !replace || !OpsLstat(to, &dst) ||
          !S_ISDIR(dst.st_mode)) {
        return false;
      }
    }
    DIR* dir = ::opendir(from.c_str());
    if (!dir)
      return false;
    // The names are collected and the handle closed before going down, so a deep tree does not
    // hold one open descriptor per level.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    ::closedir(dir);
    bool ok = true;
    for (const std::string& name : names) {
      if (Stopped())
        return false;
      // CopyEntry stands first, so that one failed child does not keep the others from being
      // copied. The false result still reaches MoveEntry, which then leaves the source alone.
      ok = CopyEntry(OpsJoin(from, name), OpsJoin(to, name), replace) && ok;
    }
    return ok;
  }

  bool CopyFile(const std::string& from,
                const std::string& to,
                const struct stat& st,
                bool replace) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
      return false;
    // Permission bits only: set-user-ID, set-group-ID and sticky are dropped, and the umask
    // applies on top.
    const mode_t mode = st.st_mode & 0777;
    // The name this call creates, and so the only one it may unlink on failure: `to`, or the
    // temporary name when replacing.
    std::string written = to;
    int out = ::open(to.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    bool via_temp = false;
    struct stat dst;
    if (out < 0 && errno == EEXIST && replace && OpsLstat(to, &dst) &&
        !S_ISDIR(dst.st_mode)) {
      written = TempBeside(to);
      out = ::open(written.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      via_temp = true;
    }
    if (out < 0) {
      ::close(in);
      return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
      if (Stopped()) {
        ok = false;
        break;
      }
      const ssize_t n = ::read(in, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      ssize_t off = 0;
      // write may take less than asked: of 65536 bytes, 40000 written leave `off` at 40000, and
      // the next call asks for 25536.
      while (off < n) {
        const ssize_t w = ::write(out, buffer + off, static_cast<size_t>(n - off));
        if (w < 0 && errno == EINTR)
          continue;
        if (w <= 0) {
          ok = false;
          break;
        }
        off += w;
      }
      if (!ok)
        break;
    }
    if (ok) {
      // Set after the last write, which would otherwise renew the modification time. The times are
      // those lstat gave before the copy, and failing to set them does not fail it.
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(out, times);
    }
    // close comes first in the expression so that it runs after a failure too. Its own error
    // counts, since some file systems report a failed write only then, and the rename below must
    // wait for that result.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (ok && via_temp)
      ok = ::rename(written.c_str(), to.c_str()) == 0;
    if (!ok)
      ::unlink(written.c_str());
    return ok;
  }

  // In the folder of `to`, because rename works only within one file system. In process 812 the
  // first name for "/t/a.txt" is "/t/.zembra-part-812-1-a.txt".
  std::string TempBeside(const std::string& to) {
    const size_t slash = to.rfind('/');
    return to.substr(0, slash + 1) + ".zembra-part-" +
           std::to_string(::getpid()) + "-" + std::to_string(++temp_counter_) +
           "-" + to.substr(slash + 1);
  }

  // A reference: the caller's function must outlive this object.
  const std::function<bool()>& stopped_;
  bool stop_ = false;
  int temp_counter_ = 0;
};

// The first free numbered name for `name` in `folder`: "a (2).txt",
// "b (3)" (a folder or a name without an extension is numbered at its end).
std::string FreeNumberedPath(const std::string& folder,
                             const std::u16string& name,
                             bool is_folder) {
  size_t dot = is_folder ? std::u16string::npos : name.rfind(u'.');
  // A dot in first place starts no extension here, unlike in LowerExtension, so ".profile" is
  // numbered at its end. "a.tar.gz" splits into "a.tar" and ".gz".
  if (dot == 0)
    dot = std::u16string::npos;
  const std::u16string base = name.substr(0, dot);
  const std::u16string ext =
      dot == std::u16string::npos ? std::u16string() : name.substr(dot);
  for (int n = 2;; ++n) {
    const std::string candidate =
        OpsJoin(folder, OpsU8(finder_views::NumberedName(base, n, ext)));
    struct stat st;
    // The limit ends the search with a name that may be taken; CopyOrMoveNow then transfers
    // without replacing, so that fails and overwrites nothing.
    if (!OpsLstat(candidate, &st) || n > 100000)
      return candidate;
  }
}

std::string OpsWithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

}  // namespace

std::vector<std::u16string> FileOps::Collisions(
    const std::vector<std::u16string>& paths,
    const std::u16string& target) {
  std::vector<std::u16string> out;
  const std::string folder = OpsWithoutSlash(OpsU8(target));
  for (const std::u16string& p : paths) {
    const std::string from = OpsWithoutSlash(OpsU8(p));
    const std::string dest =
        OpsJoin(folder, OpsU8(finder_views::LastComponent(p)));
    struct stat st;
    // An item already in the target folder does not collide with itself. The source path is
    // returned in the caller's spelling, which is also how CopyOrMoveNow looks it up in `replace`.
    if (dest != from && OpsLstat(dest, &st))
      out.push_back(p);
  }
  return out;
}

FileOps::TransferResult FileOps::CopyOrMoveNow(
    const std::vector<std::u16string>& paths,
    const std::u16string& target,
    bool copy,
    bool rename_on_collision,
    const std::set<std::u16string>& replace,
    const std::function<bool()>& stopped) {
  TransferResult result;
  Transfer transfer(stopped);
  const std::string folder = OpsWithoutSlash(OpsU8(target));
  struct stat target_st;
  // lstat, so a link to a folder is refused as a target.
  if (!OpsLstat(folder, &target_st) || !S_ISDIR(target_st.st_mode)) {
    result.ok = false;
    return result;
  }
  for (const std::u16string& source : paths) {
    if (transfer.Stopped())
      break;
    const std::string from = OpsWithoutSlash(OpsU8(source));
    const std::u16string name = finder_views::LastComponent(source);
    struct stat st;
    if (name.empty() || !OpsLstat(from, &st)) {
      result.ok = false;
      continue;
    }
    // A folder into itself or below itself.
    if (S_ISDIR(st.st_mode) &&
        (folder == from || folder.rfind(from + "/", 0) == 0)) {
      // CopyFolder makes the destination before it lists the source, so it would find its own copy
      // and keep going down. The "/" added to `from` keeps "/s/ab" from passing for a folder below
      // "/s/a".
      result.ok = false;
      continue;
    }
    std::string dest = OpsJoin(folder, OpsU8(name));
    const bool same = dest == from;
    bool replacing = replace.count(source) > 0 && !same;
    if (same && !copy) {
      result.done.push_back(source);  // already there
      continue;
    }
    struct stat dst;
    if (OpsLstat(dest, &dst)) {
      if (rename_on_collision) {
        dest = FreeNumberedPath(folder, name, S_ISDIR(st.st_mode));
        // The numbered name was free when looked up; without replacing, one taken since then makes
        // the transfer fail.
        replacing = false;
        result.renamed.push_back(platform::utf8_to_utf16(dest));
      } else if (!replacing) {
        result.ok = false;  // skipped: never replaced unasked
        continue;
      }
    }
    const bool went = copy ? transfer.CopyEntry(from, dest, replacing)
                           : transfer.MoveEntry(from, dest, replacing);
    if (went)
      result.done.push_back(platform::utf8_to_utf16(dest));
    else
      result.ok = false;
  }
  if (transfer.stop()) {
    result.stopped = true;
    result.ok = false;
  }
  return result;
}

int FileOps::CopyOrMove(const std::vector<std::u16string>& paths,
                        const std::u16string& target,
                        bool copy,
                        bool rename_on_collision,
                        const std::set<std::u16string>& replace,
                        std::function<void(const TransferResult&)> done) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Moves are registered as kCopy too.
  const int id = RegisterFileJob(FileJob::kCopy, [stop] { stop->store(true); });
  std::thread([paths, target, copy, rename_on_collision, replace, stop, id,
               done = std::move(done)]() mutable {
    TransferResult result =
        CopyOrMoveNow(paths, target, copy, rename_on_collision, replace,
                      [stop] { return stop->load(); });
    ZembraThread::PostTask(
        ZembraThread::UI, FROM_HERE_NAMED("SHCopyFileThread::Run"),
        [result = std::move(result), id, done = std::move(done)] {
          // Unregistered first, so that `done` no longer finds this job among the running ones.
          UnregisterFileJob(id);
          if (done)
            done(result);
        });
  }).detach();
  return id;
}
