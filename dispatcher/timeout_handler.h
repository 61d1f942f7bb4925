// The plugin's frame-timer receivers. A timeout_handler owns one timer sink
// (CAsynTimerEvents), the identity under which the frame knows its timers;
// the owner arms its timers through the frame with that sink and must cancel
// them itself before it is destroyed (the bridge and the global dispatcher
// do). The handler's destructor also cuts the sink loose from it, so a sink
// the frame still holds calls nobody once its owner is gone.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>

#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace dispatcher {

class timeout_handler;

class CAsynTimerEvents : public platform::com_object_root<IAsynTimerEvents> {
 public:
  explicit CAsynTimerEvents(timeout_handler* handler) : handler_(handler) {}

  // Calls the handler's on_timer; nothing once the handler is gone.
  HRESULT OnTimer(uintptr_t timer_id) override;
  void detach() { handler_ = nullptr; }

 private:
  timeout_handler* handler_;
};

class timeout_handler {
 public:
  timeout_handler();
  virtual ~timeout_handler();
  timeout_handler(const timeout_handler&) = delete;
  timeout_handler& operator=(const timeout_handler&) = delete;

  virtual void on_timer(uintptr_t timer_id) = 0;

  // The sink to pass to the frame's timer slots.
  IAsynTimerEvents* timer_sink() const { return sink_.get(); }

 private:
  platform::com_ptr<CAsynTimerEvents> sink_;
};

}  // namespace dispatcher
