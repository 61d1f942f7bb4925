/*
 * Runs the frame's loop: timers, posted records and ready descriptors are served one after another
 * on a single thread. post_completion puts a record in queue_ and, when the queue was empty,
 * writes wake_fd_; the loop wakes, takes the record and calls its complete(). The same helpers
 * serve completion_loop on the manager's own thread and dispatch_ui on the caller's, while
 * fallback_loop does without epoll and runs whole batches. queue_ and closed_ are shared between
 * threads under queue_lock_; timers_ and targets_ have no lock here and belong to the frame
 * thread. stop ends the loop first and closes the queue last.
 */
#include "framework/core/asyn_io_manager.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "framework/core/asyn_io_device.h"
#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_settings.h"
#include "platform/log/log.h"
#include "platform/sync/thread.h"

namespace framework {

namespace {
// Stands for "no timer is waiting"; before poll or epoll_wait it is turned into -1, which waits
// without limit.
constexpr uint32_t kInfinite = 0xFFFFFFFF;
// Rounds one dispatch_ui call serves at most, so that an outside event loop
// stays responsive under a flood of completions.
constexpr int kUiRoundsPerDispatch = 256;
}  // namespace

asyn_io_manager::asyn_io_manager(singleton_instance* s) : with_singleton(s) {
  bool force = false;
  if (s && s->settings)
    force = s->settings->get_bool("system", "force_win98", false);
  init(force);
}

asyn_io_manager::asyn_io_manager(singleton_instance* s, bool force_fallback)
    : with_singleton(s) {
  init(force_fallback);
}

void asyn_io_manager::init(bool force_fallback) {
  timers_.set_grid(kTimerGridMs);
  timers_.set_grid_step(kTimerStepMs);
  // Non-blocking, so that drain_eventfd returns at once even when the counter is already zero.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0)
    throw std::runtime_error("asyn_io_manager: no eventfd");
  if (!force_fallback) {
    // A failure to make the epoll set means the fallback mode, as the mode
    // is only ever told by whether the set exists.
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = wake_fd_;
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
      // Made whenever the epoll set exists, because UI-thread mode is chosen only after
      // construction. With the manager's own thread it stays unarmed and never becomes readable.
      timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
      if (timer_fd_ >= 0) {
        ev.data.fd = timer_fd_;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &ev);
      }
    }
  }
}

asyn_io_manager::~asyn_io_manager() {
  if (timer_fd_ >= 0)
    close(timer_fd_);
  if (epoll_fd_ >= 0)
    close(epoll_fd_);
  if (wake_fd_ >= 0)
    close(wake_fd_);
}

void asyn_io_manager::start() {
  started_ = true;
  if (ui_mode_) {
    ui_thread_ = platform::current_thread_id();
    if (sink_) {
      sink_->on_thread_start();
      sink_->on_loop_start();
    }
    arm_ui_timer();
    return;
  }
  thread::start();
}

void asyn_io_manager::stop() {
  if (!started_)
    return;
  // Cleared before the work below, so a second stop returns at the check above and the sink does
  // not hear of the end twice.
  started_ = false;
  if (ui_mode_) {
    if (sink_) {
      sink_->on_loop_end();
      sink_->on_thread_stop();
    }
    close_queue();
    return;
  }
  if (has_completion_port()) {
    dummy_handler marker_owner(singleton());
    asyn_io_operation* marker = marker_owner.new_operation(0);
    marker->set_kind(asyn_io_kind_stop_marker);
    post_completion(marker);
    // completion_loop clears the marker's pending flag before it leaves. Once this wait is over,
    // release_operation therefore deletes the marker instead of detaching it.
    handle()->wait();
    marker_owner.release_operation(marker);
  } else {
    stop_and_wait();
  }
  // The loop has ended by now, so on_abandon runs on the thread that called stop, not on the frame
  // thread.
  close_queue();
}

bool asyn_io_manager::post_completion(asyn_io_operation* operation) {
  std::lock_guard<std::mutex> g(queue_lock_);
  if (closed_)
    return false;
  // Set before the record is visible to the loop, as check_pending throws on a record without the
  // flag. A refused post returns above and leaves the flag untouched.
  operation->set_pending(true);
  // The loops look at the queue under this lock before they wait, so only
  // the first record of an empty queue needs to wake them.
  bool wake = queue_.empty();
  queue_.push_back(operation);
  // The wake-up is written under the lock too: once stop has closed the
  // queue, no post that got in before it still uses this object.
  if (wake) {
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof(one));
    (void)n;  // a full counter still leaves the descriptor readable
  }
  return true;
}

size_t asyn_io_manager::queued_count() {
  std::lock_guard<std::mutex> g(queue_lock_);
  return queue_.size();
}

bool asyn_io_manager::is_in_frame_thread() const {
  // ui_thread_ is 0 until start, so no thread counts as the frame thread before that. It is kept
  // after stop, so handlers destroyed on that thread still release their records.
  if (ui_mode_)
    return ui_thread_ != 0 && platform::current_thread_id() == ui_thread_;
  return is_current();
}

bool is_frame_thread(singleton_instance* s) {
  return s && s->io_manager && s->io_manager->is_in_frame_thread();
}

bool asyn_io_manager::set_timer(timeout_handler* target,
                                uint32_t milliseconds,
                                uintptr_t timer_id,
                                bool repeat) {
  bool ok = timers_.add_timer(target, milliseconds, timer_id, repeat);
  // The new timer may fall due before the one timer_fd_ is armed for.
  if (ui_mode_)
    arm_ui_timer();
  return ok;
}

// In UI-thread mode timer_fd_ is not armed again here. If the killed timer was the next one, the
// descriptor wakes the caller early; dispatch_ui then finds nothing due and arms it for the timer
// that is now first.
void asyn_io_manager::kill_timer(timeout_handler* target, uintptr_t timer_id) {
  timers_.kill_timer(target, timer_id);
}

void asyn_io_manager::kill_timers(timeout_handler* target) {
  timers_.kill_timers(target);
}

void asyn_io_manager::set_io_timeout(asyn_io_operation* operation,
                                     uint32_t milliseconds) {
  timers_.add_io_timeout(operation, milliseconds);
  if (ui_mode_)
    arm_ui_timer();
}

void asyn_io_manager::kill_io_timeout(asyn_io_operation* operation) {
  timers_.kill_io_timeout(operation);
}

bool asyn_io_manager::watch(int fd, uint32_t events, epoll_target* target) {
  if (epoll_fd_ < 0 || !target)
    return false;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0)
    return false;
  // Recorded only after epoll accepted the descriptor, so a failed watch leaves no target behind.
  targets_[fd] = target;
  return true;
}

bool asyn_io_manager::rewatch(int fd, uint32_t events) {
  if (epoll_fd_ < 0 || !targets_.count(fd))
    return false;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void asyn_io_manager::unwatch(int fd) {
  // A descriptor without an entry in targets_ is ignored, so a second unwatch does nothing.
  if (targets_.erase(fd) && epoll_fd_ >= 0)
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void asyn_io_manager::run() {
  if (ui_mode_)
    return;
  if (sink_)
    sink_->on_thread_start();
  if (has_completion_port()) {
    if (sink_)
      sink_->on_loop_start();
    completion_loop();
  } else {
    fallback_loop();
  }
  if (sink_)
    sink_->on_thread_stop();
}

uint32_t asyn_io_manager::serve_timer() {
  if (!timers_.has_timers())
    return kInfinite;
  timer_entry e = timers_.front();
  if (e.remaining != 0)
    return e.remaining;
  // e is a copy and the entry is popped before it fires, so the callback may set or kill timers,
  // its own included. Answering 0 afterwards makes the completion step of this round look without
  // sleeping.
  timers_.pop();
  fire(e);
  return 0;
}

void asyn_io_manager::fire(const timer_entry& e) {
  if (e.kind == 1) {
    // An I/O time-out: end the operation's outstanding I/O; it completes with
    // the abort error.
    asyn_io_device* d = e.operation()->running_device();
    if (d)
      d->cancel_io();
  } else {
    e.handler()->on_timer(e.timer_id);
  }
}

void asyn_io_manager::completion_loop() {
  for (;;) {
    uint32_t wait = serve_timer();
    asyn_io_operation* op = wait_one(wait);
    // Null is an ordinary round: the wait ran out, a signal broke it, or only descriptors were
    // served. Going round again fires the timer that has become due and works out a new wait.
    if (!op)
      continue;
    check_pending(op, false);
    if (op->kind() == asyn_io_kind_stop_marker) {
      op->set_pending(false);
      break;
    }
    // A detached record is deleted by its own completion, so op must not be used after this call.
    op->complete();
  }
  if (sink_)
    sink_->on_loop_end();
}

void asyn_io_manager::fallback_loop() {
  for (;;) {
    uint32_t wait = kInfinite;
    if (timers_.has_timers())
      wait = timers_.front().remaining;
    pollfd fds[2] = {{stop_event().fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = poll(fds, 2, wait == kInfinite ? -1 : static_cast<int>(wait));
    if (r < 0)
      continue;
    // poll answers 0 only when neither descriptor was ready, so posted records go ahead of a due
    // timer in this mode.
    if (r == 0) {
      if (timers_.has_timers() && timers_.front().remaining == 0) {
        timer_entry e = timers_.front();
        timers_.pop();
        fire(e);
      }
      continue;
    }
    if (fds[1].revents & POLLIN) {
      // Like callbacks queued to an alertable wait: all that are queued run
      // before the wait returns.
      drain_eventfd(wake_fd_);
      // The descriptor is drained before the queue is emptied. In the other order, a post between
      // the two steps would have its wake-up swallowed and its record would lie there until the
      // next one. The batch runs without the lock, so a completion may post again.
      std::deque<asyn_io_operation*> batch;
      {
        std::lock_guard<std::mutex> g(queue_lock_);
        batch.swap(queue_);
      }
      for (asyn_io_operation* op : batch)
        if (op->is_pending())
          op->complete();
      continue;
    }
    // When records and the stop are ready together, the batch above runs first and the stop is
    // seen on the next round.
    if ((fds[0].revents & POLLIN) && stop_event().try_wait())
      break;
  }
  if (sink_)
    sink_->on_loop_end();
}

asyn_io_operation* asyn_io_manager::wait_one(uint32_t wait_ms) {
  bool queued;
  {
    std::lock_guard<std::mutex> g(queue_lock_);
    // Only a post to an empty queue writes wake_fd_. After three quick posts there is one wake-up;
    // the first round drains it and takes one record, and the other two are found by this check,
    // which makes the wait 0. A post that comes after the check finds the queue empty and wakes
    // epoll_wait.
    queued = !queue_.empty();
  }
  int ms = queued ? 0 : (wait_ms == kInfinite ? -1 : static_cast<int>(wait_ms));
  serve_ready(ms);
  return take_one();
}

void asyn_io_manager::serve_ready(int wait_ms) {
  epoll_event events[64];
  // More than 64 ready descriptors are left for the next call. A failed wait gives -1 and skips
  // the loop.
  int n = epoll_wait(epoll_fd_, events, 64, wait_ms);
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (fd == wake_fd_ || fd == timer_fd_) {
      drain_eventfd(fd);
      continue;
    }
    // A target served earlier in this batch may have unwatched this one.
    auto it = targets_.find(fd);
    if (it != targets_.end())
      it->second->on_ready(events[i].events);
  }
}

asyn_io_operation* asyn_io_manager::take_one() {
  std::lock_guard<std::mutex> g(queue_lock_);
  if (queue_.empty())
    return nullptr;
  asyn_io_operation* op = queue_.front();
  queue_.pop_front();
  return op;
}

void asyn_io_manager::drain_eventfd(int fd) {
  uint64_t value;
  // The read resets the counter of an eventfd or timerfd; without it the descriptor would stay
  // readable and the loop would spin. The count itself does not matter, as the queue and timers_
  // tell what there is to do.
  ssize_t n = read(fd, &value, sizeof(value));
  (void)n;
}

void asyn_io_manager::check_pending(asyn_io_operation* op, bool failed) {
  if (op->is_pending())
    return;
  std::ostringstream text;
  for (int i = 0; i < 2; ++i)
    text << "operation_ptr->is_pending() == true not ture, op ptr: "
         << static_cast<void*>(op) << ", op result: " << (failed ? 1 : 0);
  text << ", op and handler must be delete";
  throw std::logic_error(text.str());
}

void asyn_io_manager::close_queue() {
  std::deque<asyn_io_operation*> left;
  {
    std::lock_guard<std::mutex> g(queue_lock_);
    closed_ = true;
    // Swapped out so that on_abandon runs without queue_lock_: a handler that posts from there
    // gets false instead of a deadlock.
    left.swap(queue_);
  }
  for (asyn_io_operation* op : left) {
    // Cleared before the handler hears of it, so that releasing the record deletes it. A record
    // still pending would be detached and wait for a completion that does not come.
    op->set_pending(false);
    if (asyn_io_handler_base* h = op->handdler_ptr())
      h->on_abandon(op);
    else
      delete op;
  }
}

uint32_t asyn_io_manager::dispatch_ui() {
  if (!ui_mode_ || !started_ || !is_in_frame_thread())
    return kInfinite;
  serve_ready(0);
  for (int i = 0; i < kUiRoundsPerDispatch; ++i) {
    bool served = serve_timer() == 0;
    if (asyn_io_operation* op = take_one()) {
      check_pending(op, false);
      op->complete();
      served = true;
    }
    if (!served)
      break;
  }
  bool more;
  {
    std::lock_guard<std::mutex> g(queue_lock_);
    more = !queue_.empty();
  }
  // serve_ready has drained wake_fd_, and later posts to a non-empty queue do not write it. With
  // 300 records queued and nothing new posted, 256 run and 44 stay; this write makes the
  // descriptor readable again so the caller comes back for them.
  if (more) {
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof(one));
    (void)n;
  }
  arm_ui_timer();
  return timers_.has_timers() ? timers_.front().remaining : kInfinite;
}

void asyn_io_manager::arm_ui_timer() {
  if (timer_fd_ < 0)
    return;
  // A zero it_value disarms a timerfd, which is right when no timer is left. A timer due now
  // therefore needs the 1 ns below.
  itimerspec due{};
  if (timers_.has_timers()) {
    uint32_t ms = timers_.front().remaining;
    if (ms == 0) {
      due.it_value.tv_nsec = 1;  // due now: readable at once
    } else {
      // 2750 ms becomes 2 s and 750000000 ns, as tv_nsec must stay below one second.
      due.it_value.tv_sec = ms / 1000;
      due.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    }
  }
  timerfd_settime(timer_fd_, 0, &due, nullptr);
}

}  // namespace framework
