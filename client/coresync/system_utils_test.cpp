// The system utilities: formatting and validator tables, machine facts and
// anchors over fixture /sys and mountinfo files, clean-ups in a private
// home, and our own processes as real child processes.
#include "client/coresync/system_utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/app/client_test_util.h"
#include "client/common/locale_pack.h"
#include "platform/base/clock.h"
#include "platform/process/process.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

TEST(FormatByteSize, UnitsSwitchAtAThousandOfTheSmallerOne) {
  const struct {
    uint64_t value;
    bool truncate;
    const char16_t* text;
  } cases[] = {
      {0, false, u"0B"},
      {999, false, u"999B"},
      {1000, false, u"0.98KB"},
      {1023999, false, u"1000.00KB"},
      {1023999, true, u"999.99KB"},
      {1024000, false, u"0.98MB"},
      {1048575999, false, u"1000.00MB"},
      {1048576000, false, u"0.98GB"},
      {1073741823, false, u"1.00GB"},
      {1073741823, true, u"0.99GB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, FormatByteSize(c.value, c.truncate)) << c.value;
}

// Covers the early returns first: a zero part, a full part and an overfull 11 of 10, which is held
// at 100%. One of 10000 is 0.01% but shows as 0.1%. The pair with 2 of 300 differs only in
// truncation.
TEST(FormatPercentage, UsedAndRemainingShares) {
  const struct {
    uint64_t part, whole;
    bool remaining, truncate;
    const char16_t* text;
  } cases[] = {
      {0, 10, false, false, u"0%"},       {0, 10, true, false, u"100%"},
      {10, 10, false, false, u"100%"},    {10, 10, true, false, u"0%"},
      {11, 10, false, false, u"100%"},    {1, 10000, false, false, u"0.1%"},
      {1, 100000, false, false, u"0.1%"}, {1, 100000, true, false, u"99.9%"},
      {1, 3, false, false, u"33.3%"},     {1, 3, true, false, u"66.7%"},
      {2, 300, false, false, u"0.7%"},    {2, 300, false, true, u"0.6%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text,
              FormatPercentage(c.part, c.whole, c.remaining, c.truncate))
        << c.part << "/" << c.whole << " " << c.remaining << c.truncate;
  EXPECT_EQ(u"33.3%", FormatUsedPercentage(1, 3));
}

// Most addresses break a single rule. "ab@c" has four characters, one too few, and "ab@cd" is long
// enough but lacks a dot after the '@'. Three dots in the domain pass and four fail.
TEST(TextValidators, EmailAndNickname) {
  const struct {
    const char16_t* text;
    bool ok;
  } emails[] = {
      {u"ab@c", false},      {u"ab@c.d", true},        {u"ab@cd", false},
      {u"ab@c.d.e.f", true}, {u"ab@c.d.e.f.g", false}, {u"ab.@c.d", false},
      {u"ab@.c.d", false},   {u"ab@c.d.", false},      {u"_ab@c.d", false},
      {u"a@b@c.d", false},   {u"ab c@d.e", false},
  };
  for (const auto& c : emails)
    EXPECT_EQ(c.ok, IsWellFormedEmail(c.text)) << utf16_to_utf8(c.text);
  // Blanks alone fail, including the wide space U+3000, but blanks around other characters pass.
  // The accepted "a-b_c.d%e" holds symbols that are not on the refused list.
  const struct {
    const char16_t* text;
    bool ok;
  } nicknames[] = {
      {u"   ", false},      {u"", false},      {u"\u3000", false},
      {u"a@b", false},      {u"a,b", false},   {u"a\\b", false},
      {u"a-b_c.d%e", true}, {u" 张三 ", true},
  };
  for (const auto& c : nicknames)
    EXPECT_EQ(c.ok, IsValidNickname(c.text)) << utf16_to_utf8(c.text);
  // The replacement contains the pattern, so this would never finish if the search resumed at the
  // match instead of after it.
  EXPECT_EQ(u"a..b..", ReplaceAll(u"a.b.", u".", u".."));
}

// Redirects the system information root to a folder inside a private home, so tests describe a
// machine by writing files. The root is process-wide, hence the reset to "/" after each test;
// otherwise later tests would read a fixture that belongs to this one.
class SysinfoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_sysinfo_root(home_.root + "/sys-root");
  }
  void TearDown() override { platform::set_sysinfo_root("/"); }
  void Write(const std::string& rel, const std::string& text) {
    const std::string path = home_.root + "/sys-root/" + rel;
    // Parent folders are made first because opening an ofstream does not create them, and the
    // write would silently produce nothing.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  // Writes one adapter's entries. An empty address or driver leaves the file out altogether rather
  // than writing an empty one.
  void Adapter(const std::string& name,
               int index,
               int type,
               const std::string& address,
               const std::string& driver) {
    const std::string dir = "sys/class/net/" + name + "/";
    Write(dir + "ifindex", std::to_string(index) + "\n");
    Write(dir + "type", std::to_string(type) + "\n");
    if (!address.empty())
      Write(dir + "address", address + "\n");
    // This file also creates the "device" folder, so passing no driver describes an adapter
    // without a device, which the lookup treats as virtual.
    if (!driver.empty())
      Write(dir + "device/uevent", "DRIVER=" + driver + "\nPCI_ID=1\n");
  }
  client_test::ScopedHome home_;
};

// Runs in two stages on the same fixture: first with unusable adapters only, then with physical
// ones added at higher indexes, so the earlier ones must be passed over each time.
TEST_F(SysinfoFixture, ThePrimaryAddressSkipsVirtualAndExcludedAdapters) {
  // Ruled out twice: it has no device, and its all-zero address is on the excluded list.
  Adapter("lo", 1, 772, "00:00:00:00:00:00", "");
  Adapter("ppp0", 2, 512, "", "");
  Adapter("docker0", 3, 1, "02:42:ac:11:00:01", "");  // no device: virtual
  // Starts with content so that the check below proves the text is cleared on failure.
  std::u16string text = u"x";
  EXPECT_FALSE(GetPrimaryMacAddress(&text));
  EXPECT_EQ(u"", text);

  // The last two bytes, 00 and 08, fall on the wildcard entries of the row beginning 00:50:56:C0.
  Adapter("eth0", 5, 1, "00:50:56:c0:00:08", "e1000e");  // excluded row
  Adapter("eth1", 6, 1, "3c:97:0e:aa:bb:0c", "r8169");
  // Equally usable, but it comes after eth1, so it shows that the search stops at the first match.
  Adapter("eth2", 7, 1, "3c:97:0e:aa:bb:0d", "r8169");
  EXPECT_TRUE(GetPrimaryMacAddress(&text));
  EXPECT_EQ(u"3C970EAABB0C", text);

  // The first address ends in 12:34, where its row accepts anything; the other three match their
  // rows byte for byte.
  const uint8_t rows[][6] = {{0x44, 0x45, 0x53, 0x54, 0x12, 0x34},
                             {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                             {0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50},
                             {0x06, 0x00, 0xAF, 0x09, 0x0C, 0x00}};
  for (const auto& r : rows)
    EXPECT_TRUE(IsExcludedMacAddress(r));
  // Differs from the last excluded row only in its final byte, so a full row has to match in all
  // six places.
  const uint8_t near[6] = {0x06, 0x00, 0xAF, 0x09, 0x0C, 0x01};
  EXPECT_FALSE(IsExcludedMacAddress(near));
}

// Builds a small machine from a mount table and block device folders, then checks the anchor list,
// the questions asked about single paths, and the default folder. These steps share one fixture,
// so a change to the mounts affects them all.
TEST_F(SysinfoFixture, AnchorsAreHomeAndTheUsersWritableMediaMounts) {
  std::string user;
  ASSERT_TRUE(platform::current_user_name(&user));
  const std::string media = "/media/" + user;
  const std::string r = home_.root + "/sys-root";
  // The mount points must exist as real folders, since the code under test checks write access and
  // free space on them.
  for (const char* m : {"USB", "Disk", "Mac", "DVD"})
    fs::create_directories(r + media + "/" + m);
  fs::create_directories(r + "/run/media/" + user + "/Card");
  fs::create_directories(r + "/media/other/X");
  // The third field of each line, such as 8:17, is the device number that the links under
  // sys/dev/block below are named after. Another user's mount and /srv are included as entries
  // that must not become anchors.
  Write("proc/self/mountinfo",
        "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 20 8:17 / " +
            media +
            "/USB rw - vfat /dev/sdb1 rw\n"
            "31 20 8:2 / " +
            media +
            "/Disk rw - ext4 /dev/sda2 rw\n"
            "32 20 8:18 / " +
            media +
            "/Mac rw - hfsplus /dev/sdb2 rw\n"
            "33 20 11:0 / " +
            media +
            "/DVD ro - iso9660 /dev/sr0 ro\n"
            "34 20 8:17 / /media/other/X rw - vfat /dev/sdb1 rw\n"
            "35 20 179:1 / /run/media/" +
            user +
            "/Card rw - exfat /dev/mmc rw\n"
            "36 20 0:40 / /srv rw - tmpfs tmpfs rw\n");
  // The removable flag sits in the folder of the whole disk, one level above the partition folders
  // the links lead to.
  Write("sys/devices/usb/block/sdb/removable", "1\n");
  Write("sys/devices/ata/block/sda/removable", "0\n");
  Write("sys/devices/mmc/block/mmcblk0/removable", "1\n");
  fs::create_directories(r + "/sys/devices/usb/block/sdb/sdb1");
  fs::create_directories(r + "/sys/devices/usb/block/sdb/sdb2");
  fs::create_directories(r + "/sys/devices/ata/block/sda/sda2");
  fs::create_directories(r + "/sys/devices/mmc/block/mmcblk0/p1");
  fs::create_directories(r + "/sys/dev/block");
  // Link targets are relative to sys/dev/block, so "../../devices" ends up in the fixture's
  // sys/devices and not in the real one.
  fs::create_directory_symlink("../../devices/usb/block/sdb/sdb1",
                               r + "/sys/dev/block/8:17");
  fs::create_directory_symlink("../../devices/usb/block/sdb/sdb2",
                               r + "/sys/dev/block/8:18");
  fs::create_directory_symlink("../../devices/ata/block/sda/sda2",
                               r + "/sys/dev/block/8:2");
  fs::create_directory_symlink("../../devices/mmc/block/mmcblk0/p1",
                               r + "/sys/dev/block/179:1");

  // Home apart from the fixture's mounts, as on a real machine.
  const std::string home = home_.root + "/home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  // Taken after HOME is changed, because the list starts from the home folder in force at the time
  // of the call.
  const std::vector<SyncAnchor> anchors = ListSyncAnchors();
  // In mount order after home. Home's "ext4" comes from the "/" entry, the only mount containing
  // it. The DVD has no link under sys/dev/block, so its optical result does not depend on a
  // removable flag.
  const struct {
    std::string root;
    const char* type;
    platform::volume_media media;
  } expected[] = {
      {home, "ext4", platform::volume_media::fixed},
      {r + media + "/USB", "vfat", platform::volume_media::removable},
      {r + media + "/Disk", "ext4", platform::volume_media::fixed},
      {r + media + "/Mac", "hfsplus", platform::volume_media::removable},
      {r + media + "/DVD", "iso9660", platform::volume_media::optical},
      {r + "/run/media/" + user + "/Card", "exfat",
       platform::volume_media::removable},
  };
  // The equal count proves that the other user's mount and /srv were left out, and it must stop
  // the test on a mismatch because the loop indexes both lists together.
  ASSERT_EQ(std::size(expected), anchors.size());
  for (size_t i = 0; i < anchors.size(); ++i) {
    EXPECT_EQ(expected[i].root, utf16_to_utf8(anchors[i].root));
    EXPECT_EQ(expected[i].type, anchors[i].fs_type) << expected[i].root;
    EXPECT_EQ(expected[i].media, anchors[i].media) << expected[i].root;
    // The folders really exist on the test machine's disk, so the free-space query succeeds for
    // each of them.
    EXPECT_TRUE(anchors[i].space_known) << expected[i].root;
  }
  // The drive part of a path, and the anchor itself.
  const std::u16string usb = utf8_to_utf16(r + media + "/USB");
  // No "Sync" folder was created: the answer depends on the anchor holding the path, not on the
  // path being there.
  EXPECT_TRUE(IsDriveAccessible(usb + u"/Sync"));
  EXPECT_TRUE(IsBelowDriveRoot(usb + u"/Sync"));
  // With the slash removed this is the anchor itself, so it is not below it.
  EXPECT_FALSE(IsBelowDriveRoot(usb + u"/"));
  EXPECT_FALSE(IsBelowDriveRoot(utf8_to_utf16(home)));
  // /srv is mounted in the fixture but lies outside home and the user's media folders, so no
  // anchor holds it.
  EXPECT_FALSE(IsDriveAccessible(u"/srv/x"));
  EXPECT_FALSE(IsDriveAccessible(utf8_to_utf16(r + "/media/other/X/a")));
  // The default folder lies in home.
  ResetLocalePackForTesting();
  // A one-line locale pack supplies text 10069, the folder name that GetDefaultSyncFolder appends.
  std::ofstream(home + "/zh-CN.strings") << "10069=Zembra\n";
  ASSERT_TRUE(LoadLocalePack(home, "zh-CN"));
  // Home and Disk are both fixed and usable here, and home is chosen because it is the preferred
  // root, whatever space either has.
  EXPECT_EQ(utf8_to_utf16(home + "/Zembra"), GetDefaultSyncFolder());
  ResetLocalePackForTesting();
}

// Feeds hand-made anchors to the chooser, so neither mounts nor real free space play a part. The
// defaults of the helper give an anchor that qualifies, and each case changes what it needs.
TEST(ChooseSyncDrive, ThePreferredQualifyingAnchorElseTheMostFree) {
  auto anchor = [](const char16_t* root, uint64_t free_gb,
                   platform::volume_media media = platform::volume_media::fixed,
                   const char* type = "ext4", bool known = true) {
    SyncAnchor a;
    a.root = root;
    // Shifting by 30 turns gigabytes into bytes.
    a.free_bytes = free_gb << 30;
    a.media = media;
    a.fs_type = type;
    a.space_known = known;
    return a;
  };
  // The preferred drive wins with 10 GB against 200. When the preference is not in the list or is
  // empty, the larger one is taken.
  const std::vector<SyncAnchor> two = {anchor(u"/home/u", 200),
                                       anchor(u"/media/u/D", 10)};
  EXPECT_EQ(u"/media/u/D", ChooseSyncDriveFrom(two, u"/media/u/D", u"/f"));
  EXPECT_EQ(u"/home/u", ChooseSyncDriveFrom(two, u"/media/u/E", u"/f"));
  EXPECT_EQ(u"/home/u", ChooseSyncDriveFrom(two, u"", u"/f"));
  const std::vector<SyncAnchor> ties = {anchor(u"/a", 5), anchor(u"/b", 5)};
  EXPECT_EQ(u"/a", ChooseSyncDriveFrom(ties, u"", u"/f"));
  // Each anchor fails exactly one condition: removable media, a Mac file system, unknown space.
  // The call prefers "/m" to show that a preference does not override the filter.
  const std::vector<SyncAnchor> none = {
      anchor(u"/r", 900, platform::volume_media::removable),
      anchor(u"/m", 900, platform::volume_media::fixed, "hfs"),
      anchor(u"/q", 900, platform::volume_media::fixed, "ext4", false)};
  EXPECT_EQ(u"/f", ChooseSyncDriveFrom(none, u"/m", u"/f"));
}

// Works on real files in a private home, so deletions cannot reach the user's own folders.
TEST(CleanUps, StaleOverlayCopiesAndForcedDeletes) {
  client_test::ScopedHome home;
  const std::string dir = home.root + "/shellext";
  fs::create_directories(dir);
  // Only the first two should go, the second because names are compared in lower case. The others
  // lack the ".so" ending, the opening "overlayext_{", or both braces.
  for (const char* name : {"overlayext_{1}.so", "OverlayExt_{AB}.SO",
                           "overlayext_{1}.txt", "other.so", "overlayext.so"})
    std::ofstream(dir + "/" + name) << "x";
  // The name matches, but this is a folder, and only regular files are deleted.
  fs::create_directories(dir + "/overlayext_{dir}.so");
  EXPECT_EQ(0, RemoveStaleOverlayDlls(utf8_to_utf16(dir)));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir))
    left.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(
      (std::vector<std::string>{"other.so", "overlayext.so",
                                "overlayext_{1}.txt", "overlayext_{dir}.so"}),
      left);

  const std::string file = home.root + "/read-only";
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0400);
  EXPECT_TRUE(ForceDeleteFile(utf8_to_utf16(file)));
  EXPECT_FALSE(fs::exists(file));
  // The file is already gone, so the second attempt fails at lstat and reports false.
  EXPECT_FALSE(ForceDeleteFile(utf8_to_utf16(file)));
  EXPECT_FALSE(ForceDeleteFile(u""));
  EXPECT_FALSE(ForceDeleteFile(utf8_to_utf16(dir)));
  EXPECT_TRUE(RemoveSendToShortcut());
  EXPECT_EQ(utf8_to_utf16(home.config + "/Zembra Network/Zembra/shellext"),
            GetShellExtFolder(false));
}

// Starts two real processes with the same file name in different folders and checks that only the
// one in the given folder is found and ended.
TEST(OwnProcesses, OurCopyEndsAndTheSameNameElsewhereStays) {
  client_test::ScopedHome home;
  std::vector<pid_t> pids;
  auto start = [&](const std::string& folder) {
    fs::create_directories(folder);
    const std::string path = folder + "/renewer";
    // Each folder gets its own copy of the sleep program, so the running executable really lies
    // there under the name "renewer".
    fs::copy_file("/bin/sleep", path);
    platform::spawn_options o;
    // Kept attached so that the process stays a child of the test and can be waited for below.
    o.detached = false;
    std::string error;
    const pid_t pid = platform::spawn_process(path, {path, "60"}, o, &error);
    // A fatal assertion cannot be used here because the lambda returns a value.
    EXPECT_GT(pid, 0) << error;
    pids.push_back(pid);
    return pid;
  };
  const std::string ours = home.root + "/bin";
  const pid_t mine = start(ours);
  const pid_t other = start(home.root + "/elsewhere");
  uint32_t found = 0;
  // Polls, since a freshly started process may not be visible under its new program name at once.
  ASSERT_TRUE(test_kit::eventually(
      [&] { return FindProcessByNameIn(ours, u"renewer.exe", &found); }));
  EXPECT_EQ(static_cast<uint32_t>(mine), found);
  // Capitals in both the name and the ending: the ending is stripped in any case, and the rest
  // must still match "renewer".
  EXPECT_TRUE(TerminateProcessesByNameIn(ours, u"Renewer.EXE"));
  int status = 0;
  // Waiting also reaps the ended child, so the later search for the same name has nothing left to
  // find.
  ASSERT_EQ(mine, ::waitpid(mine, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status));
  // Signal 0 delivers nothing and only asks whether the process can be signalled.
  EXPECT_EQ(0, ::kill(other, 0));
  EXPECT_FALSE(TerminateProcessesByNameIn(ours, u"renewer.exe"));
  // The path would lead to the copy that is still running, but a name with a slash is turned down
  // before any search.
  EXPECT_FALSE(TerminateProcessesByNameIn(ours, u"../elsewhere/renewer"));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// Follows one setter through its life: created with one reference, raised to two by
// QueryInterface, then released to one and to zero, which deletes it. Neither pointer may be used
// after the last release.
TEST(ClientStringSetter, WritesExactlyTheBytesGiven) {
  std::string target = "old";
  ClientStringSetter* setter = ClientStringSetter::Create(&target);
  IStringSetter* as_setter = nullptr;
  ASSERT_EQ(S_OK, setter->QueryInterface(IStringSetter::iid,
                                         reinterpret_cast<void**>(&as_setter)));
  // Six characters are offered but the length says three, so the length decides and not the
  // terminator.
  EXPECT_EQ(S_OK, as_setter->Set(3, "abcdef"));
  EXPECT_EQ("abc", target);
  // A zero length clears the target without reading the null pointer.
  EXPECT_EQ(S_OK, as_setter->Set(0, nullptr));
  EXPECT_EQ("", target);
  EXPECT_EQ(1u, as_setter->Release());
  EXPECT_EQ(0u, setter->Release());
}

// Uses a clock eight hours ahead of UTC, so the result does not depend on the zone of the machine
// running the test. Second 0 becomes 11644473600 + 28800 = 11644502400 seconds, times ten million.
TEST(Times, UnixTimeInLocalFileTime) {
  platform::manual_clock clock(0, platform::manual_clock::kDefaultWallTimeUs,
                               8 * 3600);
  platform::set_current_clock_for_testing(&clock);
  EXPECT_EQ((11644473600ull + 8 * 3600) * 10000000ull,
            UnixTimeToLocalFileTime(0));
  // The clock is a local object, so the process-wide pointer must be reset before it goes out of
  // scope.
  platform::set_current_clock_for_testing(nullptr);
}

}  // namespace
