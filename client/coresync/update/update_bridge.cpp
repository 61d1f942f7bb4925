/*
 * Carries the update service's callbacks to the UI thread and the handler's start and stop
 * requests to the service. Connect creates the sink, asks the host for the service and hands it
 * the sink; StartUpdate and Stop then work on the attached service. Each callback copies its
 * arguments into a record, which PostEvent moves into a UI task that looks up the handler
 * singleton when it runs. Failures in Connect take another way: ReportFailure posts a task that
 * holds the bridge itself and asks it for its handler.
 */
#include "client/coresync/update/update_bridge.h"

#include <utility>

#include "client/common/install_info.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/download_service.h"
#include "client/coresync/update/update_handler.h"
#include "interfaces/surfload.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

// A null pointer becomes an empty string, because constructing a std::basic_string from null is
// undefined.
std::u16string Copy(const char16_t* text) {
  return text ? std::u16string(text) : std::u16string();
}

std::string Copy(const char* text) {
  return text ? std::string(text) : std::string();
}

// One update event on UI; the record travels with the task.
void PostEvent(const char* location,
               int code,
               int value,
               UpdateRecord record = UpdateRecord()) {
  // UpdateRecord holds unique_ptr members and so can only be moved. Behind a shared_ptr the lambda
  // stays copyable, and the record lives until the task is gone.
  auto held = std::make_shared<UpdateRecord>(std::move(record));
  ZembraThread::PostTask(
      ZembraThread::UI, FROM_HERE_NAMED(location), [code, value, held] {
        ZembraUpdateHandler::GetInstance()->OnUpdateEvent(code, value, *held);
      });
}

}  // namespace

// ---- ZembraUpdateEventsNotify ----

HRESULT ZembraUpdateEventsNotify::Create(ZembraUpdateEventsNotify** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  platform::com_ptr<ZembraUpdateEventsNotify> sink =
      platform::make_com_object<ZembraUpdateEventsNotify>();
  // The out-pointer is already null here, so a caller that ignores the result finds no stale
  // pointer.
  if (!sink)
    return E_OUTOFMEMORY;
  *out = sink.detach();
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnCheckingForUpdate() {
  PostEvent("ZembraUpdateEventsNotify::OnCheckingForUpdate", 1, 0);
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnUpdateAvailable(const char16_t* description,
                                                    int32_t type) {
  UpdateRecord r;
  r.available = std::make_unique<UpdateAvailableInfo>();
  r.available->description = Copy(description);
  r.available->type = type;
  PostEvent("ZembraUpdateEventsNotify::OnUpdateAvailable", 2, 0, std::move(r));
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnWaitingToDownload() {
  PostEvent("ZembraUpdateEventsNotify::OnWaitingToDownload", 3, 0);
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnDownloading(const char16_t* progress) {
  UpdateRecord r;
  r.text = std::make_unique<std::u16string>(Copy(progress));
  PostEvent("ZembraUpdateEventsNotify::OnDownloading", 4, 0, std::move(r));
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnComplete(int32_t stage, int32_t result) {
  // Stage 1 is a completed check and gives event 8; other stages give event 11. OnComplete(2, 8)
  // thus arrives as code 11 with value 8.
  PostEvent("ZembraUpdateEventsNotify::OnComplete", stage == 1 ? 8 : 11,
            result);
  // The next check is armed after a failure as well as after a success. It goes through a task
  // because the handler's timer state belongs to the UI thread.
  ZembraThread::PostTask(
      ZembraThread::UI, FROM_HERE_NAMED("ZembraUpdateHandler::StartCheckAgain"),
      [] {
        ZembraUpdateHandler::GetInstance()->StartCheckAgain(kRecheckDelayMs);
      });
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnPackageInfo(const char* version,
                                                const char16_t* path,
                                                int32_t type,
                                                const char* url) {
  UpdateRecord r;
  r.package = std::make_unique<UpdatePackageInfo>();
  r.package->version = Copy(version);
  r.package->installer_path = Copy(path);
  r.package->type = type;
  r.package->url = Copy(url);
  PostEvent("ZembraUpdateEventsNotify::OnPackageInfo", 10, 0, std::move(r));
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnWaitingToInstall() {
  PostEvent("ZembraUpdateEventsNotify::OnWaitingToInstall", 5, 0);
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnInstalling() {
  PostEvent("ZembraUpdateEventsNotify::OnInstalling", 6, 0);
  return S_OK;
}

HRESULT ZembraUpdateEventsNotify::OnPause() {
  PostEvent("ZembraUpdateEventsNotify::OnPause", 7, 0);
  return S_OK;
}

// ---- ZembraUpdate ----

ZembraUpdate::~ZembraUpdate() = default;

bool ZembraUpdate::Connect() {
  ZembraUpdateEventsNotify* sink = nullptr;
  HRESULT hr = ZembraUpdateEventsNotify::Create(&sink);
  if (FAILED(hr)) {
    ReportFailure(hr, 7);
    return false;
  }
  // Create handed over one reference; attach takes it without adding another.
  sink_.attach(sink);
  platform::com_ptr<IDownloadLib> host(DownloadService::GetInstance()->host());
  IZembraUpdate* service = nullptr;
  hr = host ? host->QueryService(SID_ZembraUpdate,
                                 reinterpret_cast<void**>(&service))
            : E_NOINTERFACE;
  // A service pointer that stays null counts as a failure even when the call succeeded, and is
  // then reported as E_NOINTERFACE.
  if (FAILED(hr) || !service) {
    ReportFailure(FAILED(hr) ? hr : E_NOINTERFACE, 7);
    return false;
  }
  service_.attach(service);
  service_->SetEvents(sink_.get());
  return true;
}

bool ZembraUpdate::StartUpdate() {
  std::string folder;
  PathService::Get(zembra::UPDATE_FOLDER, &folder);
  // Kept in a member so that running_version() can answer later; it is refreshed on each start,
  // with or without a service.
  running_version_ = GetProductVersion();
  const std::u16string channel = GetInstallChannel();
  if (service_)
    service_->StartUpdate(u"zembra", running_version_.c_str(), 0,
                          channel.c_str(),
                          platform::utf8_to_utf16(folder).c_str());
  return true;
}

void ZembraUpdate::Stop() {
  if (!service_)
    return;
  // The run is stopped before the sink is taken away, and the service is released last. Events
  // already posted to UI still reach the handler, since they don't go through the bridge.
  service_->Stop();
  service_->ClearEvents(sink_.get());
  service_.reset();
}

void ZembraUpdate::ReportFailure(HRESULT error, int code) {
  ZLOG_INFO("Communication with Zembra_Update failed: " +
            std::to_string(static_cast<uint32_t>(error)) +
            " error: " + std::to_string(code));
  // shared_from_this needs a shared_ptr that already owns the bridge, so Connect must not be
  // called on a stack object or from the constructor. The copy keeps the bridge alive until the
  // task has run; ClearHandler may have nulled handler_ by then.
  std::shared_ptr<ZembraUpdate> self = shared_from_this();
  ZembraThread::PostTask(
      ZembraThread::UI, FROM_HERE_NAMED("ZembraUpdate::ReportFailure"),
      [self, code] {
        if (self->handler_)
          self->handler_->OnUpdateEvent(11, code, UpdateRecord());
      });
}
