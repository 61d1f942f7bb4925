// The file manager's icon refresh queue: batches of 100 per 200 ms tick on
// the UI loop's manual clock, one start per idle period, duplicates kept,
// the walks up to the sync folder, and adders on several threads while the
// queue drains.
#include "client/coresync/flash_icon_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/app/client_test_util.h"
#include "client/common/check.h"
#include "platform/text/utf.h"

namespace {

using platform::utf8_to_utf16;
using Paths = std::vector<std::u16string>;

class FlashIconQueue : public ::testing::Test {
 protected:
  FlashIconQueue() {
    root_ = home_.root + "/Sync";
    std::filesystem::create_directories(root_ + "/a");
    FlashIconHandler::ResetForTesting();
    queue()->SetRoot(utf8_to_utf16(root_));
    queue()->SetNotifierForTesting([this](const std::u16string& p) {
      std::lock_guard<std::mutex> hold(lock_);
      notices_.push_back(p);
    });
  }
  ~FlashIconQueue() override { FlashIconHandler::ResetForTesting(); }

  static FlashIconHandler* queue() { return FlashIconHandler::GetInstance(); }
  std::u16string File(int i) const {
    return utf8_to_utf16(root_ + "/a/f" + std::to_string(i));
  }
  // How many of the notices since the last call were of files (not of
  // the folder "a" above them).
  size_t TakeFileNotices() {
    std::lock_guard<std::mutex> hold(lock_);
    size_t files = 0;
    for (const auto& p : notices_)
      files += p != utf8_to_utf16(root_ + "/a");
    notices_.clear();
    return files;
  }
  size_t Tick() {
    threads_.clock.advance(FlashIconHandler::kTickMs);
    threads_.RunUi();
    return TakeFileNotices();
  }

  client_test::ScopedHome home_;
  client_test::ClientThreads threads_{/*start_file=*/false};
  std::string root_;
  std::mutex lock_;
  Paths notices_;  // guarded by lock_
};

TEST_F(FlashIconQueue, TwoHundredFiftyPathsGoInThreeTicksThenTheTimerStops) {
  for (int i = 0; i < 250; ++i)
    queue()->AddIcon(File(i));
  EXPECT_TRUE(queue()->running());
  // One start was posted for the whole burst.
  EXPECT_EQ(1u, threads_.RunUi());
  EXPECT_TRUE(queue()->timer_running());
  EXPECT_EQ(0u, TakeFileNotices());  // nothing before the first tick

  EXPECT_EQ(100u, Tick());
  EXPECT_EQ(100u, Tick());
  EXPECT_EQ(50u, Tick());
  EXPECT_FALSE(queue()->running());
  EXPECT_FALSE(queue()->timer_running());
  EXPECT_EQ(0u, queue()->pending_count());
  EXPECT_EQ(0u, Tick());

  // Idle again: the next path starts the queue again.
  queue()->AddIcon(File(7));
  EXPECT_EQ(1u, threads_.RunUi());
  EXPECT_EQ(1u, Tick());
}

TEST_F(FlashIconQueue, DuplicatesAreKeptAndARunningQueueIsNotStartedAgain) {
  queue()->AddIcon(File(1));
  queue()->AddIcon(File(1));
  EXPECT_EQ(1u, threads_.RunUi());
  // Added while the timer runs: no second start is posted.
  queue()->AddIcon(File(1));
  EXPECT_EQ(0u, threads_.RunUi());
  threads_.clock.advance(FlashIconHandler::kTickMs);
  threads_.RunUi();
  std::lock_guard<std::mutex> hold(lock_);
  const std::u16string folder = utf8_to_utf16(root_ + "/a");
  EXPECT_EQ((Paths{File(1), folder, File(1), folder, File(1), folder}),
            notices_);
}

TEST_F(FlashIconQueue, WalksStopBelowTheRoot) {
  struct Case {
    const char* root;
    const char* path;
    std::vector<const char*> notices;
  } cases[] = {
      {"/r/Sync", "/r/Sync/a/b/c.txt",
       {"/r/Sync/a/b/c.txt", "/r/Sync/a/b", "/r/Sync/a"}},
      {"/r/Sync/", "/r/Sync/x", {"/r/Sync/x"}},
      {"/r/Sync", "/r/SYNC/a/x", {"/r/SYNC/a/x", "/r/SYNC/a"}},
      // A folder whose name only begins like the root is not below it.
      {"/r/Sync", "/r/Sync2/a/x", {"/r/Sync2/a/x"}},
      {"/r/Sync", "/r/Other/x", {"/r/Other/x"}},
      {"/r/Sync", "/r/Sync", {"/r/Sync"}},
      {"", "/r/Sync/x", {}},
      {"/r/Sync", "", {}},
  };
  for (const Case& c : cases) {
    Paths want;
    for (const char* n : c.notices)
      want.push_back(utf8_to_utf16(n));
    EXPECT_EQ(want, FlashIconHandler::NoticePaths(utf8_to_utf16(c.root),
                                                  utf8_to_utf16(c.path)))
        << c.root << " | " << c.path;
  }
}

TEST_F(FlashIconQueue, AMissingFolderLeavesTheRootAndWithoutOnePathsAreDropped) {
  client_check::ScopedCheckCapture checks;
  queue()->SetRoot(utf8_to_utf16(root_ + "/missing"));
  EXPECT_EQ(1, checks.Count("Check failed: 0. "));
  EXPECT_EQ(utf8_to_utf16(root_), queue()->root());

  FlashIconHandler::ResetForTesting();  // no root at all
  queue()->AddIcon(File(1));
  threads_.RunUi();
  EXPECT_EQ(0u, Tick());
  EXPECT_EQ(0u, queue()->pending_count());
  EXPECT_FALSE(queue()->running());
}

// Four engine threads add while the UI loop drains: every path is refreshed
// once, and the queue ends stopped with nothing left behind.
TEST_F(FlashIconQueue, AddersOnFourThreadsLoseNoPath) {
  std::atomic<int> added{0};
  std::vector<std::thread> engine;
  for (int t = 0; t < 4; ++t)
    engine.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        queue()->AddIcon(File(t * 1000 + i));
        added.fetch_add(1);
      }
    });
  size_t seen = 0;
  // Drain while they add, then until everything queued was taken.
  while (added.load() < 1200 || queue()->running() ||
         queue()->pending_count() != 0) {
    threads_.RunUi();
    seen += Tick();
    std::this_thread::yield();
  }
  for (auto& t : engine)
    t.join();
  threads_.RunUi();
  seen += Tick();
  EXPECT_EQ(1200u, seen);
  EXPECT_FALSE(queue()->timer_running());
}

}  // namespace

namespace {

// Before the UI loop exists (or after it went) the start cannot be posted:
// the queue is not left marked running, so a later path starts it.
TEST(FlashIconQueueAlone, WithoutAUiLoopTheQueueIsNotLeftRunning) {
  FlashIconHandler::ResetForTesting();
  FlashIconHandler* queue = FlashIconHandler::GetInstance();
  queue->AddIcon(u"/r/Sync/a");
  EXPECT_FALSE(queue->running());
  EXPECT_EQ(1u, queue->pending_count());
  {
    client_test::ClientThreads threads{/*start_file=*/false};
    queue->AddIcon(u"/r/Sync/b");
    EXPECT_TRUE(queue->running());
    EXPECT_EQ(1u, threads.RunUi());  // the start
    EXPECT_TRUE(queue->timer_running());
    FlashIconHandler::ResetForTesting();  // the timer goes with its loop
  }
}

}  // namespace
