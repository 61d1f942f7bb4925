// asyn_io_manager: the engine of the frame thread.
//
// Its own thread is the frame thread. Every round of the loop fires at most
// one due timer and then takes at most one completion, so a burst of timers
// cannot starve I/O and a flood of completions cannot starve timers. Frame
// messages, finished I/O and the stop marker all arrive as completions.
//
// Modes:
// - Completion mode (the normal one): completions wait in a queue whose
//   eventfd sits in an epoll set beside the descriptors that devices watch
//   (watch/unwatch). post_completion from any thread queues the record and
//   wakes the loop. stop posts a stop marker: completions queued before it are
//   delivered first.
// - Fallback mode (setting "system"/"force_win98" = 1): no epoll set. The loop
//   waits on its stop event and on a queue of posted records, which it runs all
//   at once, like callbacks queued to an alertable wait; a stop ends the loop
//   at once.
// - UI-thread mode (set before start): the thread that calls start is the
//   frame thread and no thread of our own runs. The caller's event loop polls
//   ui_descriptor() (an epoll set holding the queue's eventfd, a timerfd armed
//   for the next timer and the watched descriptors) and calls dispatch_ui()
//   when it is readable. It needs the completion mode; with the fallback mode
//   the frame runs its own thread instead.
//
// Records still queued when the frame stops never complete: stop hands each
// to its handler's on_abandon (a record without handler is deleted), and
// later posts fail, so no one waits for them for ever.
//
// Thread-safety: post_completion and is_in_frame_thread may be called from any
// thread; start and stop from the thread that drives the frame; everything
// else on the frame thread. A post that got in before the stop closed the
// queue has left this object by the time stop returns; keeping the object
// alive for calls that may still begin is the owner's part (the frame counts
// them).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "common/utils/thread.h"
#include "framework/core/singleton_instance.h"
#include "framework/core/timer_manager.h"

namespace framework {

class asyn_io_operation;

// The frame's callbacks about the frame thread.
class frame_plugin {
 public:
  virtual ~frame_plugin() = default;
  virtual void on_thread_start() = 0;
  virtual void on_loop_start() = 0;
  virtual void on_loop_end() = 0;
  virtual void on_thread_stop() = 0;
};

// A descriptor the frame thread watches for readiness (devices).
class epoll_target {
 public:
  // events: EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP bits.
  virtual void on_ready(uint32_t events) = 0;

 protected:
  ~epoll_target() = default;
};

class asyn_io_manager : public thread, public with_singleton {
 public:
  // The frame's timer grid (timer_manager::set_grid): its repeating timers
  // of 250 ms or a multiple of it wake the frame thread together.
  static constexpr uint32_t kTimerGridMs = 250;
  // And those of whole seconds fall due on the same whole seconds.
  static constexpr uint32_t kTimerStepMs = 1000;

  // Reads "system"/"force_win98" through the registry's settings reader.
  explicit asyn_io_manager(singleton_instance* s);
  asyn_io_manager(singleton_instance* s, bool force_fallback);
  // The thread must have been stopped. Deletes the timer store.
  ~asyn_io_manager() override;

  void set_frame_sink(frame_plugin* sink) { sink_ = sink; }
  void set_ui_thread_mode(bool on) { ui_mode_ = on && epoll_fd_ >= 0; }
  bool ui_thread_mode() const { return ui_mode_; }

  // UI-thread mode: the caller becomes the frame thread and on_thread_start
  // and on_loop_start run here. Otherwise starts the frame thread.
  void start();
  // Ends the frame thread and waits for it (see the header note). Nothing
  // happens when never started.
  void stop();

  // Makes the record complete on the frame thread. false when the frame has
  // stopped (the record is then not pending and stays the caller's).
  bool post_completion(asyn_io_operation* operation);

  bool is_in_frame_thread() const;
  // Records waiting in the queue now (any thread; for tests and figures).
  size_t queued_count();
  bool has_completion_port() const { return epoll_fd_ >= 0; }

  bool set_timer(timeout_handler* target,
                 uint32_t milliseconds,
                 uintptr_t timer_id,
                 bool repeat);
  void kill_timer(timeout_handler* target, uintptr_t timer_id);
  void kill_timers(timeout_handler* target);
  void set_io_timeout(asyn_io_operation* operation, uint32_t milliseconds);
  void kill_io_timeout(asyn_io_operation* operation);
  timer_manager& timers() { return timers_; }

  // Completion mode only (false otherwise): watch a descriptor for the
  // given epoll events; the target runs on the frame thread.
  bool watch(int fd, uint32_t events, epoll_target* target);
  bool rewatch(int fd, uint32_t events);
  void unwatch(int fd);

  // UI-thread mode: the descriptor the caller's loop polls for reading (-1
  // otherwise), and the dispatch call it makes when readable. Dispatch serves
  // what is due (rounds of one timer and one completion) and answers the
  // milliseconds until the next timer, 0xFFFFFFFF when none.
  int ui_descriptor() const { return ui_mode_ ? epoll_fd_ : -1; }
  uint32_t dispatch_ui();

 protected:
  void run() override;

 private:
  void init(bool force_fallback);
  void completion_loop();
  void fallback_loop();
  // Pops and fires the earliest timer when it is due; answers the wait time
  // that remains for this round (0 after firing).
  uint32_t serve_timer();
  void fire(const timer_entry& e);
  // Waits up to wait_ms for readiness, serves ready descriptors, and takes
  // one queued record (or null).
  asyn_io_operation* wait_one(uint32_t wait_ms);
  void serve_ready(int wait_ms);
  asyn_io_operation* take_one();
  // Closes the queue and abandons what is left in it.
  void close_queue();
  void check_pending(asyn_io_operation* op, bool failed);
  void drain_eventfd(int fd);
  void arm_ui_timer();

  timer_manager timers_;
  frame_plugin* sink_ = nullptr;
  bool ui_mode_ = false;
  bool started_ = false;
  uint32_t ui_thread_ = 0;

  int epoll_fd_ = -1;  // -1 in fallback mode
  int wake_fd_ = -1;   // eventfd: the queue has records
  int timer_fd_ = -1;  // UI-thread mode: the next timer

  std::mutex queue_lock_;
  std::deque<asyn_io_operation*> queue_;  // guarded by queue_lock_
  bool closed_ = false;                   // guarded by queue_lock_

  std::map<int, epoll_target*> targets_;  // frame thread only
};

// True on the frame thread of `s`; false for a null instance or one whose I/O
// manager is gone. Any thread.
bool is_frame_thread(singleton_instance* s);

}  // namespace framework
