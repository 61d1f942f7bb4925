/*
 * Gives a module one lazily made wrapper around the host's frame and forwards timer calls to it.
 * GetInstance takes the frame and the timer check from the BaseComFactory once, and the other
 * methods only read those two. Timers are keyed by the handler's timer_events() sink together with
 * an id, so a timer must be killed through the same handler that set it. Callers hold a raw
 * pointer, so Destroy must come after the last use.
 */
#include "common/asyn_io_frame/asyn_io_frame.h"

#include <atomic>
#include <mutex>

#include "common/asyn_io_frame/event_adapters.h"
#include "common/base/vexal_assert.h"
#include "common/dll_factory/BaseComFactory.h"

namespace frame_client {

namespace {
std::atomic<asyn_io_frame*> s_instance{nullptr};
std::mutex s_instance_lock;  // guards making the instance
}  // namespace

asyn_io_frame* asyn_io_frame::GetInstance() {
  // The acquire pairs with the release store below: a thread that sees the pointer without taking
  // the lock also sees the finished object.
  if (asyn_io_frame* made = s_instance.load(std::memory_order_acquire))
    return made;
  std::lock_guard<std::mutex> guard(s_instance_lock);
  // Checked again under the lock, since two threads may both have read null above.
  if (!s_instance.load(std::memory_order_relaxed)) {
    dll_factory::BaseComFactory* f = dll_factory::BaseComFactory::GetInstance();
    s_instance.store(new asyn_io_frame(f->GetAsynFrame(), f->services().timers),
                     std::memory_order_release);
  }
  return s_instance.load(std::memory_order_relaxed);
}

void asyn_io_frame::Destroy() {
  std::lock_guard<std::mutex> guard(s_instance_lock);
  delete s_instance.exchange(nullptr);
}

bool asyn_io_frame::IsInAsynFrameThread() {
  HRESULT hr = frame_->IsInAsynFrameThread();
  if (FAILED(hr))
    vexal_assert_fail("SUCCEEDED(hr)", "vexal_assert", "asyn_io_frame",
                      __LINE__);
  // Another success code, such as S_FALSE, means a different thread, so SUCCEEDED alone would not
  // do.
  return hr == S_OK;
}

HRESULT asyn_io_frame::SetTimer(timeout_handler* handler,
                                uint32_t millisecond,
                                uintptr_t timer_id,
                                bool repeat) {
  using dll_factory::timer_check;
  const timer_check check = timer_check_;
  if (check != timer_check::none && !(millisecond > 0))
    vexal_assert_fail("millisecond > 0", "vexal_assert", "asyn_io_frame",
                      __LINE__);
  if (check == timer_check::full && !(millisecond <= MAX_TIMER_MILLISECOND))
    vexal_assert_fail("millisecond <= MAX_TIMER_MILLISECOND", "vexal_assert",
                      "asyn_io_frame", __LINE__);
  // The answer is dropped, because on a first call there is no timer to kill.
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
