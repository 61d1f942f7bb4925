// One message loop per thread: the queue of tasks a long-lived thread runs,
// in the order they were posted, delayed tasks when they fall due.
//
// The thread that makes a message_loop owns it and is the only one that runs
// it (run(), run_until_idle()). Every other thread reaches it through its
// task_runner, a shared handle that stays valid after the loop is gone:
//
//   std::shared_ptr<platform::task_runner> runner = loop.task_runner();
//   runner->post_task(FROM_HERE, [] { ... });            // any thread
//   runner->post_delayed_task(FROM_HERE, [] { ... }, 500);
//   loop.run();                                            // owning thread
//
// Order. Each task has a due time on the loop's clock: the time it was posted,
// or that plus its delay. The loop runs the task with the earliest due time
// first, and among equal due times the one posted first. So tasks posted
// without delay run in posting order, a delayed task runs no earlier than its
// delay after its post, and a delayed task that has fallen due runs before any
// task posted after that moment (a task posted after the clock was moved past
// a due time sees the delayed task done).
//
// Ending. quit_now() ends run() after the task that is running;
// quit_when_idle() ends it once no due task is left (tasks still waiting for
// their delay stay queued). A quit asked for before run() starts ends the next
// run(). The loop's destructor shuts it down: from then on every post is
// refused (the post answers false and deletes the task before it returns), and
// the tasks still queued are deleted without running, in due order, outside any
// lock.
//
// An outside event loop may run the loop instead of run() (the client's UI
// thread runs it inside Qt's): it attaches a message_pump, which is told from
// any thread whenever there is something to look at (a post, a clock move, a
// quit), and calls do_pump_work() on the owning thread in answer. That runs
// the tasks due now and says when the next one falls due, so the pump arms
// one wake-up of its own for that moment. Quits end the pump's run the same
// way they end run().
//
// Thread-safety: task_runner is thread-safe, as are quit_now() and
// quit_when_idle(). run(), run_until_idle(), current_task_location() and
// destruction belong to the owning thread. A task runs with no lock held, so
// it may post to any loop, its own included.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/location.h"
#include "platform/base/task.h"

namespace platform {

class message_loop;

// The outside event loop that runs a message_loop (see above).
class message_pump {
 public:
  // Any thread, with the loop's queue lock held: the pump should call
  // do_pump_work() on the loop's thread soon. Must not call into the loop.
  virtual void schedule_work() = 0;

 protected:
  ~message_pump() = default;
};

class task_runner {
 public:
  task_runner(const task_runner&) = delete;
  task_runner& operator=(const task_runner&) = delete;

  // Queue `work` on the loop; false when the loop has shut down (or `work` is
  // null), in which case `work` has been deleted unrun.
  bool post_task(const location& from, std::unique_ptr<task> work);
  bool post_task(const location& from, closure work);
  // The same, due `delay_ms` after now on the loop's clock.
  bool post_delayed_task(const location& from,
                         std::unique_ptr<task> work,
                         uint64_t delay_ms);
  bool post_delayed_task(const location& from, closure work, uint64_t delay_ms);
  // The same, due at `due_ms` on the loop's clock (at once when that has
  // passed): a repeating timer keeps its due times on a fixed schedule.
  bool post_task_at(const location& from,
                    std::unique_ptr<task> work,
                    uint64_t due_ms);

  // True until the loop shuts down.
  bool accepts_tasks() const;
  // True on the loop's own thread.
  bool runs_tasks_on_current_thread() const {
    return std::this_thread::get_id() == owner_;
  }
  // Tasks queued and not yet run (delayed ones included).
  size_t pending_count() const;

 private:
  friend class message_loop;

  struct pending {
    uint64_t due_ms;
    uint64_t sequence;
    location from;
    std::unique_ptr<task> work;
  };
  // Heap order: the earliest (due, sequence) on top.
  static bool later(const pending& a, const pending& b) {
    return a.due_ms != b.due_ms ? a.due_ms > b.due_ms : a.sequence > b.sequence;
  }

  explicit task_runner(clock& c);
  void wake_pump_locked();
  bool enqueue(const location& from,
                      std::unique_ptr<task>& work,
                      bool delayed,
                      uint64_t ms);

  clock& clock_;
  const std::thread::id owner_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::vector<pending> queue_;   // a heap by later(); guarded by lock_
  uint64_t next_sequence_ = 0;   // guarded by lock_
  bool accepting_ = true;        // guarded by lock_
  bool quit_now_ = false;        // guarded by lock_
  bool quit_when_idle_ = false;  // guarded by lock_
  message_pump* pump_ = nullptr;  // guarded by lock_
};

class message_loop : private clock_observer {
 public:
  // Binds the loop to the calling thread; a thread has at most one loop (a
  // second one stops the process).
  explicit message_loop(clock& c = current_clock());
  message_loop(const message_loop&) = delete;
  message_loop& operator=(const message_loop&) = delete;
  // Shuts down (see above).
  ~message_loop();

  // The calling thread's loop, or null.
  static message_loop* current();

  const std::shared_ptr<platform::task_runner>& task_runner() const {
    return runner_;
  }
  clock& loop_clock() const { return runner_->clock_; }

  // The loop's timer grid in milliseconds (0, the default: none). A
  // repeating timer whose period is a multiple of the grid falls due on the
  // grid's instants (multiples of it on the loop's clock): its first due time
  // is the first instant at or after its period from its start (later by
  // less than one step), and every later one exactly a period after the one
  // before (see timer.h). Timers of 250 ms, 1 s and 5 s on a grid of 250 ms
  // then wake the thread together, four times a second, instead of each at
  // its own instant. Owning thread; it applies to timers started afterwards.
  void set_timer_grid_ms(uint64_t grid_ms) { timer_grid_ms_ = grid_ms; }
  uint64_t timer_grid_ms() const { return timer_grid_ms_; }
  // A coarser step for the grid's longer timers (0, the default: none; a
  // multiple of the grid). A repeating timer on the grid falls due on the
  // multiples of the greatest common divisor of its period and this step
  // instead of on every grid instant: with a grid of 250 ms and a step of
  // 1 s, timers of 1 s, 2 s, 3 s and 5 s all fall due on whole seconds and
  // wake the thread together once a second whatever instants they started
  // at, 500 ms timers on the half seconds, 250 ms ones on the grid. Their
  // first due time comes at most one such step later than their period
  // alone would put it. Owning thread; it applies to timers started
  // afterwards.
  void set_timer_step_ms(uint64_t step_ms) { timer_step_ms_ = step_ms; }
  uint64_t timer_step_ms() const { return timer_step_ms_; }

  // Runs tasks as they fall due, waiting in between, until a quit.
  void run();
  // Runs every task that is due now (and those they post that are due at
  // once), without waiting; answers how many ran. Ignores quits.
  size_t run_until_idle();

  void quit_now();
  void quit_when_idle();

  // Attaches the outside event loop that runs this loop (null detaches).
  // Once set_pump(nullptr) returns, no schedule_work() call is under way or
  // will come. Owning thread.
  void set_pump(message_pump* pump);

  struct pump_result {
    bool quit = false;         // a quit was asked: the pump's run ends
    bool more_due = false;     // tasks are due still: schedule again at once
    bool has_delayed = false;  // a task waits for its due time
    uint64_t next_due_ms = 0;  // that due time, on the loop's clock
  };
  // Runs the tasks that are due (at most a batch, so that the outside loop
  // keeps its own events going) and tells what is left. Owning thread.
  pump_result do_pump_work();
  // quit_now(), and from now on every post is refused as after shut-down (a
  // thread being stopped at once takes no new work).
  void quit_now_and_refuse_posts();

  // The poster of the task being run; null between tasks.
  const location* current_task_location() const { return running_; }

 private:
  void on_clock_changed() override;
  // Takes the task due now, if any; lock held.
  bool take_due(task_runner::pending* out);
  void run_one(task_runner::pending& p);

  std::shared_ptr<platform::task_runner> runner_;
  const location* running_ = nullptr;  // owning thread only
  uint64_t timer_grid_ms_ = 0;          // owning thread only
  uint64_t timer_step_ms_ = 0;          // owning thread only
};

}  // namespace platform
