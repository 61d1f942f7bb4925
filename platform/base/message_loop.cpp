/*
 * Keeps a thread's tasks in a heap ordered by due time and then sequence number, and runs them one
 * at a time. A post from any thread enters the queue under the runner's lock and wakes both
 * possible drivers: a run() waiting on the condition variable and an attached pump. The three ways
 * of driving the loop all take tasks through take_due() under that lock and release it before
 * run_one(). The runner is shared, so a handle kept after the loop's destructor still answers, by
 * refusing posts.
 */
#include "platform/base/message_loop.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/log/log.h"

namespace platform {

namespace {

thread_local message_loop* t_current = nullptr;

// The longest single wait: a loop re-reads its clock at least this often, so
// a far-off due time never turns into an overflowing deadline.
constexpr uint64_t kMaxWaitMs = 60 * 60 * 1000;

}  // namespace

// Made inside the message_loop constructor, so the thread recorded as owner is the loop's own.
task_runner::task_runner(clock& c)
    : clock_(c), owner_(std::this_thread::get_id()) {}

bool task_runner::post_task(const location& from, std::unique_ptr<task> work) {
  return post_delayed_task(from, std::move(work), 0);
}

bool task_runner::post_task(const location& from, closure work) {
  return post_delayed_task(from, std::move(work), 0);
}

bool task_runner::post_delayed_task(const location& from,
                                    closure work,
                                    uint64_t delay_ms) {
  return post_delayed_task(
      from, std::make_unique<closure_task>(std::move(work)), delay_ms);
}

bool task_runner::post_delayed_task(const location& from,
                                    std::unique_ptr<task> work,
                                    uint64_t delay_ms) {
  // `work` goes on by reference, so a refused task stays in the caller's pointer until enqueue()
  // deletes it after unlocking.
  return enqueue(from, work, true, delay_ms);
}

bool task_runner::post_task_at(const location& from,
                               std::unique_ptr<task> work,
                               uint64_t due_ms) {
  return enqueue(from, work, false, due_ms);
}

// `ms` is a delay from now when `delayed`, else the due time itself.
bool task_runner::enqueue(const location& from,
                                 std::unique_ptr<task>& work,
                                 bool delayed,
                                 uint64_t ms) {
  if (!work)
    return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (accepting_) {
      // The clock is read under the lock, so that due times of tasks posted
      // without delay never decrease along the sequence.
      const uint64_t now = clock_.now_ms();
      // With the clock at 1000, a delay of 500 gives 1500, and an absolute due time of 900 becomes
      // 1000, which queues it behind tasks already posted for 1000. A delay too large to add
      // saturates at the maximum instead of wrapping into the past.
      uint64_t due = ms;
      if (delayed)
        due = ms > std::numeric_limits<uint64_t>::max() - now
                  ? std::numeric_limits<uint64_t>::max()
                  : now + ms;
      else if (due < now)
        due = now;
      // A heap does not keep equal elements in order; the unique sequence number is what preserves
      // posting order among equal due times.
      queue_.push_back({due, next_sequence_++, from, std::move(work)});
      std::push_heap(queue_.begin(), queue_.end(), later);
      wake_pump_locked();
    }
  }
  // Moving into the queue leaves `work` null, so a non-null pointer here means the loop was no
  // longer accepting.
  if (work) {
    work.reset();  // refused: deleted here, outside the lock
    return false;
  }
  wake_.notify_all();
  return true;
}

// The caller holds lock_, which set_pump() also takes, so the pump cannot be detached in the
// middle of this call.
void task_runner::wake_pump_locked() {
  if (pump_)
    pump_->schedule_work();
}

bool task_runner::accepts_tasks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return accepting_;
}

// A task being run has already left the queue and is not counted.
size_t task_runner::pending_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

// Uses new because the runner's constructor is private: this class is its friend, std::make_shared
// is not.
message_loop::message_loop(clock& c) : runner_(new platform::task_runner(c)) {
  if (t_current)
    fatal_stop("a thread runs at most one message loop");
  t_current = this;
  c.add_observer(this);
}

message_loop::~message_loop() {
  // Unsubscribes first, because on_clock_changed() uses members that are about to be torn down.
  loop_clock().remove_observer(this);
  std::vector<task_runner::pending> dropped;
  {
    std::lock_guard<std::mutex> hold(runner_->lock_);
    // Refusing posts and emptying the queue happen under one lock, so a racing post either lands
    // in `dropped` or is refused; none is left behind in the runner.
    runner_->accepting_ = false;
    dropped.swap(runner_->queue_);
  }
  // Deleted in due order, with no lock held: a destructor may post (and be
  // refused) or release a waiter.
  std::sort_heap(dropped.begin(), dropped.end(), task_runner::later);
  // later() puts the latest first when sorted: due times 10, 20, 30 come out as 30, 20, 10, and
  // the reversal restores due order.
  std::reverse(dropped.begin(), dropped.end());
  for (auto& p : dropped)
    p.work.reset();
  // Cleared only after the deletions, so task destructors on this thread still find the loop
  // through current().
  if (t_current == this)
    t_current = nullptr;
}

message_loop* message_loop::current() {
  return t_current;
}

bool message_loop::take_due(task_runner::pending* out) {
  auto& q = runner_->queue_;
  // The front is the earliest task, so if it is not due, none is. A due time equal to now counts
  // as due.
  if (q.empty() || q.front().due_ms > runner_->clock_.now_ms())
    return false;
  std::pop_heap(q.begin(), q.end(), task_runner::later);
  *out = std::move(q.back());
  q.pop_back();
  return true;
}

void message_loop::run_one(task_runner::pending& p) {
  // Points into the caller's `p`, so it must be cleared before `p` goes away. It is null again by
  // the time the task's destructor runs.
  running_ = &p.from;
  p.work->Run();
  running_ = nullptr;
  p.work.reset();
}

void message_loop::run() {
  platform::task_runner& r = *runner_;
  std::unique_lock<std::mutex> lock(r.lock_);
  for (;;) {
    // quit_now_ is checked before each task, quit_when_idle_ only once take_due() finds nothing;
    // that order is the whole difference between the two quits.
    if (r.quit_now_)
      break;
    task_runner::pending p;
    if (take_due(&p)) {
      lock.unlock();
      run_one(p);
      lock.lock();
      continue;
    }
    if (r.quit_when_idle_)
      break;
    if (r.queue_.empty()) {
      // No timeout is needed with an empty queue. A spurious wake-up does no harm, as the loop
      // starts over from its checks.
      r.wake_.wait(lock);
    } else {
      const uint64_t now = r.clock_.now_ms();
      const uint64_t due = r.queue_.front().due_ms;
      // The clock may have passed the due time since take_due() looked, hence the zero case. A
      // task three hours away is waited for in slices of at most one hour.
      const uint64_t wait = due > now ? std::min(due - now, kMaxWaitMs) : 0;
      r.wake_.wait_for(lock, std::chrono::milliseconds(wait));
    }
  }
  // Both flags are consumed together, so a quit ends one run and does not carry into the next.
  r.quit_now_ = false;
  r.quit_when_idle_ = false;
}

size_t message_loop::run_until_idle() {
  size_t ran = 0;
  for (;;) {
    task_runner::pending p;
    {
      std::lock_guard<std::mutex> hold(runner_->lock_);
      if (!take_due(&p))
        return ran;
    }
    // Runs outside the lock scope above, so the task can post. The quit flags are not touched, and
    // a quit asked for here stays pending for a later run().
    run_one(p);
    ++ran;
  }
}

void message_loop::quit_now() {
  {
    std::lock_guard<std::mutex> hold(runner_->lock_);
    // Set under the lock, so a thread in run() either sees the flag before it waits or is already
    // waiting when the notification comes.
    runner_->quit_now_ = true;
    runner_->wake_pump_locked();
  }
  runner_->wake_.notify_all();
}

void message_loop::quit_now_and_refuse_posts() {
  {
    std::lock_guard<std::mutex> hold(runner_->lock_);
    runner_->quit_now_ = true;
    // Nothing sets accepting_ back to true, so the refusal outlasts the quit. Tasks already queued
    // stay there.
    runner_->accepting_ = false;
    runner_->wake_pump_locked();
  }
  runner_->wake_.notify_all();
}

void message_loop::quit_when_idle() {
  {
    std::lock_guard<std::mutex> hold(runner_->lock_);
    runner_->quit_when_idle_ = true;
    runner_->wake_pump_locked();
  }
  runner_->wake_.notify_all();
}

void message_loop::on_clock_changed() {
  // Taking the lock orders this wake-up after a waiter's last look at the
  // clock, so the move is never missed.
  {
    std::lock_guard<std::mutex> hold(runner_->lock_);
    runner_->wake_pump_locked();
  }
  runner_->wake_.notify_all();
}

void message_loop::set_pump(message_pump* pump) {
  std::lock_guard<std::mutex> hold(runner_->lock_);
  // Attaching does not itself call schedule_work(); the pump first hears of the loop at the next
  // post, clock move or quit.
  runner_->pump_ = pump;
}

message_loop::pump_result message_loop::do_pump_work() {
  // A batch bounds how long the outside loop's own events wait behind tasks
  // that keep posting more.
  constexpr int kBatch = 64;
  platform::task_runner& r = *runner_;
  pump_result result;
  std::unique_lock<std::mutex> lock(r.lock_);
  for (int ran = 0;; ++ran) {
    if (r.quit_now_) {
      result.quit = true;
      break;
    }
    // With 100 due tasks, the first call runs 64 and reports more_due. A pending quit_when_idle_
    // stays set for a later call, since the queue has not been found idle.
    if (ran == kBatch) {
      result.more_due =
          !r.queue_.empty() && r.queue_.front().due_ms <= r.clock_.now_ms();
      break;
    }
    task_runner::pending p;
    if (!take_due(&p)) {
      result.quit = r.quit_when_idle_;
      break;
    }
    lock.unlock();
    run_one(p);
    lock.lock();
  }
  if (result.quit) {
    r.quit_now_ = false;
    r.quit_when_idle_ = false;
  }
  // Counts whatever is left, due or not: after a full batch or a quit, next_due_ms may already
  // have passed.
  if (!r.queue_.empty()) {
    result.has_delayed = true;
    result.next_due_ms = r.queue_.front().due_ms;
  }
  return result;
}

}  // namespace platform
