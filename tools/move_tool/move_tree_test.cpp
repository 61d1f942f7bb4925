// The worker moving real trees in temporary folders, with the system calls
// made to fail where a test says (a full disk on the third copy, a refused
// rename, EXDEV on every rename) and the manual clock for the in-file
// reports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/base/clock.h"
#include "platform/error/win32_error.h"
#include "tools/move_tool/move_directory_thread.h"
#include "tools/test/tool_test_util.h"

namespace {

namespace fs = std::filesystem;
using move_tool::MoveDirectoryThread;
using tool_test::ReadFile;
using tool_test::WriteFile;

struct report {
  uint32_t code;
  uint64_t value;
  uint64_t at_ms;
  bool operator==(const report& o) const {
    return code == o.code && value == o.value;
  }
};

class RecordingSink : public move_tool::MoveReportSink {
 public:
  explicit RecordingSink(platform::clock& clock) : clock_(clock) {}
  void Report(uint32_t code, uint64_t value) override {
    reports.push_back({code, value, clock_.now_ms()});
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const report& r : reports)
      codes.push_back(r.code);
    return codes;
  }
  std::vector<report> reports;

 private:
  platform::clock& clock_;
};

// The real calls, failing where told.
class FaultOps : public move_tool::MoveFileOps {
 public:
  explicit FaultOps(platform::manual_clock& clock) : clock_(clock) {}
  uint32_t Rename(const std::string& from, const std::string& to) override {
    renames.emplace_back(from, to);
    if (rename_error && ++rename_calls == fail_rename_at)
      return rename_error;
    if (all_renames_cross)
      return platform::kErrorNotSameDevice;
    return MoveFileOps::Rename(from, to);
  }
  uint32_t CopyFile(const std::string& from,
                    const std::string& to,
                    const std::function<void(uint64_t)>& progress) override {
    if (++copy_calls == fail_copy_at) {
      // Part of the file reached the disk before it filled up.
      WriteFile(to, "partial");
      ::unlink(to.c_str());
      return platform::kErrorDiskFull;
    }
    return MoveFileOps::CopyFile(from, to, [&](uint64_t n) {
      clock_.advance(20);  // each chunk takes 20 ms
      progress(n);
    });
  }
  std::vector<std::pair<std::string, std::string>> renames;
  uint32_t rename_error = 0;
  int fail_rename_at = 0;
  int rename_calls = 0;
  bool all_renames_cross = false;
  int fail_copy_at = 0;
  int copy_calls = 0;

 private:
  platform::manual_clock& clock_;
};

// Every entry below `root`, links not followed: "dir", "-> target" or the
// file's bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root)))
    return out;
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().string().substr(root.size());
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st))
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      out[rel] = "dir";
    else
      out[rel] = ReadFile(it->path().string());
  }
  return out;
}

class MoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = temp_.path + "/old";
    new_ = temp_.path + "/new";
    fs::create_directories(old_ + "/docs/deep");
    fs::create_directories(old_ + "/empty");
    WriteFile(old_ + "/a.txt", "alpha");
    WriteFile(old_ + "/docs/b.txt", std::string(3000, 'b'));
    WriteFile(old_ + "/docs/deep/c.bin", std::string(70000, 'c'));
    WriteFile(old_ + "/docs/deep/d.txt", "delta");
    // A link to a file outside the tree: moved as a link, never followed.
    WriteFile(temp_.path + "/outside.txt", "outside");
    fs::create_symlink(temp_.path + "/outside.txt", old_ + "/docs/link");
    // The window makes the new root before the worker starts.
    fs::create_directories(new_);
  }
  std::unique_ptr<MoveDirectoryThread> Worker() {
    return std::make_unique<MoveDirectoryThread>(old_, new_, &sink_, &ops_,
                                                 clock_);
  }
  uint64_t Total() const {
    return 5 + 3000 + 70000 + 5 +
           (temp_.path + "/outside.txt").size();  // the link's own size
  }

  tool_test::TempFolder temp_;
  std::string old_, new_;
  platform::manual_clock clock_{1000};
  RecordingSink sink_{clock_};
  FaultOps ops_{clock_};
};

TEST_F(MoveTree, OnOneFileSystemFilesAreRenamedAndTheOldTreeGoes) {
  const auto before = Snapshot(old_);
  auto worker = Worker();
  ASSERT_TRUE(worker->same_volume());
  worker->Run();
  EXPECT_EQ(1, worker->result());
  // Start, five files, end; no in-file reports.
  EXPECT_EQ((std::vector<uint32_t>{3, 2, 2, 2, 2, 2, 4}), sink_.Codes());
  EXPECT_EQ(Total(), sink_.reports.front().value);
  EXPECT_EQ(1u, sink_.reports.back().value);
  EXPECT_EQ(0, ops_.copy_calls);
  EXPECT_EQ(before, Snapshot(new_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(new_ + "/docs/link")));
  EXPECT_EQ("outside", ReadFile(temp_.path + "/outside.txt"));
  EXPECT_FALSE(fs::exists(worker->holding_folder()));
}

TEST_F(MoveTree, AcrossFileSystemsFilesAreCopiedWithSpacedReports) {
  ops_.all_renames_cross = true;  // EXDEV, as on another file system
  const auto before = Snapshot(old_);
  WriteFile(old_ + "/docs/deep/big.bin", std::string(5 << 20, 'x'));
  auto expected = before;
  expected["/docs/deep/big.bin"] = std::string(5 << 20, 'x');
  auto worker = Worker();
  worker->Run();
  EXPECT_EQ(1, worker->result());
  EXPECT_EQ(expected, Snapshot(new_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_)));
  // In-file reports, more than 50 ms apart and never for 0 bytes.
  std::vector<report> progress;
  for (const report& r : sink_.reports)
    if (r.code == 0)
      progress.push_back(r);
  ASSERT_GE(progress.size(), 2u);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_GT(progress[i].value, 0u);
    if (i > 0) {
      EXPECT_GT(progress[i].at_ms - progress[i - 1].at_ms, 50u);
    }
  }
  EXPECT_EQ(4u, sink_.reports.back().code);
}

TEST_F(MoveTree, OnAnotherDeviceTheDeviceIdsTellAndFilesAreCopied) {
  struct stat shm, home;
  if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0 ||
      ::stat(temp_.path.c_str(), &home) != 0 || shm.st_dev == home.st_dev)
    GTEST_SKIP() << "no second file system to write to";
  char pattern[] = "/dev/shm/move-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(pattern));
  new_ = std::string(pattern) + "/new";
  fs::create_directories(new_);
  const auto before = Snapshot(old_);
  auto worker = Worker();
  EXPECT_FALSE(worker->same_volume());
  worker->Run();
  EXPECT_EQ(1, worker->result());
  EXPECT_EQ(before, Snapshot(new_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_)));
  EXPECT_EQ(0u, ops_.renames.size());
  fs::remove_all(pattern);
}

TEST_F(MoveTree, AFullDiskOnTheThirdCopyRollsBackToTheUntouchedOldTree) {
  ops_.all_renames_cross = true;
  ops_.fail_copy_at = 3;
  const auto before = Snapshot(old_);
  auto worker = Worker();
  worker->Run();
  EXPECT_EQ(0, worker->result());
  // Two files arrived, the third failed with the full disk's 112.
  std::vector<uint32_t> codes = sink_.Codes();
  ASSERT_GE(codes.size(), 5u);
  EXPECT_EQ(3u, codes.front());
  EXPECT_EQ(3, ops_.copy_calls);
  EXPECT_GE(std::count(codes.begin(), codes.end(), 2u), 2);
  const report failure = sink_.reports[sink_.reports.size() - 2];
  EXPECT_EQ(1u, failure.code);
  EXPECT_EQ(platform::kErrorDiskFull, failure.value);
  EXPECT_EQ((report{4, 0, 0}), sink_.reports.back());
  // The copies and the folders the worker made are gone; the new root the
  // window made stays; the old tree is as it was, byte for byte.
  EXPECT_TRUE(fs::is_directory(new_));
  EXPECT_TRUE(Snapshot(new_).empty()) << testing::PrintToString(Snapshot(new_));
  EXPECT_EQ(before, Snapshot(old_));
}

TEST_F(MoveTree, AFailedRenamePutsTheMovedFilesBackInOrder) {
  ops_.rename_error = platform::kErrorAccessDenied;
  ops_.fail_rename_at = 3;
  const auto before = Snapshot(old_);
  auto worker = Worker();
  worker->Run();
  EXPECT_EQ(0, worker->result());
  const report failure = sink_.reports[sink_.reports.size() - 2];
  EXPECT_EQ(1u, failure.code);
  // The rename's own number: the window names the cause.
  EXPECT_EQ(platform::kErrorAccessDenied, failure.value);
  // Renames: two moves, the failed third, then the two moved back in the
  // order they were moved.
  ASSERT_EQ(5u, ops_.renames.size());
  EXPECT_EQ(ops_.renames[0].second, ops_.renames[3].first);
  EXPECT_EQ(ops_.renames[0].first, ops_.renames[3].second);
  EXPECT_EQ(ops_.renames[1].second, ops_.renames[4].first);
  EXPECT_EQ(ops_.renames[1].first, ops_.renames[4].second);
  EXPECT_EQ(before, Snapshot(old_));
  EXPECT_TRUE(Snapshot(new_).empty());
}

TEST_F(MoveTree, FilesInTheWayAreSetAsideAndComeBackOnFailure) {
  fs::create_directories(new_ + "/docs");
  WriteFile(new_ + "/a.txt", "mine");
  WriteFile(new_ + "/docs/b.txt", "mine too");
  WriteFile(new_ + "/keep.txt", "untouched");
  const auto before_new = Snapshot(new_);
  const auto before_old = Snapshot(old_);
  ops_.all_renames_cross = true;
  ops_.fail_copy_at = 4;
  auto worker = Worker();
  worker->Run();
  EXPECT_EQ(0, worker->result());
  EXPECT_EQ(before_new, Snapshot(new_));
  EXPECT_EQ(before_old, Snapshot(old_));
  EXPECT_FALSE(fs::exists(worker->holding_folder()));
}

TEST_F(MoveTree, AfterASuccessReplacedFilesStayInTheHoldingFolder) {
  fs::create_directories(new_ + "/docs");
  WriteFile(new_ + "/docs/b.txt", "mine");
  auto worker = Worker();
  worker->Run();
  EXPECT_EQ(1, worker->result());
  EXPECT_EQ(std::string(3000, 'b'), ReadFile(new_ + "/docs/b.txt"));
  EXPECT_EQ("mine", ReadFile(worker->holding_folder() + "/docs/b.txt"));
}

TEST_F(MoveTree, AnEmptyOldFolderMovesNothingAndGoes) {
  fs::remove_all(old_);
  fs::create_directories(old_);
  auto worker = Worker();
  worker->Run();
  EXPECT_EQ(1, worker->result());
  EXPECT_EQ((std::vector<report>{{3, 0, 0}, {4, 1, 0}}), sink_.reports);
  EXPECT_FALSE(fs::exists(old_));
}

TEST_F(MoveTree, AFileTheListingMissedStaysInTheOldFolder) {
  // At the first rename, a new file lands in the old root (listed
  // already), as another program would drop one while the move runs.
  class LateOps : public FaultOps {
   public:
    using FaultOps::FaultOps;
    uint32_t Rename(const std::string& from, const std::string& to) override {
      if (late_path.size() && !added) {
        WriteFile(late_path, "late");
        added = true;
      }
      return FaultOps::Rename(from, to);
    }
    std::string late_path;
    bool added = false;
  } late(clock_);
  late.late_path = old_ + "/late.txt";
  MoveDirectoryThread worker(old_, new_, &sink_, &late, clock_);
  worker.Run();
  EXPECT_EQ(1, worker.result());
  EXPECT_EQ("late", ReadFile(old_ + "/late.txt"));
  EXPECT_FALSE(fs::exists(old_ + "/docs"));
  EXPECT_EQ("alpha", ReadFile(new_ + "/a.txt"));
}

TEST(MoveTreeSize, CountsFilesAndLinksNotWhatLinksPointTo) {
  tool_test::TempFolder temp;
  fs::create_directories(temp.path + "/t/sub");
  WriteFile(temp.path + "/t/one", std::string(10, 'x'));
  WriteFile(temp.path + "/t/sub/two", std::string(20, 'x'));
  WriteFile(temp.path + "/big", std::string(1000, 'x'));
  fs::create_symlink("../big", temp.path + "/t/sub/link");
  fs::create_directory_symlink(temp.path, temp.path + "/t/loop");
  EXPECT_EQ(10u + 20u + 6u + temp.path.size(),
            MoveDirectoryThread::TotalSize(temp.path + "/t"));
  EXPECT_EQ(0u, MoveDirectoryThread::TotalSize(temp.path + "/missing"));
}

}  // namespace
