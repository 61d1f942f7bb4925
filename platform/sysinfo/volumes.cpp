/*
 * Turns the kernel's mount table into mount_entry records and tells what medium holds each.
 * read_mounts loads the text and parse_mountinfo cuts it into lines, which parse_line splits into
 * fields before it decodes escapes, so an escaped space cannot break a name apart. media_of then
 * looks up an entry's device number under /sys. Those reads follow the sysinfo root, but
 * volume_space asks about the path exactly as given, so under another root a mount point must
 * first go through system_path.
 */
#include "platform/sysinfo/volumes.h"

#include <sys/statvfs.h>

#include <cstdlib>

#include "platform/sysinfo/sysinfo.h"

namespace platform {

namespace {

// mountinfo writes space, tab, line feed and backslash in names as a
// backslash and three octal digits.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // "\040" becomes 0*64 + 4*8 + 0 = 32, a space, and "\134" becomes 92, a backslash. The first
    // digit ends at 3 so that the value fits a byte. Anything else after a backslash is kept as it
    // stands.
    if (field[i] == '\\' && field.size() - i > 3) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' &&
          c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The fields are views into the caller's text and must not outlive it. Runs of spaces yield no
// empty fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos)
      end = line.size();
    if (end > start)
      fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool parse_number(std::string_view text, uint32_t* out) {
  // Nine digits reach at most 999999999, which fits 32 bits, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9)
    return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  *out = value;
  return true;
}

bool parse_line(std::string_view line, mount_entry* out) {
  const std::vector<std::string_view> f = split_fields(line);
  // id, parent, major:minor, root, mount point, options, [optional...],
  // "-", type, source, super options.
  size_t dash = 6;
  // The number of optional fields varies, so the dash has to be searched for. Starting at 6 keeps
  // a "-" in an earlier field from being taken for it.
  while (dash < f.size() && f[dash] != "-")
    ++dash;
  // Type and source must follow the dash: "40 1 0:52 / /run/user rw - tmpfs" has 8 fields and its
  // dash at 6, so 6 + 2 >= 8 refuses it. Passing also proves that f[2] to f[4] exist.
  if (dash + 2 >= f.size())
    return false;
  const std::string_view device = f[2];
  const size_t colon = device.find(':');
  if (colon == std::string_view::npos ||
      !parse_number(device.substr(0, colon), &out->major) ||
      !parse_number(device.substr(colon + 1), &out->minor))
    return false;
  out->root = unescape(f[3]);
  out->mount_point = unescape(f[4]);
  if (out->mount_point.empty() || out->mount_point[0] != '/')
    return false;
  out->fs_type = unescape(f[dash + 1]);
  out->source = unescape(f[dash + 2]);
  return true;
}

// The result says whether the flag could be read and `value` what it says, so media_of can tell
// "not removable" from "unknown".
bool read_flag(const std::string& path, bool* value) {
  std::string text;
  if (!read_system_file(path, &text) || text.empty())
    return false;
  *value = text[0] == '1';
  return true;
}

}  // namespace

std::vector<mount_entry> parse_mountinfo(std::string_view text) {
  std::vector<mount_entry> mounts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    // A new entry for each line, because parse_line may fill part of it before it fails.
    mount_entry entry;
    if (parse_line(text.substr(start, end - start), &entry))
      mounts.push_back(std::move(entry));
    start = end + 1;
  }
  return mounts;
}

std::vector<mount_entry> read_mounts() {
  std::string text;
  if (!read_system_file("/proc/self/mountinfo", &text))
    return {};
  return parse_mountinfo(text);
}

volume_media media_of(const mount_entry& mount) {
  // Checked before the device, so a disc counts as optical whatever its drive's removable flag
  // says.
  if (mount.fs_type == "iso9660" || mount.fs_type == "udf")
    return volume_media::optical;
  // The kernel gives major 0 to file systems without a block device.
  if (mount.major == 0)
    return volume_media::none;
  const std::string device = "/sys/dev/block/" + std::to_string(mount.major) +
                             ":" + std::to_string(mount.minor);
  // A whole disk has the flag itself; a partition's folder lies inside its
  // disk's folder.
  bool removable = false;
  // The system follows the link before it applies "..", so for 8:17 linked to .../sdb/sdb1 the
  // second path is .../sdb/removable.
  if (!read_flag(device + "/removable", &removable) &&
      !read_flag(device + "/../removable", &removable))
    return volume_media::none;
  return removable ? volume_media::removable : volume_media::fixed;
}

std::string system_path(const std::string& path) {
  std::string root = sysinfo_root();
  while (!root.empty() && root.back() == '/')
    root.pop_back();
  return root + path;
}

// Both counts are in units of f_frsize and are widened to 64 bits before multiplying. f_bavail
// leaves out blocks reserved for privileged users. On failure the outputs stay untouched.
bool volume_space(const std::string& path,
                  uint64_t* free_bytes,
                  uint64_t* total_bytes) {
  struct statvfs st;
  if (path.empty() || ::statvfs(path.c_str(), &st) != 0)
    return false;
  *free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  *total_bytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  return true;
}

}  // namespace platform
