/*
 * Carries the host's calls to the controller as messages, and the module's events back to the
 * host's sink. StartUpdate, SetProxy and Recheck post their message, while Stop sends it; without
 * a controller they still return S_OK. An event takes a reference to the global service under
 * g_service_lock, then calls the sink under that service's sink_lock_. With no service or no sink
 * set, the event is dropped.
 */
#include "update/CZembraUpdate.h"

#include <algorithm>
#include <memory>

#include "common/asyn_io_frame/proxy_info.h"
#include "interfaces/framework.h"
#include "update/io_thread_handler.h"
#include "update/update_events.h"

namespace zembra_update {

namespace {

std::mutex g_service_lock;
platform::com_ptr<CZembraUpdate> g_service;  // guarded by g_service_lock

platform::com_ptr<CZembraUpdate> current_service() {
  std::lock_guard<std::mutex> hold(g_service_lock);
  return g_service;
}

// g_service_lock is already free when the sink runs, and the reference held here keeps the service
// alive even if set_update_service clears the global meanwhile.
void raise(const std::function<void(IZembraUpdateEvents*)>& fn) {
  if (platform::com_ptr<CZembraUpdate> service = current_service())
    service->with_sink(fn);
}

std::u16string text_or_empty(const char16_t* text) {
  return text ? std::u16string(text) : std::u16string();
}

// A text field of the proxy record, its length held to the field.
std::string record_text(const char* field, uint32_t length) {
  // Takes the bytes by count without looking for a terminator; a length of 300 is cut to 256.
  return std::string(field, std::min<uint32_t>(length, 256));
}

}  // namespace

void set_update_service(CZembraUpdate* service) {
  // Declared before the guard, so it is destroyed after the unlock: if this was the last
  // reference, the service's destructor runs outside g_service_lock.
  platform::com_ptr<CZembraUpdate> old;
  std::lock_guard<std::mutex> hold(g_service_lock);
  old = std::move(g_service);
  g_service = service;
}

namespace update_events {

void checking_for_update() {
  raise([](IZembraUpdateEvents* s) { s->OnCheckingForUpdate(); });
}

void update_available(const std::u16string& version, int32_t force) {
  // The sink gets a pointer into the caller's string, so it must copy what it wants to keep after
  // the event.
  raise([&](IZembraUpdateEvents* s) {
    s->OnUpdateAvailable(version.c_str(), force);
  });
}

void waiting_to_download() {
  raise([](IZembraUpdateEvents* s) { s->OnWaitingToDownload(); });
}

void downloading(const std::u16string& progress) {
  raise([&](IZembraUpdateEvents* s) { s->OnDownloading(progress.c_str()); });
}

void complete(int32_t stage, int32_t code) {
  raise([&](IZembraUpdateEvents* s) { s->OnComplete(stage, code); });
}

void package_info(const std::string& version,
                  const std::u16string& path,
                  int32_t force,
                  const std::string& package_url) {
  raise([&](IZembraUpdateEvents* s) {
    s->OnPackageInfo(version.c_str(), path.c_str(), force, package_url.c_str());
  });
}

}  // namespace update_events

CZembraUpdate::CZembraUpdate() = default;

CZembraUpdate::~CZembraUpdate() = default;

void CZembraUpdate::with_sink(
    const std::function<void(IZembraUpdateEvents*)>& raise_fn) {
  // Recursive, so that a sink can call SetEvents or ClearEvents from its own event. Another thread
  // calling them waits until the running event returns.
  std::lock_guard<std::recursive_mutex> hold(sink_lock_);
  // A copy: the sink may replace itself from inside its event.
  platform::com_ptr<IZembraUpdateEvents> sink = sink_;
  if (sink)
    raise_fn(sink.get());
}

HRESULT CZembraUpdate::SetEvents(IZembraUpdateEvents* sink) {
  platform::com_ptr<IZembraUpdateEvents> old;
  std::lock_guard<std::recursive_mutex> hold(sink_lock_);
  old = std::move(sink_);
  sink_ = sink;
  return S_OK;
}

// The argument is ignored: whichever sink is set gets removed.
HRESULT CZembraUpdate::ClearEvents(IZembraUpdateEvents*) {
  platform::com_ptr<IZembraUpdateEvents> old;
  std::lock_guard<std::recursive_mutex> hold(sink_lock_);
  old = std::move(sink_);
  return S_OK;
}

HRESULT CZembraUpdate::StartUpdate(const char16_t* program,
                                   const char16_t* running_version,
                                   uint8_t flag,
                                   const char16_t* channel,
                                   const char16_t* base_folder) {
  controller_use controller;
  if (!controller)
    return S_OK;
  auto job = std::make_unique<update_job>();
  job->program = text_or_empty(program);
  job->running_version = text_or_empty(running_version);
  job->flag = flag;
  job->channel = text_or_empty(channel);
  job->base_folder = text_or_empty(base_folder);
  // The job travels as a plain integer, so ownership passes only when the post succeeds; otherwise
  // the unique_ptr still deletes it.
  if (SUCCEEDED(controller->sender()->PostMessage(
          kStartMessage, reinterpret_cast<uintptr_t>(job.get()), 0)))
    job.release();
  return S_OK;
}

HRESULT CZembraUpdate::Stop() {
  controller_use controller;
  if (controller)
    controller->sender()->SendMessage(kStopMessage, 0, 0);
  return S_OK;
}

HRESULT CZembraUpdate::SetProxy(const proxy_record* proxy,
                                int32_t use_system_proxy) {
  frame_client::proxy_info info;
  if (proxy) {
    info.type = static_cast<int32_t>(proxy->type);
    info.host = record_text(proxy->host, proxy->host_length);
    // Only the low 16 bits count as the port: 65616 becomes 80.
    info.port = static_cast<int32_t>(proxy->port & 0xFFFF);
    info.user = record_text(proxy->user, proxy->user_length);
    info.password = record_text(proxy->password, proxy->password_length);
  }
  // A null record with the system flag set stores a default info; with neither, the earlier
  // setting stays. This comes before the post because the message itself carries no proxy data.
  if (proxy || use_system_proxy)
    frame_client::set_proxy_info(info, use_system_proxy != 0);
  controller_use controller;
  if (controller)
    controller->sender()->PostMessage(kProxyMessage, 0, 0);
  return S_OK;
}

HRESULT CZembraUpdate::Recheck(void* reserved) {
  controller_use controller;
  if (controller)
    controller->sender()->PostMessage(kRecheckMessage,
                                      reinterpret_cast<uintptr_t>(reserved), 0);
  return S_OK;
}

}  // namespace zembra_update
