/*
 * Forwards the frame's timer calls from a reference-counted sink to its handler, until the
 * handler's destructor detaches the sink.
 */
#include "dispatcher/timeout_handler.h"

namespace dispatcher {

HRESULT CAsynTimerEvents::OnTimer(uintptr_t timer_id) {
  if (handler_)
    handler_->on_timer(timer_id);
  return S_OK;
}

timeout_handler::timeout_handler()
    : sink_(platform::make_com_object<CAsynTimerEvents>(this)) {}

timeout_handler::~timeout_handler() {
  if (sink_)
    sink_->detach();
}

}  // namespace dispatcher
