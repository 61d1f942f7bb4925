// CDownloadLib: the host object, root of the plugin system. A process loads
// surfload, gets this object through DllGetClassObject(CLSID_DownloadLib) and
// calls Init once; plugins reach each other only through its service registry
// and are loaded from the plugin table (at frame start, after a delay, on the
// first fetch of one of their services, or on request), always on the frame
// thread.
//
// Threads: Init and Uninit run on a user's thread (never the frame thread).
// OnAsynFrameStart/Stop, OnTimer, OnMessage and every plugin load and unload
// run on the frame thread; a load or unload asked for elsewhere travels there
// as a blocking frame message. lock_ (the object lock, re-entrant) guards the
// registry, the plugin table and the timer handling; loaded_lock_ guards the
// loaded list; when both are needed lock_ is taken first. Neither is held
// across a plugin's Uninit by the unloading path.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/com_utility/EventsRaiser.h"
#include "common/com_utility/mutex.h"
#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
#include "platform/module/module.h"
#include "platform/sync/event.h"

namespace host {

class CSetting;
class CStatDat;

class CStatDatEncrypt;

// One row of the plugin table.
struct plugin_entry {
  std::string dll_name;    // file name as the table gives it ("stat.dll")
  std::string class_id;    // registry form, parsed when loaded
  int32_t load_delay = 0;  // -1 never by schedule; 0 at frame start; ms
  bool load_attempted = false;
};

// One loaded plugin, in the order their Init finished.
struct loaded_plugin {
  std::string dll_name;
  platform::com_ptr<IDownloadLibPlugin> plugin;
  platform::module_handle module = nullptr;
};

class CDownloadLib : public platform::com_object_root<IDownloadLib2,
                                                      IAsynFrameEvents,
                                                      IAsynTimerEvents>,
                     public CEventsRaiser<IDownloadLibEvents>,
                     public ISettingEvents,
                     public IAsynMessageEvents {
 public:
  CDownloadLib();
  ~CDownloadLib() override;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return com_object_root::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return com_object_root::AddRef(); }
  ULONG Release() override { return com_object_root::Release(); }

  // IDownloadLib
  HRESULT Advise(IDownloadLibEvents* sink) override;
  HRESULT Unadvise(IDownloadLibEvents* sink) override;
  HRESULT GetReservedValue(uint32_t* value) override;
  HRESULT Init(uint32_t list_length,
               const char* list,
               uint32_t base_length,
               const char* base,
               uint32_t reserved_length,
               const char* reserved) override;
  HRESULT Uninit() override;
  HRESULT RegisterService(REFGUID service, IUnknown* object) override;
  HRESULT UnregisterService(REFGUID service) override;
  HRESULT QueryService(REFGUID service, void** object) override;
  HRESULT FindService(REFGUID service, void** object) override;
  HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** object) override;
  HRESULT LoadPlugin(uint32_t name_length,
                     const char* name,
                     CLSID clsid) override;
  HRESULT UnloadPlugin(uint32_t name_length, const char* name) override;
  HRESULT GetPluginNames(IStringArraySetter* setter) override;
  HRESULT SetAutoLoadDelay(uint32_t name_length,
                           const char* name,
                           int32_t delay_ms) override;

  // IAsynFrameEvents
  HRESULT OnAsynFrameStart() override;
  HRESULT OnAsynFrameStop() override;
  // IAsynTimerEvents
  HRESULT OnTimer(uintptr_t timer_id) override;
  // ISettingEvents: advised only so that the settings service has a sink.
  HRESULT OnInt64Changed(uint32_t,
                         const char*,
                         uint32_t,
                         const char*,
                         int64_t,
                         int64_t) override {
    return S_OK;
  }
  HRESULT OnIntChanged(uint32_t,
                       const char*,
                       uint32_t,
                       const char*,
                       int32_t,
                       int32_t) override {
    return S_OK;
  }
  HRESULT OnStringChanged(uint32_t,
                          const char*,
                          uint32_t,
                          const char*,
                          uint32_t,
                          const char*,
                          uint32_t,
                          const char*) override {
    return S_OK;
  }
  // IAsynMessageEvents: 0 loads a plugin_entry, 1 unloads a plugin by name.
  HRESULT OnMessage(uint32_t message,
                    uintptr_t first,
                    uintptr_t second) override;
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
    return S_OK;
  }

 protected:
  void* query_more(REFIID riid) override;

 private:
  void CreateServiceObjects();
  void LoadPluginTable();
  bool StartFrame();
  void LoadStartupPlugins();
  void LoadDuePlugins();
  bool LoadPluginDll(plugin_entry* entry);
  // A module that was asked for and did not load: said once per host cycle
  // in the log and added as a line "cannot load the module <name> (<path>):
  // <reason>" to the setting "env"/"missing_modules"
  // (setting_name::kMissingModules). Writes to "env" are announced to the
  // settings service's sinks on the frame thread, so a program that advised
  // one says so in its status as it happens; the text stays for later
  // readers.
  void ReportMissingModule(const std::string& name,
                           const std::string& path,
                           const std::string& reason);
  HRESULT UnloadPluginByName(const std::string& name);
  void UnloadLoadedPlugin(IDownloadLibPlugin* plugin);
  void UnloadAllPlugins();
  plugin_entry* FindPluginEntry(const std::string& name);
  plugin_entry* FindPluginEntryForService(REFGUID service);
  void AddLoadedPlugin(const loaded_plugin& row);
  void RemoveLoadedPlugin(IDownloadLibPlugin* plugin);
  bool FindLoadedPluginByName(const std::string& name, loaded_plugin* out);
  bool FindLoadedPluginByObject(IDownloadLibPlugin* plugin, loaded_plugin* out);
  platform::com_ptr<IAsynFrame> frame();
  platform::com_ptr<CSetting> setting_object();

  mutex lock_;
  platform::com_ptr<CSetting> setting_object_;              // guarded by lock_
  platform::com_ptr<CStatDat> stat_object_;                 // guarded by lock_
  platform::com_ptr<CStatDatEncrypt> stat_encrypt_object_;  // guarded by lock_
  platform::com_ptr<ISpeedLimit> speed_limit_;              // guarded by lock_
  platform::com_ptr<IAsynFrame> frame_;                     // guarded by lock_
  uint32_t start_tick_ = 0;
  plugin_entry frame_entry_;
  std::string frame_dll_name_;
  platform::com_ptr<IDownloadLibPlugin> frame_plugin_;
  platform::module_handle frame_module_ = nullptr;
  std::deque<plugin_entry> plugins_;          // guarded by lock_; never shrinks
  std::map<GUID, std::string> service_dlls_;  // guarded by lock_
  mutex loaded_lock_;
  std::vector<loaded_plugin> loaded_;  // guarded by loaded_lock_
  platform::event start_event_{platform::event::manual_reset};
  std::atomic<int32_t> init_count_{0};
  std::map<GUID, platform::com_ptr<IUnknown>> services_;  // guarded by lock_
  bool multi_language_attached_ = false;
  std::set<std::string> reported_missing_;  // guarded by lock_
  std::string missing_text_;                // guarded by lock_
  int setting_uses_ = 0;
  int stat_uses_ = 0;
};

}  // namespace host
