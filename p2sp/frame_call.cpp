/*
 * Carries a function to the frame thread as a message: run sends its address to the one sink that
 * create advised, and the sink calls it there. Sink and frame are globals under one lock, which
 * run holds only while copying them.
 */
#include "p2sp/frame_call.h"

#include <mutex>

#include "interfaces/framework.h"
#include "p2sp/plugin_services.h"
#include "platform/com/object.h"

namespace p2sp {

namespace {

class call_sink : public platform::com_object_root<IAsynMessageEvents> {
 public:
  HRESULT OnMessage(uint32_t, uintptr_t first, uintptr_t) override {
    (*reinterpret_cast<const std::function<void()>*>(first))();
    return S_OK;
  }
  // A dropped call was never run; its sender sees SendMessage fail.
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
    return S_OK;
  }
};

std::mutex s_lock;
platform::com_ptr<IAsynMessageEvents> s_sink;  // guarded by s_lock
platform::com_ptr<IAsynFrame> s_frame;         // guarded by s_lock

}  // namespace

void frame_call::create() {
  destroy();
  IAsynFrame* frame = plugin_services::frame();
  if (!frame)
    return;
  platform::com_ptr<call_sink> sink = platform::make_com_object<call_sink>();
  if (!sink || FAILED(frame->AdviseMessage(sink.get())))
    return;
  // Published only after the advise succeeded, so run never sends to a sink the frame refused.
  std::lock_guard<std::mutex> guard(s_lock);
  s_sink = static_cast<IAsynMessageEvents*>(sink.get());
  s_frame = frame;
}

void frame_call::destroy() {
  // Moved out under the lock but unadvised outside it, so a callback during UnadviseMessage can
  // take the lock.
  platform::com_ptr<IAsynMessageEvents> sink;
  platform::com_ptr<IAsynFrame> frame;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    sink = std::move(s_sink);
    frame = std::move(s_frame);
  }
  if (frame && sink)
    frame->UnadviseMessage(sink.get());
}

bool frame_call::on_frame_thread() {
  IAsynFrame* frame = plugin_services::frame();
  return frame && frame->IsInAsynFrameThread() == S_OK;
}

bool frame_call::run(const std::function<void()>& work) {
  platform::com_ptr<IAsynMessageEvents> sink;
  platform::com_ptr<IAsynFrame> frame;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    sink = s_sink;
    frame = s_frame;
  }
  if (!frame)
    return false;
  if (frame->IsInAsynFrameThread() == S_OK) {
    work();
    return true;
  }
  // Sending the bare address of `work` relies on SendMessage waiting; with a posted message the
  // function could be gone before it ran.
  return frame->SendMessage(sink.get(), 0, reinterpret_cast<uintptr_t>(&work),
                            0) == S_OK;
}

}  // namespace p2sp
