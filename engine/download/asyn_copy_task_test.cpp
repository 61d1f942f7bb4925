/*
 * Runs asyn_copy_task and its worker CAsynCopyFile against real files in a fresh folder, with the
 * engine threads started. The fixture makes, uses and ends the task on the sync thread, while the
 * test body waits on its own thread and sees outcomes through a recording owner with a lock. Tests
 * that depend on timing install a chunk hook, which holds the copy until a signal or a stop
 * request arrives. Outcomes are compared as "key=result" text: 0 for a finished copy, 1 for a
 * failed one.
 */
#include "engine/download/asyn_copy_task.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/core/worker_threads.h"
#include "engine/network/io_thread.h"
#include "engine/test/frame_env.h"
#include "engine/test/sync_thread_call.h"
#include "platform/base/waitable_task.h"
#include "platform/fs/test_folder_test_util.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

local_path wide(const fs::path& p) {
  return local_path(p.u16string());
}

void write(const fs::path& p, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the caller goes on.
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that can't be opened reads as an empty string, so an absent file and an empty one look
  // alike here.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string random_bytes(size_t n) {
  // The fixed seed gives the same bytes on each run, so a failed comparison can be repeated.
  std::mt19937 random(113);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(random());
  return s;
}

// Runs `fn` on the sync thread and returns once it has run.
void on_sync(std::function<void()> fn) {
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
}

// The queue's side: notes every outcome with the key of its task.
class recording_owner : public asyn_copy_task_owner {
 public:
  void on_async_copy_done(asyn_copy_task* task, int result) override {
    std::lock_guard<std::mutex> lock(lock_);
    log_.push_back(task->key() + "=" + std::to_string(result));
  }
  // Returns a copy, so the test can compare it without holding the lock.
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(lock_);
    return log_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> log_;  // guarded by lock_
};

using strings = std::vector<std::string>;

class AsynCopyTaskTest : public ::testing::Test {
 protected:
  // The threads must run before the task is made, because making it is itself a call on the sync
  // thread.
  AsynCopyTaskTest() {
    EXPECT_TRUE(start_engine_threads());
    on_sync([this] { task = std::make_unique<asyn_copy_task>(&owner); });
  }
  // The hook goes first so that no later copy is held, then the task ends on the sync thread while
  // that thread still runs; only then can the threads stop.
  ~AsynCopyTaskTest() override {
    CAsynCopyFile::set_chunk_hook_for_testing(nullptr);
    on_sync([this] { task.reset(); });
    stop_engine_threads();
    io_thread::set_instance_handler(nullptr);
  }

  bool start(const std::string& key,
             const local_path& source,
             const local_path& destination) {
    bool started = false;
    on_sync([&] { started = task->start(key, source, destination); });
    return started;
  }
  bool idle() {
    bool is_idle = false;
    on_sync([&] { is_idle = task->is_idle(); });
    return is_idle;
  }
  // Waits until `n` outcomes arrived; then lets everything already posted to
  // the sync thread run, so a stray extra outcome would be seen too.
  strings outcomes(size_t n) {
    // `n` counts outcomes since the fixture was made, not since the last call. With 0 the wait
    // ends at once and only the draining below remains.
    EXPECT_TRUE(test_kit::eventually([&] { return owner.log().size() >= n; }));
    on_sync([] {});
    return owner.log();
  }

  engine_test::frame_env env;
  fs::path dir = fresh_test_folder();
  // Declared before the task, which keeps a pointer to it, so it is destroyed after the task.
  recording_owner owner;
  std::unique_ptr<asyn_copy_task> task;  // made, used and ended on sync
};

TEST_F(AsynCopyTaskTest, RefusedStartsLeaveTheTaskIdle) {
  write(dir / "src", "data");
  const struct {
    const char* what;
    local_path source;
    local_path destination;
  } cases[] = {
      {"relative source", local_path(u"src"), wide(dir / "dst")},
      {"relative destination", wide(dir / "src"), local_path(u"dst")},
      {"equal paths", wide(dir / "src"), wide(dir / "src")},
      {"missing source", wide(dir / "none"), wide(dir / "dst")},
      {"empty source", local_path(), wide(dir / "dst")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refusal shows in the return value alone: the outcome log is checked to be empty after the
    // loop.
    EXPECT_FALSE(start("k", c.source, c.destination));
    EXPECT_TRUE(idle());
  }
  EXPECT_EQ(outcomes(0), strings{});
  EXPECT_FALSE(fs::exists(dir / "dst"));
  EXPECT_EQ(read(dir / "src"), "data");
}

TEST_F(AsynCopyTaskTest, CopiesIntoAFolderItMakes) {
  // 3 * 1048576 + 7 = 3145735 bytes, an odd number, so a copy in even-sized chunks has to end with
  // a short one.
  const std::string data = random_bytes(3 * 1024 * 1024 + 7);
  write(dir / "src", data);
  const fs::path target = dir / ".copy/a/b/target";
  ASSERT_TRUE(start("key1", wide(dir / "src"), wide(target)));
  EXPECT_FALSE(idle());
  EXPECT_EQ(outcomes(1), strings{"key1=0"});
  EXPECT_EQ(read(target), data);
  EXPECT_EQ(read(dir / "src"), data);
}

TEST_F(AsynCopyTaskTest, NeverReplacesWhatIsAtTheDestination) {
  write(dir / "src", "new content");
  write(dir / "existing", "keep me");
  fs::create_directories(dir / "folder");
  // The link's target does not exist, so a check that follows links would find the name free, and
  // a plain create would make the file at the target.
  fs::create_symlink(dir / "link-target", dir / "dangling");
  // Opening a pipe for reading normally blocks until a writer comes, and none does here; the copy
  // has to fail instead of hanging.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* key;
    fs::path source;
    fs::path destination;
  } cases[] = {
      {"file", dir / "src", dir / "existing"},
      {"folder", dir / "src", dir / "folder"},
      {"link", dir / "src", dir / "dangling"},
      {"pipe source", dir / "fifo", dir / "from-fifo"},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    // Unlike the refused starts, these are accepted, and the failure arrives later as an outcome.
    ASSERT_TRUE(start(c.key, wide(c.source), wide(c.destination)));
    // The log grows over the cases, so the waits are for 1, 2, 3 and 4 entries and the last entry
    // belongs to this case.
    EXPECT_EQ(outcomes(++n).back(), std::string(c.key) + "=1");
    // The arrow calls the task's own reset(); the object stays and serves the next case.
    on_sync([this] { task->reset(); });
  }
  EXPECT_EQ(outcomes(n).size(), n);
  EXPECT_EQ(read(dir / "existing"), "keep me");
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "link-target")) << "not created through it";
  EXPECT_FALSE(fs::exists(dir / "from-fifo"));
}

// Holds the copy before its second chunk (the first one written) until the
// copy is asked to stop.
void hold_copy_in_mid_file(platform::completion_signal* holding) {
  // The counter is shared because the hook outlives this function. The signal is held by plain
  // pointer, so it must live until the copy has passed its second chunk.
  auto calls = std::make_shared<int>(0);
  CAsynCopyFile::set_chunk_hook_for_testing([calls,
                                             holding](CAsynCopyFile* worker) {
    if (++*calls != 2)
      return;
    // Signalled before the wait, since the test asks for the stop only after it has seen the
    // signal.
    holding->signal();
    EXPECT_TRUE(test_kit::eventually([&] { return worker->stop_requested(); }));
  });
}

TEST_F(AsynCopyTaskTest, CancelGivesNoOutcomeAndLeavesNoPartialFile) {
  write(dir / "src", random_bytes(3 * 1024 * 1024));
  platform::completion_signal holding;
  hold_copy_in_mid_file(&holding);
  ASSERT_TRUE(start("k", wide(dir / "src"), wide(dir / "dst")));
  // Without this wait the cancel could come before the destination exists, and the test would
  // prove nothing about partial files.
  ASSERT_TRUE(holding.wait_for(test_kit::kWaitMs));
  EXPECT_TRUE(fs::exists(dir / "dst")) << "the copy is under way";
  on_sync([this] { task->cancel(); });
  EXPECT_TRUE(idle());
  EXPECT_EQ(outcomes(0), strings{});
  // Checked without polling: the partial file must be gone once the cancel has returned and the
  // sync thread has drained.
  EXPECT_FALSE(fs::exists(dir / "dst"));
}

// A stopped worker reports 2 to its callback (which the task would have
// disowned by then) and removes what it wrote.
TEST_F(AsynCopyTaskTest, AStoppedWorkerReportsTwo) {
  // Lives on the test's stack, so Release() only counts and never deletes. The count starts at 1
  // for the test itself and must be back at 1 at the end.
  struct callback : shared_completion_callback {
    void Run(int result) override { results.push_back(result); }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    std::atomic<uint32_t> refs{1};
    std::vector<int> results;  // sync thread
  };
  callback done;
  write(dir / "src", random_bytes(3 * 1024 * 1024));
  platform::completion_signal holding;
  hold_copy_in_mid_file(&holding);
  std::unique_ptr<CAsynCopyFile> worker;
  on_sync([&] {
    worker = std::make_unique<CAsynCopyFile>();
    EXPECT_TRUE(worker->start(&done, wide(dir / "src"), wide(dir / "dst")));
    EXPECT_FALSE(worker->start(&done, wide(dir / "src"), wide(dir / "dst2")))
        << "one copy per worker";
  });
  ASSERT_TRUE(holding.wait_for(test_kit::kWaitMs));
  on_sync([&] { worker->stop(); });
  std::vector<int> results;
  // A separate call from the stop: a result posted to the sync thread can't run while an earlier
  // call still occupies it.
  on_sync([&] {
    results = done.results;
    worker.reset();
  });
  EXPECT_EQ(results, std::vector<int>{2});
  EXPECT_FALSE(fs::exists(dir / "dst"));
  EXPECT_EQ(done.refs.load(), 1u) << "the worker's references are gone";
}

// An outcome already queued on the sync thread when the task lets go of its
// copy (destroyed, or started again) reaches nobody: only the copy the task
// runs now can report, and never to a task that is gone.
TEST_F(AsynCopyTaskTest, AQueuedOutcomeOfADroppedCopyIsNotDelivered) {
  write(dir / "src", "small");
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "started again");
    fs::remove(dir / "dst1");
    fs::remove(dir / "dst2");
    // The log is kept across both passes, so each pass looks only at the entries after this point.
    const size_t before = owner.log().size();
    // The first copy waits until the sync thread is held, so that its
    // outcome is queued behind the holder, which then drops the copy.
    platform::completion_signal holder_running;
    auto calls = std::make_shared<int>(0);
    CAsynCopyFile::set_chunk_hook_for_testing(
        [calls, &holder_running](CAsynCopyFile*) {
          // Only the first chunk of the first copy waits; the second copy passes the hook freely.
          if (++*calls == 1) {
            EXPECT_TRUE(holder_running.wait_for(test_kit::kWaitMs));
          }
        });
    ASSERT_TRUE(start("first", wide(dir / "src"), wide(dir / "dst1")));
    auto runner = sync_thread::instance()->task_runner();
    on_sync([&] {
      holder_running.signal();
      // One pending entry while this call holds the thread means that the first copy's outcome is
      // queued but has not run.
      ASSERT_TRUE(
          test_kit::eventually([&] { return runner->pending_count() == 1; }));
      if (destroy) {
        task.reset();
        // The next pass needs a task. The queued outcome runs only after this call returns, when
        // the new task is already in place.
        task = std::make_unique<asyn_copy_task>(&owner);
      } else {
        EXPECT_TRUE(
            task->start("second", wide(dir / "src"), wide(dir / "dst2")));
      }
    });
    // After a destroy no outcome is due, so nothing is awaited and the draining gives the stale
    // one its chance to appear; after a restart exactly the second copy's is due.
    const strings log = outcomes(before + (destroy ? 0 : 1));
    const strings tail(log.begin() + before, log.end());
    EXPECT_EQ(tail, destroy ? strings{} : strings{"second=0"});
  }
}

}  // namespace

}  // namespace engine
