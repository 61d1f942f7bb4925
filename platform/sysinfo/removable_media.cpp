/*
 * Lists mounted removable volumes by matching the mount table against each block device's
 * removable flag, reads udev's stored properties of a device, and watches for changes on a
 * background thread. The files are looked up below a replaceable root that media_root() supplies.
 * The watcher reports only that something changed, not what, so its owner has to list the volumes
 * again. Its descriptors are opened before the thread starts and closed after it is joined, which
 * lets the thread use them without a lock.
 */
#include "platform/sysinfo/removable_media.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/sysinfo/sysinfo.h"
#include "platform/sysinfo/volumes.h"

namespace platform {

namespace {

std::mutex g_media_root_lock;
std::string
    g_media_root;  // guarded by g_media_root_lock; empty: the sysinfo root

// Trailing slashes are cut because callers append paths that begin with one: "/tmp/r/" gives
// "/tmp/r", and "/" gives an empty string, so "/proc/self/mountinfo" is then used as it stands.
std::string media_root() {
  std::string root;
  {
    std::lock_guard<std::mutex> hold(g_media_root_lock);
    root = g_media_root;
  }
  if (root.empty())
    root = sysinfo_root();
  while (!root.empty() && root.back() == '/')
    root.pop_back();
  return root;
}

// Copies until the end of the stream instead of asking for a size, which files under /proc do not
// report. On false *out is untouched; an empty file is a success with empty text.
bool read_media_file(const std::string& path, std::string* out) {
  std::ifstream in(media_root() + path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

// The removable flag of a block device: a whole disk has it itself, a
// partition's folder lies inside its disk's folder.
bool removable_device(uint32_t major, uint32_t minor) {
  // The entry for 8:1 is a link to the partition's own folder, and the kernel follows it before
  // applying "/..", so the second path ends in the disk's folder and not in /sys/dev/block.
  const std::string device = "/sys/dev/block/" + std::to_string(major) + ":" +
                             std::to_string(minor);
  std::string text;
  if (!read_media_file(device + "/removable", &text) &&
      !read_media_file(device + "/../removable", &text))
    return false;
  return !text.empty() && text[0] == '1';
}

// A lone "/" is kept, so the top folder never becomes an empty string. Listed and wanted roots
// both pass through here, which makes "/media/a/" and "/media/a" equal.
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Waits on udev events and on the mount table with one thread; either source alone is enough to
// start. The callback runs on that thread, so it must not call stop(), which would make the thread
// join itself.
class udev_device_watcher : public device_watcher {
 public:
  ~udev_device_watcher() override { stop(); }

  bool start(std::function<void()> changed) override {
    // Already running: the first callback stays in use and the one passed now is ignored.
    if (thread_.joinable())
      return true;
    changed_ = std::move(changed);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0)
      return false;
    udev_ = udev_new();
    if (udev_) {
      monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
      // The filters go in before receiving is enabled, so that events of other subsystems are not
      // queued. If any step fails the monitor is dropped and the mount table has to do alone.
      if (monitor_ &&
          (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block",
                                                           nullptr) < 0 ||
           udev_monitor_filter_add_match_subsystem_devtype(
               monitor_, "usb", "usb_device") < 0 ||
           udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
      }
    }
    mounts_fd_ = ::open((media_root() + "/proc/self/mountinfo").c_str(),
                        O_RDONLY | O_CLOEXEC);
    if (!monitor_ && mounts_fd_ < 0) {
      release();
      return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    // The write wakes poll(), and the join must come before release(), as the thread uses the
    // monitor and descriptors until it returns. A repeated call finds no thread and only emptied
    // fields.
    if (thread_.joinable()) {
      const uint64_t one = 1;
      ssize_t n = ::write(stop_fd_, &one, sizeof one);
      (void)n;
      thread_.join();
    }
    release();
  }

 private:
  void run() {
    for (;;) {
      // poll() ignores a negative descriptor and reports no events for it, so an absent source
      // needs no special case and a null monitor_ is never read from.
      pollfd fds[3] = {{stop_fd_, POLLIN, 0},
                       {monitor_ ? udev_monitor_get_fd(monitor_) : -1, POLLIN,
                        0},
                       {mounts_fd_, POLLPRI, 0}};
      if (::poll(fds, 3, -1) < 0)
        continue;  // EINTR
      if (fds[0].revents)
        return;
      bool changed = false;
      if (fds[1].revents & POLLIN) {
        // Drain what arrived; the owner reads the volumes again anyway.
        while (udev_device* d = udev_monitor_receive_device(monitor_)) {
          udev_device_unref(d);
          changed = true;
        }
      }
      if (fds[2].revents & (POLLPRI | POLLERR)) {
        // The mount table changed: read it to the end to re-arm the notice.
        char buf[4096];
        ::lseek(mounts_fd_, 0, SEEK_SET);
        while (::read(mounts_fd_, buf, sizeof buf) > 0) {
        }
        changed = true;
      }
      // Events that arrived together, from one source or both, lead to a single call.
      if (changed && changed_)
        changed_();
    }
  }

  void release() {
    if (monitor_)
      udev_monitor_unref(monitor_);
    if (udev_)
      udev_unref(udev_);
    if (mounts_fd_ >= 0)
      ::close(mounts_fd_);
    if (stop_fd_ >= 0)
      ::close(stop_fd_);
    monitor_ = nullptr;
    udev_ = nullptr;
    mounts_fd_ = -1;
    stop_fd_ = -1;
  }

  std::function<void()> changed_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int mounts_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace

void set_removable_media_root(const std::string& root) {
  std::lock_guard<std::mutex> hold(g_media_root_lock);
  g_media_root = root;
}

std::vector<removable_volume> removable_volumes() {
  std::vector<removable_volume> out;
  std::string text;
  if (!read_media_file("/proc/self/mountinfo", &text))
    return out;
  const std::string root = media_root();
  for (const mount_entry& m : parse_mountinfo(text)) {
    // Major number 0 marks file systems without a block device of their own, such as proc or
    // tmpfs. The two named types are those of optical discs, which are left out even when the
    // drive is flagged removable.
    if (m.major == 0 || m.fs_type == "iso9660" || m.fs_type == "udf" ||
        !removable_device(m.major, m.minor))
      continue;
    removable_volume v;
    v.root = without_trailing_slash(root + m.mount_point);
    v.major = m.major;
    v.minor = m.minor;
    bool replaced = false;
    // One folder can be mounted over more than once. The later entry replaces the earlier in
    // place: 8:17 and then 8:33 on /media/usb give one volume, 8:33.
    for (removable_volume& old : out) {
      if (old.root == v.root) {
        old = v;
        replaced = true;
      }
    }
    if (!replaced)
      out.push_back(v);
  }
  return out;
}

// Reads the mount table afresh on each call. The root is compared in the form removable_volumes()
// gives, replaceable root included; *out is left alone when nothing matches.
bool find_removable_volume(const std::string& root, removable_volume* out) {
  const std::string wanted = without_trailing_slash(root);
  for (const removable_volume& v : removable_volumes()) {
    if (v.root == wanted) {
      *out = v;
      return true;
    }
  }
  return false;
}

std::map<std::string, std::string> parse_udev_record(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 3 || line.compare(0, 2, "E:") != 0)
      continue;
    // Only the first "=" divides key from value: "E:A=b=c" stores "b=c" under "A". An empty key is
    // skipped, an empty value is kept, and a repeated key takes its last value.
    const size_t eq = line.find('=', 2);
    if (eq == std::string::npos || eq == 2)
      continue;
    out[line.substr(2, eq - 2)] = line.substr(eq + 1);
  }
  return out;
}

std::map<std::string, std::string> block_device_properties(uint32_t major,
                                                           uint32_t minor) {
  std::string text;
  // The record of block device 8:17 is named "b8:17". A device without a readable record yields an
  // empty map, the same as a record without properties.
  if (!read_media_file("/run/udev/data/b" + std::to_string(major) + ":" +
                           std::to_string(minor),
                       &text))
    return {};
  return parse_udev_record(text);
}

device_watcher::~device_watcher() = default;

std::unique_ptr<device_watcher> make_udev_device_watcher() {
  return std::make_unique<udev_device_watcher>();
}

}  // namespace platform
