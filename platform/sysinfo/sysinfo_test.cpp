/*
 * Checks the file functions against a fixture folder and the live queries against the running
 * process. The first test moves the process-wide root and sets it back to "/" before it deletes
 * the folder. The second compares with getpwuid and with LANG values it sets itself.
 */
#include "platform/sysinfo/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace {

TEST(Sysinfo, FilesAndFoldersAreReadBelowTheRoot) {
  namespace fs = std::filesystem;
  // Private to this process: other builds may run the same test at once.
  fs::path root = fs::path(testing::TempDir()) /
                  ("sysinfo_root_" + std::to_string(getpid()));
  // A folder left by an earlier process with the same id would add names to the listing checked
  // below.
  fs::remove_all(root);
  fs::create_directories(root / "proc/sys/kernel");
  fs::create_directories(root / "sys/class/net/eth0");
  fs::create_directories(root / "sys/class/net/lo");
  std::ofstream(root / "proc/sys/kernel/hostname") << "fixture-host\n";

  platform::set_sysinfo_root(root.string() + "/");
  std::string text;
  ASSERT_TRUE(platform::read_system_file("/proc/sys/kernel/hostname", &text));
  EXPECT_EQ(text, "fixture-host\n");
  EXPECT_FALSE(platform::read_system_file("/proc/meminfo", &text));
  EXPECT_EQ(platform::list_system_folder("/sys/class/net"),
            (std::vector<std::string>{"eth0", "lo"}));
  EXPECT_TRUE(platform::list_system_folder("/sys/class/drm").empty());

  // Covers the rule that an empty name means "/", and restores the root as well.
  platform::set_sysinfo_root("");
  EXPECT_EQ(platform::sysinfo_root(), "/");
  fs::remove_all(root);
}

TEST(Sysinfo, LiveQueries) {
  // Tests speak over 127.0.0.1, so the loopback interface is up with it.
  std::vector<platform::network_interface> list;
  ASSERT_TRUE(platform::ipv4_interfaces(&list));
  bool loopback = false;
  for (const auto& i : list)
    loopback = loopback || (i.loopback && !i.point_to_point);
  EXPECT_TRUE(loopback);

  std::string user;
  // The user id may have no entry in the user database; then the call must fail.
  if (const passwd* pw = getpwuid(geteuid())) {
    ASSERT_TRUE(platform::current_user_name(&user));
    EXPECT_EQ(user, pw->pw_name);
  } else {
    EXPECT_FALSE(platform::current_user_name(&user));
  }

  const char* old = getenv("LANG");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(platform::locale_variable(), "ja_JP.UTF-8");
  unsetenv("LANG");
  EXPECT_EQ(platform::locale_variable(), "");
  // If LANG was unset at the start, the unsetenv above has already restored that.
  if (old)
    setenv("LANG", saved.c_str(), 1);
}

}  // namespace
