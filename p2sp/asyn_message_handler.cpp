/*
 * Links a handler to the frame's messages through a counted sink whose pointer back to the handler
 * can be cleared, so the sink may outlive it.
 */
#include "p2sp/asyn_message_handler.h"

#include "p2sp/plugin_services.h"

namespace p2sp {

HRESULT CAsynMessageEvents::OnMessage(uint32_t message,
                                      uintptr_t first,
                                      uintptr_t second) {
  // Loaded once, so the test and the call use the same value.
  if (asyn_message_handler* owner = owner_)
    owner->on_message(message, first, second);
  return S_OK;
}

HRESULT CAsynMessageEvents::OnMessageDiscarded(uint32_t message,
                                               uintptr_t first,
                                               uintptr_t second) {
  if (asyn_message_handler* owner = owner_)
    owner->on_discard(message, first, second);
  return S_OK;
}

asyn_message_handler::asyn_message_handler() {
  sink_ = platform::make_com_object<CAsynMessageEvents>(this);
  IAsynFrame* frame = plugin_services::frame();
  if (!sink_ || !frame || FAILED(frame->AdviseMessage(sink_.get()))) {
    if (sink_)
      sink_->detach();
    unregistered_ = true;
  }
}

asyn_message_handler::~asyn_message_handler() {
  // Detached first because the derived part is already gone: a discard raised by unregister() must
  // not reach the pure virtual on_discard.
  if (sink_)
    sink_->detach();
  unregister();
}

void asyn_message_handler::unregister() {
  if (unregistered_)
    return;
  // Set before the frame call, so a nested unregister() from on_discard returns at once.
  unregistered_ = true;
  if (IAsynFrame* frame = plugin_services::frame())
    frame->UnadviseMessage(sink_.get());
  sink_->detach();
}

IAsynMessageEvents* asyn_message_handler::sink() const {
  return unregistered_ ? nullptr : sink_.get();
}

}  // namespace p2sp
