// timeout_handler: the base of the download manager's objects that receive
// frame timers. The frame delivers a timer to an IAsynTimerEvents sink;
// CAsynTimerEvents is that sink, made when the handler first prepares for
// timers, and hands each timer to the handler's on_timer.
//
//   prepare_timers();
//   plugin_services::frame()->SetTimer(timer_sink(), 1, 1000, TRUE);
//   ...
//   kill_timers();  // every timer of the sink; the sink is kept
//
// idle (no sink, or one whose timers were all killed) -> armed
// (prepare_timers) -> idle (kill_timers) -> armed again with a fresh sink.
//
// A sink forgets its handler when it is replaced or the handler goes, so a
// timer that fires afterwards calls nobody; the destructor also kills the
// timers of a handler that is still armed.
//
// Thread-safety: frame thread only; timers are delivered there.
#pragma once

#include <atomic>
#include <cstdint>

#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace p2sp {

class timeout_handler;

class CAsynTimerEvents : public platform::com_object_root<IAsynTimerEvents> {
 public:
  explicit CAsynTimerEvents(timeout_handler* owner);
  ~CAsynTimerEvents() override;

  HRESULT OnTimer(uintptr_t timer_id) override;
  void detach() { owner_ = nullptr; }
  // Instances alive in the process.
  static long live_count() { return s_live; }

 private:
  static std::atomic<long> s_live;
  timeout_handler* owner_;  // not counted; frame thread only
};

class timeout_handler {
 public:
  timeout_handler() = default;
  timeout_handler(const timeout_handler&) = delete;
  timeout_handler& operator=(const timeout_handler&) = delete;
  virtual ~timeout_handler();

  virtual void on_timer(uintptr_t timer_id) = 0;

  // When idle: a new sink bound to this handler replaces the one held, and
  // the handler is armed. Nothing when armed already.
  void prepare_timers();
  // When armed: the frame kills every timer of the sink, and the handler is
  // idle again (the sink is kept). Nothing, and no frame call, when idle.
  void kill_timers();

  // Null until the first prepare_timers.
  IAsynTimerEvents* timer_sink() const { return sink_.get(); }
  bool idle() const { return idle_; }

 private:
  bool idle_ = true;
  platform::com_ptr<CAsynTimerEvents> sink_;
};

}  // namespace p2sp
