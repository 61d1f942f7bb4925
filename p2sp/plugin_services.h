// plugin_services: the download manager's hold on the frame and the host,
// made by the plugin's Init and taken down by its Uninit. Every frame object
// of the download manager (message sinks, operations, sockets, files,
// timers) is made and driven through frame().
//
// Until the plugin entry fills it, frame() is null: the client classes then
// hold no frame object and their calls answer failures (see each class).
// Tests install a frame of their own with create().
//
// Thread-safety: create() and destroy() run on the thread of the plugin's
// Init and Uninit; the accessors may be called from any thread in between.
#pragma once

#include "interfaces/framework.h"
#include "interfaces/surfload.h"

namespace p2sp {

class plugin_services {
 public:
  // Holds a reference to each (either may be null); a holder made before is
  // released first.
  static void create(IAsynFrame* frame, IDownloadLib* host);
  // Releases the host first, then the frame; nothing when none is held.
  static void destroy();

  // Without a reference for the caller; null before create and after
  // destroy.
  static IAsynFrame* frame();
  static IDownloadLib* host();
};

}  // namespace p2sp
