// The machine facts on fixture folders laid out like /sys, /proc and /etc:
// the network adapters' rules, the order of the serial numbers behind the
// device id, the system texts, and the install channel's default and limit.
#include "stat/machine_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/dll_factory/setting.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/sysinfo/sysinfo.h"
#include "stat/stat_test_util.h"
#include "tests/kit/fake_settings.h"

namespace stat_service {

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder as the sysinfo root, so the code under test reads files laid out
// here. Tests name them by their absolute system path; file() and adapter() place them below
// root_. The helpers are public because the table rows call them from lambdas through a reference
// to the fixture.
class StatMachineFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_folder() / "root";
    fs::create_directories(root_);
    platform::set_sysinfo_root(root_.string());
  }
  void TearDown() override { platform::set_sysinfo_root(""); }

 public:
  void file(const std::string& path, const std::string& text) {
    // The leading slash must go: joining an absolute path to root_ would replace root_ and write
    // to the real system folder.
    const fs::path p = root_ / path.substr(1);
    fs::create_directories(p.parent_path());
    // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_TRUE(platform::write_file_atomic(p.string(), text));
  }
  // An adapter backed by a device, with its index, address and alias.
  void adapter(const std::string& name,
               int index,
               const std::string& address,
               const std::string& alias = "") {
    const std::string base = "/sys/class/net/" + name;
    // This folder is what makes the entry count as backed by a device.
    fs::create_directories(root_ / base.substr(1) / "device");
    file(base + "/ifindex", std::to_string(index) + "\n");
    file(base + "/address", address + "\n");
    // With no alias the file holds an empty line, which sends the code to the adapter's name as
    // its description.
    file(base + "/ifalias", alias + "\n");
  }
  std::string mac() {
    std::string text;
    // The result is kept aside so that a row can check the text and the flag from one call.
    last_found_ = GetMacAddressString(&text);
    return text;
  }
  static std::string md5_hex(const std::string& text) {
    const auto d = stat_test::md5(stat_test::text_bytes(text));
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
      // High digit first, so a byte of 0x0A is spelled "0a".
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    return out;
  }

  fs::path root_;
  bool last_found_ = false;
};

TEST_F(StatMachineFacts, MacAddressRules) {
  struct row {
    const char* name;
    std::function<void(StatMachineFacts&)> lay_out;
    std::string text;
    bool found;
  };
  const row rows[] = {
      {"no adapters", [](StatMachineFacts&) {}, "FFFFFFFFFFFF", false},
      {"first real adapter in index order",
       [](StatMachineFacts& t) {
         // Laid out in reverse: index 2 must win over index 3. The lower-case digits of its
         // address also show the change to upper case.
         t.adapter("eth1", 3, "00:11:22:33:44:55");
         t.adapter("eth0", 2, "0a:1b:2c:3d:4e:5f");
       },
       "0A1B2C3D4E5F", true},
      {"loopback and virtual links are not adapters",
       [](StatMachineFacts& t) {
         t.file("/sys/class/net/lo/address", "00:00:00:00:00:00\n");
         // br0 has the lowest index and a well-formed address but no device entry, so only that
         // lack can rule it out.
         t.file("/sys/class/net/br0/address", "aa:aa:aa:aa:aa:aa\n");
         t.file("/sys/class/net/br0/ifindex", "1\n");
         // This gives lo a device entry as well, leaving its name as the only ground for passing
         // it over.
         t.adapter("lo", 1, "00:00:00:00:00:00");
         t.adapter("eth0", 5, "00:11:22:33:44:55");
       },
       "001122334455", true},
      {"descriptions skipped, case-sensitive",
       [](StatMachineFacts& t) {
         // Each of the first five aliases holds one of the skipped words somewhere inside it. The
         // sixth has two of them in lower case and must be accepted.
         t.adapter("a", 1, "01:00:00:00:00:01", "xPPPx");
         t.adapter("b", 2, "01:00:00:00:00:02", "VMare net");
         t.adapter("c", 3, "01:00:00:00:00:03", "Virtual Ethernet");
         t.adapter("d", 4, "01:00:00:00:00:04", "SLIP line");
         t.adapter("e", 5, "01:00:00:00:00:05", "P.P.P.");
         t.adapter("f", 6, "01:00:00:00:00:06", "ppp and virtual");
       },
       "010000000006", true},
      {"all skipped",
       [](StatMachineFacts& t) {
         t.adapter("a", 1, "01:00:00:00:00:01", "Virtual");
         t.adapter("b", 2, "01:00:00:00:00:02", "PPP");
       },
       "FFFFFFFFFFFF", false},
      {"only eleven adapters are examined",
       [](StatMachineFacts& t) {
         // These take indexes 1 to 11 and fill the limit, so the real adapter at index 20 is the
         // twelfth and is not reached.
         for (int i = 0; i < 11; ++i)
           t.adapter(std::string("v").append(std::to_string(10 + i)), i + 1,
                     "02:00:00:00:00:00", "Virtual " + std::to_string(i));
         t.adapter("real", 20, "00:11:22:33:44:55");
       },
       "FFFFFFFFFFFF", false},
      {"the twelfth is not needed when the eleventh is real",
       [](StatMachineFacts& t) {
         // One fewer than above: the real adapter is now the eleventh, the last one examined.
         for (int i = 0; i < 10; ++i)
           t.adapter(std::string("v").append(std::to_string(10 + i)), i + 1,
                     "02:00:00:00:00:00", "Virtual " + std::to_string(i));
         t.adapter("real", 20, "00:11:22:33:44:55");
       },
       "001122334455", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Adapters of an earlier row would otherwise stay and change the order and the count in the
    // next.
    fs::remove_all(root_);
    fs::create_directories(root_);
    r.lay_out(*this);
    EXPECT_EQ(mac(), r.text);
    EXPECT_EQ(last_found_, r.found);
  }
}

TEST_F(StatMachineFacts, DeviceIdJoinsTheSerialsInOrder) {
  // Processor id from the first processor's flags, family, model, stepping.
  file("/proc/cpuinfo",
       "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
       "model\t\t: 58\nstepping\t: 9\nflags\t\t: fpu vme de pse tsc msr pae "
       "mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts acpi mmx "
       "fxsr sse sse2 ss ht tm pbe syscall nx\n\nprocessor\t: 1\n"
       "cpu family\t: 15\n");
  std::string id;
  ASSERT_TRUE(QueryWmiProperty("Win32_Processor", "ProcessorId", &id));
  // Of the named flags only "pn" (bit 18) and "ia64" (bit 30) are absent, and bits 10 and 20 have
  // no name, which gives BFEBFBFF; "syscall" and "nx" are not in the table. The second block's
  // family 15 must not reach the signature.
  EXPECT_EQ(id, "BFEBFBFF000306A9");

  fs::create_directories(root_ / "sys/block/loop0");
  // loop0 has a serial but no device entry, so "LOOP" must not appear in the joined text.
  file("/sys/block/loop0/serial", "LOOP\n");
  fs::create_directories(root_ / "sys/block/sda/device");
  // The trailing blanks must be gone before hashing, as the expected text below shows.
  file("/sys/block/sda/device/serial", "DISK-1  \n");
  fs::create_directories(root_ / "sys/block/sdb/device");
  file("/sys/block/sdb/device/serial", "DISK-2\n");
  file("/sys/class/dmi/id/board_serial", "BOARD-9\n");
  // Present from the start, to show that the address stays out of the id while any serial is
  // there.
  adapter("eth0", 2, "00:11:22:33:44:55");

  EXPECT_EQ(GetHardwareIds(), md5_hex("BOARD-9BFEBFBFF000306A9DISK-1"));
  // The sources are taken away one after another; the remaining parts close up with no mark where
  // one is missing.
  fs::remove(root_ / "sys/class/dmi/id/board_serial");
  EXPECT_EQ(GetHardwareIds(), md5_hex("BFEBFBFF000306A9DISK-1"));
  fs::remove(root_ / "proc/cpuinfo");
  fs::remove_all(root_ / "sys/block/sda");
  // Only the first drive counts: sdb has a serial, but sda had none.
  fs::create_directories(root_ / "sys/block/sda/device");
  // All three serials are empty now, so the address text is hashed, in its form without colons.
  EXPECT_EQ(GetHardwareIds(), md5_hex("001122334455"));
  fs::remove_all(root_ / "sys/class/net");
  EXPECT_EQ(GetHardwareIds(), md5_hex("FFFFFFFFFFFF"));
  // Filled beforehand, so the check sees that a refused pair clears the text.
  std::string text = "x";
  EXPECT_FALSE(QueryWmiProperty("Win32_Bios", "SerialNumber", &text));
  EXPECT_EQ(text, "");
}

TEST_F(StatMachineFacts, SystemTexts) {
  file("/etc/os-release",
       "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
       "(bookworm)\"\n");
  file("/sys/class/dmi/id/sys_vendor", "Maker Inc.\n");
  file("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  file("/proc/sys/kernel/version", "#1 SMP Debian 6.1.76-1\n");
  // Follows the width of the test build, since a 64-bit process reports 64-bit without asking
  // uname.
  const std::string bits = sizeof(void*) == 8 ? " 64-bit " : " 32-bit ";
  EXPECT_EQ(GetOsProductName(), "Debian GNU/Linux 12 (bookworm)" + bits);
  EXPECT_EQ(GetSystemManufacturer(), "Maker Inc.");
  EXPECT_EQ(GetOsVersionText(), "6.1.0 #1 SMP Debian 6.1.76-1");
  EXPECT_FALSE(IsWow64());

  // An empty build description leaves the blank after the version number in place.
  file("/proc/sys/kernel/version", "");
  EXPECT_EQ(GetOsVersionText(), "6.1.0 ");
  fs::remove(root_ / "proc/sys/kernel/osrelease");
  EXPECT_EQ(GetOsVersionText(), "Access to system information failed!");
  fs::remove(root_ / "etc/os-release");
  // Without a name the suffix stands alone, its leading blank included.
  EXPECT_EQ(GetOsProductName(), bits);
  // 260 is the first length refused; the line end is not counted.
  file("/sys/class/dmi/id/sys_vendor", std::string(260, 'm') + "\n");
  EXPECT_EQ(GetSystemManufacturer(), "");
}

TEST_F(StatMachineFacts, ChannelAndScreenFromTheSettings) {
  EXPECT_EQ(GetInstallChannel(), "10001");  // no settings at all
  auto settings = platform::make_com_object<test_kit::fake_settings>();
  dll_factory::setting::Create(settings.get());
  struct row {
    const char* name;
    const char* value;  // null: not set
    std::string channel;
  };
  const row rows[] = {
      {"unset", nullptr, "10001"},
      {"set", "10086", "10086"},
      {"empty", "", ""},
  };
  // The rows share one settings object and nothing takes a value out again, so "unset" has to come
  // first.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.value)
      settings->set_text("env", "Channel", r.value);
    EXPECT_EQ(GetInstallChannel(), r.channel);
  }
  // The two sides of the limit: 259 characters are returned as they are, 260 give the default.
  settings->set_text("env", "Channel", std::string(259, '7'));
  EXPECT_EQ(GetInstallChannel(), std::string(259, '7'));
  settings->set_text("env", "Channel", std::string(260, '7'));
  EXPECT_EQ(GetInstallChannel(), "10001");

  // The client's values first; the first connected display's mode else.
  file("/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
  file("/sys/class/drm/card0-HDMI-A-1/modes", "1920x1080\n");
  int w = 0, h = 0;
  // Neither size is in the settings yet, so the display's mode is used.
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  settings->set_number("env", "screen_width", 2560);
  settings->set_number("env", "screen_height", 1440);
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 2560);
  EXPECT_EQ(h, 1440);
  // The settings object is global to the process; left in place it would be seen by tests that
  // expect none, as the first check here does.
  dll_factory::setting::Destroy();
}

}  // namespace

}  // namespace stat_service
