#include "engine/download/download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "engine/database/engine_constants.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr int64_t kUnixEpochSince1601Us = 11644473600LL * 1000000;

std::string utf8(const local_path& path) {
  std::string text = platform::utf16_to_utf8(path.str());
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

int64_t journal_time(const timespec& t) {
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000 + kUnixEpochSince1601Us;
}

// The folder a path lies in, open, and the path's last name: every call
// below acts on the name through the descriptor, never through the whole
// path. Below the sync folder the folders on the way are opened one by one
// from the sync folder without following a link, so nothing is created,
// renamed, written or deleted through a link in the folder (open() fails
// instead, ELOOP or ENOTDIR). Elsewhere (a caller's destination) the parent
// is opened as named.
// Folders opened by `located` and kept for later paths in them: one walk
// from the sync folder per folder for a run of files, instead of one per
// file and operation. Closed with the cache.
class open_folders {
 public:
  open_folders() = default;
  open_folders(const open_folders&) = delete;
  open_folders& operator=(const open_folders&) = delete;
  ~open_folders() {
    for (const auto& [key, fd] : fds_) {
      if (fd >= 0)
        ::close(fd);
    }
  }
  // The descriptor kept for `key`, or -2 when there is none yet.
  int find(const std::string& key) const {
    const auto it = fds_.find(key);
    return it == fds_.end() ? -2 : it->second;
  }
  void keep(const std::string& key, int fd) { fds_[key] = fd; }

 private:
  std::map<std::string, int> fds_;
};

class located {
 public:
  explicit located(const local_path& path, open_folders* folders = nullptr) {
    const std::string text = utf8(path);
    const size_t slash = text.rfind('/');
    if (text.empty() || slash == std::string::npos || slash + 1 == text.size())
      return;
    name_ = text.substr(slash + 1);
    if (name_ == "." || name_ == "..")
      return;
    const std::string parent = slash == 0 ? "/" : text.substr(0, slash);
    const std::string root = utf8(sync_root_path());
    const std::string prefix = root == "/" ? "/" : root + "/";
    inside_ = !root.empty() && text.size() > prefix.size() &&
              text.compare(0, prefix.size(), prefix) == 0;
    // The key tells the two ways of opening apart, should the sync folder
    // change between two paths.
    const std::string key = (inside_ ? root + "\n" : std::string()) + parent;
    if (folders) {
      const int kept = folders->find(key);
      if (kept != -2) {
        dir_ = kept;
        owned_ = false;
        return;
      }
    }
    if (inside_) {
      const std::string relative =
          parent.size() > prefix.size() ? parent.substr(prefix.size()) : "";
      dir_ = platform::open_folder_beneath(root, relative, false);
    } else {
      dir_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // A folder that could not be opened is not kept: it may be made later.
    if (folders && dir_ >= 0) {
      folders->keep(key, dir_);
      owned_ = false;
    }
  }
  ~located() {
    if (dir_ >= 0 && owned_)
      ::close(dir_);
  }
  located(const located&) = delete;
  located& operator=(const located&) = delete;

  bool ok() const { return dir_ >= 0; }
  int dir() const { return dir_; }
  const char* name() const { return name_.c_str(); }
  // Links in the sync folder are items of their own: never followed there.
  int stat_flags() const { return inside_ ? AT_SYMLINK_NOFOLLOW : 0; }
  bool stat(struct stat* st) const {
    return ok() && ::fstatat(dir_, name(), st, stat_flags()) == 0;
  }

 private:
  int dir_ = -1;
  bool owned_ = true;
  bool inside_ = false;
  std::string name_;
};

bool write_all(int fd, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies the open file `from` to the new file `to`, made durable; the new
// file appears whole or not at all. The part file beside it carries the
// name ending the scan passes over, should a crash leave it behind.
bool copy_into(int from, const located& to) {
  const std::string temp = std::string(".") + to.name() + ".download.fcg";
  ::unlinkat(to.dir(), temp.c_str(), 0);
  const int out =
      ::openat(to.dir(), temp.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0)
    return false;
  bool ok = true;
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || (n > 0 && !write_all(out, buffer, static_cast<size_t>(n))))
      ok = false;
    if (n <= 0)
      break;
  }
  ok = ok && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  ok = ok && ::renameat2(to.dir(), temp.c_str(), to.dir(), to.name(),
                         RENAME_NOREPLACE) == 0;
  if (!ok)
    ::unlinkat(to.dir(), temp.c_str(), 0);
  return ok;
}

}  // namespace

bool file_exists(const local_path& path) {
  struct stat st;
  if (path.empty())
    return false;
  if (path.str() == u"/" || path == sync_root_path())
    return ::lstat(utf8(path).c_str(), &st) == 0;
  const located at(path);
  return at.ok() &&
         ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_folder(const local_path& path) {
  struct stat st;
  if (path.empty())
    return false;
  if (path.str() == u"/" || path == sync_root_path())
    return ::stat(utf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const located at(path);
  return at.stat(&st) && S_ISDIR(st.st_mode);
}

bool is_plain_file(const local_path& path) {
  struct stat st;
  const located at(path);
  return !path.empty() && at.ok() &&
         ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool file_size(const local_path& path, uint64_t* size) {
  struct stat st;
  if (path.empty() || !located(path).stat(&st))
    return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool read_file_times(const local_path& path, int64_t* mtime, int64_t* ctime) {
  struct stat st;
  if (path.empty() || !located(path).stat(&st))
    return false;
  *mtime = journal_time(st.st_mtim);
  *ctime = journal_time(st.st_ctim);
  return true;
}

bool set_file_time(const local_path& path, int64_t mtime) {
  if (path.empty() || mtime < kUnixEpochSince1601Us)
    return false;
  const int64_t us = mtime - kUnixEpochSince1601Us;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = us / 1000000;
  times[1].tv_nsec = (us % 1000000) * 1000;
  const located at(path);
  return at.ok() &&
         ::utimensat(at.dir(), at.name(), times, at.stat_flags()) == 0;
}

bool make_folder_chain(const local_path& path) {
  const std::string text = utf8(path);
  const std::string root = utf8(sync_root_path());
  const std::string prefix = root == "/" ? "/" : root + "/";
  if (!root.empty() && text.size() > prefix.size() &&
      text.compare(0, prefix.size(), prefix) == 0) {
    // Inside the sync folder, made one folder at a time, never through a
    // link.
    const int dir =
        platform::open_folder_beneath(root, text.substr(prefix.size()), true);
    if (dir < 0)
      return false;
    ::close(dir);
    return true;
  }
  std::error_code error;
  const std::filesystem::path p(utf8(path));
  std::filesystem::create_directories(p, error);
  return std::filesystem::is_directory(p, error);
}

local_path parent_folder(const local_path& path) {
  std::u16string text = path.str();
  while (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  const size_t slash = text.rfind(u'/');
  if (slash == std::u16string::npos)
    return local_path();
  return local_path(text.substr(0, slash == 0 ? 1 : slash));
}

bool remove_tree(const local_path& path) {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(utf8(path)), error);
  return !error && !file_exists(path);
}

bool remove_plain_file(const local_path& path) {
  struct stat st;
  const located at(path);
  if (!at.ok() ||
      ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode))
    return false;
  return ::unlinkat(at.dir(), at.name(), 0) == 0;
}

bool rename_no_replace(const local_path& from, const local_path& to) {
  const located a(from), b(to);
  return a.ok() && b.ok() &&
         ::renameat2(a.dir(), a.name(), b.dir(), b.name(), RENAME_NOREPLACE) ==
             0;
}

bool move_no_replace(const local_path& from, const local_path& to) {
  const located a(from), b(to);
  if (!a.ok() || !b.ok())
    return false;
  if (::renameat2(a.dir(), a.name(), b.dir(), b.name(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EXDEV)
    return false;
  // Another file system: copied beside the target, then the original goes.
  const int in = ::openat(a.dir(), a.name(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0)
    return false;
  struct stat st;
  const bool copied =
      ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && copy_into(in, b);
  ::close(in);
  return copied && ::unlinkat(a.dir(), a.name(), 0) == 0;
}

std::vector<bool> flush_side_by_side(const std::vector<int>& fds) {
  std::vector<char> ok(fds.size(), 0);  // one byte each: no shared word
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < fds.size();) {
      const bool synced = ::fsync(fds[i]) == 0;
      ok[i] = ::close(fds[i]) == 0 && synced;
    }
  };
  std::vector<std::thread> helpers;
  // The caller's thread flushes too.
  const size_t wanted =
      fds.size() > 1 ? std::min(kFlushThreads, fds.size()) - 1 : 0;
  for (size_t h = 0; h < wanted; ++h) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer flushes side by side
    }
  }
  work();
  for (std::thread& t : helpers)
    t.join();
  return std::vector<bool>(ok.begin(), ok.end());
}

bool write_new_file_durably(const local_path& path,
                            const local_path& staging,
                            const uint8_t* data,
                            size_t length) {
  remove_plain_file(staging);
  {
    const located at(staging);
    if (!at.ok())
      return false;
    const int fd =
        ::openat(at.dir(), at.name(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
      return false;
    bool ok = write_all(fd, data, length) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      ::unlinkat(at.dir(), at.name(), 0);
      return false;
    }
  }
  if (move_no_replace(staging, path))
    return true;
  remove_plain_file(staging);
  return false;
}

void write_new_files_durably(std::vector<new_file_write>* files) {
  open_folders folders;
  std::vector<int> open(files->size(), -1);
  std::set<std::u16string> staged_names;
  // Written, and the writeback of each file started at once, so that the
  // flushes below find most of the data on its way to the disk.
  for (size_t i = 0; i < files->size(); ++i) {
    new_file_write& f = (*files)[i];
    f.written = false;
    f.mtime = f.ctime = -1;
    if (!staged_names.insert(f.staging.str()).second)
      continue;  // a second file would take the first one's staging name
    const located at(f.staging, &folders);
    if (!at.ok())
      continue;
    struct stat st;
    if (::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode))
      ::unlinkat(at.dir(), at.name(), 0);
    const int fd =
        ::openat(at.dir(), at.name(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
      continue;
    if (!write_all(fd, f.data, f.length)) {
      ::close(fd);
      ::unlinkat(at.dir(), at.name(), 0);
      continue;
    }
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    open[i] = fd;
  }
  // Each file is on the disk before any name points to it. The flushes
  // wait side by side (flush_side_by_side): one after another, each would
  // wait for a journal commit of the file system of its own.
  std::vector<int> written;
  for (size_t i = 0; i < files->size(); ++i) {
    if (open[i] >= 0)
      written.push_back(open[i]);
  }
  const std::vector<bool> flushed = flush_side_by_side(written);
  for (size_t i = 0, k = 0; i < files->size(); ++i) {
    if (open[i] < 0)
      continue;
    if (flushed[k++])
      continue;
    open[i] = -1;
    const located at((*files)[i].staging, &folders);
    if (at.ok())
      ::unlinkat(at.dir(), at.name(), 0);
  }
  for (size_t i = 0; i < files->size(); ++i) {
    if (open[i] < 0)
      continue;
    new_file_write& f = (*files)[i];
    const located from(f.staging, &folders), to(f.path, &folders);
    if (from.ok() && to.ok() &&
        ::renameat2(from.dir(), from.name(), to.dir(), to.name(),
                    RENAME_NOREPLACE) == 0) {
      f.written = true;
      struct stat st;
      if (to.stat(&st)) {
        f.mtime = journal_time(st.st_mtim);
        f.ctime = journal_time(st.st_ctim);
      }
      continue;
    }
    // Another file system (a caller's destination): copied there instead.
    if (from.ok() && to.ok() && errno == EXDEV &&
        move_no_replace(f.staging, f.path)) {
      f.written = true;
      continue;
    }
    if (from.ok())
      ::unlinkat(from.dir(), from.name(), 0);
  }
}

bool create_empty_file(const local_path& path) {
  const located at(path);
  if (!at.ok())
    return false;
  const int fd = ::openat(at.dir(), at.name(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

bool copy_no_replace(const local_path& from,
                     const local_path& to,
                     const local_path& staging) {
  remove_plain_file(staging);
  const located source(from), part(staging);
  if (!source.ok() || !part.ok())
    return false;
  const int in = ::openat(source.dir(), source.name(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0)
    return false;
  struct stat st;
  const bool copied =
      ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && copy_into(in, part);
  ::close(in);
  if (!copied) {
    remove_plain_file(staging);
    return false;
  }
  if (move_no_replace(staging, to))
    return true;
  remove_plain_file(staging);
  return false;
}

local_path make_free_name(const local_path& path, bool is_dir) {
  std::u16string text = path.str();
  while (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  const size_t slash = text.rfind(u'/');
  const size_t name_at = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = is_dir ? std::u16string::npos : text.rfind(u'.');
  if (dot != std::u16string::npos && dot <= name_at)
    dot = std::u16string::npos;  // a leading dot starts no extension
  const std::u16string stem =
      dot == std::u16string::npos ? text : text.substr(0, dot);
  const std::u16string extension =
      dot == std::u16string::npos ? std::u16string() : text.substr(dot);
  for (uint32_t n = 1;; ++n) {
    local_path candidate(stem + u" (" +
                         platform::utf8_to_utf16(std::to_string(n)) + u")" +
                         extension);
    if (!file_exists(candidate))
      return candidate;
  }
}

uint64_t volume_free_space(const local_path& path) {
  std::string p = platform::utf16_to_utf8(path.str());
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  while (!p.empty()) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) == 0)
      return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    const size_t cut = p.rfind('/');
    if ((errno != ENOENT && errno != ENOTDIR) || cut == std::string::npos ||
        p == "/")
      break;
    p.resize(cut == 0 ? 1 : cut);
  }
  return UINT64_MAX;
}

bool read_small_file(const local_path& path, size_t limit, std::string* out) {
  const located at(path);
  if (!at.ok())
    return false;
  const int fd = ::openat(at.dir(), at.name(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= limit;
  if (ok) {
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out->size()) {
      const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    // A file that changed size while read is not what was asked about.
    char extra;
    ok = got == out->size() && ::read(fd, &extra, 1) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace engine
