/*
 * Does file work through POSIX calls, on one held descriptor or on paths. The file_ex methods and
 * the remove, rename and copy functions report failure by throwing, with errno turned into a Win32
 * number, while the size, existence and folder functions answer with a plain value. errno is how
 * the helpers pass the reason on to throw_last(), so helpers that close or delete something on the
 * way out save it first and put it back. The wide overloads convert their paths to UTF-8 and share
 * the narrow code, with a flag that keeps paths out of the open, rename and copy failure texts.
 */
#include "common/utils/file_ex.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error/win32_error.h"
#include "platform/text/utf.h"

namespace {

uint32_t last_error() {
  return platform::win32_error_from_errno(errno);
}

[[noreturn]] void throw_last(const std::string& text) {
  throw file_exception(text, last_error());
}

// O_EXCL makes the check and the creation one step, so a file that appears in between is still
// refused. An unlisted mode lacks O_CREAT, so a missing file fails.
int open_flags(int mode) {
  switch (mode) {
    case file_ex::mode_read:
      return O_RDONLY;
    case file_ex::mode_create_new:
      return O_RDWR | O_CREAT | O_EXCL;
    case file_ex::mode_create_always:
      return O_RDWR | O_CREAT | O_TRUNC;
    default:
      return O_RDWR;
  }
}

int open_path(const std::string& path, int flags, mode_t perms = 0666) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, perms);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_fd(int fd) {
  if (fd >= 0)
    ::close(fd);
}

// Copies the rest of `from` into `to`; false (errno set) on failure.
bool copy_content(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    // write() may take less than it is given: of 1000 bytes it may take 600, and the next turn
    // then sends 400 from offset 600.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, n - done);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0) {
        // A write of nothing sets no errno, so a full disk is reported instead of whatever was
        // left there.
        if (w == 0)
          errno = ENOSPC;
        return false;
      }
      done += w;
    }
  }
}

// Copies `source` to a file that `create` opens for writing; on failure
// the new file is removed and errno tells why.
template <class Create>
bool copy_into(const std::string& source,
               const std::string& written_path,
               Create create) {
  int in = open_path(source, O_RDONLY);
  if (in < 0)
    return false;
  struct stat st;
  if (fstat(in, &st) != 0) {
    int e = errno;
    close_fd(in);
    errno = e;
    return false;
  }
  int out = create(st.st_mode & 07777);
  // Leaves without deleting anything: the file at `written_path` may be one that was there before
  // and that `create` refused to open.
  if (out < 0) {
    int e = errno;
    close_fd(in);
    errno = e;
    return false;
  }
  // The mode is set again at the end because the umask may have narrowed it at creation, and
  // mkostemp() does not take the source's mode at all.
  bool ok = copy_content(in, out) && fchmod(out, st.st_mode & 07777) == 0;
  int e = errno;
  close_fd(in);
  // close() can be the first to report a failed delayed write, so the copy counts as done only
  // when it succeeds.
  if (::close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(written_path.c_str());
    errno = e;
  }
  return ok;
}

std::string strip_one_separator(const std::string& path) {
  if (path.size() > 1 && path.back() == '/')
    return path.substr(0, path.size() - 1);
  return path;
}

std::string narrow(const std::u16string& path) {
  return platform::utf16_to_utf8(path);
}

void open_into(int* fd, const std::string& path, int mode, bool name_path) {
  int opened = open_path(path, open_flags(mode));
  struct stat st;
  // Closed here because a throwing constructor runs no destructor; errno is set after close(),
  // which may change it.
  if (opened >= 0 && ::fstat(opened, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A folder opens for reading here, but it is not a file.
    ::close(opened);
    opened = -1;
    errno = EISDIR;
  }
  if (opened < 0)
    throw_last("open file:" + (name_path ? path : std::string()) + " error ");
  *fd = opened;
}

void rename_impl(const std::string& old_path,
                 const std::string& new_path,
                 bool name_paths) {
  const std::string text =
      name_paths ? "rename file error, old name is: " + old_path +
                       " new name is: " + new_path
                 : "rename file error, old name is:  new name is: ";
  // A move never replaces an existing file.
  if (::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(),
                  RENAME_NOREPLACE) == 0)
    return;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace flag.
    struct stat st;
    if (::lstat(new_path.c_str(), &st) == 0) {
      errno = EEXIST;
      throw_last(text);
    }
    if (::rename(old_path.c_str(), new_path.c_str()) == 0)
      return;
  }
  if (errno == EXDEV) {
    struct stat st;
    // Only a regular file is copied across; a folder or link fails with EXDEV, put back because
    // lstat() may have changed errno.
    if (::lstat(old_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      errno = EXDEV;
      bool copied = copy_into(old_path, new_path, [&](mode_t perms) {
        return open_path(new_path, O_WRONLY | O_CREAT | O_EXCL, perms);
      });
      if (copied && ::unlink(old_path.c_str()) == 0)
        return;
      // The original could not be removed, so the copy goes instead and the file stays in one
      // place, under its old name.
      if (copied) {
        int e = errno;
        ::unlink(new_path.c_str());
        errno = e;
      }
    } else {
      errno = EXDEV;
    }
  }
  throw_last(text);
}

void copy_impl(const std::string& source,
               const std::string& destination,
               bool overwrite,
               bool name_paths) {
  const std::string text =
      name_paths ? "copy file error, source name is: " + source +
                       " dest name is: " + destination
                 : "copy file error, source name is:  dest name is: ";
  if (!overwrite) {
    struct stat st;
    if (::lstat(destination.c_str(), &st) == 0)
      return;
    bool exists = false;
    bool copied = copy_into(source, destination, [&](mode_t perms) {
      int fd = open_path(destination, O_WRONLY | O_CREAT | O_EXCL, perms);
      // The destination may appear after the lstat() above. That counts as an existing file to be
      // left alone, not as a failure, so it is told apart while errno is fresh.
      exists = fd < 0 && errno == EEXIST;
      return fd;
    });
    if (copied || exists)
      return;
    throw_last(text);
  }
  // The copy goes to a new file beside the destination and replaces it only
  // when complete (this also makes copying a file onto itself harmless).
  std::string temp = destination + ".XXXXXX";
  // mkostemp() writes the real name over the X characters of `temp`. copy_into() holds the string
  // by reference, so its own cleanup and the rename below both use that name.
  bool copied = copy_into(
      source, temp, [&](mode_t) { return ::mkostemp(temp.data(), O_CLOEXEC); });
  if (copied && ::rename(temp.c_str(), destination.c_str()) == 0)
    return;
  if (copied) {
    int e = errno;
    ::unlink(temp.c_str());
    errno = e;
  }
  throw_last(text);
}

}  // namespace

file_ex::file_ex() : fd_(-1) {}

file_ex::file_ex(const std::string& path, int mode) : fd_(-1) {
  open_into(&fd_, path, mode, true);
}

file_ex::file_ex(const std::u16string& path, int mode) : fd_(-1) {
  open_into(&fd_, narrow(path), mode, false);
}

file_ex::~file_ex() {
  close_fd(fd_);
}

void file_ex::attach(int handle) {
  // Taking the number already held must not close it, or the object would keep a dead descriptor.
  if (handle != fd_)
    close_fd(fd_);
  fd_ = handle;
}

int file_ex::detach() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void file_ex::write(const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  for (size_t done = 0; done < count;) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw_last("write file error");
    if (n == 0)
      throw file_exception("while write file,only part data write success",
                           platform::kErrorSuccess);
    done += static_cast<size_t>(n);
  }
}

size_t file_ex::write_some(const void* bytes, size_t count) {
  // Without this a count of 0 would end in the exception for a write of 0 bytes.
  if (count == 0)
    return 0;
  ssize_t n;
  do {
    n = ::write(fd_, bytes, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    throw_last("write file error");
  if (n == 0)
    throw file_exception("write 0 bytes", platform::kErrorSuccess);
  return static_cast<size_t>(n);
}

void file_ex::read(void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  for (size_t done = 0; done < count;) {
    ssize_t n = ::read(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw_last("read file error");
    // The bytes before the end are already in `buffer` and the position has moved past them.
    if (n == 0)
      throw file_exception("while read file, only success read part data",
                           platform::kErrorHandleEof);
    done += static_cast<size_t>(n);
  }
}

size_t file_ex::read_some(void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    throw_last("read file error");
  return static_cast<size_t>(n);
}

uint64_t file_ex::tell() {
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0)
    throw_last("set file pos error");
  return static_cast<uint64_t>(pos);
}

void file_ex::seek(uint64_t position) {
  // off_t is signed: 2^63 would turn negative in the cast below, so it is refused with the error
  // lseek() gives for a bad position.
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    throw_last("set file pos error");
  }
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0)
    throw_last("set file pos error");
}

void file_ex::set_length(uint64_t length) {
  // Moving first also rejects a length too large for off_t before it is cast. If ftruncate() then
  // fails, the position has still changed.
  seek(length);
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  if (r != 0)
    throw_last("set file length error");
}

uint64_t file_ex::get_length() {
  struct stat st;
  if (::fstat(fd_, &st) != 0)
    throw_last("get file length error");
  return static_cast<uint64_t>(st.st_size);
}

void file_ex::flush() {
  if (::fsync(fd_) != 0)
    throw_last("flush file error");
}

int64_t file_size_of(const std::string& path) {
  struct stat st;
  // stat() follows links, so a link whose target is gone gives -1, though path_exists(), which
  // uses lstat(), finds it.
  if (::stat(path.c_str(), &st) != 0)
    return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

int64_t file_size_of(const std::u16string& path) {
  return file_size_of(narrow(path));
}

bool path_exists(const std::string& path) {
  struct stat st;
  // With its separator a plain file would not be found, so "b/" is looked up as "b"; a lone "/" is
  // kept, since stripping it would leave an empty path.
  return !path.empty() && ::lstat(strip_one_separator(path).c_str(), &st) == 0;
}

bool path_exists(const std::u16string& path) {
  return path_exists(narrow(path));
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_directory(const std::u16string& path) {
  return is_directory(narrow(path));
}

bool create_directory(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool create_directory(const std::u16string& path) {
  return create_directory(narrow(path));
}

void remove_file(const std::string& path) {
  // unlink() takes away a link itself, not its target, and refuses a folder.
  if (::unlink(path.c_str()) != 0)
    throw_last("remove file error");
}

void remove_file(const std::u16string& path) {
  remove_file(narrow(path));
}

void rename_file(const std::string& old_path, const std::string& new_path) {
  rename_impl(old_path, new_path, true);
}

void rename_file(const std::u16string& old_path,
                 const std::u16string& new_path) {
  rename_impl(narrow(old_path), narrow(new_path), false);
}

void copy_file(const std::string& source,
               const std::string& destination,
               bool overwrite) {
  copy_impl(source, destination, overwrite, true);
}

void copy_file(const std::u16string& source,
               const std::u16string& destination,
               bool overwrite) {
  copy_impl(narrow(source), narrow(destination), overwrite, false);
}
