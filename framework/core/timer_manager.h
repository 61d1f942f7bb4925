// timer_manager: the frame thread's store of due timers and I/O time-outs.
//
// Entries are kept in one list ordered by due time, so the next due entry is
// always the first and the loop never scans. Due times are 32-bit tick counts
// that wrap every 49.7 days; entries compare by the signed difference of their
// due times, which stays right across the wrap because every interval is
// below one day. An entry added with the same due time as others goes after
// them, so equal timers fire in the order they were set. The tick count
// rounds the moment down, so an entry is due one tick after its interval
// ends: it never fires before the whole interval has passed.
//
// A repeating entry is re-armed when it is popped, before the caller fires it:
// its next due time counts from the moment it fired, and its handler may kill
// or re-set it from the callback.
//
// With a grid (set_grid; the frame thread's store has one) a repeating timer
// whose period is a multiple of it keeps to a fixed schedule instead: its
// first interval ends at the first grid instant (a multiple of the grid on the
// tick count) at least a period on, and each later one exactly a period after
// the one before, however late the timer fired (a timer so late that whole
// periods passed skips them). So timers of 500 ms and 1 s fall due in the
// same tick and wake the thread once for all of them. One-shot timers, other
// periods and I/O time-outs keep the rule above.
//
// Thread-safety: frame thread only; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

namespace framework {

class asyn_io_operation;

// The target of a timer.
class timeout_handler {
 public:
  virtual ~timeout_handler() = default;
  virtual void on_timer(uintptr_t timer_id) = 0;
};

constexpr uint32_t MAX_TIMER_MILLISECOND = 86400000;

struct timer_entry {
  uint8_t kind = 0;        // 0 a handler's timer, 1 an I/O time-out
  void* target = nullptr;  // timeout_handler or asyn_io_operation
  uintptr_t timer_id = 0;  // kind 0
  uint32_t remaining = 0;  // set by front()
  uint8_t repeat = 0;      // kind 0
  uint32_t period = 0;     // kind 0, milliseconds
  uint32_t due = 0;        // tick count when due
  uint8_t on_grid = 0;     // kind 0: keeps to the grid's schedule

  timeout_handler* handler() const {
    return static_cast<timeout_handler*>(target);
  }
  asyn_io_operation* operation() const {
    return static_cast<asyn_io_operation*>(target);
  }
};

class timer_manager {
 public:
  // false, adding nothing, when the handler already has that id. An interval
  // of a day or more is a failed check.
  bool add_timer(timeout_handler* handler,
                 uint32_t milliseconds,
                 uintptr_t timer_id,
                 bool repeat);
  void add_io_timeout(asyn_io_operation* operation, uint32_t milliseconds);
  void kill_timer(timeout_handler* handler, uintptr_t timer_id);
  void kill_timers(timeout_handler* handler);
  void kill_io_timeout(asyn_io_operation* operation);

  // The grid in milliseconds (0, the default: none); applies to timers set
  // afterwards.
  void set_grid(uint32_t milliseconds) { grid_ = milliseconds; }
  // A coarser step for the grid's longer timers (0: none; a multiple of
  // the grid): a repeating timer on the grid falls due on the multiples of
  // the greatest common divisor of its period and the step, so with a step
  // of 1 s every timer of whole seconds shares the same instants whatever
  // its start. Applies to timers set afterwards.
  void set_grid_step(uint32_t milliseconds) { step_ = milliseconds; }

  bool has_timers() const { return !due_.empty(); }
  bool has_timer(timeout_handler* handler, uintptr_t timer_id) const;
  size_t size() const { return due_.size(); }

  // A copy of the earliest entry with its remaining time (0 when overdue).
  // Only when has_timers().
  timer_entry front() const;
  // Removes the earliest entry; re-arms it from now when it repeats.
  void pop();

 private:
  struct by_due {
    bool operator()(const timer_entry& a, const timer_entry& b) const {
      return static_cast<int32_t>(a.due - b.due) < 0;
    }
  };
  using due_list = std::multiset<timer_entry, by_due>;
  struct index_entry {
    uint8_t kind;
    uintptr_t timer_id;
    due_list::iterator position;
  };
  using target_index = std::multimap<void*, index_entry>;

  void insert(const timer_entry& e);

  due_list due_;
  target_index index_;
  uint32_t grid_ = 0;
  uint32_t step_ = 0;
};

}  // namespace framework
