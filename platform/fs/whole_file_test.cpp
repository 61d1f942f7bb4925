#include "platform/fs/whole_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
  // The names in the test's folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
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
  EXPECT_EQ(names(), std::vector<std::string>{"data"});  // no temporary left
}

TEST_F(WholeFile, FailedReplacementLeavesNothingBehind) {
  // A folder in the way of the rename: the write fails, and neither the
  // folder nor a temporary file is left changed.
  const std::string path = root_ + "/in_the_way";
  ASSERT_TRUE(make_dir_chain(path + "/child"));
  platform::atomic_write_step step = platform::atomic_write_step::none;
  EXPECT_FALSE(write_file_atomic(path, "data", 0600, &step));
  EXPECT_EQ(step, platform::atomic_write_step::rename);
  EXPECT_TRUE(is_directory(path + "/child"));
  EXPECT_EQ(names(), std::vector<std::string>{"in_the_way"});
  // No folder to write in at all.
  EXPECT_FALSE(write_file_atomic(root_ + "/missing/data", "data", 0600, &step));
  EXPECT_EQ(step, platform::atomic_write_step::create_temp);
  EXPECT_TRUE(write_file_atomic(root_ + "/fine", "data", 0600, &step));
  EXPECT_EQ(step, platform::atomic_write_step::none);
}

// Links planted where a temporary file of the write could be (the name the
// writer used to use, beside the file) are never written through, followed
// or changed: the temporary file is a fresh one of its own.
TEST_F(WholeFile, PlantedLinksBesideTheFileAreNeverWrittenThrough) {
  const std::string path = root_ + "/data";
  const std::string victim = root_ + "/victim";
  ASSERT_TRUE(write_file_atomic(victim, "precious", 0644));
  ASSERT_EQ(0, ::symlink(victim.c_str(), (path + ".tmp").c_str()));
  ASSERT_TRUE(write_file_atomic(path, "new data", 0600));
  ASSERT_EQ(0, ::unlink((path + ".tmp").c_str()));
  ASSERT_EQ(0, ::link(victim.c_str(), (path + ".tmp").c_str()));
  ASSERT_TRUE(write_file_atomic(path, "newer data", 0600));

  std::string read;
  ASSERT_TRUE(read_whole_file(victim, &read));
  EXPECT_EQ(read, "precious");
  struct stat st;
  ASSERT_EQ(0, ::stat(victim.c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_TRUE(read_whole_file(path, &read));
  EXPECT_EQ(read, "newer data");
  // Nothing else was left in the folder.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"data", "data.tmp", "victim"}));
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

// Every component is opened without following a link, so nothing outside
// the base is reached, and only a regular file is read (a FIFO neither
// blocks nor counts).
TEST_F(WholeFile, ReadBeneathTakesNoLinkOnTheWay) {
  const std::string base = root_ + "/base";
  ASSERT_TRUE(make_dir_chain(base + "/a"));
  ASSERT_TRUE(write_file_atomic(base + "/a/f.txt", "inside"));
  ASSERT_TRUE(write_file_atomic(root_ + "/secret", "outside"));
  ASSERT_EQ(0, ::symlink("a/f.txt", (base + "/file_link").c_str()));
  ASSERT_EQ(0, ::symlink("a", (base + "/dir_link").c_str()));
  ASSERT_EQ(0, ::symlink("../secret", (base + "/a/out_link").c_str()));
  ASSERT_EQ(0, ::mkfifo((base + "/fifo").c_str(), 0600));
  struct {
    const char* relative;
    bool read;
  } cases[] = {
      {"a/f.txt", true},     {"file_link", false}, {"dir_link/f.txt", false},
      {"a/out_link", false}, {"../secret", false}, {"a/../a/f.txt", false},
      {"./a/f.txt", false},  {"a//f.txt", false},  {"a/", false},
      {"a", false},          {"fifo", false},      {"", false},
      {"a/missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    std::string out = "kept";
    EXPECT_EQ(c.read, read_whole_file_beneath(base, c.relative, &out));
    EXPECT_EQ(out, c.read ? "inside" : "kept");
  }
}

// Folders beneath a base are opened, and made, one name at a time: never
// through a link, and nothing is made past one.
TEST_F(WholeFile, FolderBeneathTakesNoLinkOnTheWay) {
  const std::string base = root_ + "/base";
  const std::string outside = root_ + "/outside";
  ASSERT_TRUE(make_dir_chain(base + "/a/b"));
  ASSERT_TRUE(make_dir_chain(outside));
  ASSERT_TRUE(write_file_atomic(base + "/a/file", "x"));
  ASSERT_EQ(0, ::symlink(outside.c_str(), (base + "/out").c_str()));
  ASSERT_EQ(0, ::symlink("a", (base + "/a_link").c_str()));
  struct {
    const char* relative;
    bool create;
    bool opened;
  } cases[] = {
      {"", false, true},          {"a", false, true},
      {"a/b", false, true},       {"a//b", false, true},
      {"a/c", false, false},      {"a/c/d", true, true},
      {"out", false, false},      {"out/new", true, false},
      {"a_link/b", false, false}, {"a/file", false, false},
      {"a/file/x", true, false},  {"a/../a", false, false},
      {"./a", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    const int fd = open_folder_beneath(base, c.relative, c.create);
    EXPECT_EQ(c.opened, fd >= 0);
    if (fd >= 0)
      ::close(fd);
  }
  EXPECT_TRUE(is_directory(base + "/a/c/d"));
  EXPECT_FALSE(path_exists(outside + "/new")) << "nothing made through a link";
}

// A file named with the longest name a folder holds (255 bytes), plain or
// ending in a character of several bytes, is replaced through a temporary
// name that fits beside it, cut at a character's start.
TEST_F(WholeFile, TheLongestNamesGetATemporaryNameThatFits) {
  const std::string plain(255, 'n');
  // 252 bytes, then "é" over the cut (bytes 237 and 238), then 1 byte.
  const std::string wide = std::string(237, 'w') + "\xc3\xa9" +
                           std::string(16, 'w');
  ASSERT_EQ(wide.size(), 255u);
  for (const std::string& name : {plain, wide}) {
    ASSERT_TRUE(write_file_atomic(root_ + "/" + name, "first", 0600));
    ASSERT_TRUE(write_file_atomic(root_ + "/" + name, "second", 0600));
    std::string out;
    ASSERT_TRUE(read_whole_file(root_ + "/" + name, &out));
    EXPECT_EQ(out, "second");
    const int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    std::string temp;
    const int fd = create_temp_file_in(dir, name, &temp);
    EXPECT_GE(fd, 0);
    EXPECT_LE(temp.size(), 255u);
    // The cut keeps whole characters: the stem is a prefix of the name
    // that does not end inside "é".
    const std::string stem = temp.substr(0, temp.size() - 17);
    EXPECT_EQ(name.compare(0, stem.size(), stem), 0);
    EXPECT_NE(static_cast<unsigned char>(stem.back()), 0xc3);
    if (fd >= 0) {
      ::close(fd);
      ::unlinkat(dir, temp.c_str(), 0);
    }
    ::close(dir);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{plain, wide}));
}

TEST_F(WholeFile, PrivateFileIsCreatedForTheOwnerOnly) {
  const std::string path = root_ + "/store.db";
  mode_t old_mask = ::umask(0022);
  EXPECT_TRUE(create_private_file(path));
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // What is already there stays as it is, a link included (nothing is made
  // where it points).
  ASSERT_TRUE(write_file_atomic(root_ + "/old.db", "data", 0644));
  ASSERT_EQ(0, ::symlink("nowhere.db", (root_ + "/link.db").c_str()));
  EXPECT_TRUE(create_private_file(root_ + "/old.db"));
  EXPECT_TRUE(create_private_file(root_ + "/link.db"));
  std::string out;
  ASSERT_TRUE(read_whole_file(root_ + "/old.db", &out));
  EXPECT_EQ(out, "data");
  ASSERT_EQ(0, ::stat((root_ + "/old.db").c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_FALSE(path_exists(root_ + "/nowhere.db"));
  EXPECT_FALSE(create_private_file(root_ + "/missing/store.db"));
}

// The temporary files a killed writer left are told by their names alone:
// only regular files of that form go, and nothing below the folder.
TEST_F(WholeFile, LeftoverTemporaryFilesGoAndNothingElse) {
  struct name_case {
    const char* name;
    bool ours;
  };
  const name_case cases[] = {
      {"info.dat.tmp.0123456789ab", true},
      {"x.tmp.fedcba987654", true},
      {"a.tmp.b.tmp.000000000000", true},
      {".tmp.0123456789ab", false},           // no stem
      {"info.dat.tmp.0123456789a", false},    // 11 digits
      {"info.dat.tmp.0123456789abc", false},  // 13 digits
      {"info.dat.tmp.0123456789AB", false},   // not the digits we write
      {"info.dat.tmp.0123456789ag", false},
      {"info.dat.tmp.0123456789ab.txt", false},
      {"info.dat.tmp0123456789ab", false},
      {"info.dat", false},
      {"", false},
  };
  std::vector<std::string> kept;
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_atomic_write_temp_name(c.name), c.ours);
    if (c.name[0] == '\0')
      continue;
    ASSERT_TRUE(write_file_atomic(root_ + "/" + c.name, "bytes", 0600));
    if (!c.ours)
      kept.push_back(c.name);
  }
  // A real leftover: a temporary file made and never renamed.
  const int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  std::string temp;
  const int fd = create_temp_file_in(dir, "pref.db", &temp);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "half", 4));
  ::close(fd);
  ::close(dir);
  // Entries of the form that are no regular file stay, as does what a link
  // points to and what lies in a folder below.
  ASSERT_TRUE(write_file_atomic(root_ + "/target", "pointed at", 0600));
  kept.push_back("target");
  ASSERT_EQ(0, ::symlink((root_ + "/target").c_str(),
                         (root_ + "/link.tmp.0123456789ab").c_str()));
  kept.push_back("link.tmp.0123456789ab");
  ASSERT_TRUE(make_dir_chain(root_ + "/dir.tmp.0123456789ab"));
  ASSERT_TRUE(write_file_atomic(
      root_ + "/dir.tmp.0123456789ab/f.tmp.0123456789ab", "below", 0600));
  kept.push_back("dir.tmp.0123456789ab");
  ASSERT_EQ(0, ::mkfifo((root_ + "/fifo.tmp.0123456789ab").c_str(), 0600));
  kept.push_back("fifo.tmp.0123456789ab");
  std::sort(kept.begin(), kept.end());

  EXPECT_EQ(remove_atomic_write_leftovers(root_), 4u);
  EXPECT_EQ(names(), kept);
  std::string out;
  ASSERT_TRUE(read_whole_file(root_ + "/target", &out));
  EXPECT_EQ(out, "pointed at");
  EXPECT_TRUE(path_exists(root_ + "/dir.tmp.0123456789ab/f.tmp.0123456789ab"));
  EXPECT_EQ(remove_atomic_write_leftovers(root_), 0u);
  EXPECT_EQ(remove_atomic_write_leftovers(root_ + "/missing"), 0u);
}

}  // namespace
}  // namespace platform
