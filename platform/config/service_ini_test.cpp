/*
 * Checks the installed constants file, the lookup with its fallbacks, and the log line for a file
 * that cannot be read. The path override is process-wide, so the tests that set it clear it again
 * at their end.
 */
#include "platform/config/service_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/config/ini_file.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/log/log.h"

namespace {

// Needs ZEMBRA_BIN_DIR in the environment, naming the folder that holds service.ini.
TEST(ServiceIni, TheBuildInstallsItForTheOwnerAlone) {
  const std::string path = std::string(std::getenv("ZEMBRA_BIN_DIR")) + "/" +
                           platform::kServiceIniName;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(path, &text));
  platform::ini_file ini;
  ini.parse(text);
  const std::string* key = ini.find("plexa", "frame_cipher_key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(*key, "");
}

TEST(ServiceIni, ValuesAndFallbacks) {
  const auto dir = fresh_test_folder();
  const std::string path = (dir / "service.ini").string();
  platform::set_service_ini_path(path);
  EXPECT_EQ(platform::service_ini_value("plexa", "key", "fallback"),
            "fallback");  // no file
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the lookups read it.
  std::ofstream(path) << "[plexa]\nkey=secret\nempty=\n";
  struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"plexa", "key", "secret"},   {"PLEXA", "KEY", "secret"},
      {"plexa", "empty", ""},       {"plexa", "missing", "fallback"},
      {"other", "key", "fallback"},
  };
  // The lookups see the new file without any reload, as it is read on each call. The fallback
  // stands in only for a missing section or key.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::service_ini_value(c.section, c.key, "fallback"),
              c.value)
        << c.section << "/" << c.key;
  }
  platform::set_service_ini_path("");
  EXPECT_NE(platform::service_ini_path(), path);
}

// A constants file that is there but cannot be read is said once in the log
// (a missing one is not): without it every key is empty and the modules'
// requests fail later for no reason given.
TEST(ServiceIni, AFileThatCannotBeReadIsSaidOnce) {
  const auto dir = fresh_test_folder();
  const std::string log = (dir / "log.txt").string();
  platform::set_log_file(log);
  // stat() finds nothing at this path, so the fallback is returned without a log line.
  platform::set_service_ini_path((dir / "missing.ini").string());
  EXPECT_EQ(platform::service_ini_value("push", "app_id", "none"), "none");
  // A folder under the name fails every read, for root too.
  const std::string unreadable = (dir / "service.ini").string();
  ASSERT_EQ(::mkdir(unreadable.c_str(), 0700), 0);
  platform::set_service_ini_path(unreadable);
  EXPECT_EQ(platform::service_ini_value("push", "app_id", "none"), "none");
  // Another section and key but the same path: the set of paths already reported suppresses a
  // second line.
  EXPECT_EQ(platform::service_ini_value("stat", "app_key", ""), "");
  platform::set_log_file("");
  platform::set_service_ini_path("");
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(log, &text));
  EXPECT_EQ(text.find("missing.ini"), std::string::npos) << text;
  const size_t first = text.find("cannot read the deployment's constants in " +
                                 unreadable + ": a folder");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from one past the first match finds any second report, whatever its path.
  EXPECT_EQ(text.find("cannot read", first + 1), std::string::npos) << text;
}

}  // namespace
