/*
 * Wraps each read or change of an INI file in a lock on a companion file. Loading, changing and
 * saving happen in one call, so profile_write_string() is only a small change passed to
 * profile_update(), and profile_get_string() is a lookup in a copy from profile_load().
 */
#include "platform/config/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/whole_file.h"

namespace platform {

namespace {

// Holds flock() on `path` + ".lock" for its lifetime.
class profile_lock {
 public:
  // Blocks until the lock is granted. A failure to open or lock leaves fd_ at -1, which callers
  // must test through held().
  profile_lock(const std::string& path, bool exclusive) {
    const std::string lock_path = path + ".lock";
    // The data file is replaced by rename, so a lock on it would stay with the old inode; this
    // companion stays in place.
    fd_ = ::open(lock_path.c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
      return;
    int rc;
    // A signal can interrupt the wait; that calls for a retry and is not a failure.
    do {
      rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~profile_lock() {
    if (fd_ >= 0)
      ::close(fd_);  // closing the last descriptor releases the lock
  }
  profile_lock(const profile_lock&) = delete;
  profile_lock& operator=(const profile_lock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Reads the file at `path` into *out; a missing file is an empty one.
bool load_locked(const std::string& path, ini_file* out) {
  std::string text;
  if (read_whole_file(path, &text)) {
    out->parse(text);
    return true;
  }
  // Only ENOENT counts as missing. Treating another error as an empty file would let
  // profile_update() replace contents it never read.
  if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT)
    return false;  // there, but unreadable
  out->parse(std::string_view());
  return true;
}

}  // namespace

bool profile_load(const std::string& path, ini_file* out) {
  if (path.empty())
    return false;
  profile_lock lock(path, false);
  if (!lock.held())
    return false;
  return load_locked(path, out);
}

std::optional<std::string> profile_get_string(const std::string& path,
                                              std::string_view section,
                                              std::string_view key) {
  ini_file ini;
  if (!profile_load(path, &ini))
    return std::nullopt;
  const std::string* value = ini.find(section, key);
  if (!value)
    return std::nullopt;
  return *value;
}

bool profile_update(const std::string& path,
                    const std::function<bool(ini_file&)>& change) {
  if (path.empty())
    return false;
  profile_lock lock(path, true);
  if (!lock.held())
    return false;
  ini_file ini;
  if (!load_locked(path, &ini))
    return false;
  // `change` runs with the lock held, so a call from it to these functions on the same path would
  // wait forever.
  if (!change(ini))
    return false;
  return write_file_atomic(path, ini.serialize(), 0600);
}

bool profile_write_string(const std::string& path,
                          std::string_view section,
                          std::string_view key,
                          std::string_view value) {
  return profile_update(path, [&](ini_file& ini) {
    return ini.set(section, key, value);
  });
}

}  // namespace platform
