/*
 * Loads the host library, makes its host object and gets the settings, engine, photo-import and
 * notifications services from it, in that order. A failed step ends Init with false but keeps the
 * pointers already obtained, and Uninit tests each pointer, so it can run after a partial start.
 * The sinks come from makers installed beforehand, since Init reads them while attaching. The
 * service pointers are owned references, which Uninit or the destructor releases, while callers
 * borrow them through the accessors.
 */
#include "client/coresync/download_service.h"

#include <leveldb/env.h>

#include <mutex>
#include <set>
#include <sstream>

#include "client/common/check.h"
#include "client/common/lazy_instance.h"
#include "client/common/user_lines.h"
#include "client/common/zembra_paths.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "interfaces/notifications.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
#include "platform/log/log.h"

namespace {

LazyInstance<DownloadService> g_service;
DownloadService* g_fake = nullptr;
// Three function pointers copied in by InstallEngineSinks and read by Init. The default holds null
// makers, which leaves a service running without a sink.
EngineSinks g_sinks;
std::string g_host_folder_for_testing;

constexpr char kHostFile[] = "surfload.so";

// Says each module the host lists as not loaded, once: the client has no
// status window yet, so the line goes to the user's terminal.
class ModuleWatch : public platform::com_object_root<ISettingEvents> {
 public:
  void Take(const std::string& text) {
    // Init calls Take directly and OnStringChanged calls it from a settings event; the lock keeps
    // said_ consistent if the two overlap.
    std::lock_guard<std::mutex> hold(lock_);
    std::istringstream lines(text);
    // The insert succeeds only for a line not yet in said_. When the list grows from one line "a"
    // to the lines "a" and "b", the second call says just "b".
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && said_.insert(line).second)
        user_lines::Say(line);
  }
  HRESULT OnInt64Changed(uint32_t, const char*, uint32_t, const char*, int64_t,
                         int64_t) override {
    return S_OK;
  }
  HRESULT OnIntChanged(uint32_t, const char*, uint32_t, const char*, int32_t,
                       int32_t) override {
    return S_OK;
  }
  HRESULT OnStringChanged(uint32_t section_length,
                          const char* section,
                          uint32_t key_length,
                          const char* key,
                          uint32_t,
                          const char*,
                          uint32_t value_length,
                          const char* value) override {
    // Section and key come with lengths, so they are compared as views and need no terminating
    // zero.
    if (std::string_view(section, section_length) == setting_name::kEnv &&
        std::string_view(key, key_length) == setting_name::kMissingModules)
      Take(std::string(value, value_length));
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::set<std::string> said_;  // guarded by lock_
};

// Clearing the pointer after the release makes a second call do nothing. The destructor relies on
// this, as Uninit may have released some of the same members before.
template <class T>
void ReleaseAndClear(T** p) {
  if (*p) {
    (*p)->Release();
    *p = nullptr;
  }
}

// A new sink of `make`, else null ("not joined" when no maker is
// installed).
template <class Sink>
Sink* MakeSink(Sink* (*make)(), const char* what) {
  if (!make) {
    ZLOG_WARNING(std::string("not joined: ") + what);
    return nullptr;
  }
  Sink* sink = make();
  ZDCHECK(sink);
  return sink;
}

}  // namespace

void InstallEngineSinks(EngineSinks sinks) {
  g_sinks = sinks;
}

DownloadService* DownloadService::GetInstance() {
  // The fake wins before the lazy instance is touched, so a test that sets it early never creates
  // the real service here.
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

// Releases whatever Uninit left or never reached, the services before the host that gave them. It
// detaches no sink and stops no service; that is Uninit's work.
DownloadService::~DownloadService() {
  ReleaseAndClear(&usb_import_);
  ReleaseAndClear(&plexa2_);
  ReleaseAndClear(&notifications_);
  ReleaseAndClear(&settings_);
  ReleaseAndClear(&host_);
  ReleaseAndClear(&module_watch_);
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
  // A call that reports success but hands back no factory counts as a failure too.
  if (FAILED(
          get(clsid, IClassFactory::iid, reinterpret_cast<void**>(&factory))) ||
      !factory)
    return false;
  const HRESULT hr = factory->CreateInstance(nullptr, iid, out);
  // The factory serves for this one instance, so its reference is dropped whether or not the
  // instance was made.
  factory->Release();
  if (FAILED(hr))
    *out = nullptr;
  return *out != nullptr;
}

void DownloadService::SetScreenSize(int width, int height) {
  // The two sides count together or not at all: 1920 by 0 is kept as 0, 0, and so is any negative
  // side.
  screen_width_ = width > 0 && height > 0 ? width : 0;
  screen_height_ = width > 0 && height > 0 ? height : 0;
}

bool DownloadService::Init() {
  std::string folder = g_host_folder_for_testing;
  // A folder set by a test skips the path lookup, so a lookup failure matters only without one.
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
  // Watched before the engine loads the plugins it asks for.
  if (SUCCEEDED(host_->QueryService(SID_Setting,
                                    reinterpret_cast<void**>(&settings_))) &&
      settings_) {
    setting_view::set_int64(settings_, setting_name::kEnv, "screen_width",
                            screen_width_);
    setting_view::set_int64(settings_, setting_name::kEnv, "screen_height",
                            screen_height_);
    // The local pointer owns one reference and the AddRef below gives module_watch_ its own, so
    // the watch lives on for Uninit's Unadvise after Init returns.
    auto watch = platform::make_com_object<ModuleWatch>();
    module_watch_ = watch.get();
    module_watch_->AddRef();
    settings_->Advise(module_watch_);
    std::string listed;
    CStringSetter setter(listed);
    // The current list is read after Advise, so a module added between the two is not missed. If
    // both report it, said_ drops the repeat.
    if (SUCCEEDED(setting_view::get_string(settings_, setting_name::kEnv,
                                           setting_name::kMissingModules, &setter)))
      watch->Take(listed);
  }

  IUnknown* engine_service = nullptr;
  // The service is fetched as IUnknown and then asked for IPlexa2. The first reference is released
  // at once, whatever the answer, because plexa2_ holds its own.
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
  plexa2_->Initialize();
  sync_events_ = MakeSink(g_sinks.make_engine_sink, "the engine's event sink");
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
  usb_import_events_ =
      MakeSink(g_sinks.make_usb_import_sink, "the photo import's event sink");
  // Attached before the import is started, so an event raised during the start already has a
  // receiver.
  if (usb_import_events_)
    usb_import_->AddEventSink(usb_import_events_);
  usb_import_->Init();

  if (FAILED(host_->QueryService(SID_Notifications,
                                 reinterpret_cast<void**>(&notifications_))) ||
      !notifications_) {
    notifications_ = nullptr;
    return false;
  }
  notify_observer_ = MakeSink(g_sinks.make_notifications_sink,
                              "the notifications' event sink");
  if (notify_observer_)
    notifications_->Advise(notify_observer_);
  return true;
}

bool DownloadService::Uninit() {
  if (usb_import_) {
    // The sink is removed while the service still runs and the pointer is still held; after the
    // release below there would be nothing to remove it from.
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
    // A history request still out will not be answered now.
    SyncDetailsPanelHandler::OnEngineGone();
  }
  if (notify_observer_) {
    if (notifications_)
      notifications_->Unadvise(notify_observer_);
    ReleaseAndClear(&notify_observer_);
  }
  ReleaseAndClear(&notifications_);
  if (settings_) {
    settings_->Unadvise(module_watch_);
    ReleaseAndClear(&settings_);
  }
  // The host is let go only when its own Uninit succeeded; otherwise the pointer stays until the
  // destructor.
  if (host_ && SUCCEEDED(host_->Uninit()))
    ReleaseAndClear(&host_);
  if (host_module_) {
    auto can_unload = reinterpret_cast<HRESULT (*)()>(
        platform::module_symbol(host_module_, "DllCanUnloadNow"));
    // Compared with S_OK exactly: a module still in use answers S_FALSE, which is also a success
    // code and would pass SUCCEEDED.
    if (can_unload && can_unload() == S_OK) {
      platform::free_module(host_module_);
      host_module_ = nullptr;
    }
  }
  return true;
}

// The pointer is lent without a new reference, so a caller that needs it beyond the current call
// must take one, as RequestQuit does with its com_ptr.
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
