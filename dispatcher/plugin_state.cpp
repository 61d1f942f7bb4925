#include "dispatcher/plugin_state.h"

#include <atomic>

#include "platform/com/com.h"

namespace dispatcher {

// Built by the module's static initialisation before any export can be
// called, and destroyed at its unload, after the plugin's Uninit saved the
// bandwidth history under them.
const std::string bandwidth_detector_section = "bandwidth_detector";
const std::string local_history_bandwidth_key = "local_history_bandwidth";
mutex global_dispatcher_lock;

namespace {

IDownloadLib* g_host = nullptr;
platform::com_ptr<IAsynFrame>* g_frame = nullptr;
std::atomic<uint64_t> g_total_bytes{0};
std::atomic<int32_t> g_live_bridges{0};

}  // namespace

IDownloadLib* plugin_host() {
  return g_host;
}

void set_plugin_host(IDownloadLib* host) {
  g_host = host;
}

void frame_holder::create(IAsynFrame* frame) {
  if (!g_frame)
    g_frame = new platform::com_ptr<IAsynFrame>(frame);
}

void frame_holder::destroy() {
  delete g_frame;
  g_frame = nullptr;
}

IAsynFrame* frame_holder::frame() {
  return g_frame ? g_frame->get() : nullptr;
}

uint64_t total_download_bytes() {
  return g_total_bytes.load(std::memory_order_relaxed);
}

void add_total_download_bytes(uint64_t bytes) {
  g_total_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

void reset_total_download_bytes() {
  g_total_bytes.store(0, std::memory_order_relaxed);
}

void count_bridge_in() {
  g_live_bridges.fetch_add(1, std::memory_order_relaxed);
}

void count_bridge_out() {
  g_live_bridges.fetch_sub(1, std::memory_order_relaxed);
}

int32_t live_bridge_count() {
  return g_live_bridges.load(std::memory_order_relaxed);
}

}  // namespace dispatcher
