// The volume list: the mounted file systems of /proc/self/mountinfo, what
// kind of medium holds each, and free space.
//
//   for (const platform::mount_entry& m : platform::read_mounts())
//     if (platform::media_of(m) == platform::volume_media::removable) ...
//
// Files are read below the sysinfo root (sysinfo.h), so tests point the
// layer at a fixture folder: its proc/self/mountinfo, and sys/dev/block/M:m
// entries (a partition's entry is a link into its disk's folder, as the
// kernel lays them out). system_path() maps a mount point the same way.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct mount_entry {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string root;         // the folder of the file system mounted here
  std::string mount_point;  // escapes (\040 ...) decoded
  std::string fs_type;      // "ext4", "vfat", ... ("fuse.x" for FUSE)
  std::string source;       // "/dev/sdb1", ...
};

// The mounts of a mountinfo text, in its order. A line that does not have
// the fields of the format (or a mount point that is not absolute) is left
// out; nothing else is refused.
std::vector<mount_entry> parse_mountinfo(std::string_view text);

// The mounts of this process (/proc/self/mountinfo below the root); empty
// when the file cannot be read.
std::vector<mount_entry> read_mounts();

enum class volume_media {
  fixed,      // a disk that stays (removable flag 0)
  removable,  // a medium the kernel marks removable (USB sticks, cards)
  optical,    // a CD or DVD file system (iso9660, udf)
  none,       // no block device (tmpfs, network and FUSE file systems)
};

volume_media media_of(const mount_entry& mount);

// `path` (absolute) below the sysinfo root; unchanged while the root is "/".
std::string system_path(const std::string& path);

// Free bytes for the caller and total bytes of the file system holding
// `path`; false when it cannot be asked.
bool volume_space(const std::string& path,
                  uint64_t* free_bytes,
                  uint64_t* total_bytes);

}  // namespace platform
