/*
 * Arms and disarms a handler through a replaceable sink, with idle_ deciding whether either call
 * does anything.
 */
#include "p2sp/timeout_handler.h"

#include "p2sp/plugin_services.h"

namespace p2sp {

std::atomic<long> CAsynTimerEvents::s_live{0};

CAsynTimerEvents::CAsynTimerEvents(timeout_handler* owner) : owner_(owner) {
  ++s_live;
}

CAsynTimerEvents::~CAsynTimerEvents() {
  --s_live;
}

HRESULT CAsynTimerEvents::OnTimer(uintptr_t timer_id) {
  if (owner_)
    owner_->on_timer(timer_id);
  return S_OK;
}

timeout_handler::~timeout_handler() {
  kill_timers();
  if (sink_)
    sink_->detach();
}

void timeout_handler::prepare_timers() {
  if (!idle_)
    return;
  auto fresh = platform::make_com_object<CAsynTimerEvents>(this);
  // On failure the old sink and idle_ stay as they were, so the handler remains idle.
  if (!fresh)
    return;
  if (sink_)
    sink_->detach();
  sink_ = std::move(fresh);
  idle_ = false;
}

void timeout_handler::kill_timers() {
  if (idle_)
    return;
  // Without a frame the handler still becomes idle.
  if (IAsynFrame* frame = plugin_services::frame())
    frame->KillTimers(sink_.get());
  idle_ = true;
}

}  // namespace p2sp
