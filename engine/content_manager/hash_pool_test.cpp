#include "engine/content_manager/hash_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/content_manager/file_change_links.h"
#include "engine/content_manager/hashing_test_util.h"
#include "engine/test/neutral_file_change_links.h"
#include "platform/base/message_loop.h"
#include "tests/kit/eventually.h"

namespace engine {
namespace {

using namespace hashing_test;

class recording_owner : public hash_job_owner {
 public:
  void on_hash_done(const HashInfo& job) override {
    std::lock_guard<std::mutex> l(lock_);
    jobs_.push_back(job);
  }
  // The lists of a tick, each as the paths it held (jobs() keeps every job
  // as well).
  void on_hashes_done(const std::vector<const HashInfo*>& jobs) override {
    if (on_list)
      on_list();
    std::vector<std::u16string> paths;
    for (const HashInfo* job : jobs)
      paths.push_back(job->path.str());
    {
      std::lock_guard<std::mutex> l(lock_);
      calls_.push_back(paths);
    }
    hash_job_owner::on_hashes_done(jobs);
  }
  std::vector<std::vector<std::u16string>> calls() {
    std::lock_guard<std::mutex> l(lock_);
    return calls_;
  }
  std::vector<HashInfo> jobs() {
    std::lock_guard<std::mutex> l(lock_);
    return jobs_;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(lock_);
    return jobs_.size();
  }

  // Run on the pool's thread as each list comes, before it is recorded.
  std::function<void()> on_list;

 private:
  std::mutex lock_;
  std::vector<HashInfo> jobs_;
  std::vector<std::vector<std::u16string>> calls_;
};

class download_links : public engine_test::neutral_file_change_links {
 public:
  void take_download_check(const HashInfo& job) override {
    std::lock_guard<std::mutex> l(lock);
    checks.push_back(job);
  }
  local_path stored_local_path(const server_path& path) override {
    std::lock_guard<std::mutex> l(lock);
    auto it = stored.find(path);
    return it == stored.end() ? local_path() : it->second;
  }
  std::mutex lock;
  std::vector<HashInfo> checks;
  std::map<server_path, local_path> stored;
};

class HashPool : public HashingFixture {
 protected:
  void SetUp() override {
    HashingFixture::SetUp();
    thread_ = std::make_unique<pool_thread>();
    thread_->run([this] {
      pool_ = std::make_unique<hash_pool>();
      pool_->set_local_owner(&owner_);
      pool_->set_links(&links_);
    });
  }
  void TearDown() override {
    gate_.release_all();
    thread_->run([this] { pool_.reset(); });
    thread_.reset();
    HashingFixture::TearDown();
  }

  void start() {
    thread_->run([this] {
      pool_->start(local_path(platform::utf8_to_utf16(utf8(dir_))));
    });
  }
  // A small file "name" in the test folder, held in its first read when
  // `held`.
  void small(const std::string& name, bool held = true) {
    write_file(dir_ / name, random_bytes(100, 1));
    if (held)
      gate_.hold(fs_, file(name));
  }
  std::string file(const std::string& name) const { return utf8(dir_ / name); }
  HashInfo job(const std::string& name, uint32_t kind = kHashLocalChange) {
    HashInfo j;
    j.path = server_path(platform::utf8_to_utf16("/" + name));
    j.second_path = j.path.str();
    j.base_folder = platform::utf8_to_utf16(utf8(dir_));
    j.kind = kind;
    return j;
  }
  bool add(const std::string& name, uint32_t kind = kHashLocalChange) {
    bool taken = false;
    thread_->run([&] { taken = pool_->add(job(name, kind)); });
    return taken;
  }
  void tick() {
    thread_->run([this] { pool_->on_tick(); });
  }
  template <class T>
  T on_pool(std::function<T()> fn) {
    T value{};
    thread_->run([&] { value = fn(); });
    return value;
  }
  size_t running() {
    return on_pool<size_t>([this] { return pool_->running_count(); });
  }
  std::set<std::string> opened() {
    std::vector<std::string> log = fs_.open_log();
    return std::set<std::string>(log.begin(), log.end());
  }

  recording_owner owner_;
  download_links links_;
  std::unique_ptr<pool_thread> thread_;
  std::unique_ptr<hash_pool> pool_;  // lives on thread_
};

TEST(HashPoolClasses, SizeClassBoundaries) {
  struct {
    uint64_t size;
    int size_class;
  } const cases[] = {
      {0, 0},         {104857600, 0},     {104857601, 1},  {419430399, 1},
      {419430400, 2}, {4294967296ULL, 2}, {5ULL << 30, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.size_class, hash_pool::size_class(c.size)) << c.size;
}

TEST_F(HashPool, AddMeasuresAndCountsAndRefusesDuplicates) {
  write_sparse_file(dir_ / "big", 5ULL << 30);
  write_file(dir_ / "small", "12345");
  EXPECT_TRUE(add("big"));
  EXPECT_TRUE(add("small", kHashDownloadCheck));
  EXPECT_TRUE(add("missing"));  // size 0, in the first class
  // A path already queued, whatever the kind; a kind with no owner.
  EXPECT_FALSE(add("big"));
  EXPECT_FALSE(add("small"));
  EXPECT_FALSE(add("other", 2));
  thread_->run([this] {
    EXPECT_EQ(2, pool_->job_count(kHashLocalChange));
    EXPECT_EQ(1, pool_->job_count(kHashDownloadCheck));
    EXPECT_FALSE(pool_->is_idle(kHashDownloadCheck));
    EXPECT_EQ(static_cast<int64_t>((5ULL << 30) + 5), pool_->queued_bytes());
    // Nothing starts before the pool has workers.
    pool_->on_tick();
    EXPECT_EQ(0u, pool_->running_count());
  });
}

// A size the caller has just read from the file itself is taken as it is
// (the pool does not stat again) and the worker checks the file against it:
// a file grown since gives code 8. A job without one, or one whose stored
// source is the file read, is measured by the pool.
TEST_F(HashPool, ACallersMeasuredSizeIsTakenUnlessAStoredSourceIsRead) {
  struct {
    const char* name;
    uint64_t size;  // given with the job
    bool measured;
    bool stored;  // a stored source of 100 bytes holds the content
    uint64_t queued;
    uint32_t result;
  } const cases[] = {
      {"same", 100, true, false, 100, kHashDone},
      {"grown", 50, true, false, 50, kHashChanged},
      {"unmeasured", 50, false, false, 100, kHashDone},
      {"source", 50, true, true, 100, kHashDone},
  };
  int64_t queued = 0;
  for (const auto& c : cases) {
    write_file(dir_ / c.name, random_bytes(100, 4));
    if (c.stored) {
      write_file(dir_ / "elsewhere", random_bytes(100, 5));
      std::lock_guard<std::mutex> l(links_.lock);
      links_.stored[server_path(u"/" + platform::utf8_to_utf16(c.name))] =
          local_path(platform::utf8_to_utf16(file("elsewhere")));
    }
    HashInfo j = job(c.name);
    j.size = c.size;
    bool taken = false;
    thread_->run([&] { taken = pool_->add(j, c.measured); });
    ASSERT_TRUE(taken) << c.name;
    queued += static_cast<int64_t>(c.queued);
    EXPECT_EQ(queued, on_pool<int64_t>([this] {
                return pool_->queued_bytes();
              })) << c.name;
  }
  start();
  tick();
  ASSERT_TRUE(test_kit::eventually(
      [&] { return owner_.count() == std::size(cases); }));
  std::map<std::string, uint32_t> results;
  for (const HashInfo& j : owner_.jobs())
    results[platform::utf16_to_utf8(j.path.str())] = j.result;
  for (const auto& c : cases)
    EXPECT_EQ(c.result, results[std::string("/") + c.name]) << c.name;
}

TEST_F(HashPool, SmallFilesGoFirstAndARunningJobIsNeverStartedAgain) {
  for (const char* name : {"a", "b", "c", "d"})
    small(name);
  for (const char* name : {"large1", "large2"}) {
    write_sparse_file(dir_ / name, hash_pool::kClass1Above + 1);
    gate_.hold(fs_, file(name));
  }
  // Queued large first: the order of adding does not count.
  for (const char* name : {"large1", "large2", "d", "c", "b", "a"})
    ASSERT_TRUE(add(name));
  start();
  tick();
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(gate_.wait_inside(file(name)));
  EXPECT_EQ(std::set<std::string>({file("a"), file("b"), file("c")}), opened());
  // More ticks start nothing more, and restart nothing.
  tick();
  tick();
  EXPECT_EQ(3u, running());
  EXPECT_EQ(3u, fs_.open_log().size());

  // A freed slot goes to the fourth small file, not to a large one.
  gate_.release(file("a"));
  ASSERT_TRUE(gate_.wait_inside(file("d")));
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 1; }));
  EXPECT_EQ(u"/a", owner_.jobs()[0].path.str());
  EXPECT_EQ(kHashDone, owner_.jobs()[0].result);
  EXPECT_EQ(0u, fs_.opens(file("large1")) + fs_.opens(file("large2")));

  // Cancel the large ones once they run, and let everything end.
  gate_.release(file("b"));
  gate_.release(file("c"));
  // Both must be running before the removal: a queued job is dropped
  // without a result and would never reach the owner.
  for (const char* name : {"large1", "large2"})
    ASSERT_TRUE(gate_.wait_inside(file(name)))
        << name << " " << fs_.open_log().size() << " " << running() << " "
        << owner_.count();
  thread_->run([this] {
    pool_->remove(server_path(u"/large1"));
    pool_->remove(server_path(u"/large2"));
  });
  gate_.release_all();
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 6; }));
  for (const HashInfo& j : owner_.jobs()) {
    const bool large = j.path.str().starts_with(u"/large");
    EXPECT_EQ(large ? kHashCancelled : kHashDone, j.result)
        << platform::utf16_to_utf8(j.path.str());
  }
  thread_->run([this] {
    EXPECT_TRUE(pool_->is_idle(kHashLocalChange));
    EXPECT_EQ(0, pool_->queued_bytes());
  });
}

TEST_F(HashPool, FinishedJobIsReapedByTheTickItsWorkerPosts) {
  // The pool's clock never moves here: only the tick a worker posts as it
  // finishes can reap the job.
  write_file(dir_ / "f", "content");
  start();
  ASSERT_TRUE(add("f"));
  tick();
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 1; }));
  const HashInfo done = owner_.jobs()[0];
  EXPECT_EQ(kHashDone, done.result);
  EXPECT_EQ(expect_for("content").gcid, done.gcid);
  EXPECT_EQ(7u, done.size);
  EXPECT_EQ(0u, running());
  // The same path may come again once reaped.
  EXPECT_TRUE(add("f"));
}

TEST_F(HashPool, TimerTickStartsQueuedJobs) {
  write_file(dir_ / "f", "content");
  start();
  ASSERT_TRUE(add("f"));
  thread_->advance(hash_pool::kTickMs);
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 1; }));
}

// An empty pool lets its thread sleep: once nothing is queued or running
// the tick stops, and a job added later starts at the instant the 200 ms
// tick would have come had it run on, not a whole tick after it came.
TEST_F(HashPool, AnEmptyPoolStopsItsTickAndAJobBringsItBackOnSchedule) {
  write_file(dir_ / "f", "content");
  start();                               // ticks due at 200, 400, 600 ...
  thread_->advance(hash_pool::kTickMs);  // 200: nothing to do
  thread_->advance(hash_pool::kTickMs);  // 400
  EXPECT_EQ(thread_->queued(), 0u) << "nothing wakes the thread";
  thread_->advance(50);
  ASSERT_TRUE(add("f"));                 // at 450
  thread_->advance(149);
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(owner_.count(), 0u);
  thread_->advance(1);                   // 600, the tick's instant
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 1; }));
  // Done and handed over: the pool sleeps again.
  thread_->advance(hash_pool::kTickMs);
  thread_->advance(hash_pool::kTickMs);
  EXPECT_EQ(thread_->queued(), 0u);
}

TEST_F(HashPool, RemovingAQueuedJobDropsItARunningOneIsCancelledAndReaped) {
  for (const char* name : {"a", "b", "c", "d"})
    small(name);
  start();
  for (const char* name : {"a", "b", "c", "d"})
    ASSERT_TRUE(add(name));
  tick();
  ASSERT_TRUE(gate_.wait_inside(file("a")));
  thread_->run([this] {
    pool_->remove(server_path(u"/d"));  // queued
    EXPECT_EQ(3, pool_->job_count(kHashLocalChange));
    EXPECT_EQ(300, pool_->queued_bytes());
    pool_->remove(server_path(u"/a"));  // running
    EXPECT_EQ(3, pool_->job_count(kHashLocalChange));
    pool_->remove(server_path(u"/none"));
  });
  gate_.release_all();
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 3; }));
  tick();
  EXPECT_EQ(3u, owner_.count());
  EXPECT_EQ(0u, fs_.opens(file("d")));
  for (const HashInfo& j : owner_.jobs())
    EXPECT_EQ(j.path.str() == u"/a" ? kHashCancelled : kHashDone, j.result);
}

TEST_F(HashPool, PausedPoolNeitherReapsNorStartsAndResumeCarriesOn) {
  write_file(dir_ / "empty", "");
  gate_.hold(fs_, file("empty"));
  small("next", false);
  start();
  ASSERT_TRUE(add("empty"));
  tick();
  ASSERT_TRUE(gate_.wait_inside(file("empty")));
  thread_->run([this] { pool_->pause(); });
  // The job ends (an empty file has nothing left to read) while paused.
  gate_.release(file("empty"));
  ASSERT_TRUE(test_kit::eventually([&] {
    return on_pool<size_t>([this] { return pool_->finished_count(); }) == 1;
  }));
  ASSERT_TRUE(add("next"));
  tick();
  tick();
  EXPECT_EQ(0u, owner_.count());
  EXPECT_EQ(0u, fs_.opens(file("next")));

  thread_->run([this] { pool_->resume(); });
  tick();
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 2; }));
  EXPECT_EQ(u"/empty", owner_.jobs()[0].path.str());
  EXPECT_EQ(kHashDone, owner_.jobs()[1].result);
}

TEST_F(HashPool, PauseAndResumeKeepACancelledJobCancelled) {
  small("a");
  start();
  ASSERT_TRUE(add("a"));
  tick();
  ASSERT_TRUE(gate_.wait_inside(file("a")));
  thread_->run([this] {
    pool_->remove(server_path(u"/a"));
    pool_->pause();
    pool_->resume();
  });
  gate_.release_all();
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 1; }));
  EXPECT_EQ(kHashCancelled, owner_.jobs()[0].result);
}

TEST_F(HashPool, StopDropsEverythingAndStartGivesAWorkingPool) {
  for (const char* name : {"a", "b", "c", "d"})
    small(name);
  start();
  start();  // a second start changes nothing
  for (const char* name : {"a", "b", "c", "d"})
    ASSERT_TRUE(add(name));
  tick();
  ASSERT_TRUE(gate_.wait_inside(file("a")));
  // The stop waits for the workers: let them go first, in the same task, so
  // no tick runs before the stop.
  thread_->run([this] {
    gate_.release_all();
    pool_->stop();
    EXPECT_FALSE(pool_->started());
    EXPECT_EQ(0u, pool_->running_count());
    EXPECT_EQ(0, pool_->job_count(kHashLocalChange));
    EXPECT_EQ(0, pool_->queued_bytes());
    pool_->stop();  // nothing
  });
  EXPECT_EQ(0u, owner_.count());

  start();
  tick();  // empty: does nothing
  EXPECT_EQ(0u, running());
  small("e", false);
  ASSERT_TRUE(add("a"));  // no trace of the earlier job
  ASSERT_TRUE(add("e"));
  tick();
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == 2; }));
}

// A queue of many jobs, some of them with a stored local path: each job is
// refused a second time while it waits, read once from its own file (the
// stored one, else the one under the sync folder) and handed over once.
TEST_F(HashPool, EveryQueuedJobIsReadOnceFromItsOwnFileAndHandedOverOnce) {
  constexpr int kJobs = 40;
  std::map<std::u16string, std::string> content;
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string own = "content of " + name;
    write_file(dir_ / name, own);
    content[std::u16string(u"/").append(platform::utf8_to_utf16(name))] = own;
    if (i % 3 == 0) {
      const std::string stored = "stored copy of " + name;
      write_file(dir_ / ("elsewhere" + std::to_string(i)), stored);
      std::lock_guard<std::mutex> l(links_.lock);
      links_.stored[server_path(u"/" + platform::utf8_to_utf16(name))] =
          local_path(platform::utf8_to_utf16(
              file("elsewhere" + std::to_string(i))));
      content[u"/" + platform::utf8_to_utf16(name)] = stored;
    }
  }
  start();
  // Added in an order other than the queue's.
  for (int i = kJobs - 1; i >= 0; i -= 2)
    ASSERT_TRUE(add("f" + std::to_string(i)));
  for (int i = 0; i < kJobs; i += 2)
    ASSERT_TRUE(add("f" + std::to_string(i)));
  for (int i = 0; i < kJobs; ++i)
    EXPECT_FALSE(add("f" + std::to_string(i))) << i;
  EXPECT_EQ(kJobs, on_pool<int32_t>([this] {
              return pool_->job_count(kHashLocalChange);
            }));
  tick();
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == kJobs; }));
  thread_->run([this] {
    EXPECT_TRUE(pool_->is_idle(kHashLocalChange));
    EXPECT_EQ(0u, pool_->running_count());
  });
  std::map<std::u16string, int> handed;
  for (const HashInfo& j : owner_.jobs()) {
    ++handed[j.path.str()];
    EXPECT_EQ(kHashDone, j.result);
    EXPECT_EQ(expect_for(content[j.path.str()]).gcid, j.gcid)
        << platform::utf16_to_utf8(j.path.str());
  }
  EXPECT_EQ(handed.size(), content.size());
  for (const auto& [path, times] : handed)
    EXPECT_EQ(1, times) << platform::utf16_to_utf8(path);
}

// A backlog of small files (a first scan's) goes to the workers in runs:
// every job is out at once, yet only three files are read at a time, one
// per worker; a file larger than a run takes waits for a free worker, not
// behind the runs queued; a job of a run removed before its worker reaches
// it is passed over (never opened) and reaped cancelled; and the reaped jobs
// reach the owner in a few long lists, one tick per run at most.
TEST_F(HashPool, ABacklogOfSmallFilesGoesOutInRunsThreeReadAtOnce) {
  constexpr int kSmall = 60;
  auto name = [](int i) {
    return std::string(i < 10 ? "f0" : "f") + std::to_string(i);
  };
  for (int i = 0; i < kSmall; ++i)
    small(name(i));
  write_sparse_file(dir_ / "large", hash_pool::kRunFileBytes + 1);
  start();
  for (int i = kSmall - 1; i >= 0; --i)
    ASSERT_TRUE(add(name(i)));
  tick();
  // 60 waiting: six runs of ten, in server-path order.
  thread_->run([this] {
    EXPECT_EQ(60u, pool_->running_count());
    EXPECT_EQ(6u, pool_->runs_out());
  });
  for (const char* first : {"f00", "f10", "f20"})
    ASSERT_TRUE(gate_.wait_inside(file(first))) << first;
  EXPECT_EQ(3u, fs_.open_log().size());

  ASSERT_TRUE(add("large"));
  thread_->run([this] { pool_->remove(server_path(u"/f05")); });
  tick();
  thread_->run([this] {
    EXPECT_EQ(60u, pool_->running_count());
    EXPECT_EQ(6u, pool_->runs_out());
  });
  EXPECT_EQ(0u, fs_.opens(file("large")));
  EXPECT_EQ(3u, fs_.open_log().size());

  gate_.release_all();
  ASSERT_TRUE(
      test_kit::eventually([&] { return owner_.count() == kSmall + 1; }));
  tick();
  std::map<std::u16string, uint32_t> results;
  for (const HashInfo& j : owner_.jobs())
    EXPECT_TRUE(results.emplace(j.path.str(), j.result).second)
        << platform::utf16_to_utf8(j.path.str());
  ASSERT_EQ(static_cast<size_t>(kSmall + 1), results.size());
  for (const auto& [path, result] : results)
    EXPECT_EQ(path == u"/f05" ? kHashCancelled : kHashDone, result)
        << platform::utf16_to_utf8(path);
  EXPECT_EQ(0u, fs_.opens(file("f05")));
  EXPECT_EQ(1u, fs_.opens(file("large")));
  // One list per tick that reaped: the six runs' ends, the large file's and
  // the two ticks above, whatever the workers' pace.
  EXPECT_LE(owner_.calls().size(), 9u);
  thread_->run([this] {
    EXPECT_TRUE(pool_->is_idle(kHashLocalChange));
    EXPECT_EQ(0u, pool_->running_count());
    EXPECT_EQ(0u, pool_->runs_out());
    EXPECT_EQ(0, pool_->queued_bytes());
  });
}

// Jobs that finish together are reaped by one tick: the local changes among
// them reach their owner in one list, each once, and a download check of the
// same tick goes to the download pipeline alone.
TEST_F(HashPool, JobsReapedByOneTickGoToTheOwnerInOneList) {
  for (const char* name : {"a", "b"})
    small(name);
  small("check");
  start();
  ASSERT_TRUE(add("a"));
  ASSERT_TRUE(add("b"));
  ASSERT_TRUE(add("check", kHashDownloadCheck));
  tick();
  for (const char* name : {"a", "b", "check"})
    ASSERT_TRUE(gate_.wait_inside(file(name)));
  // Every worker ends while the pool's thread is busy here: the ticks they
  // post wait behind this task, and the tick below reaps all three.
  thread_->run([this] {
    gate_.release_all();
    ASSERT_TRUE(test_kit::eventually(
        [this] { return pool_->finished_count() == 3; }));
    pool_->on_tick();
  });
  tick();  // the ticks the workers posted find nothing more
  const auto calls = owner_.calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(std::set<std::u16string>({u"/a", u"/b"}),
            std::set<std::u16string>(calls[0].begin(), calls[0].end()));
  EXPECT_EQ(2u, calls[0].size());
  EXPECT_EQ(2u, owner_.count());
  for (const HashInfo& j : owner_.jobs())
    EXPECT_EQ(kHashDone, j.result);
  std::lock_guard<std::mutex> l(links_.lock);
  ASSERT_EQ(1u, links_.checks.size());
  EXPECT_EQ(u"/check", links_.checks[0].path.str());
}

TEST_F(HashPool, DownloadChecksGoToTheDownloadPipeline) {
  write_file(dir_ / "received", "data");
  // A stored local path takes the place of the path under the sync folder.
  write_file(dir_ / "elsewhere", "other");
  {
    std::lock_guard<std::mutex> l(links_.lock);
    links_.stored[server_path(u"/moved")] =
        local_path(platform::utf8_to_utf16(file("elsewhere")));
  }
  start();
  ASSERT_TRUE(add("received", kHashDownloadCheck));
  ASSERT_TRUE(add("moved", kHashDownloadCheck));
  tick();
  ASSERT_TRUE(test_kit::eventually([&] {
    std::lock_guard<std::mutex> l(links_.lock);
    return links_.checks.size() == 2;
  }));
  EXPECT_EQ(0u, owner_.count());
  std::lock_guard<std::mutex> l(links_.lock);
  for (const HashInfo& j : links_.checks) {
    EXPECT_EQ(kHashDone, j.result);
    EXPECT_EQ(expect_for(j.path.str() == u"/moved" ? "other" : "data").gcid,
              j.gcid);
  }
}

// A waiting job keeps only what it was given: the record that runs and comes
// back to its owner carries every field the caller set, whatever their
// shape, and the file is read from its stored path or its base folder.
TEST_F(HashPool, AStartedJobCarriesEveryFieldItWasGiven) {
  const std::u16string root = platform::utf8_to_utf16(utf8(dir_));
  const std::u16string other = platform::utf8_to_utf16(utf8(dir_ / "other"));
  std::filesystem::create_directories(dir_ / "other");
  write_file(dir_ / "other" / "o", "in the other folder");
  write_file(dir_ / "elsewhere", "at the stored path");
  {
    std::lock_guard<std::mutex> l(links_.lock);
    links_.stored[server_path(u"/s")] =
        local_path(platform::utf8_to_utf16(file("elsewhere")));
  }
  struct {
    const char* name;
    const char* content;  // what the worker must read
    std::u16string second_path;
    std::u16string base_folder;
    std::string path_hash;
    std::string action_id;
    uint32_t kind;
  } const cases[] = {
      // As the change manager makes them: 16-byte ids, the second path the
      // server path, the base folder the sync root.
      {"a", "plain", u"/a", root, std::string(16, '\x01'),
       std::string(16, '\xfe'), kHashLocalChange},
      {"b", "no base folder", u"", u"", "", "", kHashLocalChange},
      {"c", "long action id", u"/elsewhere/c", root, std::string(15, 'h'),
       std::string(40, 'x'), kHashLocalChange},
      {"d", "long path hash", u"/d", u"", std::string(17, 'h'), "id",
       kHashDownloadCheck},
      {"o", "in the other folder", u"/o", other, std::string(16, 'h'),
       std::string(16, 'i'), kHashLocalChange},
      {"s", "at the stored path", u"/s", root, std::string(16, 'h'),
       std::string(16, 'j'), kHashLocalChange},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) != "o" && std::string(c.name) != "s")
      write_file(dir_ / c.name, c.content);
  }
  start();
  for (const auto& c : cases) {
    HashInfo j = job(c.name, c.kind);
    j.second_path = c.second_path;
    j.base_folder = c.base_folder;
    j.path_hash = c.path_hash;
    j.action_id = c.action_id;
    j.size = 12345;  // measured again
    j.result = kHashReadFailed;
    j.gcid = "stale";
    thread_->run([&] { ASSERT_TRUE(pool_->add(j)); });
  }
  const size_t checks = std::count_if(
      std::begin(cases), std::end(cases),
      [](const auto& c) { return c.kind == kHashDownloadCheck; });
  tick();
  ASSERT_TRUE(test_kit::eventually([&] {
    std::lock_guard<std::mutex> l(links_.lock);
    return owner_.count() + links_.checks.size() == std::size(cases);
  }));
  std::vector<HashInfo> done = owner_.jobs();
  {
    std::lock_guard<std::mutex> l(links_.lock);
    ASSERT_EQ(checks, links_.checks.size());
    done.insert(done.end(), links_.checks.begin(), links_.checks.end());
  }
  for (const auto& c : cases) {
    const std::u16string path = u"/" + platform::utf8_to_utf16(c.name);
    auto it = std::find_if(done.begin(), done.end(), [&](const HashInfo& j) {
      return j.path.str() == path;
    });
    ASSERT_NE(done.end(), it) << c.name;
    EXPECT_EQ(c.second_path, it->second_path) << c.name;
    EXPECT_EQ(c.base_folder, it->base_folder) << c.name;
    EXPECT_EQ(c.path_hash, it->path_hash) << c.name;
    EXPECT_EQ(c.action_id, it->action_id) << c.name;
    EXPECT_EQ(c.kind, it->kind) << c.name;
    EXPECT_EQ(std::string(c.content).size(), it->size) << c.name;
    EXPECT_EQ(kHashDone, it->result) << c.name;
    EXPECT_EQ(expect_for(c.content).gcid, it->gcid) << c.name;
  }
}

// The change manager asks whether the pool already reads a change: a queued
// or running local-change job of the path with the same action id, not
// cancelled.
TEST_F(HashPool, HoldsAChangeOnlyForItsPathActionIdAndKind) {
  small("run");
  write_file(dir_ / "wait", "waiting");
  write_file(dir_ / "check", "a download check");
  HashInfo running = job("run");
  running.action_id = std::string(16, 'r');
  HashInfo waiting = job("wait");
  waiting.action_id = std::string(16, 'w');
  HashInfo long_id = job("long");
  long_id.action_id = std::string(20, 'l');
  HashInfo check = job("check", kHashDownloadCheck);
  check.action_id = std::string(16, 'c');
  // Two large files, measured by the caller, wait in queues of their own:
  // one's path lies past the last path of the small files' queue, the
  // other's before its first.
  HashInfo after_small = job("zz-large");
  after_small.action_id = std::string(16, 'z');
  after_small.size = hash_pool::kClass1Above + 1;
  HashInfo before_small = job("a-large");
  before_small.action_id = std::string(16, 'a');
  before_small.size = hash_pool::kClass2From;
  thread_->run([&] {
    for (const HashInfo* j : {&running, &waiting, &long_id, &check})
      ASSERT_TRUE(pool_->add(*j));
    ASSERT_TRUE(pool_->add(after_small, true));
    ASSERT_TRUE(pool_->add(before_small, true));
  });
  auto holds = [&](const char* path, const std::string& id) {
    return on_pool<bool>([&] {
      return pool_->holds_change(server_path(platform::utf8_to_utf16(path)),
                                 id);
    });
  };
  struct {
    const char* path;
    std::string id;
    bool held;
  } const before_start[] = {
      {"/run", running.action_id, true},
      {"/wait", waiting.action_id, true},
      {"/long", long_id.action_id, true},
      {"/wait", running.action_id, false},
      {"/wait", std::string(15, 'w'), false},
      {"/long", std::string(16, 'l'), false},
      {"/check", check.action_id, false},  // not a local change
      {"/none", waiting.action_id, false},
      {"/zz-large", after_small.action_id, true},
      {"/a-large", before_small.action_id, true},
      {"/zz-large", waiting.action_id, false},
      {"/a", waiting.action_id, false},    // before every queue's first
      {"/zzz", waiting.action_id, false},  // past every queue's last
      {"/wait0", waiting.action_id, false},
  };
  for (const auto& c : before_start)
    EXPECT_EQ(c.held, holds(c.path, c.id)) << c.path;
  // The large ones go before the workers start: only "/run" is read.
  thread_->run([&] {
    pool_->remove(after_small.path);
    pool_->remove(before_small.path);
  });
  EXPECT_FALSE(holds("/zz-large", after_small.action_id));
  EXPECT_FALSE(holds("/a-large", before_small.action_id));
  // A started job is held until it is cancelled.
  start();
  tick();
  ASSERT_TRUE(gate_.wait_inside(file("run")));
  EXPECT_TRUE(holds("/run", running.action_id));
  thread_->run([this] { pool_->remove(server_path(u"/run")); });
  EXPECT_FALSE(holds("/run", running.action_id));
}

// Jobs finished together go to their owner a slice at a time, each slice on
// a tick of its own: work posted to the pool's thread meanwhile (an upload's
// answer coming in while a slice is taken in) runs before the last slice,
// not behind every job the tick reaped. A reaped job not yet handed over is
// still the pool's: held, counted, its path refused.
TEST_F(HashPool, FinishedJobsGoOverInSlicesAndWorkPostedMeanwhileRunsBetween) {
  const size_t kJobs = 2 * hash_pool::kHandOverSlice + 10;
  auto name = [](size_t i) {
    std::string n = std::to_string(i);
    return "f" + std::string(3 - n.size(), '0') + n;
  };
  for (size_t i = 0; i < kJobs; ++i)
    small(name(i), false);
  start();
  for (size_t i = 0; i < kJobs; ++i)
    ASSERT_TRUE(add(name(i)));

  size_t handed_when_posted_ran = 0;
  bool posted = false;
  owner_.on_list = [&] {
    if (std::exchange(posted, true))
      return;
    platform::message_loop::current()->task_runner()->post_task(
        FROM_HERE, [&] { handed_when_posted_ran = owner_.count(); });
  };
  std::vector<std::string> not_handed;
  thread_->run([&] {
    pool_->on_tick();
    ASSERT_EQ(kJobs, pool_->running_count());
    // Every job ends while the pool's thread is busy here.
    ASSERT_TRUE(test_kit::eventually(
        [&] { return pool_->finished_count() == kJobs; }));
    pool_->on_tick();
    const size_t left = kJobs - hash_pool::kHandOverSlice;
    EXPECT_EQ(hash_pool::kHandOverSlice, owner_.count());
    EXPECT_EQ(left, pool_->handing_over());
    EXPECT_EQ(0u, pool_->running_count());
    EXPECT_EQ(static_cast<int32_t>(left),
              pool_->job_count(kHashLocalChange));
    EXPECT_EQ(static_cast<int64_t>(left * 100), pool_->queued_bytes());
    std::set<std::u16string> handed;
    for (const HashInfo& j : owner_.jobs())
      handed.insert(j.path.str());
    for (size_t i = 0; i < kJobs; ++i) {
      const HashInfo j = job(name(i));
      if (handed.count(j.path.str()))
        continue;
      not_handed.push_back(name(i));
      EXPECT_TRUE(pool_->holds_change(j.path, j.action_id)) << name(i);
      EXPECT_FALSE(pool_->add(j)) << name(i);
    }
  });
  ASSERT_EQ(kJobs - hash_pool::kHandOverSlice, not_handed.size());
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == kJobs; }));
  thread_->run([] {});  // what the last slice posted has run
  EXPECT_TRUE(posted);
  EXPECT_GE(handed_when_posted_ran, hash_pool::kHandOverSlice);
  EXPECT_LT(handed_when_posted_ran, kJobs);
  for (const auto& call : owner_.calls())
    EXPECT_LE(call.size(), hash_pool::kHandOverSlice);
  std::map<std::u16string, int> times;
  for (const HashInfo& j : owner_.jobs()) {
    EXPECT_EQ(kHashDone, j.result);
    ++times[j.path.str()];
  }
  EXPECT_EQ(kJobs, times.size());
  for (const auto& [path, n] : times)
    EXPECT_EQ(1, n) << platform::utf16_to_utf8(path);
  thread_->run([&] {
    EXPECT_TRUE(pool_->is_idle(kHashLocalChange));
    EXPECT_EQ(0u, pool_->handing_over());
    EXPECT_EQ(0, pool_->queued_bytes());
    const HashInfo again = job(not_handed.back());
    EXPECT_FALSE(pool_->holds_change(again.path, again.action_id));
    EXPECT_TRUE(pool_->add(again));
  });
}

// While its owners are kHeldMost jobs behind, the pool starts no more runs;
// it goes on as the hand-over catches up, and every job is handed over once.
TEST_F(HashPool, NoRunStartsWhileTheOwnersAreTooFarBehind) {
  const size_t kJobs = hash_pool::kHeldMost + 1000;
  auto name = [](size_t i) {
    std::string n = std::to_string(i);
    return "f" + std::string(4 - n.size(), '0') + n;
  };
  for (size_t i = 0; i < kJobs; ++i)
    small(name(i), false);
  start();
  thread_->run([&] {
    for (size_t i = 0; i < kJobs; ++i)
      ASSERT_TRUE(pool_->add(job(name(i))));
  });
  size_t ticks = 0;
  thread_->run([&] {
    // Ticks one after another in one task: each hands over one slice, and
    // the workers end what each started before the next.
    for (;; ++ticks) {
      ASSERT_LT(ticks, kJobs) << "the pool never stopped starting runs";
      pool_->on_tick();
      ASSERT_TRUE(test_kit::eventually([&] {
        return pool_->finished_count() == pool_->running_count();
      }));
      if (pool_->running_count() == 0)
        break;
    }
    // The last tick found the owners kHeldMost behind, started nothing and
    // handed one slice over.
    EXPECT_GE(pool_->handing_over(),
              hash_pool::kHeldMost - hash_pool::kHandOverSlice);
    EXPECT_LT(pool_->handing_over(), hash_pool::kHeldMost +
                                         2 * hash_pool::kWorkers *
                                             hash_pool::kRunFiles);
    // Jobs wait that no worker took.
    EXPECT_GT(static_cast<size_t>(pool_->job_count(kHashLocalChange)),
              pool_->handing_over());
  });
  EXPECT_GT(ticks, 1u);
  ASSERT_TRUE(test_kit::eventually([&] { return owner_.count() == kJobs; }));
  std::set<std::u16string> paths;
  for (const HashInfo& j : owner_.jobs()) {
    EXPECT_EQ(kHashDone, j.result);
    EXPECT_TRUE(paths.insert(j.path.str()).second);
  }
  thread_->run([&] {
    EXPECT_TRUE(pool_->is_idle(kHashLocalChange));
    EXPECT_EQ(0u, pool_->handing_over());
  });
}

}  // namespace
}  // namespace engine
