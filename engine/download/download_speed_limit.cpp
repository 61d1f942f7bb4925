/*
 * Gives each adapter its own speed limiter, parented to the plugin host's global download limit
 * when one is found, and forwards requests and consumption reports to it.
 */
#include "engine/download/download_speed_limit.h"

#include <atomic>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "engine/core/engine_plugin_host.h"
#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/com.h"

namespace engine {

namespace {

std::atomic<long> s_download_adapters{0};

}  // namespace

download_speed_limit_adapter::download_speed_limit_adapter() {
  platform::com_ptr<ISpeedLimit> global;
  if (IDownloadLib* host = get_engine_plugin_host())
    host->QueryService(SID_GlobalDownloadSpeedLimit, global.put_void());
  IAsynFrame* frame = frame_client::client_frame();
  // Without a frame m_limit stays null; construction still completes, and request() and release()
  // then return E_FAIL.
  if (frame && SUCCEEDED(frame->CreateSpeedLimit(&m_limit)) && m_limit &&
      global)
    m_limit->SetParent(global.get());
  // Counted even when no limiter was made, since the destructor decrements unconditionally.
  ++s_download_adapters;
}

download_speed_limit_adapter::~download_speed_limit_adapter() {
  --s_download_adapters;
}

HRESULT download_speed_limit_adapter::request(uint32_t wanted,
                                              uint32_t* granted,
                                              uint32_t* wait_ms) {
  if (!m_limit)
    return E_FAIL;
  return m_limit->Request(wanted, granted, wait_ms);
}

HRESULT download_speed_limit_adapter::release(uint32_t consumed) {
  if (!m_limit)
    return E_FAIL;
  return m_limit->Report(consumed);
}

// A snapshot: another thread may create or destroy an adapter right after the read.
long download_speed_limit_adapter::live_count() {
  return s_download_adapters;
}

}  // namespace engine
