// asyn_io_frame: a plugin's own handle on the framework's frame. Each plugin
// module has one instance, made on first use from the frame service its
// BaseComFactory fetched from the host, and destroyed in the plugin's Uninit.
// It keeps the frame pointer without a reference of its own (the factory
// holds one for as long as the plugin runs).
//
// Thread-safety: GetInstance may be called from any thread while the factory
// exists (a message sender on another thread may make the instance first);
// Destroy runs on the thread of the plugin's Uninit, when no other thread
// uses the client any more. The instance itself holds no mutable state.
#pragma once

#include <cstdint>

#include "interfaces/framework.h"

namespace dll_factory {
enum class timer_check;
}

namespace frame_client {

class timeout_handler;

// The longest period of a frame timer or socket time-out, in milliseconds.
constexpr uint32_t MAX_TIMER_MILLISECOND = 86399990;

class asyn_io_frame {
 public:
  // The module's instance, made on first use from
  // BaseComFactory::GetAsynFrame (the factory must exist then).
  static asyn_io_frame* GetInstance();
  // Deletes the instance; no effect when there is none.
  static void Destroy();

  IAsynFrame* frame() const { return frame_; }

  // True on the frame thread; a failing answer of the frame stops the process
  // ("SUCCEEDED(hr)").
  bool IsInAsynFrameThread();
  // (Re)arms the handler's timer `timer_id`: any timer of that id is killed
  // first, so a second call changes the period. The period is checked as the
  // module's service set says (BaseComFactory.h): with the full check
  // 0 < millisecond <= MAX_TIMER_MILLISECOND, else the process stops; with
  // "above 0" only 0 stops it; with none the frame judges every period. Frame
  // thread only; the frame's answer is returned (E_INVALIDARG for a period
  // it refuses: the old timer of that id is gone then all the same).
  HRESULT SetTimer(timeout_handler* handler,
                   uint32_t millisecond,
                   uintptr_t timer_id,
                   bool repeat);
  HRESULT KillTimer(timeout_handler* handler, uintptr_t timer_id);
  HRESULT KillTimers(timeout_handler* handler);

 private:
  asyn_io_frame(IAsynFrame* frame, dll_factory::timer_check check)
      : frame_(frame), timer_check_(check) {}

  IAsynFrame* const frame_;
  const dll_factory::timer_check timer_check_;
};

}  // namespace frame_client
