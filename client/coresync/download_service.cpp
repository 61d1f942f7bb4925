#include "client/coresync/download_service.h"

#include <leveldb/env.h>

#include "client/app/zembra_paths.h"
#include "client/common/check.h"
#include "client/common/lazy_instance.h"
#include "client/coresync/event_sinks.h"
#include "interfaces/notifications.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/log/log.h"

namespace {

LazyInstance<DownloadService> g_service;
DownloadService* g_fake = nullptr;
std::string g_host_folder_for_testing;

constexpr char kHostFile[] = "surfload.so";

template <class T>
void ReleaseAndClear(T** p) {
  if (*p) {
    (*p)->Release();
    *p = nullptr;
  }
}

}  // namespace

DownloadService* DownloadService::GetInstance() {
  if (g_fake)
    return g_fake;
  return g_service.Get([] { return new DownloadService(); });
}

void DownloadService::SetInstanceForTesting(DownloadService* fake) {
  g_fake = fake;
}

void DownloadService::SetHostFolderForTesting(const std::string& folder) {
  g_host_folder_for_testing = folder;
}

DownloadService::DownloadService() = default;

DownloadService::~DownloadService() {
  ReleaseAndClear(&usb_import_);
  ReleaseAndClear(&plexa2_);
  ReleaseAndClear(&notifications_);
  ReleaseAndClear(&host_);
  // The sinks end with the process: the engine and the services let them go
  // in Uninit, and the last references are the front end's.
  ReleaseAndClear(&sync_events_);
  ReleaseAndClear(&usb_import_events_);
  ReleaseAndClear(&notify_observer_);
}

bool DownloadService::CreateHost(platform::module_handle module,
                                 REFCLSID clsid,
                                 REFIID iid,
                                 void** out) {
  *out = nullptr;
  if (!module)
    return false;
  auto get = reinterpret_cast<DllGetClassObjectFn>(
      platform::module_symbol(module, "DllGetClassObject"));
  if (!get)
    return false;
  IClassFactory* factory = nullptr;
  if (FAILED(
          get(clsid, IClassFactory::iid, reinterpret_cast<void**>(&factory))) ||
      !factory)
    return false;
  const HRESULT hr = factory->CreateInstance(nullptr, iid, out);
  factory->Release();
  if (FAILED(hr))
    *out = nullptr;
  return *out != nullptr;
}

bool DownloadService::Init() {
  std::string folder = g_host_folder_for_testing;
  if (folder.empty() && !ZembraPathProvider(zembra::APP_FOLDER, &folder))
    return false;
  // Held for the process's life (see the header).
  leveldb::Env::Default();
  host_module_ = platform::load_module(folder + "/" + kHostFile);
  if (!host_module_) {
    ZLOG_WARNING("cannot load " + folder + "/" + kHostFile + ": " +
                 platform::last_module_error());
    return false;
  }
  if (!CreateHost(host_module_, CLSID_DownloadLib, IDownloadLib::iid,
                  reinterpret_cast<void**>(&host_)))
    return false;
  if (FAILED(host_->Init(0, "", 0, "", 0, "")))
    return false;

  IUnknown* engine_service = nullptr;
  if (FAILED(host_->QueryService(SID_Plexa,
                                 reinterpret_cast<void**>(&engine_service))) ||
      !engine_service)
    return false;
  const HRESULT got = engine_service->QueryInterface(
      IPlexa2::iid, reinterpret_cast<void**>(&plexa2_));
  engine_service->Release();
  if (FAILED(got) || !plexa2_) {
    plexa2_ = nullptr;
    return false;
  }
  ZDCHECK(SUCCEEDED(SyncEventsNotify::Create(&sync_events_)));
  plexa2_->Initialize();
  if (sync_events_)
    plexa2_->AddEventSink(sync_events_);

  IUnknown* import_service = nullptr;
  if (FAILED(host_->QueryService(SID_UsbImport,
                                 reinterpret_cast<void**>(&import_service))) ||
      !import_service)
    return false;
  const HRESULT import_got = import_service->QueryInterface(
      IUsbImport::iid, reinterpret_cast<void**>(&usb_import_));
  import_service->Release();
  if (FAILED(import_got) || !usb_import_) {
    usb_import_ = nullptr;
    return false;
  }
  ZDCHECK(SUCCEEDED(UsbImportEventsNotify::Create(&usb_import_events_)));
  if (usb_import_events_)
    usb_import_->AddEventSink(usb_import_events_);
  usb_import_->Init();

  if (FAILED(host_->QueryService(SID_Notifications,
                                 reinterpret_cast<void**>(&notifications_))) ||
      !notifications_) {
    notifications_ = nullptr;
    return false;
  }
  ZDCHECK(SUCCEEDED(NotifyObserver::Create(&notify_observer_)));
  if (notify_observer_)
    notify_observer_->Attach();
  return true;
}

bool DownloadService::Uninit() {
  if (usb_import_) {
    if (usb_import_events_)
      usb_import_->RemoveEventSink(usb_import_events_);
    usb_import_->Uninit();
    ReleaseAndClear(&usb_import_);
  }
  if (plexa2_) {
    if (sync_events_)
      plexa2_->RemoveEventSink(sync_events_);
    plexa2_->Uninitialize();
    ReleaseAndClear(&plexa2_);
  }
  if (notify_observer_) {
    notify_observer_->Detach();
    ReleaseAndClear(&notify_observer_);
  }
  ReleaseAndClear(&notifications_);
  if (host_ && SUCCEEDED(host_->Uninit()))
    ReleaseAndClear(&host_);
  if (host_module_) {
    auto can_unload = reinterpret_cast<HRESULT (*)()>(
        platform::module_symbol(host_module_, "DllCanUnloadNow"));
    if (can_unload && can_unload() == S_OK) {
      platform::free_module(host_module_);
      host_module_ = nullptr;
    }
  }
  return true;
}

IPlexa2* DownloadService::plexa2() const {
  ZDCHECK(plexa2_);
  return plexa2_;
}

INotifications* DownloadService::notifications() const {
  ZDCHECK(notifications_);
  return notifications_;
}

IUsbImport* DownloadService::usb_import() const {
  return usb_import_;
}

IDownloadLib* DownloadService::host() const {
  return host_;
}
