/*
 * Holds the host in an atomic pointer; the exchange hands each replaced host to one caller, which
 * releases it once.
 */
#include "engine/core/engine_plugin_host.h"

#include <atomic>

#include "interfaces/surfload.h"

namespace engine {

namespace {

std::atomic<IDownloadLib*> g_host{nullptr};  // one reference while set

}  // namespace

IDownloadLib* get_engine_plugin_host() {
  return g_host.load(std::memory_order_acquire);
}

void set_engine_plugin_host(IDownloadLib* host) {
  if (host)
    host->AddRef();
  IDownloadLib* old = g_host.exchange(host, std::memory_order_acq_rel);
  if (old)
    old->Release();
}

}  // namespace engine
