#include "common/asyn_io_frame/asyn_io_frame.h"

#include "common/asyn_io_frame/event_adapters.h"
#include "common/base/vexal_assert.h"
#include "common/dll_factory/BaseComFactory.h"

namespace frame_client {

namespace {
asyn_io_frame* s_instance = nullptr;
}  // namespace

asyn_io_frame* asyn_io_frame::GetInstance() {
  if (!s_instance)
    s_instance = new asyn_io_frame(
        dll_factory::BaseComFactory::GetInstance()->GetAsynFrame());
  return s_instance;
}

void asyn_io_frame::Destroy() {
  delete s_instance;
  s_instance = nullptr;
}

bool asyn_io_frame::IsInAsynFrameThread() {
  HRESULT hr = frame_->IsInAsynFrameThread();
  if (FAILED(hr))
    vexal_assert_fail("SUCCEEDED(hr)", "vexal_assert", "asyn_io_frame",
                      __LINE__);
  return hr == S_OK;
}

HRESULT asyn_io_frame::SetTimer(timeout_handler* handler,
                                uint32_t millisecond,
                                uintptr_t timer_id,
                                bool repeat) {
  if (!(millisecond > 0))
    vexal_assert_fail("millisecond > 0", "vexal_assert", "asyn_io_frame",
                      __LINE__);
  if (!(millisecond <= MAX_TIMER_MILLISECOND))
    vexal_assert_fail("millisecond <= MAX_TIMER_MILLISECOND", "vexal_assert",
                      "asyn_io_frame", __LINE__);
  frame_->KillTimer(handler->timer_events(), timer_id);
  handler->note_timer_set();
  return frame_->SetTimer(handler->timer_events(), timer_id, millisecond,
                          repeat ? TRUE : FALSE);
}

HRESULT asyn_io_frame::KillTimer(timeout_handler* handler, uintptr_t timer_id) {
  return frame_->KillTimer(handler->timer_events(), timer_id);
}

HRESULT asyn_io_frame::KillTimers(timeout_handler* handler) {
  return frame_->KillTimers(handler->timer_events());
}

}  // namespace frame_client
