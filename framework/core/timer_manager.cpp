#include "framework/core/timer_manager.h"

#include <numeric>

#include "framework/core/frame_check.h"
#include "platform/time/tick.h"

namespace framework {

namespace {

// The tick count rounds the moment down, so part of the current tick has
// already passed: the entry is due one tick later than the interval alone
// says, so that it never fires before the whole interval has gone by. An
// interval of zero is due at once.
uint32_t due_after(uint32_t milliseconds) {
  return platform::tick_count() + milliseconds + (milliseconds ? 1 : 0);
}

}  // namespace

bool timer_manager::add_timer(timeout_handler* handler,
                              uint32_t milliseconds,
                              uintptr_t timer_id,
                              bool repeat) {
  if (has_timer(handler, timer_id))
    return false;
  FRAME_CHECK(milliseconds < MAX_TIMER_MILLISECOND,
              "millisecond < MAX_TIMER_MILLISECOND", ".\\timer_manager", 42);
  timer_entry e;
  e.kind = 0;
  e.target = handler;
  e.timer_id = timer_id;
  e.repeat = repeat ? 1 : 0;
  e.period = milliseconds;
  e.due = due_after(milliseconds);
  if (repeat && grid_ != 0 && milliseconds != 0 && milliseconds % grid_ == 0) {
    // The interval ends at a grid instant; due a tick later, as any entry.
    e.on_grid = 1;
    uint32_t step = grid_;
    if (step_ > grid_ && step_ % grid_ == 0)
      step = std::gcd(milliseconds, step_);
    const uint32_t end = e.due - 1;
    e.due += (step - end % step) % step;
  }
  insert(e);
  return true;
}

void timer_manager::add_io_timeout(asyn_io_operation* operation,
                                   uint32_t milliseconds) {
  FRAME_CHECK(milliseconds < MAX_TIMER_MILLISECOND,
              "millisecond < MAX_TIMER_MILLISECOND", ".\\timer_manager", 67);
  timer_entry e;
  e.kind = 1;
  e.target = operation;
  e.period = milliseconds;
  e.due = due_after(milliseconds);
  insert(e);
}

void timer_manager::insert(const timer_entry& e) {
  // multiset::insert places an equal key after the existing ones.
  auto pos = due_.insert(e);
  index_.emplace(e.target, index_entry{e.kind, e.timer_id, pos});
}

void timer_manager::kill_timer(timeout_handler* handler, uintptr_t timer_id) {
  auto range = index_.equal_range(static_cast<void*>(handler));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.kind == 0 && it->second.timer_id == timer_id) {
      due_.erase(it->second.position);
      index_.erase(it);
      return;
    }
  }
}

void timer_manager::kill_timers(timeout_handler* handler) {
  auto range = index_.equal_range(static_cast<void*>(handler));
  for (auto it = range.first; it != range.second;) {
    if (it->second.kind == 0) {
      due_.erase(it->second.position);
      it = index_.erase(it);
    } else {
      ++it;
    }
  }
}

void timer_manager::kill_io_timeout(asyn_io_operation* operation) {
  auto range = index_.equal_range(static_cast<void*>(operation));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.kind == 1) {
      due_.erase(it->second.position);
      index_.erase(it);
      return;
    }
  }
}

bool timer_manager::has_timer(timeout_handler* handler,
                              uintptr_t timer_id) const {
  auto range = index_.equal_range(static_cast<void*>(handler));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.kind == 0 && it->second.timer_id == timer_id)
      return true;
  return false;
}

timer_entry timer_manager::front() const {
  timer_entry e = *due_.begin();
  int32_t left = static_cast<int32_t>(e.due - platform::tick_count());
  e.remaining = left > 0 ? static_cast<uint32_t>(left) : 0;
  return e;
}

void timer_manager::pop() {
  auto first = due_.begin();
  timer_entry e = *first;
  auto range = index_.equal_range(e.target);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.position == first) {
      index_.erase(it);
      break;
    }
  }
  due_.erase(first);
  if (e.kind != 0 || !e.repeat)
    return;
  if (!e.on_grid) {
    add_timer(e.handler(), e.period, e.timer_id, true);
    return;
  }
  // The next due time of the schedule after now.
  const uint32_t now = platform::tick_count();
  e.due += e.period;
  const int32_t behind = static_cast<int32_t>(now - e.due);
  if (behind >= 0)
    e.due += (static_cast<uint32_t>(behind) / e.period + 1) * e.period;
  insert(e);
}

}  // namespace framework
