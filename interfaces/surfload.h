// Interfaces of the download-library host (the module `surfload`).
//
// A process loads surfload by path, asks its DllGetClassObject for
// CLSID_DownloadLib and the class factory for IDownloadLib, and calls Init
// once. Plugins (modules whose entry object answers IDownloadLibPlugin) receive
// the host in their Init and reach every other module only through the host's
// service registry: RegisterService / UnregisterService / FindService /
// QueryService by service GUID. The host publishes its own services: settings
// (ISetting), persistent statistics (IStatDat, IStatDat2, IStatDatEncrpyt) and,
// while the frame runs, the global download speed limit (ISpeedLimit).
//
// Strings cross these interfaces as (length, pointer) pairs of narrow UTF-8
// characters, not terminated; results come back through IStringSetter (the
// component kit's setter interfaces). GUID arguments are passed by reference
// (a pointer to 16 bytes) unless a slot says by value.
//
// Thread-safety: every slot of IDownloadLib, ISetting and the statistics
// interfaces may be called from any thread; plugins are loaded, initialised
// and unloaded on the frame thread only. ISettingEvents sinks are called on
// the frame thread.
//
// Slot order is binding: every declaration lists its virtual functions in slot
// order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// Declared by the component kit (common/com_utility).
struct IStringSetter;
struct IStringArraySetter;

struct IDownloadLib;

// The host's notifications. Results of sinks are ignored.
struct IDownloadLibEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{AB2CD54D-2BCB-41C8-9757-99B43F202024}");
  // Raised while the host's object lock is held: a sink must not wait for
  // another thread that uses the host.
  virtual HRESULT OnServiceRegistered(REFGUID service,
                                      IUnknown* object) = 0;  // 3
  virtual HRESULT OnServiceUnregistered(REFGUID service,
                                        IUnknown* object) = 0;  // 4
  virtual HRESULT OnHostStarted() = 0;                          // 5
  virtual HRESULT OnHostStopping() = 0;                         // 6
};

// The host object.
struct IDownloadLib : IUnknown {
  static constexpr GUID iid =
      platform::guid("{BDB926E0-3F37-4710-B379-BBD9CEB14E9C}");
  virtual HRESULT Advise(IDownloadLibEvents* sink) = 0;    // 3
  virtual HRESULT Unadvise(IDownloadLibEvents* sink) = 0;  // 4
  // Writes 0.
  virtual HRESULT GetReservedValue(uint32_t* value) = 0;  // 5
  // plugin list: "name;clsid;name;clsid;..." or empty for the configured or
  // built-in table; base folder: where "User Data/" is made (empty: the
  // user's application-data folder). Only the first call does anything; it
  // returns once the frame runs and the start-up plugins are loaded. Must not
  // be called on the frame thread.
  virtual HRESULT Init(uint32_t plugin_list_length,
                       const char* plugin_list,
                       uint32_t base_folder_length,
                       const char* base_folder,
                       uint32_t reserved_length,
                       const char* reserved) = 0;  // 6
  // Counts Init calls down; the last one stops the frame (all plugins are
  // unloaded, the last finished first) and saves the statistics.
  virtual HRESULT Uninit() = 0;  // 7
  // S_OK; E_UNEXPECTED when the GUID is already registered. The registry
  // keeps its own reference.
  virtual HRESULT RegisterService(REFGUID service, IUnknown* object) = 0;  // 8
  // S_OK; E_UNEXPECTED when the GUID is not registered.
  virtual HRESULT UnregisterService(REFGUID service) = 0;  // 9
  // FindService, and when nothing answers, loads the plugin that the
  // service-to-module table names for the GUID and looks again.
  virtual HRESULT QueryService(REFGUID service, void** object) = 0;  // 10
  // The registered object's QueryInterface(service) result; E_NOINTERFACE
  // when nothing is registered. Never loads anything.
  virtual HRESULT FindService(REFGUID service, void** object) = 0;  // 11
  // Only CLSID_CtData with ICtData: a new record; else E_NOTIMPL.
  virtual HRESULT CreateObject(REFCLSID clsid,
                               REFIID iid,
                               void** object) = 0;  // 12
  // S_OK when loaded (now or before); E_FAIL when it could not be loaded;
  // E_UNEXPECTED when the table holds the name with another class id.
  virtual HRESULT LoadPlugin(uint32_t name_length,
                             const char* name,
                             CLSID clsid) = 0;  // 13
  // S_OK once unloaded; E_UNEXPECTED when it is not loaded.
  virtual HRESULT UnloadPlugin(uint32_t name_length,
                               const char* name) = 0;  // 14
  // The module names of the loaded plugins, in the order their Init ended.
  virtual HRESULT GetPluginNames(IStringArraySetter* setter) = 0;  // 15
  // Kept in the statistics store; takes effect at the next start.
  virtual HRESULT SetAutoLoadDelay(uint32_t name_length,
                                   const char* name,
                                   int32_t delay_ms) = 0;  // 16
};

// The same object and table under another identifier.
struct IDownloadLib2 : IDownloadLib {
  static constexpr GUID iid =
      platform::guid("{39501754-2A34-4122-B285-14E06BBCACC3}");
};

// The entry object of every plugin module (made by the module's
// DllGetClassObject for the plugin's class id).
struct IDownloadLibPlugin : IUnknown {
  static constexpr GUID iid =
      platform::guid("{D2D3CA33-E582-49E9-83D8-A7CBAC3BB187}");
  virtual HRESULT GetReservedValue(uint32_t* value) = 0;  // 3
  // Fetch services, make objects, register own services. A negative result
  // makes the host unload the plugin at once.
  virtual HRESULT Init(IDownloadLib* host) = 0;  // 4
  // Unregister own services and release what was fetched and the host.
  virtual HRESULT Uninit() = 0;     // 5
  virtual HRESULT CanUnload() = 0;  // 6
};

// Told of writes to the section "env" that change a value, on the frame
// thread.
struct ISettingEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{5A192880-F1E6-4F9C-A3AB-1EBAC221895F}");
  virtual HRESULT OnInt64Changed(uint32_t section_length,
                                 const char* section,
                                 uint32_t key_length,
                                 const char* key,
                                 int64_t old_value,
                                 int64_t new_value) = 0;  // 3
  virtual HRESULT OnIntChanged(uint32_t section_length,
                               const char* section,
                               uint32_t key_length,
                               const char* key,
                               int32_t old_value,
                               int32_t new_value) = 0;  // 4
  virtual HRESULT OnStringChanged(uint32_t section_length,
                                  const char* section,
                                  uint32_t key_length,
                                  const char* key,
                                  uint32_t old_length,
                                  const char* old_value,
                                  uint32_t new_length,
                                  const char* new_value) = 0;  // 5
};

// The host's settings, by (section, key), held as text in memory and never
// saved. Names are case-sensitive. Numbers: 64-bit through slots 3 and 4;
// flags through 5 and 6 (GetInt answers 0 or 1); strings through 7 and 8.
struct ISetting : IUnknown {
  static constexpr GUID iid =
      platform::guid("{30A29138-545F-4CFA-BC75-94352DA5A566}");
  virtual HRESULT SetInt64(uint32_t section_length,
                           const char* section,
                           uint32_t key_length,
                           const char* key,
                           int64_t value) = 0;  // 3
  // E_FAIL when absent (value untouched).
  virtual HRESULT GetInt64(uint32_t section_length,
                           const char* section,
                           uint32_t key_length,
                           const char* key,
                           int64_t* value) = 0;  // 4
  virtual HRESULT SetInt(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int32_t value) = 0;  // 5
  // A flag: 1 when the stored text reads as non-zero, else 0; E_FAIL when
  // absent.
  virtual HRESULT GetInt(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int32_t* value) = 0;  // 6
  virtual HRESULT SetString(uint32_t section_length,
                            const char* section,
                            uint32_t key_length,
                            const char* key,
                            uint32_t value_length,
                            const char* value) = 0;  // 7
  // E_FAIL when absent (the setter is not called).
  virtual HRESULT GetString(uint32_t section_length,
                            const char* section,
                            uint32_t key_length,
                            const char* key,
                            IStringSetter* setter) = 0;  // 8
  virtual HRESULT Advise(ISettingEvents* sink) = 0;      // 9
  virtual HRESULT Unadvise(ISettingEvents* sink) = 0;    // 10
};

// Persistent statistics values by (section, key), kept in the host data file.
// Every value carries a digest checked on each read: a value changed outside
// the program reads as absent (E_FAIL). Names are case-sensitive.
struct IStatDat : IUnknown {
  static constexpr GUID iid =
      platform::guid("{2C0AB158-B601-46DD-B00A-CE3A3040EB67}");
  // E_INVALIDARG for a key that the data file could not load back (empty, or
  // "[...]"-shaped).
  virtual HRESULT SetInt64(uint32_t section_length,
                           const char* section,
                           uint32_t key_length,
                           const char* key,
                           int64_t value) = 0;  // 3
  virtual HRESULT GetInt64(uint32_t section_length,
                           const char* section,
                           uint32_t key_length,
                           const char* key,
                           int64_t* value) = 0;  // 4
  virtual HRESULT SetInt(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int32_t value) = 0;  // 5
  // The whole value (not a flag).
  virtual HRESULT GetInt(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int32_t* value) = 0;  // 6
  virtual HRESULT SetString(uint32_t section_length,
                            const char* section,
                            uint32_t key_length,
                            const char* key,
                            uint32_t value_length,
                            const char* value) = 0;  // 7
  virtual HRESULT GetString(uint32_t section_length,
                            const char* section,
                            uint32_t key_length,
                            const char* key,
                            IStringSetter* setter) = 0;  // 8
};

struct IStatDat2 : IStatDat {
  static constexpr GUID iid =
      platform::guid("{A80ADE7C-2A12-4A51-B727-64A1D3F1E8CE}");
  // S_OK when the value existed; E_FAIL when the section or key is absent.
  virtual HRESULT Remove(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key) = 0;  // 9
  // Writes the data file now when anything changed; E_FAIL when it could not
  // be written (the changes stay pending).
  virtual HRESULT Save() = 0;  // 10
};

// The same slots 3-8 as IStatDat, acting on an enciphered twin of each value
// (section name + "_encrypt"). The name is spelled so.
struct IStatDatEncrpyt : IStatDat {
  static constexpr GUID iid =
      platform::guid("{5B0ADA85-FD82-4A03-9499-AEF03C417D2F}");
};

// An analytics record: a bencoded dictionary with "name", "event",
// "properties" (a JSON text) and typed members. Made by the host's
// CreateObject(CLSID_CtData, ICtData). Key and text arguments are (length,
// pointer) pairs.
struct ICtData : IUnknown {
  static constexpr GUID iid =
      platform::guid("{93BAD8F6-48DB-4FC8-8508-6B99CB17A997}");
  virtual HRESULT SetName(uint32_t length, const char* name) = 0;  // 3
  virtual HRESULT GetName(IStringSetter* setter) = 0;              // 4
  virtual HRESULT SetInt64(uint32_t key_length,
                           const char* key,
                           int64_t value) = 0;  // 5
  virtual HRESULT GetInt64(uint32_t key_length,
                           const char* key,
                           int64_t* value) = 0;  // 6
  virtual HRESULT SetString(uint32_t key_length,
                            const char* key,
                            uint32_t value_length,
                            const char* value) = 0;  // 7
  virtual HRESULT GetString(uint32_t key_length,
                            const char* key,
                            IStringSetter* setter) = 0;  // 8
  virtual HRESULT SetData(uint32_t key_length,
                          const char* key,
                          ICtData* source) = 0;  // 9
  virtual HRESULT GetData(uint32_t key_length,
                          const char* key,
                          ICtData** out) = 0;                        // 10
  virtual HRESULT Encode(IStringSetter* setter) = 0;                 // 11
  virtual HRESULT Decode(uint32_t length, const char* text) = 0;     // 12
  virtual HRESULT CopyTo(ICtData* target) = 0;                       // 13
  virtual HRESULT Clear() = 0;                                       // 14
  virtual HRESULT SetEvent(uint32_t length, const char* event) = 0;  // 15
  virtual HRESULT GetEvent(IStringSetter* setter) = 0;               // 16
  virtual HRESULT SetProperty(uint32_t key_length,
                              const char* key,
                              uint32_t value_length,
                              const char* value) = 0;        // 17
  virtual HRESULT GetProperties(IStringSetter* setter) = 0;  // 18
};

// The host class (surfload's DllGetClassObject).
constexpr CLSID CLSID_DownloadLib =
    platform::guid("{77D078F6-2B33-419A-9C01-CFB075971FBF}");
// The CT-data record (IDownloadLib::CreateObject).
constexpr CLSID CLSID_CtData =
    platform::guid("{5E3AD45E-494F-41D1-A1BD-AE5A9797E629}");

// Service GUIDs of the host's own services.
constexpr GUID SID_Setting = ISetting::iid;
constexpr GUID SID_StatDat = IStatDat::iid;
constexpr GUID SID_StatDatEncrypt = IStatDatEncrpyt::iid;
// The global download speed limit (fetched as ISpeedLimit), present while the
// frame is registered.
constexpr GUID SID_GlobalDownloadSpeedLimit =
    platform::guid("{00C8A828-7FBF-4AFB-84A6-FD0BD0336624}");
