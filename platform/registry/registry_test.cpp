/*
 * Exercises the registry layer against real hive files in a fresh folder per test. The tests write
 * through the free functions and read back through a newly opened registry_key, since an open key
 * does not follow later writes. They cover when a key exists, the exact capacity limits, and the
 * file's path, mode and replacement.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs/test_folder_test_util.h"

namespace {

using platform::registry_hive;
using platform::registry_key;
using platform::registry_read;

constexpr registry_hive kHklm = registry_hive::local_machine;
constexpr char kKey[] = "SOFTWARE\\Zembra Network\\Zembra";

// Each test is a process of its own: its hives live in its own folder.
class RegistryTest : public ::testing::Test {
 protected:
  // The hive path is derived from this variable, so it has to be set before the first registry
  // call of a test.
  void SetUp() override {
    dir_ = fresh_test_folder();
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  std::filesystem::path dir_;
};

TEST_F(RegistryTest, KeysExistOnlyOnceCreated) {
  registry_key key;
  EXPECT_FALSE(key.open(kHklm, kKey));  // no hive file yet
  ASSERT_TRUE(platform::registry_create_key(kHklm, kKey));
  EXPECT_FALSE(key.open(registry_hive::current_user, kKey));
  // Creating the longer path gave the parent no section of its own, so the parent does not open.
  EXPECT_FALSE(key.open(kHklm, "SOFTWARE\\Zembra Network"));
  ASSERT_TRUE(key.open(kHklm, "software\\ZEMBRA NETWORK\\zembra"));
  // A recognisable starting value shows that a failed query leaves the output alone.
  std::string out = "kept";
  EXPECT_EQ(key.query_string("Channel", 64, &out), registry_read::missing);
  EXPECT_EQ(out, "kept");
}

TEST_F(RegistryTest, ValuesReadBackWithinTheirCapacity) {
  const std::string v63(63, 'v'), v64(64, 'w');
  ASSERT_TRUE(platform::registry_set_string(kHklm, kKey, "Channel", "10086"));
  ASSERT_TRUE(platform::registry_set_string(kHklm, kKey, "V63", v63));
  ASSERT_TRUE(platform::registry_set_string(kHklm, kKey, "V64", v64));
  // Another spelling of "Channel" replaces the first value instead of adding a second one; the
  // table below therefore expects "10087" under each spelling it asks for.
  ASSERT_TRUE(platform::registry_set_string(kHklm, kKey, "CHANNEL", "10087"));
  EXPECT_FALSE(platform::registry_set_string(kHklm, kKey, "bad=name", "x"));

  registry_key key;
  ASSERT_TRUE(key.open(kHklm, kKey));
  // The rows sit on both sides of the limit: 64 bytes fail at capacity 64 and fit at 65. The value
  // "before" in a row means that the output must be unchanged. The "bad" row checks that the
  // rejected "bad=name" left nothing behind.
  struct {
    const char* name;
    size_t capacity;
    registry_read result;
    std::string value;
  } cases[] = {
      {"channel", 64, registry_read::ok, "10087"},
      {"V63", 64, registry_read::ok, v63},
      {"V64", 64, registry_read::too_long, "before"},
      {"V64", 65, registry_read::ok, v64},
      {"Channel", 5, registry_read::too_long, "before"},
      {"Channel", 6, registry_read::ok, "10087"},
      {"bad", 64, registry_read::missing, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "before";
    EXPECT_EQ(key.query_string(c.name, c.capacity, &out), c.result);
    EXPECT_EQ(out, c.value);
  }
}

TEST_F(RegistryTest, HiveIsTheOwnersAloneAndReplacedWhole) {
  ASSERT_TRUE(platform::registry_set_string(kHklm, kKey, "Version", "1.2"));
  const std::string path = platform::registry_hive_path(kHklm);
  EXPECT_EQ(path,
            dir_.string() + "/Zembra Network/registry/HKEY_LOCAL_MACHINE.ini");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that stat also reports in st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file of the write is left beside it.
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    EXPECT_EQ(e.path().filename().string().find("HKEY_LOCAL_MACHINE.ini.tmp"),
              std::string::npos);
  // A later write keeps what was there.
  ASSERT_TRUE(platform::registry_set_string(kHklm, kKey, "Channel", "1"));
  // The second write rewrote the entire file, so "Version" is still there only if the earlier
  // content was read and carried over.
  registry_key key;
  ASSERT_TRUE(key.open(kHklm, kKey));
  std::string out;
  EXPECT_EQ(key.query_string("Version", 64, &out), registry_read::ok);
  EXPECT_EQ(out, "1.2");
}

}  // namespace
