#include "platform/base/timer.h"

#include <limits>
#include <numeric>

#include "platform/base/message_loop.h"

namespace platform {

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

uint64_t add_capped(uint64_t a, uint64_t b) {
  return b > kNever - a ? kNever : a + b;
}

}  // namespace

// One arming of a timer. The posted task holds it weakly: stopping or
// restarting the timer drops the timer's strong reference, and the task that
// falls due afterwards finds nothing and does nothing.
struct timer_base::arming {
  timer_base* owner;
  location from;
  uint64_t delay_ms;
  closure fn;
  std::shared_ptr<task_runner> runner;
  clock* loop_clock;
  // Non-zero: the timer keeps to a schedule on this grid (see timer.h).
  uint64_t grid_ms;
  uint64_t due_ms;  // of the posted run
};

timer_base::~timer_base() {
  stop();
}

void timer_base::stop() {
  armed_.reset();
}

bool timer_base::start_timer(const location& from,
                             uint64_t delay_ms,
                             closure fn) {
  message_loop* loop = message_loop::current();
  if (!loop || (repeat_ && delay_ms == 0))
    return false;
  const uint64_t grid = loop->timer_grid_ms();
  const bool on_grid = repeat_ && grid != 0 && delay_ms % grid == 0;
  // The instants the schedule keeps to: the grid's, or for a timer whose
  // period shares a coarser step with the loop's, that step's.
  uint64_t step = grid;
  const uint64_t coarse = loop->timer_step_ms();
  if (on_grid && coarse > grid && coarse % grid == 0)
    step = std::gcd(delay_ms, coarse);
  clock& c = loop->loop_clock();
  uint64_t due = add_capped(c.now_ms(), delay_ms);
  if (on_grid && due % step != 0)
    due = add_capped(due, step - due % step);
  armed_ = std::make_shared<arming>(arming{this, from, delay_ms, std::move(fn),
                                           loop->task_runner(), &c,
                                           on_grid ? grid : 0, due});
  post(armed_);
  return true;
}

void timer_base::post(const std::shared_ptr<arming>& a) {
  std::weak_ptr<arming> which = a;
  a->runner->post_task_at(
      a->from, std::make_unique<closure_task>([which] { fire(which); }),
      a->due_ms);
}

void timer_base::fire(std::weak_ptr<arming> which) {
  std::shared_ptr<arming> a = which.lock();
  if (!a)
    return;
  timer_base* t = a->owner;
  t->last_due_ms_ = a->due_ms;
  if (t->repeat_) {
    const uint64_t now = a->loop_clock->now_ms();
    if (a->grid_ms == 0) {
      a->due_ms = add_capped(now, a->delay_ms);
    } else {
      // The next instant of the schedule after now.
      a->due_ms = add_capped(a->due_ms, a->delay_ms);
      if (a->due_ms <= now)
        a->due_ms = add_capped(
            a->due_ms, ((now - a->due_ms) / a->delay_ms + 1) * a->delay_ms);
    }
    post(a);
  } else {
    t->armed_.reset();
  }
  // `a` keeps the closure alive while it runs, even when it stops, restarts
  // or destroys its timer.
  a->fn();
}

}  // namespace platform
