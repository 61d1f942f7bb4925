/*
 * Keeps one process-wide reference each to the frame and the host: create fills both slots,
 * destroy empties them, and the accessors lend out plain pointers.
 */
#include "p2sp/plugin_services.h"

#include <atomic>

namespace p2sp {

namespace {

std::atomic<IAsynFrame*> s_plugin_services_frame{nullptr};  // one reference
std::atomic<IDownloadLib*> s_host{nullptr};  // one reference

}  // namespace

void plugin_services::create(IAsynFrame* frame, IDownloadLib* host) {
  destroy();
  if (frame)
    frame->AddRef();
  if (host)
    host->AddRef();
  s_plugin_services_frame = frame;
  s_host = host;
}

void plugin_services::destroy() {
  // The slot is emptied before the release, so a repeated destroy finds null.
  if (IDownloadLib* host = s_host.exchange(nullptr))
    host->Release();
  if (IAsynFrame* frame = s_plugin_services_frame.exchange(nullptr))
    frame->Release();
}

IAsynFrame* plugin_services::frame() {
  return s_plugin_services_frame;
}

IDownloadLib* plugin_services::host() {
  return s_host;
}

}  // namespace p2sp
