// The plugin's process-wide state besides its singletons: the host it was
// started with, the frame holder every bridge sets its timer through, the
// byte total of all pipes and the count of live bridges; and the static
// texts and lock that exist from the module's load to its unload (the
// section and key of the bandwidth history, the global dispatcher's lock).
//
// Thread-safety: the host pointer and the frame holder are set and cleared by
// Init and Uninit on the frame thread and read there. The byte total and the
// bridge count change on the frame thread and may be read from any thread
// (the statistics record and the host's unload question read them).
#pragma once

#include <cstdint>
#include <string>

#include "common/com_utility/mutex.h"
#include "interfaces/framework.h"
#include "interfaces/surfload.h"

namespace dispatcher {

// The host of the plugin, without a reference of its own (the entry object
// holds one); null outside Init..destruction.
IDownloadLib* plugin_host();
void set_plugin_host(IDownloadLib* host);

// One counted reference to the frame service, from Init to Uninit.
class frame_holder {
 public:
  // Keeps a reference to `frame`; nothing when a holder exists.
  static void create(IAsynFrame* frame);
  static void destroy();
  // The held frame, or null.
  static IAsynFrame* frame();
};

// Bytes received by all pipes of all tasks since Init.
uint64_t total_download_bytes();
void add_total_download_bytes(uint64_t bytes);
void reset_total_download_bytes();

// Live bridges: a bridge counts itself in when made and out when it goes.
void count_bridge_in();
void count_bridge_out();
int32_t live_bridge_count();

// Where the bandwidth history keeps its value in the statistics store.
extern const std::string bandwidth_detector_section;  // "bandwidth_detector"
extern const std::string
    local_history_bandwidth_key;  // "local_history_bandwidth"

// Guards the global dispatcher's connection limits and its total speed
// (global_dispatcher.h).
extern mutex global_dispatcher_lock;

}  // namespace dispatcher
