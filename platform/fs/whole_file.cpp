#include "platform/fs/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Reads the regular file open at `fd`, a descriptor this function closes.
bool read_open_file(int fd, std::string* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ::close(fd);
      return false;
    }
    if (n == 0)
      break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *out = std::move(data);
  return true;
}

constexpr char kTempMark[] = ".tmp.";
constexpr size_t kTempRandomDigits = 12;

// `base` with its last component cut (at a UTF-8 character's start) so that
// the component and the temporary name's ending fit NAME_MAX: a file named
// with the longest name a folder holds still gets a temporary name beside it.
std::string temp_stem(const std::string& base) {
  constexpr size_t kEnding = sizeof(kTempMark) - 1 + kTempRandomDigits;
  const size_t slash = base.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (base.size() - start + kEnding <= NAME_MAX)
    return base;
  size_t keep = NAME_MAX - kEnding;
  while (keep > 0 &&
         (static_cast<unsigned char>(base[start + keep]) & 0xC0) == 0x80)
    --keep;
  return base.substr(0, start + keep);
}

// A new file in the folder open at `dir` (or AT_FDCWD) under a random name
// ("<base>.tmp.<12 hex>", the base's last component cut to fit NAME_MAX),
// made with O_CREAT | O_EXCL | O_NOFOLLOW: nothing planted under any name is
// opened, followed or truncated (a fixed name could be a link another user
// left there). The descriptor, its name in *temp; -1 when none could be made.
int create_fresh_temp(int dir,
                      const std::string& base,
                      mode_t mode,
                      std::string* temp) {
  static const char kHex[] = "0123456789abcdef";
  const std::string stem = temp_stem(base);
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned char random[kTempRandomDigits / 2];
    if (::getrandom(random, sizeof(random), 0) !=
        static_cast<ssize_t>(sizeof(random)))
      return -1;
    std::string name = stem + kTempMark;
    for (unsigned char b : random) {
      name += kHex[b >> 4];
      name += kHex[b & 15];
    }
    const int fd = ::openat(
        dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
        mode);
    if (fd >= 0) {
      *temp = std::move(name);
      return fd;
    }
    if (errno != EEXIST)
      return -1;
  }
  return -1;
}

}  // namespace

bool read_whole_file(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  return read_open_file(fd, out);
}

int open_file_beneath(const std::string& base, std::string_view relative) {
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return -1;
  for (;;) {
    const size_t slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    if (part.empty() || part == "." || part == "..") {
      ::close(dir);
      return -1;
    }
    const bool last = slash == std::string_view::npos;
    // O_NOFOLLOW on every step: a link anywhere on the way fails the open.
    // O_NONBLOCK: a FIFO planted under the name must not hold the reader.
    const int flags =
        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    const int next = ::openat(dir, part.c_str(), flags);
    ::close(dir);
    if (next < 0 || last)
      return next;
    dir = next;
    relative.remove_prefix(slash + 1);
  }
}

int open_folder_beneath(const std::string& base,
                        std::string_view relative,
                        bool create) {
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (dir >= 0 && !relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    relative.remove_prefix(slash == std::string_view::npos ? relative.size()
                                                           : slash + 1);
    if (part.empty())
      continue;  // "a//b" names "a/b"
    if (part == "." || part == "..") {
      ::close(dir);
      errno = EINVAL;
      return -1;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(dir, part.c_str(), flags);
    if (next < 0 && errno == ENOENT && create) {
      // Another writer may make it first: the open after decides.
      if (::mkdirat(dir, part.c_str(), 0777) == 0 || errno == EEXIST)
        next = ::openat(dir, part.c_str(), flags);
    }
    const int error = errno;
    ::close(dir);
    errno = error;
    dir = next;
  }
  return dir;
}

bool read_whole_file_beneath(const std::string& base,
                             std::string_view relative,
                             std::string* out) {
  const int fd = open_file_beneath(base, relative);
  return fd >= 0 && read_open_file(fd, out);
}

namespace {

bool plain_part(const std::string& part) {
  return !part.empty() && part != "." && part != ".." &&
         part.find('/') == std::string::npos;
}

}  // namespace

int open_subfolder(int dir, const std::string& part, bool create) {
  if (!plain_part(part))
    return -1;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, part.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    // Another maker may win the race; the open below settles it either way.
    if (::mkdirat(dir, part.c_str(), 0700) != 0 && errno != EEXIST)
      return -1;
    fd = ::openat(dir, part.c_str(), flags);
  }
  return fd;
}

int create_temp_file_in(int dir, const std::string& name, std::string* temp) {
  if (!plain_part(name))
    return -1;
  const int fd = create_fresh_temp(dir, name, 0600, temp);
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    ::unlinkat(dir, temp->c_str(), 0);
    ::close(fd);
    return -1;
  }
  return fd;
}

int create_file_in(int dir, const std::string& name) {
  if (!plain_part(name))
    return -1;
  const int fd =
      ::openat(dir, name.c_str(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0)
    return -1;
  struct stat st;
  // Truncated only once it is known to be a regular file of its own.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, 0) != 0 || ::ftruncate(fd, 0) != 0 ||
      ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool create_private_file(const std::string& path) {
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno == EEXIST;
  bool ok = ::fchmod(fd, 0600) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool write_file_atomic(const std::string& path,
                       std::string_view data,
                       mode_t mode) {
  return write_file_atomic(path, data, mode, nullptr);
}

bool write_file_atomic(const std::string& path,
                       std::string_view data,
                       mode_t mode,
                       atomic_write_step* failed_at,
                       bool to_disk) {
  atomic_write_step failed = atomic_write_step::none;
  std::string temp;
  const int fd = create_fresh_temp(AT_FDCWD, path, mode, &temp);
  if (fd < 0) {
    if (failed_at)
      *failed_at = atomic_write_step::create_temp;
    return false;
  }
  if (::fchmod(fd, mode) != 0)
    failed = atomic_write_step::create_temp;
  size_t done = 0;
  while (failed == atomic_write_step::none && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      failed = atomic_write_step::write;
    else
      done += static_cast<size_t>(n);
  }
  if (failed == atomic_write_step::none && to_disk && ::fsync(fd) != 0)
    failed = atomic_write_step::flush_close;
  if (::close(fd) != 0 && failed == atomic_write_step::none)
    failed = atomic_write_step::flush_close;
  if (failed == atomic_write_step::none &&
      std::rename(temp.c_str(), path.c_str()) != 0)
    failed = atomic_write_step::rename;
  if (failed != atomic_write_step::none)
    ::unlink(temp.c_str());
  if (failed_at)
    *failed_at = failed;
  return failed == atomic_write_step::none;
}

bool is_atomic_write_temp_name(std::string_view name) {
  constexpr size_t kMark = sizeof(kTempMark) - 1;
  if (name.size() < 1 + kMark + kTempRandomDigits)
    return false;
  const size_t mark = name.size() - kTempRandomDigits - kMark;
  if (name.substr(mark, kMark) != kTempMark)
    return false;
  for (char c : name.substr(mark + kMark)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

size_t remove_atomic_write_leftovers(const std::string& folder) {
  const int dir = ::open(folder.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0)
    return 0;
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return 0;
  }
  // The names first: removing while reading may make readdir skip entries.
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_atomic_write_temp_name(entry->d_name))
      found.emplace_back(entry->d_name);
  }
  size_t removed = 0;
  for (const std::string& name : found) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && ::unlinkat(dir, name.c_str(), 0) == 0)
      ++removed;
  }
  ::closedir(listing);  // closes `dir` too
  return removed;
}

}  // namespace platform
