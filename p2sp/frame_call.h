// frame_call: runs a piece of the download manager's work on the frame
// thread for a caller on another thread, and waits for it. The plugin's Init
// advises one message sink on the frame for the whole module; its Uninit
// takes it away.
//
//   int32_t speed = 0;
//   if (!frame_call::run([&] { speed = controller->get_speed(); }))
//     return E_FAIL;  // no frame: nothing ran
//
// Thread-safety: create and destroy on the frame thread (the plugin's Init
// and Uninit); run from any thread in between. Called on the frame thread,
// run does the work at once.
#pragma once

#include <functional>

namespace p2sp {

class frame_call {
 public:
  // Advises the module's sink on plugin_services' frame; nothing without a
  // frame.
  static void create();
  static void destroy();

  // True when the work ran (here, or on the frame thread while the caller
  // waited); false when there is no frame or it dropped the message.
  static bool run(const std::function<void()>& work);
  // The caller is on the frame thread (false without a frame).
  static bool on_frame_thread();
};

}  // namespace p2sp
