/*
 * Runs the POSIX file system and the fault-injecting double against real files, folders, links and
 * FIFOs on disk. The fixture asks for a folder before each test, and paths are built under it, so
 * what a test lists or counts is what it put there itself. Checks of the POSIX file system compare
 * its answers with the known contents of the disk. Checks of the double first register a fault,
 * hook or reordering for one path, then make the calls and compare error codes and counters. The
 * file system in use is process-wide state, so the test that installs the double also puts the
 * default back.
 */
#include "platform/fs/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/error/win32_error.h"
#include "platform/fs/fault_file_system.h"
#include "platform/fs/test_folder_test_util.h"

namespace platform {
namespace {

// Truncates and rewrites a file that exists, so it keeps its inode; the version test relies on
// this for its write in place. The temporary stream is closed at the end of the statement, so the
// bytes can be read back on the caller's next line.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Moves the file's write time back a day, so that a write made at once
// afterwards cannot fall in the same timestamp tick.
void age(const std::string& path) {
  // ASSERT_EQ returns from the function it stands in, which therefore has to be void. A failure
  // here ends age() and marks the test failed, but the calling test runs on.
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  // utimensat sets both times at once, so the access time is passed back as it was and only the
  // second entry, the write time, is moved.
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= 86400;
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// Makes a single read_at call and cuts the string to the bytes received, so a short read shows as
// a shorter string: asking for 64 bytes of a ten-byte file gives ten characters, not 54 trailing
// NULs.
std::string read_all(readable_file& f, size_t count, uint64_t offset = 0) {
  std::string out(count, '\0');
  size_t got = 0;
  EXPECT_EQ(kErrorSuccess, f.read_at(offset, out.data(), count, &got));
  out.resize(got);
  return out;
}

class FileSystem : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder().string(); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FileSystem, OpensReadsAndStatsRegularFilesOnly) {
  file_system& fs = posix_file_system();
  const std::string data = path("data");
  write_file(data, "0123456789");

  std::unique_ptr<readable_file> f;
  ASSERT_EQ(kErrorSuccess, fs.open_for_read(data, &f));
  EXPECT_EQ("0123456789", read_all(*f, 64));
  // Four bytes from offset 3 are the digits at offsets 3 to 6.
  EXPECT_EQ("3456", read_all(*f, 4, 3));
  // A read at or beyond the end counts as a success with zero bytes, since read_all also expects
  // kErrorSuccess.
  EXPECT_EQ("", read_all(*f, 4, 10));  // at the end
  EXPECT_EQ("", read_all(*f, 4, 99));  // past it

  file_stat by_path, by_handle;
  ASSERT_EQ(kErrorSuccess, fs.stat(data, &by_path));
  ASSERT_EQ(kErrorSuccess, f->stat(&by_handle));
  EXPECT_EQ(10u, by_path.size);
  EXPECT_TRUE(by_path.is_regular);
  EXPECT_FALSE(by_path.is_dir);
  // The version taken by name and the one taken from the open handle must agree, or a caller could
  // not tell whether the name still leads to the file it has open.
  EXPECT_TRUE(same_version(by_path, by_handle));

  // Missing files and paths, a folder, a FIFO (which must not block) and a
  // link, which is never followed, to a file or elsewhere.
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
  std::filesystem::create_symlink(data, path("link"));
  std::filesystem::create_symlink("/dev/zero", path("zero"));
  // The path below "data" uses a regular file as if it were a folder, which is told apart from a
  // name that is merely absent: path not found against file not found.
  struct {
    std::string path;
    uint32_t error;
  } const refused[] = {
      {path("missing"), kErrorFileNotFound},
      {path("data/below"), kErrorPathNotFound},
      {dir_, kErrorAccessDenied},
      {path("fifo"), kErrorAccessDenied},
      {path("link"), kErrorAccessDenied},
      {path("zero"), kErrorAccessDenied},
  };
  for (const auto& c : refused) {
    // On the first round f still holds the file opened above, so the null check after this call
    // shows that a refused open clears the pointer and does not leave the old handle in it.
    EXPECT_EQ(c.error, fs.open_for_read(c.path, &f)) << c.path;
    EXPECT_EQ(nullptr, f) << c.path;
  }
  file_stat st;
  EXPECT_EQ(kErrorFileNotFound, fs.stat(path("missing"), &st));
  ASSERT_EQ(kErrorSuccess, fs.stat(dir_, &st));
  EXPECT_TRUE(st.is_dir);
}

TEST_F(FileSystem, VersionChangesWithEveryWriteAndReplacement) {
  file_system& fs = posix_file_system();
  const std::string data = path("data");
  write_file(data, "aaaa");
  // Both contents are four bytes long and the inode stays the same, so the write time is what has
  // to tell the versions apart. Without the step back, both writes could carry the same time.
  age(data);
  file_stat before, after;
  ASSERT_EQ(kErrorSuccess, fs.stat(data, &before));

  write_file(data, "bbbb");  // same size, in place
  ASSERT_EQ(kErrorSuccess, fs.stat(data, &after));
  EXPECT_EQ(before.size, after.size);
  EXPECT_FALSE(same_version(before, after));

  // Replaced by another file under the same name.
  ASSERT_EQ(kErrorSuccess, fs.stat(data, &before));
  // The new file exists beside the old one before the rename, so their inodes must differ.
  // Removing the old file first could let the file system hand its inode number out again.
  write_file(path("other"), "bbbb");
  std::filesystem::rename(path("other"), data);
  ASSERT_EQ(kErrorSuccess, fs.stat(data, &after));
  EXPECT_NE(before.inode, after.inode);
  EXPECT_FALSE(same_version(before, after));
}

TEST_F(FileSystem, ListsEntriesWithoutDots) {
  file_system& fs = posix_file_system();
  write_file(path("a"), "x");
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_directory_symlink(path("sub"), path("link"));
  std::filesystem::create_symlink("/dev/zero", path("zero"));
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
  std::vector<fs_entry> entries;
  ASSERT_EQ(kErrorSuccess, fs.list(dir_, &entries));
  // The order in which a folder yields its entries is not fixed, so they are sorted before being
  // compared by position.
  std::sort(
      entries.begin(), entries.end(),
      [](const fs_entry& x, const fs_entry& y) { return x.name < y.name; });
  // The five are a, fifo, link, sub and zero; with "." and ".." there would be seven.
  ASSERT_EQ(5u, entries.size());
  const struct {
    const char* name;
    bool is_dir;
    fs_kind kind;
  } expected[] = {
      {"a", false, fs_kind::regular}, {"fifo", false, fs_kind::other},
      {"link", false, fs_kind::link},  // a link to a folder is no folder
      {"sub", true, fs_kind::folder}, {"zero", false, fs_kind::link},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(expected[i].name, entries[i].name);
    EXPECT_EQ(expected[i].is_dir, entries[i].is_dir) << entries[i].name;
    EXPECT_EQ(expected[i].kind, entries[i].kind) << entries[i].name;
  }
  EXPECT_EQ(kErrorFileNotFound, fs.list(path("none"), &entries));
  // The vector held five entries from the listing above, so this shows that a failed list empties
  // it.
  EXPECT_TRUE(entries.empty());
}

// A folder held open lists what list lists and stats each name as stat
// does its whole path, for the POSIX file system and for a double, whose
// rules for a path apply to its name in the held folder.
TEST_F(FileSystem, HeldFolderListsAndStatsByNameAsByWholePath) {
  write_file(path("a"), "abc");
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_symlink(path("a"), path("to_a"));
  fault_file_system fault;
  // Given without a count, this fault lasts for the whole test: it answers stat by name and by
  // path in the loop, and again on the separate handle near the end.
  fault.fail_stat(path("a"), kErrorAccessDenied);
  struct {
    const char* what;
    file_system* fs;
  } systems[] = {{"posix", &posix_file_system()}, {"double", &fault}};
  for (const auto& sys : systems) {
    SCOPED_TRACE(sys.what);
    std::unique_ptr<folder_handle> folder;
    ASSERT_EQ(kErrorSuccess, sys.fs->open_folder(dir_, &folder));
    ASSERT_TRUE(folder);
    auto sorted = [](std::vector<fs_entry> v) {
      std::sort(v.begin(), v.end(), [](const fs_entry& x, const fs_entry& y) {
        return x.name < y.name;
      });
      return v;
    };
    std::vector<fs_entry> held;
    std::vector<fs_entry> whole;
    ASSERT_EQ(kErrorSuccess, folder->list(&held));
    ASSERT_EQ(kErrorSuccess, sys.fs->list(dir_, &whole));
    held = sorted(held);
    whole = sorted(whole);
    ASSERT_EQ(whole.size(), held.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(whole[i].name, held[i].name);
      EXPECT_EQ(whole[i].kind, held[i].kind);
      EXPECT_EQ(whole[i].is_dir, held[i].is_dir);
    }
    // One name for each case: a regular file, which the double refuses, a folder, a link and a
    // name that is absent.
    for (const char* name : {"a", "sub", "to_a", "none"}) {
      SCOPED_TRACE(name);
      file_stat by_name;
      file_stat by_path;
      const uint32_t error = folder->stat(name, &by_name);
      EXPECT_EQ(sys.fs->stat(path(name), &by_path), error);
      // After an error only the codes are compared, as neither stat has a result to look at.
      if (error == kErrorSuccess) {
        EXPECT_TRUE(same_version(by_path, by_name));
        EXPECT_EQ(by_path.is_dir, by_name.is_dir);
        EXPECT_EQ(by_path.is_regular, by_name.is_regular);
      }
    }
    // Each listing reads the folder anew.
    write_file(path("later"), "x");
    ASSERT_EQ(kErrorSuccess, folder->list(&held));
    EXPECT_EQ(whole.size() + 1, held.size());
    // Left in place, the file would already be in the second round's first listings, and the later
    // listing would then match their size instead of exceeding it by one.
    std::filesystem::remove(path("later"));
  }
  file_stat st;
  std::unique_ptr<folder_handle> folder;
  ASSERT_EQ(kErrorSuccess, posix_file_system().open_folder(dir_, &folder));
  // The loop only compares two answers with each other, so both being wrong in the same way would
  // pass. These checks pin the actual values; "abc" is three bytes.
  EXPECT_EQ(kErrorSuccess, folder->stat("a", &st));
  EXPECT_EQ(3u, st.size);
  EXPECT_EQ(kErrorFileNotFound, folder->stat("none", &st));
  std::unique_ptr<folder_handle> fault_folder;
  ASSERT_EQ(kErrorSuccess, fault.open_folder(dir_, &fault_folder));
  EXPECT_EQ(kErrorAccessDenied, fault_folder->stat("a", &st));
  // What cannot be listed cannot be opened, with list's error.
  std::vector<fs_entry> entries;
  for (const char* name : {"none", "a"}) {
    SCOPED_TRACE(name);
    const uint32_t listed = posix_file_system().list(path(name), &entries);
    EXPECT_NE(kErrorSuccess, listed);
    // The folder pointer still holds the handle opened above when the first name is tried, so the
    // check below also proves that a failed open resets it.
    EXPECT_EQ(listed, posix_file_system().open_folder(path(name), &folder));
    EXPECT_FALSE(folder);
  }
}

TEST_F(FileSystem, RenamesRemovesAndCreatesWithoutReplacing) {
  file_system& fs = posix_file_system();
  write_file(path("a"), "x");
  write_file(path("taken"), "y");
  std::filesystem::create_directory(path("dir"));

  // A taken target is refused rather than replaced, unlike plain POSIX rename. Note the code:
  // rename answers kErrorAlreadyExists, while create_new_file answers kErrorFileExists for a taken
  // name.
  EXPECT_EQ(kErrorAlreadyExists, fs.rename(path("a"), path("taken")));
  EXPECT_EQ(kErrorSuccess, fs.rename(path("dir"), path("dir2")));
  EXPECT_TRUE(std::filesystem::is_directory(path("dir2")));
  EXPECT_EQ(kErrorFileNotFound, fs.rename(path("none"), path("b")));

  EXPECT_EQ(kErrorFileExists, fs.create_new_file(path("taken"), "z"));
  EXPECT_EQ(kErrorSuccess, fs.create_new_file(path("new"), "123"));
  std::unique_ptr<readable_file> f;
  ASSERT_EQ(kErrorSuccess, fs.open_for_read(path("new"), &f));
  EXPECT_EQ("123", read_all(*f, 8));
  struct stat st;
  ASSERT_EQ(0, ::stat(path("new").c_str(), &st));
  // Only the owner may read and write. Under the usual umask of 022 a file asked for with mode
  // 0666 would come out as 0644, so the narrower mode has to be requested explicitly.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  EXPECT_EQ(kErrorSuccess, fs.remove_file(path("new")));
  EXPECT_EQ(kErrorFileNotFound, fs.remove_file(path("new")));
  EXPECT_NE(kErrorSuccess, fs.remove_file(path("dir2")));  // not a folder
  EXPECT_TRUE(std::filesystem::is_directory(path("dir2")));
}

TEST_F(FileSystem, DoubleFailsWritesAndReordersListings) {
  fault_file_system fs;
  write_file(path("a"), "x");
  write_file(path("b"), "x");
  // The last argument is how many calls fail. Each operation is therefore tried twice below: the
  // first call gets the error and leaves the disk as it was, the second goes through.
  fs.fail_rename(path("a"), kErrorAccessDenied, 1);
  fs.fail_remove(path("b"), kErrorSharingViolation, 1);
  fs.fail_create(path("c"), kErrorDiskFull, 1);
  EXPECT_EQ(kErrorAccessDenied, fs.rename(path("a"), path("a2")));
  EXPECT_EQ(kErrorSharingViolation, fs.remove_file(path("b")));
  EXPECT_EQ(kErrorDiskFull, fs.create_new_file(path("c"), "1"));
  EXPECT_FALSE(std::filesystem::exists(path("c")));
  EXPECT_EQ(kErrorSuccess, fs.rename(path("a"), path("a2")));
  EXPECT_EQ(kErrorSuccess, fs.remove_file(path("b")));
  EXPECT_EQ(kErrorSuccess, fs.create_new_file(path("c"), "1"));

  // Descending order puts "c" before "a2", so the expected positions hold whatever order the disk
  // gives.
  fs.reorder_listings([](std::vector<fs_entry>& entries) {
    std::sort(
        entries.begin(), entries.end(),
        [](const fs_entry& x, const fs_entry& y) { return x.name > y.name; });
  });
  std::vector<fs_entry> entries;
  ASSERT_EQ(kErrorSuccess, fs.list(dir_, &entries));
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("c", entries[0].name);
  EXPECT_EQ("a2", entries[1].name);
}

TEST_F(FileSystem, CurrentFileSystemIsTheInstalledOne) {
  EXPECT_EQ(&posix_file_system(), &current_file_system());
  fault_file_system double_fs;
  set_file_system_for_testing(&double_fs);
  EXPECT_EQ(&double_fs, &current_file_system());
  // Null brings back the POSIX file system. This must happen before double_fs goes out of scope,
  // or the current file system would be a destroyed object. The check before it is an EXPECT, so
  // its failure does not skip this line.
  set_file_system_for_testing(nullptr);
  EXPECT_EQ(&posix_file_system(), &current_file_system());
}

TEST_F(FileSystem, DoubleFailsOpensStatsAndListsAsOftenAsAsked) {
  fault_file_system fs;
  const std::string data = path("data");
  write_file(data, "content");
  std::unique_ptr<readable_file> f;
  file_stat st;
  std::vector<fs_entry> entries;

  fs.fail_open(data, kErrorSharingViolation, 2);
  EXPECT_EQ(kErrorSharingViolation, fs.open_for_read(data, &f));
  EXPECT_EQ(kErrorSharingViolation, fs.open_for_read(data, &f));
  EXPECT_EQ(kErrorSuccess, fs.open_for_read(data, &f));
  EXPECT_EQ(1u, fs.opens(data));  // refused opens never reached the disk

  fs.fail_stat(data, kErrorAccessDenied);  // for ever
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(kErrorAccessDenied, fs.stat(data, &st));
  fs.fail_list(dir_, kErrorAccessDenied, 1);
  EXPECT_EQ(kErrorAccessDenied, fs.list(dir_, &entries));
  EXPECT_EQ(kErrorSuccess, fs.list(dir_, &entries));
  EXPECT_EQ(1u, entries.size());

  // Drops the endless stat fault and sets the open counter, which stood at 1, back to zero.
  fs.clear();
  EXPECT_EQ(kErrorSuccess, fs.stat(data, &st));
  EXPECT_EQ(0u, fs.opens(data));
}

TEST_F(FileSystem, DoubleFailsReadsVanishesAndCallsHooks) {
  fault_file_system fs;
  const std::string data = path("data");
  write_file(data, "0123456789");
  std::vector<uint64_t> hooked;
  fs.on_read(data, [&](uint64_t n) { hooked.push_back(n); });
  // Here the number says which read fails, not how many: the first read succeeds, the second fails
  // and the third succeeds again.
  fs.fail_read(data, kErrorIoDevice, 2);
  fs.vanish_after_reads(data, 3);

  std::unique_ptr<readable_file> f;
  ASSERT_EQ(kErrorSuccess, fs.open_for_read(data, &f));
  char buf[4];
  // A value no read here can return, so that the check for 4 shows the call stored its count.
  size_t got = 99;
  EXPECT_EQ(kErrorSuccess, f->read_at(0, buf, 4, &got));
  EXPECT_EQ(4u, got);
  EXPECT_EQ(kErrorIoDevice, f->read_at(4, buf, 4, &got));
  // got was 4 from the read before, so a failed read must write zero to it.
  EXPECT_EQ(0u, got);
  EXPECT_EQ(kErrorSuccess, f->read_at(4, buf, 4, &got));
  // The failed read still takes a number, which is why the hook sees 1 and then 3.
  EXPECT_EQ(std::vector<uint64_t>({1, 3}), hooked);  // failed reads: no hook

  // Gone by name after the third read; the open handle still reads.
  file_stat st;
  EXPECT_EQ(kErrorFileNotFound, fs.stat(data, &st));
  std::unique_ptr<readable_file> g;
  EXPECT_EQ(kErrorFileNotFound, fs.open_for_read(data, &g));
  // Two of the ten bytes lie beyond offset 8, so a request for four yields two.
  EXPECT_EQ(kErrorSuccess, f->read_at(8, buf, 4, &got));
  EXPECT_EQ(2u, got);
  // Four reads are counted, the failed one included.
  EXPECT_EQ(4u, fs.reads(data));
  EXPECT_TRUE(std::filesystem::exists(data));  // the disk is untouched
  // The open refused after the file vanished is not logged, so the path appears once.
  EXPECT_EQ(std::vector<std::string>({data}), fs.open_log());
  EXPECT_EQ(1u, fs.open_handles(data));
  f.reset();
  EXPECT_EQ(0u, fs.open_handles(data));
}

}  // namespace
}  // namespace platform
