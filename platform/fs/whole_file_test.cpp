#include "platform/fs/whole_file.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs/folders.h"

namespace platform {
namespace {

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test runner gives each program a private HOME.
    const char* home = ::getenv("HOME");
    ASSERT_TRUE(home && home[0] == '/');
    root_ = std::string(home) + "/whole_file_test/" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(0, ::system(cmd.c_str()));
    ASSERT_TRUE(make_dir_chain(root_));
  }
  std::string root_;
};

TEST_F(WholeFile, ReplacesTheFileWithTheGivenMode) {
  const std::string path = root_ + "/data";
  // Bytes past a zero byte and past one read buffer come back too.
  std::string big(200000, 'x');
  big[7] = '\0';
  mode_t old_mask = ::umask(0077);
  EXPECT_TRUE(write_file_atomic(path, "first"));
  EXPECT_TRUE(write_file_atomic(path, big, 0644));
  ::umask(old_mask);

  std::string read;
  ASSERT_TRUE(read_whole_file(path, &read));
  EXPECT_EQ(read, big);
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // the umask does not narrow it
  EXPECT_FALSE(path_exists(path + ".tmp"));
}

TEST_F(WholeFile, FailedReplacementLeavesNothingBehind) {
  // A folder in the way of the rename: the write fails, and neither the
  // folder nor a temporary file is left changed.
  const std::string path = root_ + "/in_the_way";
  ASSERT_TRUE(make_dir_chain(path + "/child"));
  EXPECT_FALSE(write_file_atomic(path, "data"));
  EXPECT_TRUE(is_directory(path + "/child"));
  EXPECT_FALSE(path_exists(path + ".tmp"));
  // No folder to write in at all.
  EXPECT_FALSE(write_file_atomic(root_ + "/missing/data", "data"));
}

TEST_F(WholeFile, ReadRefusesWhatIsNotARegularFile) {
  std::string out = "kept";
  EXPECT_FALSE(read_whole_file(root_ + "/missing", &out));
  EXPECT_FALSE(read_whole_file(root_, &out));
  EXPECT_EQ(out, "kept");
  ASSERT_TRUE(write_file_atomic(root_ + "/empty", ""));
  EXPECT_TRUE(read_whole_file(root_ + "/empty", &out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace platform
