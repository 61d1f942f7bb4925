/*
 * Drives real managers, with their threads, timers and descriptors, and checks order, thread
 * identity, stopping and UI-thread mode; the last two tests look at records alone. A test points
 * the registry's io_manager at its manager, which is how is_frame_thread finds it, and puts its
 * checks into handler and timer functions. Timers belong to the frame thread, so the tests with a
 * thread of their own post a record whose completion sets them. Results kept in plain variables
 * are read after stop, when the frame thread has ended.
 */
#include "framework/core/asyn_io_manager.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/asyn_io_device.h"
#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_operation.h"
#include "platform/sync/event.h"
#include "tests/kit/eventually.h"

namespace framework {

namespace {

constexpr uint32_t kManagerWait = test_kit::kWaitMs;  // never reached

// A handler that runs a function for each completion.
class fn_handler : public asyn_io_handler {
 public:
  fn_handler(singleton_instance* s, std::function<void(asyn_io_operation*)> fn)
      : asyn_io_handler(s), fn_(std::move(fn)) {}
  // The tests drop their handlers after the frame stopped, off its thread.
  ~fn_handler() override { release_all_operations(); }
  void on_complete(asyn_io_operation* op) override { fn_(op); }
  // Only notes the record. It stays on the handler's own list, so the destructor still deletes it.
  void on_abandon(asyn_io_operation* op) override { abandoned.push_back(op); }
  void on_stop_request() override {}
  std::vector<asyn_io_operation*> abandoned;

 private:
  std::function<void(asyn_io_operation*)> fn_;
};

struct thread_sink : frame_plugin {
  std::mutex lock;
  std::vector<std::string> calls;
  void add(const char* c) {
    // The callbacks arrive on the frame thread, or on the test's thread in UI-thread mode. The
    // tests read calls without the lock, at points where no frame thread is running.
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(c);
  }
  void on_thread_start() override { add("thread_start"); }
  void on_loop_start() override { add("loop_start"); }
  void on_loop_end() override { add("loop_end"); }
  void on_thread_stop() override { add("thread_stop"); }
};

struct log_timer : timeout_handler {
  std::function<void(uintptr_t)> fn;
  void on_timer(uintptr_t id) override { fn(id); }
};

class IoManager : public ::testing::TestWithParam<bool> {
 protected:
  void make(bool fallback) {
    manager = std::make_unique<asyn_io_manager>(&registry, fallback);
    registry.io_manager = manager.get();
    manager->set_frame_sink(&sink);
  }
  void TearDown() override {
    // Covers a test that left early on a failed ASSERT; after a normal stop this second one
    // returns at once.
    if (manager)
      manager->stop();
  }
  singleton_instance registry;
  thread_sink sink;
  std::unique_ptr<asyn_io_manager> manager;
};

// Each round fires at most one due timer, then takes at most one completion.
TEST(IoManagerRounds, OneTimerThenOneCompletionPerRound) {
  singleton_instance registry;
  asyn_io_manager m(&registry, false);
  registry.io_manager = &m;
  std::string order;
  platform::event done(platform::event::manual_reset);
  log_timer timer;
  timer.fn = [&](uintptr_t id) {
    order.append("T").append(std::to_string(id));
  };
  fn_handler work(&registry, [&](asyn_io_operation* op) {
    order.append("C").append(std::to_string(op->kind()));
    if (op->kind() == 3)
      done.set();
  });
  // Everything is queued inside one completion, so the loop can serve none of it until this
  // function returns. The next round then starts with timer 1, followed by record 1.
  fn_handler setup(&registry, [&](asyn_io_operation*) {
    // On the frame thread: three due timers and three completions at once.
    for (uintptr_t id = 1; id <= 3; ++id)
      m.set_timer(&timer, 0, id, false);
    for (int k = 1; k <= 3; ++k) {
      asyn_io_operation* op = work.new_operation(0);
      op->set_kind(k);
      m.post_completion(op);
    }
  });
  asyn_io_operation* first = setup.new_operation(0);
  m.start();
  ASSERT_TRUE(m.post_completion(first));
  ASSERT_TRUE(done.wait(kManagerWait));
  m.stop();
  // C3 is the last step of the third round and sets done, so the string is complete once the wait
  // ends.
  EXPECT_EQ(order, "T1C1T2C2T3C3");
}

// The parameter is true for the fallback mode and false for the completion mode.
TEST_P(IoManager, PostFromAnotherThreadArrivesOnTheFrameThread) {
  make(GetParam());
  EXPECT_EQ(manager->has_completion_port(), !GetParam());
  platform::event done(platform::event::manual_reset);
  std::atomic<int> on_frame{0}, total{0};
  fn_handler h(&registry, [&](asyn_io_operation*) {
    // Counted before total, so when the twentieth completion sets done, on_frame already has its
    // final value.
    if (manager->is_in_frame_thread())
      ++on_frame;
    if (++total == 20)
      done.set();
  });
  std::vector<asyn_io_operation*> ops;
  for (int i = 0; i < 20; ++i)
    ops.push_back(h.new_operation(16));
  manager->start();
  EXPECT_FALSE(manager->is_in_frame_thread());
  std::thread poster([&] {
    for (auto* op : ops)
      manager->post_completion(op);
  });
  poster.join();
  ASSERT_TRUE(done.wait(kManagerWait));
  manager->stop();
  EXPECT_EQ(on_frame.load(), 20);
  // run calls on_loop_start only in completion mode, so the fallback list has three entries
  // instead of four.
  std::vector<std::string> expected =
      GetParam()
          ? std::vector<std::string>{"thread_start", "loop_end", "thread_stop"}
          : std::vector<std::string>{"thread_start", "loop_start", "loop_end",
                                     "thread_stop"};
  EXPECT_EQ(sink.calls, expected);
}

TEST_P(IoManager, TimersFireOnTheFrameThread) {
  make(GetParam());
  platform::event done(platform::event::manual_reset);
  std::vector<uintptr_t> fired;
  log_timer t;
  t.fn = [&](uintptr_t id) {
    EXPECT_TRUE(manager->is_in_frame_thread());
    // Re-armed before its handler runs.
    EXPECT_TRUE(manager->timers().has_timer(&t, 7));
    fired.push_back(id);
    // Killed from inside its own third call. The timer is already armed again at that point, so
    // without the kill a fourth 7 could be recorded before stop.
    if (fired.size() == 3) {
      manager->kill_timer(&t, 7);
      done.set();
    }
  };
  fn_handler arm(&registry, [&](asyn_io_operation*) {
    manager->set_timer(&t, 1, 7, true);
  });
  auto* op = arm.new_operation(0);
  manager->start();
  manager->post_completion(op);
  ASSERT_TRUE(done.wait(kManagerWait));
  manager->stop();
  EXPECT_EQ(fired, (std::vector<uintptr_t>{7, 7, 7}));
}

TEST_P(IoManager, StopDeliversWhatWasQueuedFirstThenRefusesPosts) {
  make(GetParam());
  std::vector<int> seen;
  fn_handler h(&registry,
               [&](asyn_io_operation* op) { seen.push_back(op->kind()); });
  manager->start();
  // In fallback mode a stop may end the loop while records are still queued, so the delivery of
  // earlier posts is checked in completion mode only. There the stop marker goes in behind records
  // 1 to 5.
  if (!GetParam()) {
    for (int k = 1; k <= 5; ++k) {
      auto* op = h.new_operation(0);
      op->set_kind(k);
      ASSERT_TRUE(manager->post_completion(op));
    }
  }
  manager->stop();
  if (!GetParam()) {
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  }
  // After the stop nothing can be queued for ever.
  auto* late = h.new_operation(0);
  EXPECT_FALSE(manager->post_completion(late));
  // A refused post leaves the flag clear, so the handler's destructor deletes the record instead
  // of detaching it.
  EXPECT_FALSE(late->is_pending());
  EXPECT_EQ(sink.calls.back(), "thread_stop");
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         IoManager,
                         ::testing::Values(false, true),
                         [](const auto& info) {
                           // Gives the test names a readable ending, such as
                           // Modes/IoManager.TimersFireOnTheFrameThread/Fallback.
                           return info.param ? "Fallback" : "Completion";
                         });

// A device that does no I/O and counts how often it is told to cancel.
struct cancel_device : asyn_io_device {
  using asyn_io_device::asyn_io_device;
  void read(asyn_io_operation*, uint32_t, uint32_t) override {}
  void write(asyn_io_operation*, uint32_t, uint32_t) override {}
  void close() override {}
  void cancel_io() override { ++cancels; }
  int cancels = 0;
};

TEST(IoManagerTimeout, DueTimeoutCancelsTheDevicesIo) {
  singleton_instance registry;
  asyn_io_manager m(&registry, false);
  registry.io_manager = &m;
  cancel_device device(&registry);
  platform::event done(platform::event::manual_reset);
  fn_handler h(&registry, [&](asyn_io_operation*) {});
  // This record is never posted; it serves as the target of the time-out. fire finds the device
  // through running_device, so the device must be set before the time-out falls due.
  asyn_io_operation* io = h.new_operation(0);
  io->set_running_device(&device);
  log_timer after;
  after.fn = [&](uintptr_t) { done.set(); };
  fn_handler arm(&registry, [&](asyn_io_operation*) {
    m.set_io_timeout(io, 0);
    // Both entries are due at once and each round fires one. done is therefore set a round after
    // the cancel, and the count below is settled by then.
    m.set_timer(&after, 0, 1, false);  // set later: fires after the time-out
  });
  auto* op = arm.new_operation(0);
  m.start();
  m.post_completion(op);
  ASSERT_TRUE(done.wait(kManagerWait));
  m.stop();
  EXPECT_EQ(device.cancels, 1);
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // poll answers 1 when the descriptor is ready; running out of time (0) and an error (-1) both
  // read as false.
  return poll(&p, 1, ms) == 1;
}

TEST(IoManagerUiThread, CallerIsTheFrameThreadAndDrivesTheDescriptor) {
  singleton_instance registry;
  thread_sink sink;
  asyn_io_manager m(&registry, false);
  registry.io_manager = &m;
  m.set_frame_sink(&sink);
  // Must come before start, which decides by this flag whether to run a thread of its own.
  m.set_ui_thread_mode(true);
  ASSERT_TRUE(m.ui_thread_mode());
  std::vector<std::string> log;
  fn_handler h(&registry, [&](asyn_io_operation*) {
    EXPECT_TRUE(m.is_in_frame_thread());
    log.push_back("complete");
  });
  log_timer t;
  t.fn = [&](uintptr_t) { log.push_back("timer"); };
  m.start();
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"thread_start", "loop_start"}));
  EXPECT_TRUE(m.is_in_frame_thread());
  int fd = m.ui_descriptor();
  ASSERT_GE(fd, 0);

  auto* op = h.new_operation(0);
  // Posting from a second thread shows that the epoll descriptor wakes the caller's loop, while
  // the completion itself runs later inside dispatch_ui on this thread.
  std::thread other([&] {
    EXPECT_FALSE(m.is_in_frame_thread());
    m.post_completion(op);
  });
  other.join();
  ASSERT_TRUE(readable(fd, kManagerWait));
  // No timer has been set yet, so the answer is the value for "none". The one queued record was
  // served in the first round and the second found nothing.
  EXPECT_EQ(m.dispatch_ui(), 0xFFFFFFFFu);
  EXPECT_EQ(log, (std::vector<std::string>{"complete"}));

  // A timer makes the descriptor readable when it is due.
  m.set_timer(&t, 1, 3, false);
  // set_timer armed the timerfd. It sits in the epoll set, so the set's own descriptor becomes
  // readable when it expires.
  ASSERT_TRUE(readable(fd, kManagerWait));
  m.dispatch_ui();
  EXPECT_EQ(log.back(), "timer");

  // A record still queued at stop is handed back, never completed.
  auto* left = h.new_operation(0);
  // Queued but not dispatched: stop runs no completions in this mode, so close_queue hands the
  // record to on_abandon.
  m.post_completion(left);
  m.stop();
  EXPECT_EQ(sink.calls.back(), "thread_stop");
  ASSERT_EQ(h.abandoned.size(), 1u);
  EXPECT_EQ(h.abandoned[0], left);
  EXPECT_FALSE(left->is_pending());
  // Still just "complete" and "timer": the abandoned record added no entry.
  EXPECT_EQ(log.size(), 2u);
}

TEST(IoManagerUiThread, RefusedWithoutCompletionMode) {
  singleton_instance registry;
  asyn_io_manager m(&registry, true);
  // Without an epoll set there is no descriptor to give the caller, so the request is dropped and
  // the mode stays off.
  m.set_ui_thread_mode(true);
  EXPECT_FALSE(m.ui_thread_mode());
  EXPECT_EQ(m.ui_descriptor(), -1);
}

TEST(IoOperation, ResultRules) {
  singleton_instance registry;
  // A row with preset stores error and bytes through set_result, one with done through
  // set_io_outcome. A row with neither has no outcome yet and must read as kErrorIoIncomplete. The
  // same outcome, error 0 with 0 bytes, is error -1 for a send but success for a receive.
  struct {
    int32_t kind;
    bool preset;
    bool done;
    int32_t error;
    uint32_t bytes;
    int32_t want_error;
    uint32_t want_bytes;
  } cases[] = {
      {asyn_io_kind_send, false, true, 0, 0, -1, 0},  // a send of 0 bytes
      {asyn_io_kind_send, false, true, 0, 9, 0, 9},
      {asyn_io_kind_send, true, false, 0, 0, 0, 0},     // preset wins
      {asyn_io_kind_receive, false, true, 0, 0, 0, 0},  // end of data
      {asyn_io_kind_receive, false, true, 10054, 0, 10054, 0},
      {asyn_io_kind_file_read, false, false, 0, 0, kErrorIoIncomplete, 0},
      {asyn_io_kind_file_read, true, false, 38, 0, 38, 0},
  };
  for (const auto& c : cases) {
    asyn_io_operation op(&registry, nullptr, 0);
    op.set_kind(c.kind);
    if (c.preset)
      op.set_result(c.error, c.bytes);
    if (c.done)
      op.set_io_outcome(c.error, c.bytes);
    // Starts at 123, which no row expects, so a get_result that left an output unwritten would be
    // noticed.
    int32_t e = 123;
    uint32_t b = 123;
    // The call answers true exactly when the error it hands out is 0.
    EXPECT_EQ(op.get_result(&e, &b), c.want_error == 0) << c.kind;
    EXPECT_EQ(e, c.want_error) << c.kind;
    EXPECT_EQ(b, c.want_bytes) << c.kind;
  }
}

TEST(IoOperationDeath, DestroyingAPendingRecordIsAFailedCheck) {
  singleton_instance registry;
  // The block runs in a child process, so the failed check ends that process and not the test run.
  // The pattern is matched against what the child wrote to stderr.
  EXPECT_DEATH(
      {
        auto* op = new asyn_io_operation(&registry, nullptr, 0);
        op->set_pending(true);
        delete op;
      },
      "_is_pending == false not true.*asyn_io_operation line: 101");
}

}  // namespace

}  // namespace framework
