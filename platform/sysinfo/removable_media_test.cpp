// Removable volumes over a fixture root laid out as the kernel and udev lay
// out theirs, and udev's database records.
#include "platform/sysinfo/removable_media.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/sysinfo/sysinfo.h"

namespace {

namespace fs = std::filesystem;

// A line counts when it starts with "E:" and has a key before its "=". So "E:=no key" and
// "E:NOVALUE" drop out, while "E:EMPTY=" stays with an empty value. The last line has no line feed
// and must still be read.
TEST(UdevRecord, KeepsOnlyPropertyLines) {
  const std::map<std::string, std::string> p = platform::parse_udev_record(
      "S:disk/by-uuid/1234-ABCD\n"
      "I:123456\n"
      "E:ID_SERIAL=Kingston_DataTraveler_0019E06B9C85F9A0C7B30\n"
      "E:ID_FS_LABEL=NIKON_D90\n"
      "E:ID_FS_UUID=1234-ABCD\n"
      "E:=no key\n"
      "E:NOVALUE\n"
      "G:systemd\n"
      "E:EMPTY=");
  EXPECT_EQ((std::map<std::string, std::string>{
                {"ID_SERIAL", "Kingston_DataTraveler_0019E06B9C85F9A0C7B30"},
                {"ID_FS_LABEL", "NIKON_D90"},
                {"ID_FS_UUID", "1234-ABCD"},
                {"EMPTY", ""}}),
            p);
}

// Each test gets a fresh temporary folder as the sysinfo root. That root is shared by the whole
// process, so TearDown must set it back to "/" for the tests that follow.
class RemovableVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/rmv-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and `pattern` holds the
    // real folder name afterwards.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root_ = pattern;
    // sdb (removable) with partitions sdb1 and sdb2; sda fixed.
    Write("sys/devices/usb1/block/sdb/removable", "1\n");
    // The partition folders get no "removable" file of their own, so the flag has to be found in
    // the disk's folder above them.
    fs::create_directories(root_ + "/sys/devices/usb1/block/sdb/sdb1");
    fs::create_directories(root_ + "/sys/devices/usb1/block/sdb/sdb2");
    Write("sys/devices/ata1/block/sda/removable", "0\n");
    fs::create_directories(root_ + "/sys/devices/ata1/block/sda/sda1");
    fs::create_directories(root_ + "/sys/dev/block");
    // The target is relative to the link's own folder, sys/dev/block, so "../../" leads to the
    // fixture's sys folder.
    fs::create_directory_symlink("../../devices/usb1/block/sdb/sdb1",
                                 root_ + "/sys/dev/block/8:17");
    fs::create_directory_symlink("../../devices/usb1/block/sdb/sdb2",
                                 root_ + "/sys/dev/block/8:18");
    fs::create_directory_symlink("../../devices/ata1/block/sda/sda1",
                                 root_ + "/sys/dev/block/8:1");
    // Only 8:17 gets a record. 8:18 stays without one for the test of missing properties.
    Write("run/udev/data/b8:17", "E:ID_SERIAL_SHORT=AA11\nE:ID_FS_LABEL=CARD\n");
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

TEST_F(RemovableVolumes, ListsRemovableMountsOncePerMountPoint) {
  // The first and third lines must drop out: 8:1 is on the fixed disk and 0:40 has no block
  // device. The fourth checks both an escaped space and a trailing slash.
  Write("proc/self/mountinfo",
        "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 20 8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw\n"
        "31 20 0:40 / /run/user rw - tmpfs tmpfs rw\n"
        "32 20 8:18 / /media/u/TWO\\040B/ rw - exfat /dev/sdb2 rw\n"
        "33 20 8:18 / /media/u/CARD rw - exfat /dev/sdb2 rw\n");
  const std::vector<platform::removable_volume> v =
      platform::removable_volumes();
  ASSERT_EQ(2u, v.size());
  // CARD keeps the place of its first mount, although its device comes from the last line.
  EXPECT_EQ(root_ + "/media/u/CARD", v[0].root);
  EXPECT_EQ(18u, v[0].minor);  // the later mount over the same point
  EXPECT_EQ(root_ + "/media/u/TWO B", v[1].root);

  platform::removable_volume found;
  EXPECT_TRUE(
      platform::find_removable_volume(root_ + "/media/u/TWO B/", &found));
  EXPECT_EQ(8u, found.major);
  // "/" is mounted, but from the fixed disk. "/media/u" is only a parent of mount points, which
  // must not match.
  EXPECT_FALSE(platform::find_removable_volume(root_ + "/", &found));
  EXPECT_FALSE(platform::find_removable_volume(root_ + "/media/u", &found));
}

TEST_F(RemovableVolumes, PropertiesComeFromTheUdevDatabase) {
  EXPECT_EQ("AA11", platform::block_device_properties(8, 17)["ID_SERIAL_SHORT"]);
  EXPECT_EQ("CARD", platform::block_device_properties(8, 17)["ID_FS_LABEL"]);
  EXPECT_TRUE(platform::block_device_properties(8, 18).empty());
}

TEST_F(RemovableVolumes, NoMountTableNoVolumes) {
  // SetUp writes no mountinfo, so the read itself fails here.
  EXPECT_TRUE(platform::removable_volumes().empty());
}

}  // namespace
