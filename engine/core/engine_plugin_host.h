// The host (IDownloadLib) the engine plugin was given in its Init, for engine
// code that reaches the host's services. The plugin's entry sets it in Init
// and clears it in Uninit; the holder keeps one reference.
//
// Thread-safety: set on the frame thread while no engine thread uses the
// host; read from any thread in between.
#pragma once

struct IDownloadLib;

namespace engine {

// The host, without a reference for the caller; null outside Init..Uninit.
IDownloadLib* get_engine_plugin_host();
// Takes a reference on `host` first, then releases the one held (the same
// pointer keeps its single reference); null releases it.
void set_engine_plugin_host(IDownloadLib* host);

}  // namespace engine
