#include "common/utils/thread.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

// A body that reports what it saw and runs until told to stop (or, with
// run_until_stopped off, returns at once).
class probe_thread : public thread {
 public:
  bool run_until_stopped = true;
  std::atomic<int> runs{0};
  std::atomic<bool> saw_stop_set_at_start{false};
  std::atomic<bool> was_current{false};
  platform::event entered{platform::event::auto_reset};

  using thread::stop_event;

 protected:
  void run() override {
    ++runs;
    saw_stop_set_at_start = stop_event().try_wait();
    was_current = is_current();
    entered.set();
    if (run_until_stopped)
      stop_event().wait();
  }
};

std::string logic_error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "(no logic_error)";
}

const char kNotStopped[] =
    "last thread not stopped, now startanother thread at one thread obj";
const char kUnstarted[] = "try to stop a unstart thread";

TEST(Thread, NeverStarted) {
  probe_thread t;
  EXPECT_TRUE(t.is_stopped());
  EXPECT_FALSE(t.is_current());
  EXPECT_EQ(nullptr, t.handle());
  EXPECT_EQ(kUnstarted, logic_error_text([&] { t.stop(); }));
  t.stop_and_wait();  // nothing to stop, no throw
  EXPECT_EQ(0, t.runs.load());
}

TEST(Thread, RunningThenEndedThenRestarted) {
  probe_thread t;
  t.start();
  ASSERT_TRUE(t.entered.wait(10000));
  // Running: the handle is there and unsignalled; a second start is refused.
  ASSERT_NE(nullptr, t.handle());
  EXPECT_FALSE(t.handle()->has_ended());
  EXPECT_FALSE(t.is_stopped());
  EXPECT_FALSE(t.is_current());
  EXPECT_TRUE(t.was_current.load());
  EXPECT_FALSE(t.saw_stop_set_at_start.load());
  EXPECT_EQ(kNotStopped, logic_error_text([&] { t.start(); }));
  EXPECT_EQ(1, t.runs.load());

  // Ended: the handle stays, signalled; stopping again only sets the event.
  t.stop_and_wait();
  ASSERT_NE(nullptr, t.handle());
  EXPECT_TRUE(t.handle()->has_ended());
  EXPECT_TRUE(t.is_stopped());
  t.stop();
  EXPECT_TRUE(t.stop_event().try_wait());

  // Restarted: the body runs again, beginning with the stop event reset.
  t.start();
  ASSERT_TRUE(t.entered.wait(10000));
  EXPECT_EQ(2, t.runs.load());
  EXPECT_FALSE(t.saw_stop_set_at_start.load());
  EXPECT_TRUE(t.was_current.load());
  EXPECT_FALSE(t.is_stopped());
  t.stop_and_wait();
  EXPECT_TRUE(t.is_stopped());
}

TEST(Thread, BodyThatReturnsByItselfCanBeStartedAgain) {
  probe_thread t;
  t.run_until_stopped = false;
  for (int round = 1; round <= 3; ++round) {
    t.start();
    ASSERT_TRUE(t.handle()->wait(10000));
    EXPECT_TRUE(t.is_stopped());
    EXPECT_EQ(round, t.runs.load());
  }
  t.stop_and_wait();
}

TEST(Thread, HandleEndEventIsPollableBesideOthers) {
  probe_thread t;
  t.start();
  ASSERT_TRUE(t.entered.wait(10000));
  platform::event unrelated(platform::event::manual_reset);
  platform::event* list[] = {&unrelated, &t.handle()->ended()};
  EXPECT_EQ(platform::wait_timeout, platform::wait_any(list, 0));
  t.stop();
  EXPECT_EQ(1, platform::wait_any(list, 10000));
  t.stop_and_wait();
}

}  // namespace
