/*
 * Runs file_ex and the free file functions on real files, mostly in a new folder made for each
 * test and removed afterwards. put() and get() go through the standard streams, so contents are
 * prepared and checked without the code under test. Failures are mostly compared as whole texts,
 * with paths and error number, through failure_of(). The wide forms run on the same paths as the
 * narrow ones.
 */
#include "common/utils/file_ex.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace {

class FileExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "file_ex_XXXXXX";
    // mkdtemp() writes the real name into `tmpl`; dir_ ends in '/', so path() can simply append.
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + name; }
  // Widens byte by byte, which is right for ASCII paths alone; a UTF-8 sequence would come out as
  // several wrong units.
  static std::u16string wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
  }
  void put(const std::string& name, const std::string& content) {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string get(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

// Runs `f` and returns the description of the file_exception it throws.
template <class F>
std::string failure_of(F f) {
  try {
    f();
  } catch (const file_exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST_F(FileExTest, WritesReadsSeeksAndSizes) {
  {
    file_ex f(path("a"), file_ex::mode_create_always);
    f.write("hello world", 11);
    f.write("", 0);
    EXPECT_EQ(11u, f.tell());
    EXPECT_EQ(3u, f.write_some("!!!", 3));
    EXPECT_EQ(0u, f.write_some("x", 0));
    f.flush();
    // The position was 11 + 3 = 14; set_length() cuts the file to 5 bytes and moves there.
    f.set_length(5);
    EXPECT_EQ(5u, f.get_length());
    EXPECT_EQ(5u, f.tell());
    f.set_length(8);  // grows with zeros
    f.seek(0);
    char buf[8];
    f.read(buf, 8);
    // The length is given because the three bytes gained from 5 to 8 are zeros, which would end a
    // plain literal early.
    EXPECT_EQ(std::string("hello\0\0\0", 8), std::string(buf, 8));
    EXPECT_EQ(0u, f.read_some(buf, 8));
  }
  EXPECT_EQ(8, file_size_of(path("a")));
  EXPECT_EQ(8, file_size_of(wide(path("a"))));

  file_ex r(wide(path("a")), file_ex::mode_read);
  char c[2];
  EXPECT_EQ(2u, r.read_some(c, 2));
  EXPECT_EQ("he", std::string(c, 2));

  // A borrowed descriptor goes back out untouched.
  file_ex borrowed;
  // `r` is left with nothing to close. The position belongs to the open file, so the 1 set through
  // `borrowed` is what `owner` finds, and `owner` closes the file at the end.
  borrowed.attach(r.detach());
  borrowed.seek(1);
  int fd = borrowed.detach();
  file_ex owner;
  owner.attach(fd);
  EXPECT_EQ(1u, owner.tell());
}

TEST_F(FileExTest, FailureTexts) {
  put("exists", "0123456789");
  put("other", "x");
  const std::string missing = path("missing");
  struct row {
    const char* what;
    std::function<void()> call;
    std::string text;
  };
  // The numbers are Win32 codes for errno values: ENOENT 2, EEXIST 80, EISDIR 5, EBADF 6, EINVAL
  // 87. The 38 is given by read() itself, as reaching the end sets no errno.
  const row rows[] = {
      {"open missing", [&] { file_ex f(missing, file_ex::mode_read); },
       "open file:" + missing + " error , error code: 2"},
      {"open missing, wide",
       [&] { file_ex f(wide(missing), file_ex::mode_read); },
       "open file: error , error code: 2"},
      {"create new over a file",
       [&] { file_ex f(path("exists"), file_ex::mode_create_new); },
       "open file:" + path("exists") + " error , error code: 80"},
      {"open a folder", [&] { file_ex f(dir_, file_ex::mode_read); },
       "open file:" + dir_ + " error , error code: 5"},
      {"read past the end",
       [&] {
         file_ex f(path("exists"), file_ex::mode_read);
         // Four of the ten bytes are left from here: read() gets 4, then 0, and throws.
         f.seek(6);
         char buf[10];
         f.read(buf, 10);
       },
       "while read file, only success read part data, error code: 38"},
      {"write without a file",
       [&] {
         // No file is held, so the write runs on descriptor -1 and fails with EBADF.
         file_ex f;
         f.write("x", 1);
       },
       "write file error, error code: 6"},
      {"read without a file",
       [&] {
         file_ex f;
         char b;
         f.read_some(&b, 1);
       },
       "read file error, error code: 6"},
      {"length without a file", [&] { file_ex().get_length(); },
       "get file length error, error code: 6"},
      {"seek without a file", [&] { file_ex().seek(1); },
       "set file pos error, error code: 6"},
      {"flush without a file", [&] { file_ex().flush(); },
       "flush file error, error code: 6"},
      {"length of a read-only file",
       [&] { file_ex(path("exists"), file_ex::mode_read).set_length(1); },
       "set file length error, error code: 87"},
      {"remove missing", [&] { remove_file(missing); },
       "remove file error, error code: 2"},
      {"rename onto a file",
       [&] { rename_file(path("exists"), path("other")); },
       "rename file error, old name is: " + path("exists") +
           " new name is: " + path("other") + ", error code: 80"},
      {"rename onto a file, wide",
       [&] { rename_file(wide(path("exists")), wide(path("other"))); },
       "rename file error, old name is:  new name is: , error code: 80"},
      {"copy missing", [&] { copy_file(missing, path("c"), true); },
       "copy file error, source name is: " + missing +
           " dest name is: " + path("c") + ", error code: 2"},
      {"copy missing, wide",
       [&] { copy_file(wide(missing), wide(path("c")), false); },
       "copy file error, source name is:  dest name is: , error code: 2"},
  };
  for (const row& r : rows)
    EXPECT_EQ(r.text, failure_of(r.call)) << r.what;
  // Nothing was replaced or lost on the way.
  EXPECT_EQ("0123456789", get("exists"));
  EXPECT_EQ("x", get("other"));
  // Both copies failed on the missing source, before any destination was created.
  EXPECT_FALSE(path_exists(path("c")));
}

TEST_F(FileExTest, FullDiskIsTold) {
  // /dev/full is a Linux device whose writes fail with ENOSPC, which becomes 112. Mode 0 is none
  // of the named ones, so it opens an existing file for reading and writing.
  file_ex f("/dev/full", 0);
  try {
    f.write("x", 1);
    FAIL() << "no exception";
  } catch (const file_exception& e) {
    EXPECT_STREQ("write file error, error code: 112", e.what());
    EXPECT_EQ(112u, e.code());
    EXPECT_TRUE(e.is_disk_full());
  }
  file_exception plain("text only");
  EXPECT_STREQ("text only, error code: 0", plain.what());
  EXPECT_FALSE(plain.is_disk_full());
  EXPECT_FALSE(file_exception("x", 2).is_disk_full());
}

TEST_F(FileExTest, CopyKeepsOrReplacesTheDestination) {
  put("src", "new content");
  put("dst", "old");
  copy_file(path("src"), path("dst"), false);
  EXPECT_EQ("old", get("dst"));
  copy_file(path("src"), path("fresh"), false);
  EXPECT_EQ("new content", get("fresh"));
  copy_file(wide(path("src")), wide(path("dst")), true);
  EXPECT_EQ("new content", get("dst"));
  // Works because the copy is complete in a temporary file before it replaces the name; truncating
  // the file first would lose the content.
  copy_file(path("src"), path("src"), true);
  EXPECT_EQ("new content", get("src"));
  // Only the three files: no temporary copy left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    names.push_back(e.path().filename().string());
  // The folder is listed in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"dst", "fresh", "src"}), names);
}

TEST_F(FileExTest, RenameAndFolderFunctions) {
  put("a", "content");
  rename_file(path("a"), path("b"));
  EXPECT_FALSE(path_exists(path("a")));
  EXPECT_EQ("content", get("b"));

  EXPECT_TRUE(create_directory(path("d")));
  EXPECT_FALSE(create_directory(path("d")));
  // The parent must exist already, as one call makes one folder.
  EXPECT_TRUE(create_directory(wide(path("d/e"))));
  struct row {
    std::string path;
    bool exists;
    bool directory;
    int64_t size;
  };
  // The row "b/" tells the functions apart: path_exists() drops the separator and finds the file,
  // while file_size_of() and is_directory() pass it to stat(), which fails as b is no folder.
  const row rows[] = {
      {path("d"), true, true, 0},       {path("d/"), true, true, 0},
      {path("b"), true, false, 7},      {path("b/"), true, false, -1},
      {path("none"), false, false, -1}, {path("none/"), false, false, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.exists, path_exists(r.path));
    EXPECT_EQ(r.exists, path_exists(wide(r.path)));
    EXPECT_EQ(r.directory, is_directory(r.path));
    EXPECT_EQ(r.directory, is_directory(wide(r.path)));
    EXPECT_EQ(r.size, file_size_of(r.path));
  }
  remove_file(wide(path("b")));
  EXPECT_FALSE(path_exists(path("b")));
}

}  // namespace
