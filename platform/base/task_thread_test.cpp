/*
 * Checks the thread's life cycle, the order of its tasks and what becomes of queued work when it
 * stops. Tasks append letters to plain strings, and a waitable task posted behind them serves as a
 * barrier: once it returns, the test can read the string without a lock. Signals and manual clocks
 * fix the moments that would otherwise depend on scheduling.
 */
#include "platform/base/task_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/waitable_task.h"
#include "platform/sync/thread.h"
#include "tests/kit/eventually.h"

namespace {

using platform::completion_signal;
using platform::task_thread;

// A waitable task that notes its run and its deletion.
class noted_waitable : public platform::waitable_task {
 public:
  noted_waitable(std::string* log, char name) : log_(log), name_(name) {}
  // The mark tells a task that ran and was deleted ("w~") from one deleted unrun ("~").
  ~noted_waitable() override { *log_ += '~'; }
  void Run() override { *log_ += name_; }

 private:
  std::string* log_;
  char name_;
};

class hooked_thread : public task_thread {
 public:
  explicit hooked_thread(std::vector<std::string>* log)
      : task_thread("history_db_thread"), log_(log) {}
  ~hooked_thread() override { stop(); }
  uint32_t init_thread = 0;

 protected:
  void init() override {
    // Written on the new thread and read by the test only after start() has returned, which waits
    // for init().
    init_thread = platform::current_thread_id();
    log_->push_back("init");
  }
  void clean_up() override { log_->push_back("clean_up"); }
  void clean_up_after_loop() override { log_->push_back("after_loop"); }

 private:
  std::vector<std::string>* log_;
};

TEST(TaskThread, HooksRunOnTheThreadAroundItsTasks) {
  std::vector<std::string> log;
  hooked_thread t(&log);
  EXPECT_FALSE(t.post_task(FROM_HERE, [&] { log.push_back("early"); }))
      << "dropped before start";
  ASSERT_TRUE(t.start());
  EXPECT_EQ(log, std::vector<std::string>{"init"}) << "start waits for init";
  EXPECT_TRUE(t.is_running());
  EXPECT_EQ(t.init_thread, t.thread_id());
  EXPECT_NE(t.thread_id(), platform::current_thread_id());

  std::string os_name;
  ASSERT_TRUE(t.post_task(FROM_HERE, [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    os_name = buf;
    log.push_back("task");
  }));
  std::string barrier;
  ASSERT_TRUE(platform::run_waitable_task(
      *t.task_runner(), FROM_HERE,
      std::make_unique<noted_waitable>(&barrier, 'w')));
  // The mark for deletion is already there, so the waiting call returns only after the task object
  // is gone.
  EXPECT_EQ(barrier, "w~");
  t.stop();
  EXPECT_FALSE(t.is_running());
  EXPECT_EQ(t.thread_id(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"init", "task", "clean_up",
                                           "after_loop"}));
  EXPECT_EQ(os_name, "history_db_thre") << "the kernel keeps 15 characters";

  std::string late;
  EXPECT_FALSE(
      t.post_task(FROM_HERE, std::make_unique<noted_waitable>(&late, 'x')));
  EXPECT_EQ(late, "~") << "refused after stop and deleted unrun";
}

TEST(TaskThread, WaitableRunReturnsAfterEveryEarlierTask) {
  task_thread t("worker");
  ASSERT_TRUE(t.start());
  std::string log;
  for (char c : std::string("abc"))
    t.post_task(FROM_HERE, [&log, c] { log += c; });
  EXPECT_TRUE(
      platform::run_waitable_task(*t.task_runner(), FROM_HERE,
                                  std::make_unique<noted_waitable>(&log, 'w')));
  EXPECT_EQ(log, "abcw~");
}

TEST(TaskThread, WaitableRunOnItsOwnThreadRunsInline) {
  task_thread t("worker");
  ASSERT_TRUE(t.start());
  std::string log;
  bool answered = false;
  t.post_task(FROM_HERE, [&] {
    // Queued behind the running task, this would wait for a thread that is itself waiting. Run
    // inline it logs "i~" before 'r', and the outer barrier then adds "b~", giving "i~rb~".
    answered = platform::run_waitable_task(
        *t.task_runner(), FROM_HERE,
        std::make_unique<noted_waitable>(&log, 'i'));
    log += 'r';
  });
  platform::run_waitable_task(*t.task_runner(), FROM_HERE,
                              std::make_unique<noted_waitable>(&log, 'b'));
  EXPECT_TRUE(answered);
  EXPECT_EQ(log, "i~rb~");
}

TEST(TaskThread, StopReleasesAWaiterQueuedBehindTheRunningTask) {
  struct stop_case {
    const char* what;
    bool at_once;
    const char* waitable;  // what became of the waitable task
  } cases[] = {
      {"at once: deleted unrun", true, "~"},
      {"when idle: run first", false, "w~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    task_thread t("worker");
    t.set_quit_at_once(c.at_once);
    ASSERT_TRUE(t.start());
    std::shared_ptr<platform::task_runner> runner = t.task_runner();
    completion_signal entered, gate;
    t.post_task(FROM_HERE, [&] {
      entered.signal();
      gate.wait();
    });
    // Once the first task is running it no longer counts as pending, so a count of 1 below means
    // that the waitable task alone is queued.
    entered.wait();

    std::string log;
    bool queued = false;
    std::thread waiter([&] {
      queued = platform::run_waitable_task(
          *runner, FROM_HERE, std::make_unique<noted_waitable>(&log, 'w'));
    });
    ASSERT_TRUE(
        test_kit::eventually([&] { return runner->pending_count() == 1; }));
    // stop() blocks in its join until the gate opens, so it needs a thread of its own.
    std::thread stopper([&] { t.stop(); });
    // The gate must stay shut until the quit has taken effect, or the loop could run the waitable
    // task first. When quitting on idle the task runs either way, so there is nothing to wait for.
    if (c.at_once) {
      ASSERT_TRUE(
          test_kit::eventually([&] { return !runner->accepts_tasks(); }));
    }
    gate.signal();
    stopper.join();
    waiter.join();
    // True in both cases: the result says that the task was accepted, not that it ran.
    EXPECT_TRUE(queued);
    EXPECT_EQ(log, c.waitable);
  }
}

TEST(TaskThread, DelayedTaskRunsWhenTheManualClockReachesIt) {
  // Declared before the thread, so it is destroyed after the loop that reads it.
  platform::manual_clock clock;
  task_thread t("worker");
  task_thread::options o;
  o.loop_clock = &clock;
  ASSERT_TRUE(t.start(o));
  std::string log;
  ASSERT_TRUE(t.post_delayed_task(
      FROM_HERE, [&] { log += 'd'; }, 30000));
  auto barrier = [&] {
    platform::run_waitable_task(*t.task_runner(), FROM_HERE,
                                std::make_unique<noted_waitable>(&log, '|'));
  };
  clock.advance(29999);
  barrier();
  EXPECT_EQ(log, "|~");
  clock.advance(1);
  // At 30000 ms the delayed task is due and runs ahead of the new barrier, so 'd' lands between
  // the two "|~" pairs.
  barrier();
  EXPECT_EQ(log, "|~d|~");
}

TEST(TaskThread, WakesForADelayedTaskWithoutAnotherPost) {
  platform::manual_clock clock;
  task_thread t("worker");
  task_thread::options o;
  o.loop_clock = &clock;
  ASSERT_TRUE(t.start(o));
  completion_signal ran;
  t.post_delayed_task(
      FROM_HERE, [&] { ran.signal(); }, 500);
  // Nothing is posted after this, so advancing the clock must itself get the loop to run the task.
  // The bounded wait turns a missed wake into a failure instead of a hang.
  clock.advance(500);
  EXPECT_TRUE(ran.wait_for(10000));
}

}  // namespace
