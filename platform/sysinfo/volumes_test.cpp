// The volume list: mountinfo lines written by hand, and the media of
// mounts over a fixture /sys laid out as the kernel lays it out.
#include "platform/sysinfo/volumes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/sysinfo/sysinfo.h"

namespace {

namespace fs = std::filesystem;

TEST(Mountinfo, ParsesTheFieldsAndSkipsWhatIsNotALine) {
  const std::string text =
      // optional fields before the dash, escaped space in the mount point
      "36 35 98:0 /mnt1 /mnt\\040two rw,noatime master:1 shared:2 - ext3 "
      "/dev/root rw,errors=continue\n"
      // no optional fields
      "37 1 8:17 / /media/alice/USB\\134X rw - vfat /dev/sdb1 rw\n"
      "garbage line\n"
      "38 1 8:1 / relative rw - ext4 /dev/sda1 rw\n"    // not absolute
      "39 1 x:1 / /a rw - ext4 /dev/sda1 rw\n"          // no device number
      "40 1 0:52 / /run/user rw - tmpfs\n"              // no source
      "41 1 0:52 / /tmp rw shared:3 - tmpfs tmpfs rw";  // no final newline
  const std::vector<platform::mount_entry> m = platform::parse_mountinfo(text);
  ASSERT_EQ(3u, m.size());
  EXPECT_EQ(98u, m[0].major);
  EXPECT_EQ(0u, m[0].minor);
  EXPECT_EQ("/mnt1", m[0].root);
  EXPECT_EQ("/mnt two", m[0].mount_point);
  EXPECT_EQ("ext3", m[0].fs_type);
  EXPECT_EQ("/dev/root", m[0].source);
  EXPECT_EQ("/media/alice/USB\\X", m[1].mount_point);
  EXPECT_EQ("vfat", m[1].fs_type);
  EXPECT_EQ(17u, m[1].minor);
  EXPECT_EQ("/tmp", m[2].mount_point);
  EXPECT_EQ("tmpfs", m[2].fs_type);
}

class VolumeMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/vol-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root_ = pattern;
    // sdb: a removable disk with partition sdb1; sda: a fixed disk.
    Write("sys/devices/pci0/usb1/block/sdb/removable", "1\n");
    fs::create_directories(root_ + "/sys/devices/pci0/usb1/block/sdb/sdb1");
    Write("sys/devices/pci0/ata1/block/sda/removable", "0\n");
    fs::create_directories(root_ + "/sys/dev/block");
    fs::create_directory_symlink("../../devices/pci0/usb1/block/sdb/sdb1",
                                 root_ + "/sys/dev/block/8:17");
    fs::create_directory_symlink("../../devices/pci0/ata1/block/sda",
                                 root_ + "/sys/dev/block/8:0");
    platform::set_sysinfo_root(root_);
  }
  void TearDown() override {
    platform::set_sysinfo_root("/");
    fs::remove_all(root_);
  }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel) << text;
  }
  std::string root_;
};

TEST_F(VolumeMedia, TellsDisksCardsDiscsAndVirtualFileSystemsApart) {
  struct Case {
    uint32_t major, minor;
    const char* type;
    platform::volume_media media;
  } cases[] = {
      {8, 17, "vfat", platform::volume_media::removable},  // a partition
      {8, 0, "ext4", platform::volume_media::fixed},       // a whole disk
      {11, 0, "iso9660", platform::volume_media::optical},
      {0, 52, "tmpfs", platform::volume_media::none},
      {8, 99, "ext4", platform::volume_media::none},  // unknown to /sys
  };
  for (const Case& c : cases) {
    platform::mount_entry m;
    m.major = c.major;
    m.minor = c.minor;
    m.fs_type = c.type;
    EXPECT_EQ(c.media, platform::media_of(m)) << c.major << ":" << c.minor;
  }
  EXPECT_EQ(root_ + "/media/a", platform::system_path("/media/a"));
}

TEST_F(VolumeMedia, ReadsTheMountsBelowTheRoot) {
  Write("proc/self/mountinfo", "1 0 8:0 / / rw - ext4 /dev/sda rw\n");
  ASSERT_EQ(1u, platform::read_mounts().size());
  uint64_t free_bytes = 0, total = 0;
  EXPECT_TRUE(platform::volume_space(root_, &free_bytes, &total));
  EXPECT_GT(total, 0u);
  EXPECT_FALSE(platform::volume_space(root_ + "/missing", &free_bytes, &total));
}

}  // namespace
