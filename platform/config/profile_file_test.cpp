/*
 * Exercises the path-based INI functions on real files in fresh folders: plain round trips, a path
 * that cannot be read, a change that declines, and appends from competing processes. Results are
 * checked on disk, by reading back, by file mode or by what exists at the path.
 */
#include "platform/config/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/fs/test_folder_test_util.h"

namespace {

using platform::ini_file;

TEST(ProfileFile, ValuesRoundTripAndMissingReadsAsNothing) {
  const std::string path = (fresh_test_folder() / "pmsg.dat").string();
  EXPECT_FALSE(platform::profile_get_string(path, "msgid", "id_no[0]"));
  EXPECT_FALSE(platform::profile_get_string("", "msgid", "id_no[0]"));
  EXPECT_FALSE(platform::profile_write_string("", "msgid", "id_no[0]", "5"));

  ASSERT_TRUE(platform::profile_write_string(path, "msgid", "id_no[0]", "5"));
  ASSERT_TRUE(platform::profile_write_string(path, "msgid", "id_no[1]", "7"));
  ASSERT_TRUE(platform::profile_write_string(path, "msgid", "id_no[0]", "6"));
  // The section is found in a different letter case from the one written.
  EXPECT_EQ(platform::profile_get_string(path, "MSGID", "id_no[0]"), "6");
  EXPECT_EQ(platform::profile_get_string(path, "msgid", "id_no[1]"), "7");
  EXPECT_FALSE(platform::profile_get_string(path, "msgid", "id_no[2]"));
  // A text no INI line can hold changes nothing.
  EXPECT_FALSE(
      platform::profile_write_string(path, "msgid", "id_no[1]", "8\n9"));
  EXPECT_EQ(platform::profile_get_string(path, "msgid", "id_no[1]"), "7");

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProfileFile, AnUnreadableFileIsNeverOverwritten) {
  const auto dir = fresh_test_folder();
  // A folder where the file should be: there, but not readable as a file.
  const std::string path = (dir / "pmsg.dat").string();
  // Reading a folder fails while access() finds it, which takes load_locked() to its false return.
  std::filesystem::create_directory(path);
  ini_file ini;
  EXPECT_FALSE(platform::profile_load(path, &ini));
  EXPECT_FALSE(platform::profile_write_string(path, "msgid", "id_no[0]", "5"));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(ProfileFile, AChangeThatDeclinesWritesNothing) {
  const std::string path = (fresh_test_folder() / "h.ini").string();
  EXPECT_FALSE(platform::profile_update(path, [](ini_file& ini) {
    // The edit reaches only the in-memory copy; the false answer stops profile_update() before the
    // write.
    ini.set("s", "k", "v");
    return false;
  }));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Processes that append at once each read the list and write the next index
// under the one lock: none loses another's entry.
TEST(ProfileFile, ConcurrentAppendsFromSeveralProcessesAreAllKept) {
  const std::string path = (fresh_test_folder() / "pmsg.dat").string();
  constexpr int kProcesses = 4;
  constexpr int kEach = 25;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports through its exit status, because the parent would not count a failed
      // expectation in it. _exit() keeps it from running the rest of the test.
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        ok &= platform::profile_update(path, [&](ini_file& ini) {
          int n = 0;
          // Finds the first free index. The search and the set() must share one lock, or two
          // processes could pick the same n and one value would be lost.
          while (ini.find("msgid", "id_no[" + std::to_string(n) + "]"))
            ++n;
          return ini.set("msgid", "id_no[" + std::to_string(n) + "]",
                         std::to_string(1000 * (p + 1) + i));
        });
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    ASSERT_GT(::wait(&status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ini_file ini;
  ASSERT_TRUE(platform::profile_load(path, &ini));
  std::set<std::string> seen;
  // 4 processes times 25 appends fill indices 0 to 99 without a gap. The values run from 1000 to
  // 1024 for the first process up to 4000 to 4024 for the last, so 100 distinct ones show that
  // none was overwritten.
  for (int n = 0; n < kProcesses * kEach; ++n) {
    const std::string* v = ini.find("msgid", "id_no[" + std::to_string(n) + "]");
    ASSERT_NE(v, nullptr) << n;
    seen.insert(*v);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kEach));
}

}  // namespace
