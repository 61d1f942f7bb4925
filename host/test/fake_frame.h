// A small stand-in for the framework's frame, for tests of the host: one
// frame thread serving repeating and one-shot timers and frame messages
// (posted and sent), frame-event sinks, and trivial speed limits. Every other
// slot answers E_NOTIMPL (frame_test::unimplemented_frame).
//
// Thread-safety: as the real frame: message, advise and speed-limit slots from
// any thread; timers only on the frame thread (E_ACCESSDENIED elsewhere).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/unimplemented_frame_test_util.h"
#include "common/com_utility/EventsRaiser.h"
#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace host {

class fake_frame : public frame_client::frame_test::unimplemented_frame,
                   public CEventsRaiser<IAsynFrameEvents> {
 public:
  fake_frame();
  ~fake_frame() override;

  // Starts the frame thread, which first tells the frame-event sinks.
  void start();
  // Tells the sinks of the stop on the frame thread, discards what is queued
  // and ends the thread; waits for it.
  void stop();

  HRESULT Advise(IAsynFrameEvents* sink) override;
  HRESULT Unadvise(IAsynFrameEvents* sink) override;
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
  HRESULT IsInAsynFrameThread() override;
  HRESULT CreateSpeedLimit(ISpeedLimit** out) override;

  HRESULT PurgeMessages(IAsynMessageEvents* sink) override;

 private:
  struct message {
    platform::com_ptr<IAsynMessageEvents> sink;
    uint32_t id;
    uintptr_t first, second;
    // Set for a sent message: its outcome, written under lock_.
    int* outcome = nullptr;
  };
  struct timer {
    platform::com_ptr<IAsynTimerEvents> sink;
    uintptr_t id;
    uint32_t period;
    bool repeat;
    std::chrono::steady_clock::time_point due;
  };

  void run();
  // Removes the queued messages of `sink` (all when null) and tells each
  // sink of its discarded ones; called without lock_.
  void discard(IAsynMessageEvents* sink);

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable sent_;
  std::deque<message> queue_;                       // guarded by lock_
  std::vector<timer> timers_;                       // frame thread only
  std::vector<IAsynMessageEvents*> message_sinks_;  // guarded by lock_
  bool stopping_ = false;                           // guarded by lock_
  bool running_ = false;                            // guarded by lock_
  std::thread thread_;
  std::thread::id frame_thread_;
};

}  // namespace host
