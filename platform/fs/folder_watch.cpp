/*
 * Wraps one inotify descriptor: add() and remove() change its watches, wait() polls it and read()
 * turns the kernel's records into notices. The set of held watches and its atomic count grow in
 * add() but shrink only in read(), when the kernel's IN_IGNORED record arrives. They therefore
 * stay current only while someone keeps reading. A budget of watches and a cap on notices per read
 * can imitate the kernel's own limits.
 */
#include "platform/fs/folder_watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/error/win32_error.h"

namespace platform {

namespace {

// read() copies the kernel's mask into a notice unchanged, so the header's constants must equal
// the kernel's bits.
static_assert(kWatchModify == IN_MODIFY && kWatchAttrib == IN_ATTRIB &&
              kWatchCloseWrite == IN_CLOSE_WRITE &&
              kWatchMovedFrom == IN_MOVED_FROM && kWatchMovedTo == IN_MOVED_TO &&
              kWatchCreate == IN_CREATE && kWatchDelete == IN_DELETE &&
              kWatchDeleteSelf == IN_DELETE_SELF &&
              kWatchMoveSelf == IN_MOVE_SELF && kWatchUnmount == IN_UNMOUNT &&
              kWatchOverflow == IN_Q_OVERFLOW && kWatchIgnored == IN_IGNORED &&
              kWatchIsDir == IN_ISDIR);

// What every watch reports. Entries still open after their removal
// (IN_EXCL_UNLINK) say nothing more.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

int64_t stat_time_ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

uint32_t folder_watch::open(const limits& l,
                            std::unique_ptr<folder_watch>* out) {
  out->reset();
  // The descriptor must not block: read() drains the queue until EAGAIN and would otherwise hang
  // once it was empty.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    return win32_error_from_errno(errno);
  out->reset(new folder_watch(fd, l));
  return kErrorSuccess;
}

folder_watch::folder_watch(int fd, const limits& l) : fd_(fd), limits_(l) {}

folder_watch::~folder_watch() {
  ::close(fd_);
}

uint32_t folder_watch::add(const std::string& folder, int32_t* watch) {
  *watch = -1;
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
  if (wd < 0)
    return win32_error_from_errno(errno);
  std::lock_guard<std::mutex> hold(lock_);
  // The kernel answers the same id for a folder it already watches, so an id that is held passes
  // even when the budget is full.
  if (!held_.count(wd) && limits_.max_watches != 0 &&
      held_.size() >= limits_.max_watches) {
    // The budget stands for the user's limit: refused as the kernel would.
    ::inotify_rm_watch(fd_, wd);
    // Removing the watch makes the kernel queue an IN_IGNORED record for it. The id is noted under
    // the same lock that read() takes, so read() cannot look for it before it is there.
    refused_.insert(wd);
    return win32_error_from_errno(ENOSPC);
  }
  held_.insert(wd);
  count_.store(held_.size());
  *watch = wd;
  return kErrorSuccess;
}

void folder_watch::remove(int32_t watch) {
  ::inotify_rm_watch(fd_, watch);
}

bool folder_watch::wait(uint32_t timeout_ms, const event& wake) {
  pollfd p[2] = {{fd_, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
  // poll takes a signed int and reads a negative value as no limit, so longer timeouts are cut to
  // the largest int.
  const int ms = timeout_ms == infinite           ? -1
                 : timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF
                                           : static_cast<int>(timeout_ms);
  int r;
  do {
    r = ::poll(p, 2, ms);
  } while (r < 0 && errno == EINTR);
  // False when only wake is set or the time has run out.
  return r > 0 && (p[0].revents & POLLIN);
}

bool folder_watch::unread() const {
  int bytes = 0;
  return ::ioctl(fd_, FIONREAD, &bytes) == 0 && bytes > 0;
}

uint32_t folder_watch::read(std::vector<watch_notice>* out) {
  // Marks where this call's notices begin, so that the cap below leaves alone what the caller
  // already had in *out.
  const size_t first = out->size();
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN)
        break;
      return win32_error_from_errno(errno);
    }
    if (n == 0)
      break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event e;
      std::memcpy(&e, buffer + at, sizeof e);
      watch_notice notice;
      notice.watch = e.wd;
      notice.what = e.mask;
      notice.cookie = e.cookie;
      if (e.len > 0) {
        const char* name = buffer + at + sizeof e;
        // The kernel pads names with NULs and counts them in len, so the name ends at the first
        // NUL or at len.
        notice.name.assign(name, strnlen(name, e.len));
      }
      // Moves on before the IN_IGNORED branch, whose continue would otherwise read the same record
      // again.
      at += static_cast<ssize_t>(sizeof e + e.len);
      if (e.mask & IN_IGNORED) {
        std::lock_guard<std::mutex> hold(lock_);
        if (refused_.erase(e.wd))
          continue;  // a watch the budget refused was never the caller's
        held_.erase(e.wd);
        count_.store(held_.size());
      }
      out->push_back(std::move(notice));
    }
  }
  // With max_queued 2 and five notices of which the fourth is IN_IGNORED, the result is the first,
  // second and fourth, then the overflow notice. Exactly two notices pass untouched.
  if (limits_.max_queued != 0 && out->size() - first > limits_.max_queued) {
    // What a queue of max_queued notices would have kept: the first ones and
    // the overflow notice. The ends of watches are kept, so that the count
    // of watches held stays true.
    std::vector<watch_notice> kept(out->begin() + first,
                                   out->begin() + first + limits_.max_queued);
    for (auto it = out->begin() + first + limits_.max_queued; it != out->end();
         ++it) {
      if (it->what & IN_IGNORED)
        kept.push_back(std::move(*it));
    }
    watch_notice overflow;
    overflow.watch = -1;
    overflow.what = IN_Q_OVERFLOW;
    kept.push_back(overflow);
    out->resize(first);
    for (watch_notice& n : kept)
      out->push_back(std::move(n));
  }
  return kErrorSuccess;
}

uint32_t stat_no_follow(const std::string& path, fs_kind* kind, file_stat* out) {
  struct stat st;
  // lstat describes a link itself, not its target. On failure neither *kind nor *out is written.
  if (::lstat(path.c_str(), &st) != 0)
    return win32_error_from_errno(errno);
  *kind = S_ISREG(st.st_mode)   ? fs_kind::regular
          : S_ISDIR(st.st_mode) ? fs_kind::folder
          : S_ISLNK(st.st_mode) ? fs_kind::link
                                : fs_kind::other;
  out->size = static_cast<uint64_t>(st.st_size);
  out->is_dir = S_ISDIR(st.st_mode);
  out->is_regular = S_ISREG(st.st_mode);
  out->mtime_ns = stat_time_ns(st.st_mtim);
  out->ctime_ns = stat_time_ns(st.st_ctim);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  return kErrorSuccess;
}

}  // namespace platform
