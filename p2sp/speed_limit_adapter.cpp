/*
 * Passes quota requests and byte reports on to one framework speed limit, and keeps the process's
 * adapter in an atomic pointer. A pointer taken from instance() dies at the next create_instance
 * or destroy_instance, so callers must not keep it across either.
 */
#include "p2sp/speed_limit_adapter.h"

#include <atomic>

#include "interfaces/surfload.h"
#include "p2sp/plugin_services.h"

namespace p2sp {

namespace {

std::atomic<speed_limit_adapter*> s_global{nullptr};

}  // namespace

void speed_limit_adapter::create_instance() {
  platform::com_ptr<ISpeedLimit> limit;
  if (IDownloadLib* host = plugin_services::host())
    host->QueryService(SID_GlobalDownloadSpeedLimit, limit.put_void());
  // The new adapter is published before the old one is deleted, so a second call replaces it
  // without a leak.
  delete s_global.exchange(new speed_limit_adapter(limit.get()));
}

void speed_limit_adapter::destroy_instance() {
  delete s_global.exchange(nullptr);
}

speed_limit_adapter* speed_limit_adapter::instance() {
  return s_global;
}

HRESULT speed_limit_adapter::request(uint32_t wanted,
                                     uint32_t* granted,
                                     uint32_t* wait_ms) {
  if (!limit_)
    return E_POINTER;
  return limit_->Request(wanted, granted, wait_ms);
}

HRESULT speed_limit_adapter::release(uint32_t bytes) {
  if (!limit_)
    return E_POINTER;
  return limit_->Report(bytes);
}

}  // namespace p2sp
