// The plugins' tests' frame: timers and frame messages on a manual clock,
// run by the test itself, so that everything a module does on the frame
// thread happens at a point the test chooses and in a fixed order. The
// engine's tests stand on it (engine_test::frame_env), and so do the tests
// of the smaller plugins.
//
//   platform::manual_clock clock;
//   auto frame = platform::make_com_object<manual_frame>(clock);
//   ... publish it as the host's frame service, run the module's code ...
//   frame->advance(1);                          // the 1 ms timer fires here
//
// The frame thread is the thread that made the frame (the test's). Nothing
// runs by itself: run_until_idle() delivers the queued messages and fires
// the timers that are due; advance(ms) moves the clock forward, stopping at
// each timer's due time to fire it, in due order (ties in the order the
// timers were set). Messages go first, one at a time, then one due timer,
// and so on until neither is left, so a handler that posts or arms a 0 ms
// timer is served in the same call.
//
// Answers as the framework's frame: SetTimer refuses 0 ms with repeat and
// more than 86399999 ms (E_INVALIDARG), a (sink, id) already set
// (E_UNEXPECTED), and any call off the frame thread (E_ACCESSDENIED; also
// KillTimer and KillTimers). PostMessage and SendMessage need an advised
// sink (E_UNEXPECTED). A repeating timer is due again its period after it
// fired. Every other slot answers E_NOTIMPL (frame_test::unimplemented_frame).
//
// Thread-safety: the message slots may be called from any thread; a
// SendMessage from another thread waits until the test's thread delivers it
// in run_until_idle() or advance() (E_FAIL when the sink is unadvised or the
// frame destroyed first). Timers and the test-side calls belong to the frame
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/unimplemented_frame_test_util.h"
#include "interfaces/framework.h"
#include "platform/base/clock.h"
#include "platform/com/com.h"

namespace frame_client {

namespace frame_test {

class manual_frame : public unimplemented_frame {
 public:
  explicit manual_frame(platform::manual_clock& clock);
  // Hands every queued message to its sink's OnMessageDiscarded and fails
  // the waiting sends.
  ~manual_frame() override;

  // Delivers messages and fires due timers until none is left; answers how
  // many calls it made.
  size_t run_until_idle();
  // Moves the clock forward by `ms`, firing every timer at its due time on
  // the way (and delivering what that brings about); answers the calls made.
  size_t advance(uint64_t ms);

  size_t timer_count() const { return timers_.size(); }
  bool has_timer(IAsynTimerEvents* sink, uintptr_t id) const;
  // The sink of the first timer set with `id`, or null: lets a test call a
  // timer entry the way the frame would, with any id.
  IAsynTimerEvents* timer_sink(uintptr_t id) const;
  size_t queued_message_count() const;
  platform::manual_clock& clock() { return clock_; }

  HRESULT SetTimer(IAsynTimerEvents* sink,
                   uintptr_t id,
                   uint32_t ms,
                   BOOL repeat) override;
  HRESULT KillTimer(IAsynTimerEvents* sink, uintptr_t id) override;
  HRESULT KillTimers(IAsynTimerEvents* sink) override;
  HRESULT AdviseMessage(IAsynMessageEvents* sink) override;
  HRESULT UnadviseMessage(IAsynMessageEvents* sink) override;
  HRESULT PostMessage(IAsynMessageEvents* sink,
                      uint32_t message,
                      uintptr_t first,
                      uintptr_t second) override;
  HRESULT SendMessage(IAsynMessageEvents* sink,
                      uint32_t message,
                      uintptr_t first,
                      uintptr_t second) override;
  HRESULT PurgeMessages(IAsynMessageEvents* sink) override;
  HRESULT IsInAsynFrameThread() override;

 private:
  enum outcome { pending, handled, dropped };
  struct message {
    platform::com_ptr<IAsynMessageEvents> sink;
    uint32_t id;
    uintptr_t first, second;
    outcome* result;  // set for a sent message; written under lock_
  };
  struct timer {
    platform::com_ptr<IAsynTimerEvents> sink;
    uintptr_t id;
    uint32_t period;
    bool repeat;
    uint64_t due;
    uint64_t order;  // when set, for ties
  };

  bool deliver_one_message();
  bool fire_one_timer();
  // The due time of the earliest timer; false when there is none.
  bool earliest_due(uint64_t* due) const;
  // Takes the queued messages of `sink` (all when null) and hands them to
  // OnMessageDiscarded, outside the lock.
  void discard(IAsynMessageEvents* sink);

  platform::manual_clock& clock_;
  const std::thread::id frame_thread_;
  std::vector<timer> timers_;  // frame thread only
  uint64_t next_order_ = 0;    // frame thread only
  mutable std::mutex lock_;
  std::condition_variable sent_;
  std::deque<message> queue_;                       // guarded by lock_
  std::vector<IAsynMessageEvents*> message_sinks_;  // guarded by lock_
  bool closing_ = false;                            // guarded by lock_
};

}  // namespace frame_test

}  // namespace frame_client
