#include "platform/fs/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/error/win32_error.h"

namespace platform {

namespace {

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void fill(const struct stat& st, file_stat* out) {
  out->size = static_cast<uint64_t>(st.st_size);
  out->is_dir = S_ISDIR(st.st_mode);
  out->is_regular = S_ISREG(st.st_mode);
  out->mtime_ns = nanoseconds(st.st_mtim);
  out->ctime_ns = nanoseconds(st.st_ctim);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
}

uint32_t last_error() {
  return win32_error_from_errno(errno);
}

// The entries of `dir`, which it closes.
uint32_t list_open(DIR* dir, std::vector<fs_entry>* out) {
  const int dfd = ::dirfd(dir);
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string name(e->d_name);
    if (name == "." || name == "..")
      continue;
    // The kind as the listing gives it (the entry itself, never what a
    // link points to); only a file system that gives none costs a stat
    // per entry. A walk of a large folder lists every entry, so this is
    // the difference between one system call per folder and one per file.
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      // An entry that went away since it was read is no longer there to
      // list.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        errno = 0;
        continue;
      }
      type = S_ISREG(st.st_mode)   ? DT_REG
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    const fs_kind kind = type == DT_REG   ? fs_kind::regular
                         : type == DT_DIR ? fs_kind::folder
                         : type == DT_LNK ? fs_kind::link
                                          : fs_kind::other;
    out->push_back({name, type == DT_DIR, kind});
  }
  const uint32_t error = errno != 0 ? last_error() : kErrorSuccess;
  ::closedir(dir);
  return error;
}

// A folder held open by its descriptor; each listing reads it through a
// descriptor of its own, so that no listing depends on where another left
// off.
class posix_folder : public folder_handle {
 public:
  explicit posix_folder(int fd) : fd_(fd) {}
  ~posix_folder() override { ::close(fd_); }

  uint32_t list(std::vector<fs_entry>* out) override {
    out->clear();
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return last_error();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const uint32_t error = last_error();
      ::close(fd);
      return error;
    }
    return list_open(dir, out);
  }

  uint32_t stat(const std::string& name, file_stat* out) override {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, 0) != 0)
      return last_error();
    fill(st, out);
    return kErrorSuccess;
  }

 private:
  const int fd_;
};

class posix_readable_file : public readable_file {
 public:
  explicit posix_readable_file(int fd) : fd_(fd) {}
  ~posix_readable_file() override { ::close(fd_); }

  uint32_t read_at(uint64_t offset,
                   void* buffer,
                   size_t count,
                   size_t* got) override {
    *got = 0;
    auto* at = static_cast<char*>(buffer);
    while (*got < count) {
      const ssize_t n = ::pread(fd_, at + *got, count - *got,
                                static_cast<off_t>(offset + *got));
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return last_error();
      }
      if (n == 0)
        break;
      *got += static_cast<size_t>(n);
    }
    return kErrorSuccess;
  }

  uint32_t stat(file_stat* out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
      return last_error();
    fill(st, out);
    return kErrorSuccess;
  }

  void read_ahead(uint64_t offset, uint64_t length) override {
    // The kernel starts reading what is not cached and returns; a refusal
    // changes nothing but the speed.
    if (length != 0)
      (void)::posix_fadvise(fd_, static_cast<off_t>(offset),
                            static_cast<off_t>(length), POSIX_FADV_WILLNEED);
  }

 private:
  const int fd_;
};

class posix_fs : public file_system {
 public:
  uint32_t open_for_read(const std::string& path,
                         std::unique_ptr<readable_file>* out) override {
    out->reset();
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; it has
    // no effect on the reads of a regular file, the only kind kept.
    int fd;
    do {
      fd = ::open(path.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
      return errno == ELOOP ? kErrorAccessDenied : last_error();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const uint32_t error = last_error();
      ::close(fd);
      return error;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return kErrorAccessDenied;
    }
    *out = std::make_unique<posix_readable_file>(fd);
    return kErrorSuccess;
  }

  uint32_t stat(const std::string& path, file_stat* out) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
      return last_error();
    fill(st, out);
    return kErrorSuccess;
  }

  uint32_t list(const std::string& folder,
                std::vector<fs_entry>* out) override {
    out->clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
      return last_error();
    return list_open(dir, out);
  }

  uint32_t open_folder(const std::string& folder,
                       std::unique_ptr<folder_handle>* out) override;

  uint32_t rename(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) != 0) {
      return errno == EEXIST ? kErrorAlreadyExists : last_error();
    }
    return kErrorSuccess;
  }

  uint32_t remove_file(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? kErrorSuccess : last_error();
  }

  uint32_t create_new_file(const std::string& path,
                           const std::string& bytes) override {
    int fd;
    do {
      fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
      return errno == EEXIST ? kErrorFileExists : last_error();
    size_t done = 0;
    uint32_t error = kErrorSuccess;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        error = last_error();
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == kErrorSuccess)
      error = last_error();
    return error;
  }
};

uint32_t posix_fs::open_folder(const std::string& folder,
                               std::unique_ptr<folder_handle>* out) {
  out->reset();
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return last_error();
  *out = std::make_unique<posix_folder>(fd);
  return kErrorSuccess;
}

// The folder by its path: each call goes to the file system's own list and
// stat.
class folder_by_path : public folder_handle {
 public:
  folder_by_path(file_system& fs, std::string folder)
      : fs_(fs), folder_(std::move(folder)) {}

  uint32_t list(std::vector<fs_entry>* out) override {
    return fs_.list(folder_, out);
  }
  uint32_t stat(const std::string& name, file_stat* out) override {
    return fs_.stat(folder_ == "/" ? "/" + name : folder_ + "/" + name, out);
  }

 private:
  file_system& fs_;
  const std::string folder_;
};

std::atomic<file_system*> installed{nullptr};

}  // namespace

uint32_t file_system::open_folder(const std::string& folder,
                                  std::unique_ptr<folder_handle>* out) {
  *out = std::make_unique<folder_by_path>(*this, folder);
  return kErrorSuccess;
}

bool same_version(const file_stat& a, const file_stat& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns;
}

file_system& posix_file_system() {
  static posix_fs fs;
  return fs;
}

file_system& current_file_system() {
  file_system* fs = installed.load(std::memory_order_acquire);
  return fs ? *fs : posix_file_system();
}

void set_file_system_for_testing(file_system* fs) {
  installed.store(fs, std::memory_order_release);
}

}  // namespace platform
