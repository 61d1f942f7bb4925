// Removable disks: which mounted volumes lie on a removable medium, what
// udev knows of their block device, and a watcher that says when disks or
// the mount table change.
//
//   for (const platform::removable_volume& v : platform::removable_volumes())
//     use(v.root, platform::block_device_properties(v.major, v.minor));
//
// Every file is read below a root folder: the mount table, /sys/dev/block
// and udev's database under /run/udev/data ("b<major>:<minor>", lines
// "E:KEY=VALUE"), so tests lay out a fixture folder. The root is the one
// set_removable_media_root names, else the sysinfo root (sysinfo.h). A
// volume's root is its mount point below that folder, so a fixture volume
// is a plain folder there.
//
// Thread-safety: the functions may be called from any thread. A watcher is
// started and stopped by its owner on one thread; its callback runs on the
// watcher's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The folder that stands for "/" here; empty: the sysinfo root.
void set_removable_media_root(const std::string& root);

struct removable_volume {
  std::string root;  // the mount point (below the sysinfo root)
  uint32_t major = 0;
  uint32_t minor = 0;
};

// The mounted volumes on removable media, in mount-table order, one per
// mount point (a later mount over the same point replaces the earlier).
std::vector<removable_volume> removable_volumes();

// The removable volume mounted at `root` (a trailing "/" ignored); false
// when no removable volume is mounted there.
bool find_removable_volume(const std::string& root, removable_volume* out);

// The properties udev recorded for block device major:minor ("ID_SERIAL",
// "ID_FS_UUID", "ID_FS_LABEL", ...); empty when it has no record.
std::map<std::string, std::string> block_device_properties(uint32_t major,
                                                           uint32_t minor);

// Parses the text of a udev database record: its "E:KEY=VALUE" lines.
std::map<std::string, std::string> parse_udev_record(const std::string& text);

// Tells its owner that block devices came or went or the mount table
// changed; the owner then reads the volumes again. `changed` runs on the
// watcher's thread; stop() waits until no call runs and none follows.
class device_watcher {
 public:
  virtual ~device_watcher();
  // False when nothing can be watched.
  virtual bool start(std::function<void()> changed) = 0;
  virtual void stop() = 0;
};

// The system's watcher: a libudev monitor of the "block" subsystem and of
// whole USB devices (phones and cameras come and go as those), and the
// mount table's change notice (POLLPRI on /proc/self/mountinfo).
std::unique_ptr<device_watcher> make_udev_device_watcher();

}  // namespace platform
