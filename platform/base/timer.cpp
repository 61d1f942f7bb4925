#include "platform/base/timer.h"

#include "platform/base/message_loop.h"

namespace platform {

// One arming of a timer. The posted task holds it weakly: stopping or
// restarting the timer drops the timer's strong reference, and the task that
// falls due afterwards finds nothing and does nothing.
struct timer_base::arming {
  timer_base* owner;
  location from;
  uint64_t delay_ms;
  closure fn;
  std::shared_ptr<task_runner> runner;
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
  armed_ = std::make_shared<arming>(
      arming{this, from, delay_ms, std::move(fn), loop->task_runner()});
  post(armed_);
  return true;
}

void timer_base::post(const std::shared_ptr<arming>& a) {
  std::weak_ptr<arming> which = a;
  a->runner->post_delayed_task(
      a->from, [which] { fire(which); }, a->delay_ms);
}

void timer_base::fire(std::weak_ptr<arming> which) {
  std::shared_ptr<arming> a = which.lock();
  if (!a)
    return;
  timer_base* t = a->owner;
  if (t->repeat_)
    t->post(a);
  else
    t->armed_.reset();
  // `a` keeps the closure alive while it runs, even when it stops, restarts
  // or destroys its timer.
  a->fn();
}

}  // namespace platform
