// The password file of scripts/run --client: taken only when it is this
// user's own regular file that no one else may read.
#include "client/app/run_sign_in.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/app/client_test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(RunSignIn, PasswordFileOnlyWhenOwnerOnly) {
  client_test::ScopedHome home;
  const std::string dir = home.root;
  const struct {
    const char* name;
    const char* bytes;
    mode_t mode;
    bool ok;
    const char* line;
  } kCases[] = {
      {"plain", "s3cret\nrest\n", 0600, true, "s3cret"},
      {"crlf", "s3cret\r\n", 0400, true, "s3cret"},
      {"no newline", "s3cret", 0600, true, "s3cret"},
      {"group reads", "s3cret\n", 0640, false, ""},
      {"others read", "s3cret\n", 0604, false, ""},
      {"empty line", "\nsecond\n", 0600, false, ""},
      {"empty", "", 0600, false, ""},
  };
  for (const auto& c : kCases) {
    const std::string path = dir + "/" + c.name;
    std::ofstream(path) << c.bytes;
    ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
    std::string line = "untouched";
    EXPECT_EQ(c.ok, run_sign_in::ReadOwnerOnlyFirstLine(path, &line)) << c.name;
    EXPECT_EQ(c.ok ? c.line : "untouched", line) << c.name;
  }
  // A link to a good file, a folder, a FIFO, a missing file: refused.
  fs::create_symlink(dir + "/plain", dir + "/link");
  fs::create_directory(dir + "/folder");
  ASSERT_EQ(0, ::mkfifo((dir + "/fifo").c_str(), 0600));
  for (const char* name : {"link", "folder", "fifo", "missing"}) {
    std::string line;
    EXPECT_FALSE(run_sign_in::ReadOwnerOnlyFirstLine(dir + "/" + name, &line))
        << name;
  }
}

}  // namespace
