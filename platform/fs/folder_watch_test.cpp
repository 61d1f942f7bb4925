#include "platform/fs/folder_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error/win32_error.h"
#include "platform/fs/test_folder_test_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FolderWatch : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder(); }

  std::unique_ptr<folder_watch> open(folder_watch::limits l = {}) {
    std::unique_ptr<folder_watch> w;
    EXPECT_EQ(kErrorSuccess, folder_watch::open(l, &w));
    return w;
  }
  // Every notice that comes within a generous bound once the first one is
  // ready (the writes are done before this is called; a later notice of
  // them, if any, comes at once after the first).
  std::vector<watch_notice> take(folder_watch& w) {
    std::vector<watch_notice> out;
    event never(event::manual_reset);
    if (!w.wait(20000, never))
      return out;
    EXPECT_EQ(kErrorSuccess, w.read(&out));
    while (w.wait(200, never))
      EXPECT_EQ(kErrorSuccess, w.read(&out));
    return out;
  }
  static std::string kinds(const std::vector<watch_notice>& notices) {
    std::string out;
    for (const watch_notice& n : notices) {
      out += n.name + ":";
      const std::pair<uint32_t, const char*> bits[] = {
          {kWatchCreate, "create"},          {kWatchModify, "modify"},
          {kWatchCloseWrite, "close_write"}, {kWatchAttrib, "attrib"},
          {kWatchMovedFrom, "from"},         {kWatchMovedTo, "to"},
          {kWatchDelete, "delete"},          {kWatchDeleteSelf, "delete_self"},
          {kWatchIgnored, "ignored"},        {kWatchOverflow, "overflow"},
          {kWatchIsDir, "dir"}};
      for (const auto& [bit, word] : bits)
        if (n.what & bit)
          out += std::string(word) + ",";
      out += " ";
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(FolderWatch, TellsWhatHappensInAWatchedFolderAndPairsAMove) {
  auto w = open();
  int32_t id = -1;
  ASSERT_EQ(kErrorSuccess, w->add(dir_.string(), &id));
  int32_t again = -1;
  ASSERT_EQ(kErrorSuccess, w->add(dir_.string(), &again));
  EXPECT_EQ(id, again) << "one watch per folder";
  EXPECT_EQ(1u, w->watch_count());

  std::ofstream(dir_ / "a.txt") << "one";
  fs::create_directory(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "unseen.txt") << "no watch of its own yet";
  ::chmod((dir_ / "a.txt").c_str(), 0600);
  fs::rename(dir_ / "a.txt", dir_ / "b.txt");
  fs::remove(dir_ / "b.txt");
  const std::vector<watch_notice> got = take(*w);
  EXPECT_EQ(kinds(got),
            "a.txt:create, a.txt:modify, a.txt:close_write, sub:create,dir, "
            "a.txt:attrib, a.txt:from, b.txt:to, b.txt:delete, ");
  uint32_t from = 0, to = 0;
  for (const watch_notice& n : got) {
    EXPECT_EQ(id, n.watch);
    if (n.what & kWatchMovedFrom)
      from = n.cookie;
    if (n.what & kWatchMovedTo)
      to = n.cookie;
  }
  EXPECT_NE(0u, from);
  EXPECT_EQ(from, to) << "both halves of the move carry one cookie";

  // A watched folder removed: its end is told, and the watch is gone.
  int32_t sub = -1;
  ASSERT_EQ(kErrorSuccess, w->add((dir_ / "sub").string(), &sub));
  EXPECT_EQ(2u, w->watch_count());
  fs::remove_all(dir_ / "sub");
  const std::string end = kinds(take(*w));
  EXPECT_NE(end.find(":delete_self, :ignored, "), std::string::npos) << end;
  EXPECT_NE(end.find("sub:delete,dir, "), std::string::npos) << end;
  EXPECT_EQ(1u, w->watch_count());
}

TEST_F(FolderWatch, RefusesWhatIsNotAFolderAndFollowsNoLink) {
  auto w = open();
  std::ofstream(dir_ / "file") << "x";
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  int32_t id = -1;
  EXPECT_EQ(kErrorPathNotFound, w->add((dir_ / "file").string(), &id));
  EXPECT_NE(kErrorSuccess, w->add((dir_ / "link").string(), &id));
  EXPECT_NE(kErrorSuccess, w->add((dir_ / "missing").string(), &id));
  EXPECT_EQ(-1, id);
  EXPECT_EQ(0u, w->watch_count());

  fs_kind kind = fs_kind::regular;
  file_stat st;
  ASSERT_EQ(kErrorSuccess,
            stat_no_follow((dir_ / "link").string(), &kind, &st));
  EXPECT_EQ(fs_kind::link, kind);
  ASSERT_EQ(kErrorSuccess,
            stat_no_follow((dir_ / "real").string(), &kind, &st));
  EXPECT_EQ(fs_kind::folder, kind);
  EXPECT_TRUE(st.is_dir);
  ASSERT_EQ(kErrorSuccess,
            stat_no_follow((dir_ / "file").string(), &kind, &st));
  EXPECT_EQ(fs_kind::regular, kind);
  EXPECT_EQ(1u, st.size);
  EXPECT_EQ(kErrorFileNotFound,
            stat_no_follow((dir_ / "missing").string(), &kind, &st));
}

// The stand-ins for the system's limits: a budget of watches refused as
// the kernel refuses past the user's limit, and a queue that keeps a few
// notices of a read and says the rest were lost.
TEST_F(FolderWatch, TheLimitsStandInsRefuseWatchesAndLoseNotices) {
  auto w = open({.max_watches = 2, .max_queued = 3});
  for (const char* name : {"a", "b", "c"})
    fs::create_directory(dir_ / name);
  int32_t a = -1, b = -1, c = -1;
  ASSERT_EQ(kErrorSuccess, w->add((dir_ / "a").string(), &a));
  ASSERT_EQ(kErrorSuccess, w->add((dir_ / "b").string(), &b));
  EXPECT_EQ(kErrorDiskFull, w->add((dir_ / "c").string(), &c));
  EXPECT_EQ(-1, c);
  int32_t a2 = -1;
  EXPECT_EQ(kErrorSuccess, w->add((dir_ / "a").string(), &a2))
      << "a folder watched already costs nothing";
  EXPECT_EQ(2u, w->watch_count());

  for (int i = 0; i < 6; ++i)
    std::ofstream(dir_ / "a" / ("f" + std::to_string(i))) << i;
  std::vector<watch_notice> got;
  event never(event::manual_reset);
  ASSERT_TRUE(w->wait(20000, never));
  // Everything at once: the writes are done, so the read takes them all.
  ASSERT_EQ(kErrorSuccess, w->read(&got));
  ASSERT_EQ(4u, got.size()) << kinds(got);
  EXPECT_EQ(-1, got.back().watch);
  EXPECT_EQ(kWatchOverflow, got.back().what);
  EXPECT_EQ(kinds({got[0]}), "f0:create, ");

  // The end of a watch is never lost, nor is a refused watch's told.
  w->remove(b);
  std::vector<watch_notice> end;
  ASSERT_TRUE(w->wait(20000, never));
  ASSERT_EQ(kErrorSuccess, w->read(&end));
  EXPECT_EQ(kinds(end), ":ignored, ");
  EXPECT_EQ(b, end[0].watch);
  EXPECT_EQ(1u, w->watch_count());
  ASSERT_EQ(kErrorSuccess, w->add((dir_ / "c").string(), &c));
}

// unread() tells notices waiting in the kernel's queue from the moment the
// call that caused them returned, until they are read.
TEST_F(FolderWatch, WaitEndsOnNoticesOnTheWakeEventOrTheTimeOut) {
  auto w = open();
  int32_t id = -1;
  ASSERT_EQ(kErrorSuccess, w->add(dir_.string(), &id));
  event wake(event::manual_reset);
  EXPECT_FALSE(w->wait(0, wake));
  EXPECT_FALSE(w->wait(30, wake));
  wake.set();
  EXPECT_FALSE(w->wait(infinite, wake)) << "woken, nothing to read";
  EXPECT_TRUE(wake.try_wait()) << "the wake event is left set";
  wake.reset();
  EXPECT_FALSE(w->unread());
  std::ofstream(dir_ / "x") << "x";
  EXPECT_TRUE(w->unread());
  EXPECT_TRUE(w->wait(infinite, wake));
  std::vector<watch_notice> got;
  ASSERT_EQ(kErrorSuccess, w->read(&got));
  EXPECT_FALSE(got.empty());
  EXPECT_FALSE(w->unread());
}

}  // namespace
}  // namespace platform
