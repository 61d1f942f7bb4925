/*
 * Drives a real worker thread on files in a fresh folder and checks the disk, the results seen by
 * the batch observer and the completions logged on the sync thread. The fixture's two callbacks
 * share one log and lock, and its mover only notes its calls. reports waits for completions before
 * a test reads what the worker wrote. Two tests hold the first batch inside the observer with a
 * pair of events, so that the second is submitted while the worker is busy.
 */
#include "engine/caches/asyn_delete_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/worker_threads.h"
#include "engine/test/frame_env.h"
#include "engine/test/sync_thread_call.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/sync/event.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

local_path wide(const fs::path& p) {
  return local_path(p.u16string());
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The owner's side: counts the batches reported on the sync thread, with
// the batch's name.
class recording_callback : public shared_completion_callback {
 public:
  explicit recording_callback(std::string name, std::vector<std::string>* log,
                              std::mutex* lock)
      : name_(std::move(name)), log_(log), lock_(lock) {}
  void Run(int result) override {
    EXPECT_NE(sync_thread::instance(), nullptr);
    std::lock_guard<std::mutex> hold(*lock_);
    log_->push_back(name_ + "=" + std::to_string(result));
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }  // owned by the test

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::mutex* lock_;
  std::atomic<uint32_t> refs_{0};
};

class AsynDeleteFileTest : public ::testing::Test {
 protected:
  AsynDeleteFileTest() { EXPECT_TRUE(start_engine_threads()); }
  ~AsynDeleteFileTest() override {
    // The worker goes first: its join ends the use of the observer and of the mover, which
    // captures this. The callbacks are members, so they are destroyed only after this body has
    // stopped the engine threads too.
    worker.reset();
    CAsynDeleteFile::set_batch_observer_for_testing(nullptr);
    stop_engine_threads();
  }

  // Waits for at least n log lines, then passes an empty task through the sync thread, so that an
  // extra report queued ahead of it shows up in the copy as well.
  std::vector<std::string> reports(size_t n) {
    EXPECT_TRUE(test_kit::eventually([&] {
      std::lock_guard<std::mutex> hold(lock);
      return log.size() >= n;
    }));
    engine_test::run_on_sync_thread([] {});
    std::lock_guard<std::mutex> hold(lock);
    return log;
  }

  delete_item item(const fs::path& p, bool for_good, std::string hash = "") {
    delete_item i;
    i.path = wide(p);
    i.delete_for_good = for_good ? 1 : 0;
    i.content_hash = std::move(hash);
    i.result = 7;  // shows which items the worker set
    return i;
  }

  engine_test::frame_env env;
  fs::path dir = fresh_test_folder();
  std::mutex lock;
  std::vector<std::string> log;
  recording_callback first{"first", &log, &lock};
  recording_callback second{"second", &log, &lock};
  // Needs no lock: the test reads it after reports has seen the completion, which is posted after
  // the batch's last move.
  std::vector<std::pair<std::u16string, std::string>> moved;  // worker only
  // The mover succeeds for the hash "good" alone and leaves the files in place, so a test can
  // choose either outcome.
  std::unique_ptr<CAsynDeleteFile> worker =
      std::make_unique<CAsynDeleteFile>(
          [this](const local_path& path, const std::string& hash) {
            moved.emplace_back(path.str(), hash);
            return hash == "good";
          });
};

// Takes each branch of the item loop once or more. The folder emptied can go only because its
// a.txt is deleted before it; nested contains no file, but its subfolder is not in the batch and
// is enough to keep it.
TEST_F(AsynDeleteFileTest, HandlesDeepestPathsFirstAndKeepsFoldersOfValue) {
  write(dir / "emptied/a.txt", "a");
  write(dir / "emptied/thumbs.db", "t");  // an ignored name does not count
  write(dir / "kept/other.txt", "o");
  fs::create_directories(dir / "nested/sub");
  write(dir / "moved/b.txt", "b");
  write(dir / "moved/c.txt", "c");

  // Filled on the worker thread without a lock; that is sound because the observer runs before the
  // completion is posted and seen is read after reports(1).
  std::vector<delete_batch> seen;
  CAsynDeleteFile::set_batch_observer_for_testing(
      [&](const delete_batch& b) { seen.push_back(b); });
  delete_batch batch;
  batch.owner = &first;
  batch.flag = 1;
  // Folders before their contents: the worker reorders them.
  batch.items = {item(dir / "emptied", true),
                 item(dir / "kept", true),
                 item(dir / "nested", true),
                 item(dir / "emptied/a.txt", true),
                 item(dir / "vanished.txt", true),
                 item(dir / "moved/b.txt", false, "good"),
                 item(dir / "moved/c.txt", false, "bad")};
  ASSERT_TRUE(worker->submit(batch));
  EXPECT_EQ(reports(1), std::vector<std::string>{"first=0"});

  EXPECT_FALSE(fs::exists(dir / "emptied"));
  EXPECT_TRUE(fs::exists(dir / "kept/other.txt"));
  EXPECT_TRUE(fs::exists(dir / "nested/sub"));
  ASSERT_EQ(seen.size(), 1u);
  std::map<std::u16string, int> results;
  // The first item passes against SIZE_MAX. Relative to dir the lengths come out as 13, 12, 11,
  // 11, 7, 6, 4, so equal neighbours have to be allowed.
  size_t last_length = SIZE_MAX;
  for (const delete_item& i : seen[0].items) {
    EXPECT_LE(i.path.str().size(), last_length) << "longest path first";
    last_length = i.path.str().size();
    results[i.path.str()] = i.result;
  }
  EXPECT_EQ(results[wide(dir / "emptied").str()], 0);
  EXPECT_EQ(results[wide(dir / "kept").str()], -1);
  EXPECT_EQ(results[wide(dir / "nested").str()], -1);
  // The worker writes no result for a file marked for good, so both the vanished and the deleted
  // one keep their 7.
  EXPECT_EQ(results[wide(dir / "vanished.txt").str()], 7) << "skipped";
  EXPECT_EQ(results[wide(dir / "emptied/a.txt").str()], 7);
  EXPECT_EQ(results[wide(dir / "moved/b.txt").str()], 0);
  EXPECT_EQ(results[wide(dir / "moved/c.txt").str()], -1);
  ASSERT_EQ(moved.size(), 2u) << "only the files not deleted for good";
  EXPECT_TRUE(fs::exists(dir / "moved/b.txt")) << "the mover's to move";
}

// submit returns before it starts the thread or queues anything, so the file can be checked at
// once without waiting.
TEST_F(AsynDeleteFileTest, ABatchWithoutOwnerIsRefused) {
  write(dir / "f", "x");
  delete_batch batch;
  batch.items = {item(dir / "f", true)};
  EXPECT_FALSE(worker->submit(batch));
  EXPECT_TRUE(fs::exists(dir / "f"));
}

TEST_F(AsynDeleteFileTest, ABatchSubmittedWhileOneRunsGoesNext) {
  platform::event holding(platform::event::manual_reset);
  platform::event release(platform::event::manual_reset);
  std::atomic<int> batches{0};
  CAsynDeleteFile::set_batch_observer_for_testing([&](const delete_batch&) {
    // The old count is 0 for batch a, which is held here with its items done but its completion
    // not yet posted, and 1 for b, which passes.
    if (batches++ == 0) {
      holding.set();
      release.wait(test_kit::kWaitMs);
    }
  });
  write(dir / "one", "1");
  write(dir / "two", "2");
  delete_batch a;
  a.owner = &first;
  a.items = {item(dir / "one", true)};
  delete_batch b;
  b.owner = &second;
  b.items = {item(dir / "two", true)};
  ASSERT_TRUE(worker->submit(a));
  ASSERT_TRUE(holding.wait(test_kit::kWaitMs));
  ASSERT_TRUE(worker->submit(b));
  release.set();
  EXPECT_EQ(reports(2), (std::vector<std::string>{"first=0", "second=0"}));
  EXPECT_FALSE(fs::exists(dir / "two"));
}

TEST_F(AsynDeleteFileTest, StoppingDropsQueuedBatchesUnreported) {
  platform::event holding(platform::event::manual_reset);
  platform::event release(platform::event::manual_reset);
  std::atomic<int> batches{0};
  CAsynDeleteFile::set_batch_observer_for_testing([&](const delete_batch&) {
    if (batches++ == 0) {
      holding.set();
      release.wait(test_kit::kWaitMs);
    }
  });
  write(dir / "one", "1");
  write(dir / "two", "2");
  delete_batch a;
  a.owner = &first;
  a.items = {item(dir / "one", true)};
  delete_batch b;
  b.owner = &second;
  b.items = {item(dir / "two", true)};
  ASSERT_TRUE(worker->submit(a));
  ASSERT_TRUE(holding.wait(test_kit::kWaitMs));
  ASSERT_TRUE(worker->submit(b));
  // stop blocks in its join while batch a is held, so it needs a thread of its own; this one has
  // to stay free to set release.
  std::thread stopper([&] { worker->stop(); });
  // The flag must be up before a is released, or the worker could finish a and begin b before it
  // sees the stop.
  ASSERT_TRUE(test_kit::eventually([&] { return worker->stop_requested(); }));
  release.set();
  stopper.join();
  // Batch a is still reported because a stop lets the current batch finish. The worker has been
  // joined by now, so a single line shows that b was dropped.
  EXPECT_EQ(reports(1), std::vector<std::string>{"first=0"});
  EXPECT_TRUE(fs::exists(dir / "two")) << "the queued batch never ran";
}

}  // namespace

}  // namespace engine
