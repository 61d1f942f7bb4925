/*
 * Starts and stops the real worker threads and checks which tasks run, in what order, and which
 * are deleted unrun. Most checks loop over kFamilies, so both threads face the same rules. Tasks
 * append letters to a local log string, and a waitable run then serves as a barrier, after which
 * the test may read what the worker wrote. The fixture's environment supplies a clock moved by
 * hand and the frame loop that delivers network messages.
 */
#include "engine/core/worker_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "engine/network/io_thread.h"
#include "engine/test/frame_env.h"
#include "platform/sync/thread.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

using platform::completion_signal;

// A waitable task that runs `work` and notes its deletion in `log`.
class waitable : public WaitableTask {
 public:
  waitable(std::string* log, std::function<void()> work = nullptr)
      : log_(log), work_(std::move(work)) {}
  // The mark is written before the base destructor releases the waiting caller, so the caller can
  // read the log without a race.
  ~waitable() override { *log_ += '~'; }
  void Run() override {
    if (work_)
      work_();
  }

 private:
  std::string* log_;
  std::function<void()> work_;
};

// The two threads' posting functions, so that each rule is checked on both.
struct family {
  const char* name;
  bool (*post)(const platform::location&, platform::closure);
  bool (*post_delayed)(const platform::location&, platform::closure, uint64_t);
  bool (*run_waitable)(const platform::location&,
                       std::unique_ptr<WaitableTask>);
  // These dereference instance(), so they may be called only while the threads run.
  std::shared_ptr<platform::task_runner> (*runner)();
  // The name the system reports: Linux keeps 15 characters, which cuts "history_db_thread" to
  // "history_db_thre".
  const char* os_name;
} const kFamilies[] = {
    {"sync_thread", &sync_thread::PostTask, &sync_thread::PostDelayedTask,
     &sync_thread::RunWaitableTask,
     [] { return sync_thread::instance()->task_runner(); }, "sync_thread"},
    {"history_db_thread", &history_db_thread::PostTask,
     &history_db_thread::PostDelayedTask, &history_db_thread::RunWaitableTask,
     [] { return history_db_thread::instance()->task_runner(); },
     "history_db_thre"},
};

class WorkerThreadsTest : public ::testing::Test {
 protected:
  ~WorkerThreadsTest() override {
    // The destructor body runs before env is destroyed, so the threads end while their environment
    // still exists, even when an ASSERT left the test early.
    stop_engine_threads();
    io_thread::set_instance_handler(nullptr);
  }
  engine_test::frame_env env;
};

TEST_F(WorkerThreadsTest, WorkOutsideTheThreadsLifeIsDropped) {
  // Each pass starts and stops both threads, so the second pass also shows that they can be
  // started again.
  for (const family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    std::string log;
    auto try_all = [&] {
      log.clear();
      bool ran = false;
      EXPECT_FALSE(f.post(FROM_HERE, [&] { ran = true; }));
      EXPECT_FALSE(f.post_delayed(
          FROM_HERE, [&] { ran = true; }, 0));
      EXPECT_FALSE(f.run_waitable(
          FROM_HERE, std::make_unique<waitable>(&log, [&] { ran = true; })));
      EXPECT_FALSE(ran);
      EXPECT_EQ(log, "~") << "the waitable task is deleted unrun";
    };
    try_all();  // before the threads start
    ASSERT_TRUE(start_engine_threads());
    std::string name;
    EXPECT_TRUE(f.post(FROM_HERE, [&] {
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof(buf));
      name = buf;
    }));
    // Queued behind the post above, so once it returns the name has been written.
    EXPECT_TRUE(f.run_waitable(FROM_HERE, std::make_unique<waitable>(&log)));
    EXPECT_EQ(name, f.os_name);
    stop_engine_threads();
    EXPECT_EQ(sync_thread::instance(), nullptr);
    EXPECT_EQ(history_db_thread::instance(), nullptr);
    try_all();  // after they stopped
  }
}

TEST_F(WorkerThreadsTest, AWaitableRunReturnsAfterTheTasksBeforeIt) {
  ASSERT_TRUE(start_engine_threads());
  EXPECT_FALSE(start_engine_threads()) << "they run already";
  for (const family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    std::string log;
    for (char c : std::string("abc"))
      f.post(FROM_HERE, [&log, c] { log += c; });
    EXPECT_TRUE(f.run_waitable(
        FROM_HERE, std::make_unique<waitable>(&log, [&] { log += 'w'; })));
    // 'w' comes from Run() and '~' from the deletion; the call returns after both.
    EXPECT_EQ(log, "abcw~");
  }
}

TEST_F(WorkerThreadsTest, StoppingReleasesAWaiterWhoseTaskIsStillQueued) {
  ASSERT_TRUE(start_engine_threads());
  // A reference of its own, because the stop deletes the thread object while the test still
  // queries the runner.
  std::shared_ptr<platform::task_runner> runner = kFamilies[1].runner();
  // entered tells that the history thread is inside its task; gate holds it there, so whatever is
  // posted next stays queued.
  completion_signal entered, gate;
  history_db_thread::PostTask(FROM_HERE, [&] {
    entered.signal();
    gate.wait();
  });
  entered.wait();
  std::string log;
  bool queued = false;
  std::thread waiter([&] {
    queued = history_db_thread::RunWaitableTask(
        FROM_HERE, std::make_unique<waitable>(&log, [&] { log += 'w'; }));
  });
  // The blocked task has left the queue, so a count of 1 is the waiter's task.
  ASSERT_TRUE(
      test_kit::eventually([&] { return runner->pending_count() == 1; }));
  // Needs its own thread: the stop cannot finish until the blocked task ends.
  std::thread stopper([] { stop_engine_threads(); });
  // Opening the gate before the runner refuses tasks could let the queued task run, and the log
  // would read "w~".
  ASSERT_TRUE(test_kit::eventually([&] { return !runner->accepts_tasks(); }));
  gate.signal();
  stopper.join();
  waiter.join();
  // True means that the task was accepted, not that it ran.
  EXPECT_TRUE(queued);
  EXPECT_EQ(log, "~") << "deleted without running; its waiter woke up";
}

TEST_F(WorkerThreadsTest, DelayedTasksRunWhenTheirTimeHasCome) {
  ASSERT_TRUE(start_engine_threads());
  for (const family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    std::string log;
    // The later task is posted first, so the log shows that due time, not posting order, decides.
    ASSERT_TRUE(f.post_delayed(
        FROM_HERE, [&] { log += '2'; }, 30000));
    ASSERT_TRUE(f.post_delayed(
        FROM_HERE, [&] { log += '1'; }, 15000));
    auto barrier = [&] {
      f.run_waitable(FROM_HERE,
                     std::make_unique<waitable>(&log, [&] { log += '|'; }));
    };
    // The clock goes to 14999, 15000, 29999 and 30000 ms after the posts. The barriers at 14999
    // and 29999 find nothing new, while '1' and '2' each appear exactly at their due time, giving
    // "|~1|~|~2|~".
    env.clock().advance(14999);
    barrier();
    env.clock().advance(1);
    barrier();
    env.clock().advance(14999);
    barrier();
    env.clock().advance(1);
    barrier();
    EXPECT_EQ(log, "|~1|~|~2|~");
  }
}

struct result_receiver : platform::completion_callback {
  void Run(int r) override {
    result = r;
    thread = platform::current_thread_id();
  }
  int result = 0;
  uint32_t thread = 0;
};

TEST_F(WorkerThreadsTest, CallbackResultsArriveOnTheSyncThread) {
  result_receiver receiver;
  EXPECT_FALSE(sync_thread::PostCallbackResult(FROM_HERE, &receiver, 1));
  ASSERT_TRUE(start_engine_threads());
  // A null callback is refused even though the thread runs.
  EXPECT_FALSE(sync_thread::PostCallbackResult(FROM_HERE, nullptr, 1));
  ASSERT_TRUE(sync_thread::PostCallbackResult(FROM_HERE, &receiver, 42));
  std::string log;
  // Without work it is a pure barrier: the callback has run by the time it returns, so receiver
  // may be read here.
  sync_thread::RunWaitableTask(FROM_HERE, std::make_unique<waitable>(&log));
  EXPECT_EQ(receiver.result, 42);
  EXPECT_EQ(receiver.thread, sync_thread::instance()->thread_id());
}

// The network command object's stand-in: notes the messages it handles.
class message_recorder : public frame_client::asyn_message_handler {
 public:
  // Unregisters while `seen` and this class's overrides still exist.
  ~message_recorder() override { unregister(); }
  void handle_message(uint32_t id, uintptr_t p1, uintptr_t p2) override {
    seen.push_back(std::to_string(id) + "," + std::to_string(p1) + "," +
                   std::to_string(p2));
  }
  // Nothing to release: the parameters are plain numbers or the address of a local.
  void discard_message(uint32_t, uintptr_t, uintptr_t) override {}
  std::vector<std::string> seen;
};

TEST_F(WorkerThreadsTest, MessagesReachTheNetworkObjectOnlyWhileSyncRuns) {
  message_recorder net;
  io_thread::set_instance_handler(&net);
  int payload = 0;
  // The handler is set, but the entry opens only when the sync thread starts, so messages are
  // refused.
  EXPECT_EQ(io_thread::PostMessage(120, 1, &payload), E_UNEXPECTED);
  EXPECT_EQ(io_thread::SendMessage(121, &payload, 2), E_UNEXPECTED);

  ASSERT_TRUE(start_engine_threads());
  EXPECT_EQ(io_thread::message_entry(), &net) << "set by the start hook";
  EXPECT_EQ(io_thread::PostMessage(120, 7, &payload), S_OK);
  std::string log;
  // Posted from the sync thread, it queues behind message 120 for the frame thread.
  sync_thread::RunWaitableTask(FROM_HERE, std::make_unique<waitable>(&log, [] {
                                 io_thread::PostMessage(113, 0, nullptr);
                               }));
  EXPECT_EQ(io_thread::SendMessage(121, &payload, 3), S_OK)
      << "on the frame thread: handled at once";
  // Message 121 skipped the queue; 120 and 113 wait until the frame loop runs, so 121 comes first
  // in the list below.
  EXPECT_EQ(net.seen.size(), 1u);
  env.frame().run_until_idle();
  const std::string at = std::to_string(reinterpret_cast<uintptr_t>(&payload));
  EXPECT_EQ(net.seen, (std::vector<std::string>{"121," + at + ",3",
                                                "120,7," + at, "113,0,0"}));

  stop_engine_threads();
  EXPECT_EQ(io_thread::message_entry(), nullptr) << "cleared by the end hook";
  EXPECT_EQ(io_thread::PostMessage(120, 1, &payload), E_UNEXPECTED);
  env.frame().run_until_idle();
  // Still the three from before the stop: the refused message was not queued for later delivery.
  EXPECT_EQ(net.seen.size(), 3u);
}

}  // namespace

}  // namespace engine
