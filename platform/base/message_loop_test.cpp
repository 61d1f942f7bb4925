/*
 * Checks the loop's ordering, shutdown, quits and pump protocol, mostly on a manual clock, so that
 * due times are reached by moving the clock and not by sleeping. Tasks append to a string when
 * they run, and some also when they are deleted, so one comparison shows both order and lifetime.
 * The loops are driven on the test's own thread through run(), run_until_idle() or do_pump_work().
 * Since a thread may have only one loop, each test must destroy its loop before another is made.
 */
#include "platform/base/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::manual_clock;
using platform::message_loop;

// A task that notes its run, and its deletion, in a shared log.
class noted : public platform::task {
 public:
  noted(std::string* log, char name) : log_(log), name_(name) {}
  // Leaves a mark without the name: "a~" reads as a ran and was then deleted, while a lone "~" is
  // a deletion without a run. The log must outlive the task.
  ~noted() override { *log_ += '~'; }
  void Run() override { *log_ += name_; }

 private:
  std::string* log_;
  char name_;
};

// One step of an ordering script: post task `name` with `ms` delay, or (name
// 0) move the clock by `ms` and run what is due.
struct step {
  char name;
  uint64_t ms;
};

struct order_case {
  const char* what;
  std::vector<step> steps;
  const char* ran;  // the tasks that ran, in order
};

TEST(MessageLoop, RunsTasksByDueTimeThenPostingOrder) {
  // Due times count from the clock at the moment of posting, so where a clock step stands in the
  // script matters. In the last case a single jump of 100 passes the due times 5, 1 and 0
  // together, and they still run earliest first, as "cba".
  const order_case cases[] = {
      {"undelayed in posting order",
       {{'a', 0}, {'b', 0}, {'c', 0}, {0, 0}},
       "abc"},
      {"delayed by due time",
       {{'a', 30}, {'b', 10}, {'c', 20}, {0, 30}},
       "bca"},
      {"equal due times in posting order",
       {{'a', 10}, {'b', 10}, {0, 10}},
       "ab"},
      {"never before the delay", {{'a', 30000}, {0, 29999}}, ""},
      {"at the delay", {{'a', 30000}, {0, 29999}, {0, 1}}, "a"},
      {"undelayed before one not yet due", {{'a', 10}, {'b', 0}, {0, 0}}, "b"},
      {"a due task before a later post",
       {{'a', 10}, {0, 10}, {'b', 0}, {0, 0}},
       "ab"},
      {"an undelayed post before a delayed one due later",
       {{'a', 10}, {0, 0}, {'b', 0}, {0, 10}},
       "ba"},
      {"due after the clock passed it",
       {{'a', 5}, {'b', 1}, {'c', 0}, {0, 100}},
       "cba"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manual_clock clock;
    // Made after the clock and so destroyed before it, because the loop's destructor still
    // unsubscribes from the clock.
    message_loop loop(clock);
    std::string ran;
    for (const step& s : c.steps) {
      if (s.name) {
        ASSERT_TRUE(loop.task_runner()->post_delayed_task(
            FROM_HERE, [&ran, n = s.name] { ran += n; }, s.ms));
      } else {
        clock.advance(s.ms);
        loop.run_until_idle();
      }
    }
    EXPECT_EQ(ran, c.ran);
  }
}

TEST(MessageLoop, ShutDownDeletesQueuedTasksUnrunAndRefusesLaterPosts) {
  manual_clock clock;
  std::string log;
  // Held by pointer so that the test can destroy the loop midway and go on using the runner.
  auto loop = std::make_unique<message_loop>(clock);
  std::shared_ptr<platform::task_runner> runner = loop->task_runner();
  ASSERT_TRUE(runner->post_task(FROM_HERE, std::make_unique<noted>(&log, 'a')));
  ASSERT_TRUE(runner->post_delayed_task(
      FROM_HERE, std::make_unique<noted>(&log, 'b'), 5000));
  // Only a is due at time 0; b waits for 5000 and the clock never moves.
  EXPECT_EQ(loop->run_until_idle(), 1u);
  EXPECT_EQ(log, "a~");
  EXPECT_EQ(runner->pending_count(), 1u);

  loop.reset();
  EXPECT_EQ(log, "a~~") << "the delayed task is deleted without running";
  EXPECT_FALSE(runner->accepts_tasks());
  EXPECT_FALSE(
      runner->post_task(FROM_HERE, std::make_unique<noted>(&log, 'c')));
  EXPECT_EQ(log, "a~~~") << "a refused task is deleted before post returns";
  EXPECT_EQ(runner->pending_count(), 0u);
}

// A task whose destructor posts to the loop that is shutting down.
class reposting : public platform::task {
 public:
  reposting(std::shared_ptr<platform::task_runner> r, bool* refused)
      : runner_(std::move(r)), refused_(refused) {}
  // Posting takes the queue's lock, so this also depends on the loop deleting its leftover tasks
  // with that lock released.
  ~reposting() override {
    *refused_ = !runner_->post_task(FROM_HERE, [] {});
  }
  void Run() override {}

 private:
  std::shared_ptr<platform::task_runner> runner_;
  bool* refused_;
};

TEST(MessageLoop, TaskDeletedAtShutDownCannotPostAgain) {
  bool refused = false;
  {
    // The queued task holds a reference to the runner whose queue holds the task. The loop's
    // destructor breaks that cycle by emptying the queue, and the inner scope makes it run before
    // the check.
    message_loop loop;
    loop.task_runner()->post_task(
        FROM_HERE, std::make_unique<reposting>(loop.task_runner(), &refused));
  }
  EXPECT_TRUE(refused);
}

TEST(MessageLoop, QuitNowLeavesTheRestQueuedQuitWhenIdleRunsWhatIsDue) {
  struct quit_case {
    const char* what;
    bool at_once;
    const char* ran;
    size_t left;  // still queued after run() returned
  } cases[] = {
      {"quit now", true, "a", 2},          // b and the delayed c
      {"quit when idle", false, "ab", 1},  // the delayed c
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manual_clock clock;
    message_loop loop(clock);
    std::string ran;
    auto& r = *loop.task_runner();
    r.post_task(FROM_HERE, [&] {
      ran += 'a';
      // Asked from inside a while b is already due. quit_now() is noticed before b is taken;
      // quit_when_idle() is noticed only after b has run and c is found not yet due.
      c.at_once ? loop.quit_now() : loop.quit_when_idle();
    });
    r.post_task(FROM_HERE, [&] { ran += 'b'; });
    r.post_delayed_task(
        FROM_HERE, [&] { ran += 'c'; }, 1000);
    loop.run();
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(r.pending_count(), c.left);
  }
}

TEST(MessageLoop, QuitAskedBeforeRunEndsTheNextRun) {
  message_loop loop;
  loop.quit_when_idle();
  loop.run();  // returns: nothing is due
  int ran = 0;
  loop.task_runner()->post_task(FROM_HERE, [&] {
    ++ran;
    // Without this the second run() would wait forever, as the first one used up the earlier quit.
    loop.quit_when_idle();
  });
  loop.run();
  EXPECT_EQ(ran, 1);
}

TEST(MessageLoop, KnowsItsThreadAndTheRunningTasksPoster) {
  // Holds only if earlier tests on this thread have destroyed their loops, which clears the
  // thread's slot.
  EXPECT_EQ(message_loop::current(), nullptr);
  message_loop loop;
  EXPECT_EQ(message_loop::current(), &loop);
  EXPECT_TRUE(loop.task_runner()->runs_tasks_on_current_thread());
  std::string seen;
  loop.task_runner()->post_task(FROM_HERE_NAMED("owner::method"), [&] {
    // Read while the task runs, because the location is dropped as soon as Run() returns.
    seen = loop.current_task_location()->function_name();
  });
  loop.run_until_idle();
  EXPECT_EQ(seen, "owner::method");
  EXPECT_EQ(loop.current_task_location(), nullptr);
}

TEST(MessageLoopDeathTest, ASecondLoopOnOneThreadStopsTheProcess) {
  // The statement runs in a child process, so the stop does not end the test program; the text is
  // matched against what the child writes to its error output.
  EXPECT_DEATH(
      {
        message_loop first;
        message_loop second;
      },
      "at most one message loop");
}

}  // namespace

// An outside pump: counts the wake-ups the loop asks for.
class counting_pump : public platform::message_pump {
 public:
  // Called on whichever thread posts, moves the clock or quits, hence the atomic counter.
  void schedule_work() override { ++wakes; }
  std::atomic<int> wakes{0};
};

TEST(MessageLoop, APumpIsWokenByPostsClockMovesAndQuitsAndRunsWhatIsDue) {
  manual_clock clock(1000);
  message_loop loop(clock);
  counting_pump pump;
  loop.set_pump(&pump);
  std::string log;

  // Posts from another thread to show that the wake-up does not depend on the owner. The join
  // makes sure the post is finished before the count is read.
  std::thread([&] {
    loop.task_runner()->post_task(FROM_HERE,
                                  std::make_unique<noted>(&log, 'a'));
  }).join();
  EXPECT_EQ(pump.wakes.load(), 1);
  loop.task_runner()->post_delayed_task(
      FROM_HERE, std::make_unique<noted>(&log, 'b'), 500);
  // A delayed post wakes the pump as well, since it may bring the next due time forward.
  EXPECT_EQ(pump.wakes.load(), 2);

  message_loop::pump_result r = loop.do_pump_work();
  EXPECT_EQ(log, "a~");
  EXPECT_FALSE(r.quit);
  EXPECT_FALSE(r.more_due);
  EXPECT_TRUE(r.has_delayed);
  // b was posted at 1000 with a delay of 500.
  EXPECT_EQ(r.next_due_ms, 1500u);

  clock.advance(500);
  EXPECT_EQ(pump.wakes.load(), 3);
  r = loop.do_pump_work();
  EXPECT_EQ(log, "a~b~");
  EXPECT_FALSE(r.has_delayed);

  loop.quit_when_idle();
  EXPECT_EQ(pump.wakes.load(), 4);
  // Nothing is due, so the idle quit is reported at once and its flag cleared, which is why the
  // next call answers false.
  EXPECT_TRUE(loop.do_pump_work().quit);
  EXPECT_FALSE(loop.do_pump_work().quit);  // a quit ends one run

  loop.set_pump(nullptr);
  loop.task_runner()->post_task(FROM_HERE, std::make_unique<noted>(&log, 'c'));
  EXPECT_EQ(pump.wakes.load(), 4);
  // Runs c now because `log` is destroyed before `loop`: a task left for the loop's destructor
  // would write its mark into a string that is gone.
  loop.run_until_idle();
}

TEST(MessageLoop, APumpRunsABatchAtATimeAndQuitNowLeavesTheRest) {
  manual_clock clock;
  message_loop loop(clock);
  int ran = 0;
  // More tasks than one batch holds: the first pump call runs 64 and leaves 36.
  for (int i = 0; i < 100; ++i)
    loop.task_runner()->post_task(FROM_HERE, [&] { ++ran; });
  message_loop::pump_result r = loop.do_pump_work();
  EXPECT_TRUE(r.more_due);
  EXPECT_GT(ran, 0);
  EXPECT_LT(ran, 100);
  loop.quit_now();
  // The quit is seen before any task is taken, so this call runs none.
  r = loop.do_pump_work();
  EXPECT_TRUE(r.quit);
  EXPECT_LT(ran, 100);
  // The quit was consumed by the call before, so the remaining 36 run here in one call, which ends
  // with nothing due.
  while (loop.do_pump_work().more_due) {
  }
  EXPECT_EQ(ran, 100);
}
