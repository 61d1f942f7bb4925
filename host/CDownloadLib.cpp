/*
 * Runs the host: it keeps the service registry, starts the frame plugin and loads and unloads the
 * others on the frame thread. Init prepares settings, statistics and the plugin table, starts the
 * frame and waits until OnAsynFrameStart has loaded the startup plugins. Later loads come from the
 * timer, LoadPlugin, or a QueryService for an absent service, and reach the frame thread by
 * message. lock_ guards registry and table and is re-entered by nested calls; loaded_lock_ guards
 * the loaded list and is taken after lock_ when both are needed. Uninit undoes this, releasing
 * objects before their modules.
 */
#include "host/CDownloadLib.h"

#include <cstdio>

#include "common/base/vexal_assert.h"
#include "common/com_utility/com_string.h"
#include "common/com_utility/module_utility.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/utils/app_path.h"
#include "common/utils/charset.h"
#include "common/utils/string_convert.h"
#include "host/CCtData.h"
#include "host/CSetting.h"
#include "host/CStatDat.h"
#include "host/frame_thread.h"
#include "host/host_folder.h"
#include "host/module_name.h"
#include "host/setting.h"
#include "host/stat_data.h"
#include "platform/log/log.h"
#include "platform/text/mlang.h"
#include "platform/time/tick.h"

namespace host {

namespace {

constexpr uintptr_t kLoadTimer = 1;  // every second: due plugins
constexpr uintptr_t kSaveTimer = 2;  // every minute: statistics file
// Sent to the frame thread through OnMessage. Loading passes a plugin_entry pointer, unloading a
// std::string pointer; both pass the address of an int32_t for the result.
constexpr uint32_t kLoadMessage = 0;
constexpr uint32_t kUnloadMessage = 1;

// A delay of 0 loads the plugin at frame start, and a positive one that many milliseconds after
// start. With -1 it waits until LoadPlugin names it or one of its services is asked for.
struct builtin_plugin {
  const char* dll;
  const char* clsid;
  int32_t delay;
};
// Used when the settings list no plugins. The frame module has no row, since StartFrame loads it
// on its own.
const builtin_plugin kBuiltinPlugins[] = {
    {"hopwire.dll", "{E3732DC9-1F77-44dc-A332-A686A8745F9E}", -1},
    {"stashwell.dll", "{86524B8D-699B-413b-997E-64AB39DF4F0E}", -1},
    {"plexa.dll", "{B15875F3-B715-4f50-AECD-B4764D5C21B5}", -1},
    {"vigilo.dll", "{8A1E8319-C1D0-4e32-8487-9EFE7AF61F7A}", -1},
    {"stat.dll", "{75CB3146-82EE-4c06-95DD-01B09FF38266}", -1},
    {"cloudtally.dll", "{9E910A6E-B661-4d47-BD6C-60559795EFFD}", 10000},
    {"tallomark.dll", "{B86C153E-836B-489B-A333-930A7F22A1D4}", -1},
    {"zembra_update.dll", "{A464204A-71B3-47db-9B43-E5D252B165C7}", -1},
    {"notifications.dll", "{9346072D-1CB2-4682-AE01-B18BF03BFA6C}", -1},
    {"blockdispatch.dll", "{0E35B941-FC27-49ca-BDEC-233BBB4FA453}", -1},
    {"peerfetch.dll", "{9103D32A-8487-46fa-A2C7-28C3103A19A4}", -1},
};

// Tells QueryService which module to load for an absent service. The name must equal a dll name in
// the plugin table, or FindPluginEntry finds nothing to load.
struct builtin_service {
  GUID service;
  const char* dll;
};
const builtin_service kBuiltinServices[] = {
    {platform::guid("{56859D2F-D56B-439A-BD79-6211C333D05B}"), "hopwire.dll"},
    {platform::guid("{82B08F8B-1ECC-4240-8A33-D2E19E51C135}"), "stashwell.dll"},
    {platform::guid("{45A935AA-9822-4FA5-9DE3-579E76522C94}"), "plexa.dll"},
    {platform::guid("{6782F93B-40FE-4F7F-9888-E73C6323221F}"), "vigilo.dll"},
    {platform::guid("{772D1C1A-319C-4433-9DCE-2499CCBC503A}"), "stat.dll"},
    {platform::guid("{807B1CD3-9260-43D7-B213-EFF3020D2F95}"),
     "cloudtally.dll"},
    {platform::guid("{FEBBC3B4-32CE-4B63-927B-95D8212DA092}"), "tallomark.dll"},
    {platform::guid("{1A15FB40-EDA9-484B-AA27-5E6B1CEAC0FB}"),
     "zembra_update.dll"},
    {platform::guid("{0A0646D1-D8FD-4CD4-B97B-567062D4955D}"),
     "notifications.dll"},
    {platform::guid("{91453857-E5CB-4C2F-B0C5-74F961850055}"),
     "blockdispatch.dll"},
    {platform::guid("{CF9EF3F6-C62D-4CD7-A5DF-9DA74392F5D7}"), "peerfetch.dll"},
};

// A class id text that does not parse names no class any module knows.
GUID parse_class_id(const std::string& text) {
  GUID g = GUID_NULL;
  platform::parse_guid(text, &g);
  return g;
}

// With length 0 the pointer is not read, so it may be null.
std::string text_of(uint32_t length, const char* text) {
  return length ? std::string(text, length) : std::string();
}

// Does not return, so callers use the frame pointer after their check without another branch.
[[noreturn]] void frame_missing(int line) {
  vexal_assert_fail("_asyn_frame", "vexal_assert", ".\\DownloadLib", line);
}

}  // namespace

// The frame module is fixed here and is not read from the settings or from the list given to Init.
CDownloadLib::CDownloadLib() {
  start_tick_ = platform::tick_count();
  frame_entry_.dll_name = "framework.dll";
  frame_entry_.class_id = "{418A6572-27A1-4c14-9DB2-FBDD7BAFE6AA}";
}

// Gives back the uses of the two shared stores, one of each for a full Init. They are held past
// Uninit, so the stores stay available until this object goes.
CDownloadLib::~CDownloadLib() {
  while (stat_uses_-- > 0)
    stat_data::release();
  while (setting_uses_-- > 0)
    setting::release();
  speed_limit_.reset();
  frame_.reset();
  services_.clear();
}

void* CDownloadLib::query_more(REFIID riid) {
  if (riid == IDownloadLib::iid)
    return static_cast<IDownloadLib*>(this);
  return nullptr;
}

// Returns a counted copy, so the frame object stays alive for the caller even if UnregisterService
// clears frame_ right after the lock is released.
platform::com_ptr<IAsynFrame> CDownloadLib::frame() {
  mutex_scoped_lock guard(lock_);
  return frame_;
}

platform::com_ptr<CSetting> CDownloadLib::setting_object() {
  mutex_scoped_lock guard(lock_);
  return setting_object_;
}

HRESULT CDownloadLib::Advise(IDownloadLibEvents* sink) {
  return CEventsRaiser<IDownloadLibEvents>::Advise(sink);
}

HRESULT CDownloadLib::Unadvise(IDownloadLibEvents* sink) {
  return CEventsRaiser<IDownloadLibEvents>::Unadvise(sink);
}

HRESULT CDownloadLib::GetReservedValue(uint32_t* value) {
  *value = 0;
  return S_OK;
}

// Creates just the objects that are absent, so it can be called at any point. RegisterService and
// FindService call it with lock_ already held.
void CDownloadLib::CreateServiceObjects() {
  mutex_scoped_lock guard(lock_);
  if (!setting_object_)
    setting_object_ = platform::make_com_object<CSetting>();
  if (!stat_object_)
    stat_object_ = platform::make_com_object<CStatDat>();
  if (!stat_encrypt_object_)
    stat_encrypt_object_ = platform::make_com_object<CStatDatEncrypt>();
}

HRESULT CDownloadLib::Init(uint32_t list_length,
                           const char* list,
                           uint32_t base_length,
                           const char* base,
                           uint32_t,
                           const char*) {
  // Nested calls are only counted, and their arguments are ignored; a matching number of Uninit
  // calls ends the cycle.
  if (++init_count_ > 1)
    return S_OK;
  // A new cycle after a full Uninit starts from a clean table and waits for
  // its own frame start.
  start_event_.reset();
  {
    mutex_scoped_lock guard(lock_);
    plugins_.clear();
    service_dlls_.clear();
    reported_missing_.clear();
    missing_text_.clear();
  }

  // The base folder is read by its length: a caller's text need not end in
  // a zero byte.
  std::string folder =
      base_length ? text_of(base_length, base) : get_app_data_dir(true, false);
  // No separator is inserted, so the base has to end in one: "/data/" gives "/data/User Data/".
  folder += "User Data/";
  create_dir_tree(folder, false);

  // Both stores are needed before LoadPluginTable runs: it reads the plugin rows from the settings
  // and the delay overrides from the statistics.
  setting::acquire();
  ++setting_uses_;
  stat_data::acquire()->LoadFile(folder);
  ++stat_uses_;

  // The text-encoding detector, published for the download pipeline and
  // shared with the charset analyser.
  {
    platform::com_ptr<IMultiLanguage2> ml;
    if (SUCCEEDED(platform::create_multi_language(ml.put())) && ml) {
      RegisterService(IMultiLanguage2::iid, ml.get());
      charset_analyser::attach(ml.get());
      multi_language_attached_ = true;
    }
  }

  CreateServiceObjects();
  platform::com_ptr<CSetting> settings = setting_object();
  RegisterService(SID_Setting, static_cast<ISetting*>(settings.get()));
  RegisterService(SID_StatDat, static_cast<IStatDat*>(stat_object_.get()));
  RegisterService(SID_StatDatEncrypt,
                  static_cast<IStatDatEncrpyt*>(stat_encrypt_object_.get()));
  // Balanced by the Unadvise in Uninit, which has to come before the settings object is released.
  settings->Advise(static_cast<ISettingEvents*>(this));
  setting_view::set_string(settings.get(), setting_name::kProfiles,
                           setting_name::kUserDataDir, folder);

  if (list_length) {
    // "name;clsid;name;clsid;..." : an empty item between two separators is
    // kept, a final ';' adds none.
    std::vector<std::string> items;
    split_string(text_of(list_length, list), ';', items);
    mutex_scoped_lock guard(lock_);
    // Items are taken in pairs, so a last name without a class id is dropped: "a.dll;{A};b.dll"
    // yields one row. The delay of 0 makes listed plugins load at frame start.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      if (items[i] == "framework.dll")
        continue;
      plugins_.push_back({items[i], items[i + 1], 0, false});
    }
  } else {
    LoadPluginTable();
  }

  if (!StartFrame())
    return E_FAIL;
  // Delays count from here, not from construction, so slow preparation above does not make plugins
  // due early.
  start_tick_ = platform::tick_count();
  HRESULT hr = frame_plugin_->Init(static_cast<IDownloadLib*>(this));
  if (FAILED(hr))
    return hr;
  // Waits for the end of OnAsynFrameStart. lock_ must not be held here, because that handler takes
  // it on its way to setting the event. OnHostStarted therefore fires after the startup plugins
  // have had their turn.
  start_event_.wait();
  Fire(&IDownloadLibEvents::OnHostStarted);
  return S_OK;
}

bool CDownloadLib::StartFrame() {
  if (frame_entry_.dll_name.empty() || frame_entry_.class_id.empty())
    return false;
  std::string path;
  if (!resolve_module_path(host_module_dir(), frame_entry_.dll_name, &path)) {
    ReportMissingModule(frame_entry_.dll_name, "",
                        "the name is not a module file name");
    return false;
  }
  platform::module_handle module = platform::load_module(path);
  if (!module) {
    ReportMissingModule(frame_entry_.dll_name, path,
                        platform::last_module_error());
    return false;
  }
  platform::com_ptr<IDownloadLibPlugin> plugin;
  // From load_module on, this function has to free the module on failure; after success
  // frame_module_ keeps it until Uninit.
  if (!create_object_from_module(module, parse_class_id(frame_entry_.class_id),
                                 IDownloadLibPlugin::iid, plugin.put_void())) {
    platform::free_module(module);
    ReportMissingModule(frame_entry_.dll_name, path,
                        "it has no plugin object of class " +
                            frame_entry_.class_id);
    return false;
  }
  frame_module_ = module;
  frame_plugin_ = plugin;
  frame_dll_name_ = frame_entry_.dll_name;
  return true;
}

HRESULT CDownloadLib::Uninit() {
  // Only the call that brings the count to zero tears the host down.
  if (--init_count_ != 0)
    return S_OK;
  // Listeners are told while plugins and services are all still in place.
  Fire(&IDownloadLibEvents::OnHostStopping);
  if (frame_plugin_) {
    // Stops the frame: plugins are unloaded on its thread, then it revokes
    // its services.
    frame_plugin_->Uninit();
    {
      // The limit was made by the frame, whose code leaves with the module below, so this
      // reference has to go first.
      mutex_scoped_lock guard(lock_);
      speed_limit_.reset();
    }
    // The plugin object goes before its module: releasing it afterwards would run code that is no
    // longer mapped.
    frame_plugin_.reset();
    module_can_unload(frame_module_);
    platform::free_module(frame_module_);
    frame_module_ = nullptr;
    frame_dll_name_.clear();
  }
  platform::com_ptr<CSetting> settings = setting_object();
  if (settings)
    settings->Unadvise(static_cast<ISettingEvents*>(this));
  UnregisterService(SID_Setting);
  UnregisterService(SID_StatDat);
  UnregisterService(SID_StatDatEncrypt);
  // Saved after the plugins have stopped, so values they stored while shutting down are written
  // too.
  if (stat_data* s = stat_data::instance())
    s->SaveFile();
  {
    mutex_scoped_lock guard(lock_);
    setting_object_.reset();
    stat_object_.reset();
    stat_encrypt_object_.reset();
  }
  // The analyser lets go of the detector before the registry drops its reference.
  if (multi_language_attached_) {
    charset_analyser::detach();
    multi_language_attached_ = false;
  }
  UnregisterService(IMultiLanguage2::iid);
  return S_OK;
}

HRESULT CDownloadLib::OnAsynFrameStart() {
  record_frame_thread();
  platform::com_ptr<IAsynFrame> f = frame();
  if (!f)
    frame_missing(996);
  platform::com_ptr<CSetting> settings;
  {
    mutex_scoped_lock guard(lock_);
    if (!setting_object_)
      setting_object_ = platform::make_com_object<CSetting>();
    settings = setting_object_;
  }
  settings->attach_frame(f.get());
  f->SetTimer(static_cast<IAsynTimerEvents*>(this), kLoadTimer, 1000, TRUE);
  f->SetTimer(static_cast<IAsynTimerEvents*>(this), kSaveTimer, 60000, TRUE);
  LoadStartupPlugins();
  // Set last, because Init goes on as soon as it sees this and counts on the startup plugins
  // having been tried.
  start_event_.set();
  return S_OK;
}

HRESULT CDownloadLib::OnAsynFrameStop() {
  platform::com_ptr<IAsynFrame> f = frame();
  if (!f)
    frame_missing(1017);
  // Timers stop before the plugins are unloaded, so no tick can load one again in the middle of
  // it.
  f->KillTimers(static_cast<IAsynTimerEvents*>(this));
  UnloadAllPlugins();
  platform::com_ptr<CSetting> settings = setting_object();
  if (settings)
    settings->attach_frame(nullptr);
  return S_OK;
}

HRESULT CDownloadLib::OnTimer(uintptr_t timer_id) {
  // Held for the whole tick, so plugins loaded from here run their Init under lock_. Their calls
  // back into the host re-enter it on this same thread.
  mutex_scoped_lock guard(lock_);
  if (timer_id == kLoadTimer) {
    LoadDuePlugins();
  } else if (timer_id == kSaveTimer) {
    if (stat_data* s = stat_data::instance())
      s->SaveFile();
  }
  return S_OK;
}

HRESULT CDownloadLib::OnMessage(uint32_t message,
                                uintptr_t first,
                                uintptr_t second) {
  // Both values are addresses on the sender's stack. This relies on SendMessage returning only
  // after the handler has run, which is also why the sender can read the result straight away.
  auto* result = reinterpret_cast<int32_t*>(second);
  if (message == kLoadMessage) {
    *result = LoadPluginDll(reinterpret_cast<plugin_entry*>(first)) ? 1 : 0;
  } else if (message == kUnloadMessage) {
    *result = UnloadPluginByName(*reinterpret_cast<const std::string*>(first));
  }
  return S_OK;
}

// ---- registry ----

HRESULT CDownloadLib::RegisterService(REFGUID service, IUnknown* object) {
  // Held across the nested RegisterService call and while listeners are told, so a listener may
  // call back on this thread but must not wait for another thread that needs lock_.
  mutex_scoped_lock guard(lock_);
  if (!object)
    return E_POINTER;
  // The first registration stays; a second object for the same id is refused until the first is
  // unregistered.
  if (services_.count(service))
    return E_UNEXPECTED;
  services_[service] = object;
  if (service == SID_AsynFrame) {
    platform::com_ptr<IAsynFrame> f;
    object->QueryInterface(IAsynFrame::iid, f.put_void());
    // A registered object that is no frame gets no hooks and no speed limit.
    if (f) {
      frame_ = f;
      f->Advise(static_cast<IAsynFrameEvents*>(this));
      f->AdviseMessage(static_cast<IAsynMessageEvents*>(this));
      platform::com_ptr<ISpeedLimit> limit;
      if (SUCCEEDED(f->CreateSpeedLimit(limit.put())) && limit) {
        speed_limit_ = limit;
        // Goes through the full registration, so listeners hear of the speed limit before they
        // hear of the frame it came from.
        RegisterService(SID_GlobalDownloadSpeedLimit, limit.get());
        // The frame may register before the settings object exists, and the stored limit is read
        // from that object next.
        CreateServiceObjects();
        int64_t value = 0;
        if (SUCCEEDED(setting_view::get_int64(
                setting_object_.get(), setting_name::kEnv,
                setting_name::kUserDownloadSpeedLimit, &value)))
          limit->SetLimit(static_cast<uint32_t>(value));
      }
    }
  }
  Fire(&IDownloadLibEvents::OnServiceRegistered, service, object);
  return S_OK;
}

HRESULT CDownloadLib::UnregisterService(REFGUID service) {
  mutex_scoped_lock guard(lock_);
  auto it = services_.find(service);
  if (it == services_.end())
    return E_UNEXPECTED;
  // Keeps the object alive past the erase, so listeners are given a valid pointer.
  platform::com_ptr<IUnknown> object = it->second;
  services_.erase(it);
  Fire(&IDownloadLibEvents::OnServiceUnregistered, service, object.get());
  // Undoes what registering the frame set up: the limit goes first, then the event hooks, then
  // frame_. From then on frame() answers null and LoadPluginDll returns false.
  if (service == SID_AsynFrame && frame_) {
    UnregisterService(SID_GlobalDownloadSpeedLimit);
    speed_limit_.reset();
    frame_->Unadvise(static_cast<IAsynFrameEvents*>(this));
    frame_->UnadviseMessage(static_cast<IAsynMessageEvents*>(this));
    frame_.reset();
  }
  return S_OK;
}

HRESULT CDownloadLib::FindService(REFGUID service, void** object) {
  mutex_scoped_lock guard(lock_);
  // These three are created on demand, so they are found whether or not Init has registered them.
  if (service == SID_Setting || service == SID_StatDat ||
      service == SID_StatDatEncrypt) {
    CreateServiceObjects();
    if (service == SID_Setting)
      return setting_object_->QueryInterface(ISetting::iid, object);
    if (service == SID_StatDat)
      return stat_object_->QueryInterface(IStatDat::iid, object);
    return stat_encrypt_object_->QueryInterface(IStatDatEncrpyt::iid, object);
  }
  if (service == SID_GlobalDownloadSpeedLimit) {
    if (!speed_limit_)
      return E_NOINTERFACE;
    return speed_limit_->QueryInterface(ISpeedLimit::iid, object);
  }
  auto it = services_.find(service);
  if (it == services_.end())
    return E_NOINTERFACE;
  // Other services are asked for an interface with the same GUID as the service id, so a provider
  // has to answer to that id.
  return it->second->QueryInterface(service, object);
}

HRESULT CDownloadLib::QueryService(REFGUID service, void** object) {
  // Tries the registry first, and loads the module mapped to the service only on a miss.
  if (SUCCEEDED(FindService(service, object)))
    return S_OK;
  plugin_entry* entry;
  {
    // Released before the load: from another thread LoadPluginDll waits for the frame thread,
    // which needs lock_ itself.
    mutex_scoped_lock guard(lock_);
    entry = FindPluginEntryForService(service);
  }
  if (!entry)
    return E_NOINTERFACE;
  // The result is not needed. A plugin can load without offering this service, so the second
  // lookup gives the answer.
  LoadPluginDll(entry);
  return FindService(service, object);
}

HRESULT CDownloadLib::CreateObject(REFCLSID clsid, REFIID iid, void** object) {
  mutex_scoped_lock guard(lock_);
  if (!(clsid == CLSID_CtData) || !(iid == ICtData::iid))
    return E_NOTIMPL;
  return CCtData::CreateInstance(iid, object);
}

// ---- plugin table and loading ----

void CDownloadLib::LoadPluginTable() {
  setting* s = setting::instance();
  stat_data* stats = stat_data::instance();
  mutex_scoped_lock guard(lock_);
  // A positive count replaces the built-in table as a whole; the two are not merged. Rows are
  // numbered from 1, as in dll_1, clsid_1 and load_delay_1, and a row without a delay gets 0 and
  // loads at frame start.
  int32_t count = s ? s->IntOr("com_plugin", "count", 0) : 0;
  if (count > 0) {
    for (int32_t i = 1; i <= count; ++i) {
      std::string n = std::to_string(i);
      plugins_.push_back({s->TextOr("com_plugin", "dll_" + n, ""),
                          s->TextOr("com_plugin", "clsid_" + n, ""),
                          s->IntOr("com_plugin", "load_delay_" + n, 0), false});
    }
  } else {
    for (const auto& b : kBuiltinPlugins) {
      // SetAutoLoadDelay stores these overrides by dll name. They are read only here, so a new
      // delay takes effect the next time the table is built.
      plugins_.push_back(
          {b.dll, b.clsid,
           stats ? stats->IntOr("auto_load_delay", b.dll, b.delay) : b.delay,
           false});
    }
  }
  // Chosen separately from the plugin rows: settings may list plugins and still leave the built-in
  // service map in use.
  int32_t rows = s ? s->IntOr("riid2dll", "count", 0) : 0;
  if (rows > 0) {
    for (int32_t i = 1; i <= rows; ++i) {
      std::string n = std::to_string(i);
      GUID g = parse_class_id(s->TextOr("riid2dll", "iid_" + n, ""));
      service_dlls_[g] = s->TextOr("riid2dll", "dll_" + n, "");
    }
  } else {
    for (const auto& b : kBuiltinServices)
      service_dlls_[b.service] = b.dll;
  }
}

plugin_entry* CDownloadLib::FindPluginEntry(const std::string& name) {
  for (auto& e : plugins_)
    if (e.dll_name == name)
      return &e;
  return nullptr;
}

plugin_entry* CDownloadLib::FindPluginEntryForService(REFGUID service) {
  auto it = service_dlls_.find(service);
  if (it == service_dlls_.end())
    return nullptr;
  return FindPluginEntry(it->second);
}

void CDownloadLib::LoadStartupPlugins() {
  // Collected under the lock, loaded without it. The check by name in the second loop skips an
  // entry that an earlier plugin's Init has already brought in.
  std::vector<plugin_entry*> startup;
  {
    mutex_scoped_lock guard(lock_);
    for (auto& e : plugins_)
      if (e.load_delay == 0)
        startup.push_back(&e);
  }
  for (plugin_entry* e : startup) {
    if (!FindLoadedPluginByName(e->dll_name, nullptr))
      LoadPluginDll(e);
  }
}

void CDownloadLib::LoadDuePlugins() {
  // Runs under lock_ (the timer handler holds it). Entries appended by a
  // plugin's Init during this walk are left for the next tick.
  const uint32_t elapsed = platform::tick_count() - start_tick_;
  const size_t count = plugins_.size();
  for (size_t i = 0; i < count; ++i) {
    plugin_entry& e = plugins_[i];
    if (e.load_attempted || e.load_delay == -1)
      continue;
    // A delay of 10000 is met at the first tick with more than 10000 ms elapsed; with ticks a
    // second apart that is about ten to eleven seconds after start.
    if (elapsed > static_cast<uint32_t>(e.load_delay) &&
        !FindLoadedPluginByName(e.dll_name, nullptr))
      LoadPluginDll(&e);
  }
}

bool CDownloadLib::LoadPluginDll(plugin_entry* entry) {
  platform::com_ptr<IAsynFrame> f = frame();
  if (!f)
    return false;
  // Plugins are loaded and started on the frame thread alone. A call from elsewhere sends itself
  // there and waits, so the caller must not hold lock_.
  if (f->IsInAsynFrameThread() != S_OK) {
    int32_t result = 0;
    f->SendMessage(static_cast<IAsynMessageEvents*>(this), kLoadMessage,
                   reinterpret_cast<uintptr_t>(entry),
                   reinterpret_cast<uintptr_t>(&result));
    return result == 1;
  }
  if (FindLoadedPluginByName(entry->dll_name, nullptr))
    return true;
  // Set before anything can fail, so the timer tries an entry once and not every second.
  // LoadPlugin and QueryService do not look at it and may try again.
  entry->load_attempted = true;
  const std::string folder = host_module_dir();
  std::string path;
  if (!resolve_module_path(folder, entry->dll_name, &path)) {
    ReportMissingModule(entry->dll_name, "",
                        "the name is not a module file name");
    return false;
  }
  // The switch holds for every name that maps to the peer-to-peer module.
  if (path == folder + "dorvin.so") {
    setting* s = setting::instance();
    // A refusal by this setting is not reported as a missing module.
    if (s && s->FlagOr(setting_name::kEnv, "user_forbid_p2p_service", 0) != 0)
      return false;
  }
  const GUID clsid = parse_class_id(entry->class_id);
  platform::module_handle module = platform::load_module(path);
  if (!module) {
    ReportMissingModule(entry->dll_name, path, platform::last_module_error());
    return false;
  }
  platform::com_ptr<IDownloadLibPlugin> plugin;
  if (!create_object_from_module(module, clsid, IDownloadLibPlugin::iid,
                                 plugin.put_void())) {
    platform::free_module(module);
    ReportMissingModule(entry->dll_name, path,
                        "it has no plugin object of class " + entry->class_id);
    return false;
  }
  {
    mutex_scoped_lock guard(lock_);
    // Listed before its Init runs: if that Init asks for a service of the same module, the name is
    // found as loaded and the module is not started a second time.
    AddLoadedPlugin({entry->dll_name, plugin, module});
  }
  HRESULT hr = plugin->Init(static_cast<IDownloadLib*>(this));
  if (FAILED(hr)) {
    {
      mutex_scoped_lock guard(lock_);
      RemoveLoadedPlugin(plugin.get());
    }
    // The list's reference is gone already, so dropping this one lets go of the plugin before its
    // code is freed.
    plugin.reset();
    platform::free_module(module);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
    ReportMissingModule(entry->dll_name, path,
                        std::string("it did not start (its Init answered ") +
                            code + ")");
    return false;
  }
  // Ordered by the end of Init: a plugin whose Init loaded another comes
  // after it, and is unloaded before it.
  mutex_scoped_lock guard(lock_);
  // Example: A is listed, its Init loads B, and the list is A, B. Moving A to the end gives B, A,
  // and UnloadAllPlugins, which works from the back, stops A while B is still there.
  RemoveLoadedPlugin(plugin.get());
  AddLoadedPlugin({entry->dll_name, plugin, module});
  return true;
}

void CDownloadLib::ReportMissingModule(const std::string& name,
                                       const std::string& path,
                                       const std::string& reason) {
  std::string line = "cannot load the module " + name;
  if (!path.empty())
    line += " (" + path + ")";
  line += ": " + reason;
  // One line: a reason from the loader never breaks the list.
  for (char& c : line)
    if (c == '\n' || c == '\r')
      c = ' ';
  std::string text;
  {
    mutex_scoped_lock guard(lock_);
    // A name is reported once in a cycle, with the reason of its first failure; Init empties the
    // set.
    if (!reported_missing_.insert(name).second)
      return;
    if (!missing_text_.empty())
      missing_text_ += '\n';
    missing_text_ += line;
    text = missing_text_;
  }
  ZLOG_WARNING(line);
  // Published after lock_ is released, from the copy in text. The setting carries the whole list
  // so far, one module on a line.
  if (platform::com_ptr<CSetting> settings = setting_object())
    setting_view::set_string(settings.get(), setting_name::kEnv,
                             setting_name::kMissingModules, text);
}

void CDownloadLib::UnloadLoadedPlugin(IDownloadLibPlugin* plugin) {
  platform::com_ptr<IAsynFrame> f = frame();
  if (!f)
    frame_missing(823);
  if (f->IsInAsynFrameThread() != S_OK)
    vexal_assert_fail("_asyn_frame->IsInAsynFrameThread() == S_OK",
                      "vexal_assert", ".\\DownloadLib", 824);
  loaded_plugin row;
  // Copies the row, and with it a reference that keeps the plugin alive through its Uninit and its
  // removal from the list. A pointer that is not listed does nothing.
  if (!FindLoadedPluginByObject(plugin, &row))
    return;
  row.plugin->Uninit();
  {
    mutex_scoped_lock guard(lock_);
    RemoveLoadedPlugin(plugin);
  }
  // The last reference goes before the module's code does.
  row.plugin.reset();
  module_can_unload(row.module);
  platform::free_module(row.module);
}

void CDownloadLib::UnloadAllPlugins() {
  for (;;) {
    // No reference of our own: the list's is the last one, and it must go
    // before the module does.
    IDownloadLibPlugin* last;
    {
      // Held just to read the last row. The list is read afresh on each pass, since a plugin's
      // Uninit may have unloaded others meanwhile.
      mutex_scoped_lock guard(loaded_lock_);
      if (loaded_.empty())
        return;
      last = loaded_.back().plugin.get();
    }
    UnloadLoadedPlugin(last);
  }
}

HRESULT CDownloadLib::LoadPlugin(uint32_t name_length,
                                 const char* name,
                                 CLSID clsid) {
  const std::string n = text_of(name_length, name);
  plugin_entry* entry;
  {
    mutex_scoped_lock guard(lock_);
    entry = FindPluginEntry(n);
    if (entry) {
      // A known name has to come with the class id of its row; the same module under another class
      // is refused.
      if (!(parse_class_id(entry->class_id) == clsid))
        return E_UNEXPECTED;
    } else {
      // The delay of -1 keeps the timer off the new row; the call below loads it at once.
      plugins_.push_back({n, platform::guid_to_string(clsid), -1, false});
      entry = FindPluginEntry(n);
      if (!entry)
        vexal_assert_fail("pc", "vexal_assert", ".\\DownloadLib", 1219);
    }
  }
  return LoadPluginDll(entry) ? S_OK : E_FAIL;
}

HRESULT CDownloadLib::UnloadPlugin(uint32_t name_length, const char* name) {
  platform::com_ptr<IAsynFrame> f = frame();
  if (!f)
    frame_missing(1241);
  const std::string n = text_of(name_length, name);
  // The name travels by address, and n lives until SendMessage has returned.
  if (f->IsInAsynFrameThread() != S_OK) {
    int32_t result = 0;
    f->SendMessage(static_cast<IAsynMessageEvents*>(this), kUnloadMessage,
                   reinterpret_cast<uintptr_t>(&n),
                   reinterpret_cast<uintptr_t>(&result));
    return result;
  }
  return UnloadPluginByName(n);
}

HRESULT CDownloadLib::UnloadPluginByName(const std::string& name) {
  // The row copy ends with this block, so its reference does not outlast the unload and keep the
  // plugin alive after its module is freed.
  IDownloadLibPlugin* plugin;
  {
    loaded_plugin row;
    if (!FindLoadedPluginByName(name, &row))
      return E_UNEXPECTED;
    plugin = row.plugin.get();
  }
  UnloadLoadedPlugin(plugin);
  return S_OK;
}

HRESULT CDownloadLib::GetPluginNames(IStringArraySetter* setter) {
  // Takes lock_ before loaded_lock_, the same order as in LoadPluginDll; the reverse order
  // elsewhere could block both threads.
  mutex_scoped_lock guard(lock_);
  std::vector<std::string> names;
  {
    mutex_scoped_lock loaded(loaded_lock_);
    for (const auto& row : loaded_)
      names.push_back(row.dll_name);
  }
  STRING_ARRAY_EX array(names, false);
  return setter->Set(array.array());
}

HRESULT CDownloadLib::SetAutoLoadDelay(uint32_t name_length,
                                       const char* name,
                                       int32_t delay_ms) {
  // Takes its own use of the store, so this works before Init too, and gives it back once the
  // value is stored.
  stat_data* s = stat_data::acquire();
  bool stored =
      s->StoreInt("auto_load_delay", text_of(name_length, name), delay_ms);
  stat_data::release();
  return stored ? S_OK : E_INVALIDARG;
}

void CDownloadLib::AddLoadedPlugin(const loaded_plugin& row) {
  mutex_scoped_lock guard(loaded_lock_);
  // A name is listed once; adding it again keeps the present row, which is why LoadPluginDll
  // removes a row before moving it to the end.
  for (const auto& r : loaded_)
    if (r.dll_name == row.dll_name)
      return;
  loaded_.push_back(row);
}

void CDownloadLib::RemoveLoadedPlugin(IDownloadLibPlugin* plugin) {
  mutex_scoped_lock guard(loaded_lock_);
  for (auto it = loaded_.begin(); it != loaded_.end(); ++it) {
    if (it->plugin.get() == plugin) {
      // Drops the list's reference. Callers hold one of their own, so the plugin is not destroyed
      // under loaded_lock_.
      loaded_.erase(it);
      return;
    }
  }
}

bool CDownloadLib::FindLoadedPluginByName(const std::string& name,
                                          loaded_plugin* out) {
  // The row is copied out under the lock, so the caller gets a counted plugin reference and not a
  // pointer into the list. Pass null to ask only whether the name is loaded.
  mutex_scoped_lock guard(loaded_lock_);
  for (const auto& r : loaded_) {
    if (r.dll_name == name) {
      if (out)
        *out = r;
      return true;
    }
  }
  return false;
}

bool CDownloadLib::FindLoadedPluginByObject(IDownloadLibPlugin* plugin,
                                            loaded_plugin* out) {
  mutex_scoped_lock guard(loaded_lock_);
  for (const auto& r : loaded_) {
    // Compares addresses and does not call the plugin, so a pointer whose row is already gone is
    // simply not found.
    if (r.plugin.get() == plugin) {
      *out = r;
      return true;
    }
  }
  return false;
}

}  // namespace host
