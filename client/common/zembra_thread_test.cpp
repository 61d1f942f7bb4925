/*
 * Exercises posting by identifier, the thread identity queries and the watchdog on real threads.
 * The tests count tasks through a shared Tally: a task adds to made when constructed, ran when run
 * and deleted when destroyed, so a refused post shows as deleted without ran. ClientThreads
 * supplies the registered UI and FILE threads, and its manual clock decides when delayed UI tasks
 * fall due.
 */
#include "client/common/zembra_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/app/client_test_util.h"
#include "client/common/check.h"
#include "platform/sync/thread.h"

namespace {

// Counts its runs and its deletions, so a test sees every task accounted for.
struct Tally {
  // Atomic because a task may be made on one thread and run or deleted on another.
  std::atomic<int> made{0}, ran{0}, deleted{0};
};

// Holds a plain pointer to its Tally, which must outlive the task, including one still queued when
// a thread stops.
class CountedTask : public platform::task {
 public:
  explicit CountedTask(Tally* t) : t_(t) { t_->made++; }
  ~CountedTask() override { t_->deleted++; }
  void Run() override { t_->ran++; }

 private:
  Tally* t_;
};

TEST(ZembraThread, PostsByIdentifierAndKnowsWhereItRuns) {
  client_test::ClientThreads threads;
  EXPECT_TRUE(ZembraThread::CurrentlyOn(ZembraThread::UI));
  EXPECT_FALSE(ZembraThread::CurrentlyOn(ZembraThread::FILE));
  // Starts as IO, a wrong answer, so the UI expected below can only come from the call having
  // written it.
  ZembraThread::ID id = ZembraThread::IO;
  ASSERT_TRUE(ZembraThread::GetCurrentThreadIdentifier(&id));
  EXPECT_EQ(id, ZembraThread::UI);
  uint32_t ui_tid = 0;
  ASSERT_TRUE(ZembraThread::GetUIThreadId(&ui_tid));
  EXPECT_EQ(ui_tid, platform::current_thread_id());

  // IO is never started: refused, the task deleted unrun.
  Tally io;
  EXPECT_FALSE(ZembraThread::PostTask(ZembraThread::IO, FROM_HERE,
                                      std::make_unique<CountedTask>(&io)));
  EXPECT_EQ(io.deleted.load(), 1);
  EXPECT_EQ(io.ran.load(), 0);
  // An identifier outside the table: reported, refused, deleted.
  {
    client_check::ScopedCheckCapture checks;
    Tally bad;
    EXPECT_FALSE(ZembraThread::PostTask(static_cast<ZembraThread::ID>(7),
                                        FROM_HERE,
                                        std::make_unique<CountedTask>(&bad)));
    EXPECT_EQ(bad.deleted.load(), 1);
    EXPECT_EQ(checks.Count("Check failed: identifier >= 0"), 1);
  }

  // On FILE: its own identity, not UI's.
  std::atomic<bool> on_file{false}, on_ui{true}, got_id{false};
  // The flags start at the opposite of what is expected, so a task that never ran would fail the
  // checks. It captures locals by reference, so FlushFile has to come before they are read.
  ASSERT_TRUE(ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE, [&] {
    on_file = ZembraThread::CurrentlyOn(ZembraThread::FILE);
    on_ui = ZembraThread::CurrentlyOn(ZembraThread::UI);
    ZembraThread::ID here = ZembraThread::UI;
    got_id = ZembraThread::GetCurrentThreadIdentifier(&here) &&
             here == ZembraThread::FILE;
  }));
  ASSERT_TRUE(threads.FlushFile());
  EXPECT_TRUE(on_file);
  EXPECT_FALSE(on_ui);
  EXPECT_TRUE(got_id);

  // To UI from FILE, through the proxy, delayed on the manual clock.
  int ui_runs = 0;
  auto ui_proxy = ZembraThread::GetMessageLoopProxy(ZembraThread::UI);
  EXPECT_TRUE(ui_proxy->BelongsToCurrentThread());
  EXPECT_FALSE(ZembraThread::GetMessageLoopProxy(ZembraThread::FILE)
                   ->BelongsToCurrentThread());
  ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE, [&] {
    ui_proxy->PostDelayedTask(
        FROM_HERE, [&] { ++ui_runs; }, 500);
  });
  // Lets the FILE task hand its delayed post to UI. With the clock not yet moved, the 500 delay
  // keeps ui_runs at 0; advancing by exactly 500 makes it due, and RunUi then runs it once.
  threads.Settle();
  EXPECT_EQ(ui_runs, 0);
  threads.clock.advance(500);
  threads.RunUi();
  EXPECT_EQ(ui_runs, 1);

  // After FILE is gone its identifier refuses too.
  threads.file.reset();
  Tally late;
  EXPECT_FALSE(ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE,
                                      std::make_unique<CountedTask>(&late)));
  EXPECT_EQ(late.deleted.load(), 1);
}

// Makes no ClientThreads, so no UI entry exists and both queries must answer false.
TEST(ZembraThread, NoUiThreadIdBeforeItRegisters) {
  uint32_t tid = 0;
  EXPECT_FALSE(ZembraThread::GetUIThreadId(&tid));
  EXPECT_EQ(tid, static_cast<uint32_t>(-1));
  ZembraThread::ID id;
  EXPECT_FALSE(ZembraThread::GetCurrentThreadIdentifier(&id));
}

// Posts from several threads while FILE stops: each task either runs or is
// deleted unrun, and none is left over.
TEST(ZembraThread, PostsRacingAStopRunOrAreDeletedNoneLeaked) {
  Tally tally;
  std::atomic<int> accepted{0};
  {
    // Scoped so that the threads are gone, and tasks still queued with them, before the totals are
    // read. The Tally is declared outside because those tasks write to it.
    client_test::ClientThreads threads;
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
      posters.emplace_back([&] {
        // Holds the posters back until all are created, so that their posts overlap the stop
        // below.
        while (!go.load()) {
        }
        for (int i = 0; i < 2000; ++i) {
          if (ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE,
                                     std::make_unique<CountedTask>(&tally)))
            accepted++;
        }
      });
    }
    go = true;
    threads.file.reset();  // stops FILE while the posters run
    for (auto& t : posters)
      t.join();
  }
  // 4 posters times 2000 posts make 8000 tasks, and deletions must match whatever the stop's
  // timing. Runs are only bounded by the accepted posts, since how many get in before the stop
  // varies.
  EXPECT_EQ(tally.made.load(), 8000);
  EXPECT_EQ(tally.deleted.load(), 8000);
  EXPECT_LE(tally.ran.load(), accepted.load());
}

TEST(WatchDogThread, RunsAnIdleLoopAndRefusesWhenGone) {
  Tally none;
  EXPECT_FALSE(WatchDogThread::PostTask(
      FROM_HERE, std::make_unique<CountedTask>(&none), 0));
  EXPECT_EQ(none.deleted.load(), 1);
  EXPECT_FALSE(WatchDogThread::CurrentlyOnWatchDogThread());

  WatchDogThread watchdog;
  ASSERT_TRUE(watchdog.start());
  EXPECT_EQ(watchdog.thread_name(), "WATCHDOG");
  platform::event done(platform::event::manual_reset);
  std::atomic<bool> on_watchdog{false};
  class Probe : public platform::task {
   public:
    Probe(std::atomic<bool>* on, platform::event* done)
        : on_(on), done_(done) {}
    // Stores the answer before setting the event, so the test reads the finished value once its
    // wait returns.
    void Run() override {
      *on_ = WatchDogThread::CurrentlyOnWatchDogThread();
      done_->set();
    }

   private:
    std::atomic<bool>* on_;
    platform::event* done_;
  };
  ASSERT_TRUE(WatchDogThread::PostTask(
      FROM_HERE, std::make_unique<Probe>(&on_watchdog, &done), 0));
  // The bounded wait makes a loop that never runs the probe fail the test instead of hanging it.
  ASSERT_TRUE(done.wait(30000));
  EXPECT_TRUE(on_watchdog);
  // Stopping runs clean_up, which clears the global pointer, so the next post is refused although
  // the object still exists.
  watchdog.stop();
  EXPECT_FALSE(WatchDogThread::PostTask(
      FROM_HERE, std::make_unique<CountedTask>(&none), 0));
}

}  // namespace
