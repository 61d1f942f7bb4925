#include "framework/core/wait_objects_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "framework/core/frame_test_util.h"
#include "tests/kit/eventually.h"

namespace framework {

namespace {

using frame_test::frame_thread;
using frame_test::kWait;
using test_kit::eventually;

struct null_notify : i_wait_objects_thread_notify {
  void signalled(int) override {}
};

TEST(WaitObjectsThread, PrioritiesOrderTheWaitAndARemoveCancelsAQueuedAdd) {
  null_notify n;
  wait_objects_thread w(&n);  // not started: commands wait in the queue
  platform::event a(platform::event::manual_reset),
      b(platform::event::manual_reset), c(platform::event::manual_reset),
      d(platform::event::manual_reset);
  w.queue_add({a.fd(), POLLIN}, 5);
  w.queue_add({b.fd(), POLLIN}, 9);
  w.queue_add({c.fd(), POLLIN}, 5);
  w.queue_add({d.fd(), POLLIN}, 1);
  EXPECT_FALSE(w.queue_remove(d.fd()));  // its add was still queued
  EXPECT_EQ(w.load(), 2u + 3u);
  w.process_commands();
  EXPECT_EQ(w.watched(), (std::vector<int>{b.fd(), a.fd(), c.fd()}));

  w.queue_demote(b.fd());
  EXPECT_TRUE(w.queue_remove(c.fd()));  // in the wait: the worker lets go
  w.process_commands();
  EXPECT_EQ(w.watched(), (std::vector<int>{a.fd(), b.fd()}));
  EXPECT_TRUE(w.break_end().try_wait());
}

// The owner: records what reaches the frame thread and removes the handle.
struct owner : i_wait_objects_thread_notify {
  std::function<void(int)> fn;
  std::atomic<int> calls{0};
  std::vector<int> seen;  // frame thread
  void signalled(int fd) override {
    seen.push_back(fd);
    if (fn)
      fn(fd);
    ++calls;
  }
};

TEST(WaitObjectsManager, SixtySecondHandleGoesToASecondWorker) {
  frame_thread frame;
  owner o;
  std::unique_ptr<wait_objects_thread_manager> m;
  std::deque<platform::event> events;
  for (int i = 0; i < 62; ++i)
    events.emplace_back(platform::event::manual_reset);
  frame.run([&] {
    m = std::make_unique<wait_objects_thread_manager>(&frame.registry, &o);
    for (int i = 0; i < 61; ++i)
      ASSERT_TRUE(m->add({events[i].fd(), POLLIN}, 0));
    EXPECT_EQ(m->worker_count(), 1u);
    EXPECT_FALSE(m->add({events[0].fd(), POLLIN}, 0));  // already watched
    ASSERT_TRUE(m->add({events[61].fd(), POLLIN}, 0));
    EXPECT_EQ(m->worker_count(), 2u);
    EXPECT_TRUE(m->remove(events[61].fd()));
    EXPECT_FALSE(m->remove(events[61].fd()));
    EXPECT_FALSE(m->demote(events[61].fd()));
  });
  frame.run([&] { m.reset(); });
}

TEST(WaitObjectsManager, RemoveDoesNotWaitForAWorkerThatHasEnded) {
  frame_thread frame;
  owner o;
  std::unique_ptr<wait_objects_thread_manager> m;
  platform::event handle(platform::event::manual_reset);
  frame.run([&] {
    m = std::make_unique<wait_objects_thread_manager>(&frame.registry, &o);
    ASSERT_TRUE(m->add({handle.fd(), POLLIN}, 0));
  });
  wait_objects_thread* worker = m->worker_of(handle.fd());
  ASSERT_NE(worker, nullptr);
  // The handle is in the worker's wait; then the worker ends, as one whose
  // wait failed does.
  ASSERT_TRUE(eventually([&] { return worker->queued_commands() == 0; }));
  worker->stop_and_wait();
  frame.run([&] {
    EXPECT_TRUE(m->remove(handle.fd()));
    m.reset();
  });
}

// Counts how often the workers see a signal.
class counting_manager : public wait_objects_thread_manager {
 public:
  using wait_objects_thread_manager::wait_objects_thread_manager;
  void signalled(int fd) override {
    wait_objects_thread_manager::signalled(fd);
    ++seen;
  }
  std::atomic<int> seen{0};
};

TEST(WaitObjectsManager, OneCompletionPerSignalledHandleThenReArmed) {
  frame_thread frame;
  owner o;
  std::unique_ptr<counting_manager> m;
  platform::event handle(platform::event::manual_reset);
  platform::event release(platform::event::manual_reset);
  // The first signal leaves the handle watched; the second removes it.
  o.fn = [&](int fd) {
    if (o.calls.load() == 1) {
      EXPECT_TRUE(m->remove(fd));
    }
  };
  frame.run([&] {
    m = std::make_unique<counting_manager>(&frame.registry, &o);
    ASSERT_TRUE(m->add({handle.fd(), POLLIN}, 3));
  });
  // Hold the frame thread while the handle stays signalled: one completion
  // is queued, and the worker leaves the handle alone meanwhile.
  platform::event blocked(platform::event::manual_reset);
  std::thread blocker([&] {
    frame.run([&] {
      blocked.set();
      release.wait(kWait);
    });
  });
  ASSERT_TRUE(blocked.wait(kWait));
  handle.set();
  ASSERT_TRUE(eventually([&] { return m->seen.load() >= 1; }));
  EXPECT_EQ(frame.manager->queued_count(), 1u);
  release.set();
  blocker.join();
  // Taken and still ready: re-armed, it signals once more.
  ASSERT_TRUE(eventually([&] { return o.calls.load() == 2; }));
  frame.run([&] {
    EXPECT_EQ(o.seen, (std::vector<int>{handle.fd(), handle.fd()}));
    EXPECT_EQ(m->seen.load(), 2);
    m.reset();
  });
}

// Records each signal the worker raises.
struct recording_notify : i_wait_objects_thread_notify {
  void signalled(int fd) override {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(fd);
  }
  int count(int fd) {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<int>(std::count(seen.begin(), seen.end(), fd));
  }
  std::mutex lock;
  std::vector<int> seen;
};

// A handle that stays ready is not reported again before its re-arm, so it
// neither spins the worker nor hides a lower-priority handle behind it.
TEST(WaitObjectsThread, ASignalledHandleWaitsForItsReArm) {
  recording_notify n;
  wait_objects_thread w(&n);
  w.start();
  platform::event high(platform::event::manual_reset),
      low(platform::event::manual_reset);
  high.set();
  low.set();
  w.queue_add({high.fd(), POLLIN}, 9);
  w.break_begin().set();
  ASSERT_TRUE(eventually([&] { return n.count(high.fd()) == 1; }));
  w.queue_add({low.fd(), POLLIN}, 1);
  w.break_begin().set();
  ASSERT_TRUE(eventually([&] { return n.count(low.fd()) == 1; }));
  EXPECT_EQ(n.count(high.fd()), 1);
  EXPECT_EQ(w.watched(), (std::vector<int>{high.fd(), low.fd()}));

  w.queue_rearm(high.fd());
  w.break_begin().set();
  ASSERT_TRUE(eventually([&] { return n.count(high.fd()) == 2; }));
  // A handle waiting for its re-arm is removed like any other.
  EXPECT_TRUE(w.queue_remove(low.fd()));
  w.break_begin().set();
  ASSERT_TRUE(w.break_end().wait(kWait));
  ASSERT_TRUE(eventually([&] { return w.queued_commands() == 0; }));
  w.stop_and_wait();
  EXPECT_EQ(w.watched(), (std::vector<int>{high.fd()}));
  EXPECT_EQ(n.count(low.fd()), 1);
}

// A handler that counts what reaches it.
class counting_handler : public asyn_io_handler {
 public:
  counting_handler(singleton_instance* s, int* calls)
      : asyn_io_handler(s), calls_(calls) {}
  void on_complete(asyn_io_operation*) override { ++*calls_; }
  void on_stop_request() override {}

 private:
  int* calls_;
};

TEST(IoHandler,
     DestroyedOnTheFrameThreadLeavesPendingRecordsToTheirCompletion) {
  frame_thread frame;
  int calls = 0;
  platform::event release(platform::event::manual_reset);
  std::thread blocker;
  frame.run([&] {
    auto* h = new counting_handler(&frame.registry, &calls);
    h->new_operation(64);  // idle: deleted with the handler
    asyn_io_operation* pending = h->new_operation(0);
    frame.manager->post_completion(pending);
    EXPECT_EQ(h->operation_count(), 2u);
    delete h;  // the pending record is detached, not deleted
    EXPECT_TRUE(pending->is_pending());
    EXPECT_EQ(pending->handdler_ptr(), nullptr);
  });
  frame.run([] {});  // the record completed and deleted itself
  EXPECT_EQ(calls, 0);
}

}  // namespace

}  // namespace framework
