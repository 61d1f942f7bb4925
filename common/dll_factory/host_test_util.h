// Starts the real host (surfload.so) the way the launcher does, for tests of
// the code that runs inside it: from a test folder that holds (links to) the
// modules, with <folder>/base/ as the host's base folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "interfaces/surfload.h"
#include "platform/com/com.h"
#include "platform/com/object.h"
#include "platform/module/module.h"

namespace dll_factory {

// Loads dir/surfload.so into `*module`, makes the host object into `*host`
// and initialises it. A step that fails is a fatal test failure; wrap the
// call in ASSERT_NO_FATAL_FAILURE to stop there.
inline void start_host(const std::filesystem::path& dir,
                       platform::module_handle* module,
                       platform::com_ptr<IDownloadLib>* host) {
  *module = platform::load_module((dir / "surfload.so").string());
  ASSERT_NE(*module, nullptr);
  auto get = reinterpret_cast<DllGetClassObjectFn>(
      platform::module_symbol(*module, "DllGetClassObject"));
  platform::com_ptr<IClassFactory> factory;
  ASSERT_EQ(get(CLSID_DownloadLib, IClassFactory::iid, factory.put_void()),
            S_OK);
  ASSERT_EQ(
      factory->CreateInstance(nullptr, IDownloadLib::iid, host->put_void()),
      S_OK);
  std::string base = (dir / "base").string() + "/";
  ASSERT_EQ((*host)->Init(0, "", static_cast<uint32_t>(base.size()),
                          base.data(), 0, ""),
            S_OK);
}

// A host of a test's own that answers QueryService and FindService for the
// objects the test published (each asked for by its service GUID, which is
// its interface's id); every other slot answers E_NOTIMPL.
class service_table_host : public platform::com_object_root<IDownloadLib> {
 public:
  void publish(REFGUID service, IUnknown* object) {
    services_[service] = platform::com_ptr<IUnknown>(object);
  }
  void clear() { services_.clear(); }

  HRESULT QueryService(REFGUID service, void** object) override {
    return FindService(service, object);
  }
  HRESULT FindService(REFGUID service, void** object) override {
    *object = nullptr;
    auto it = services_.find(service);
    if (it == services_.end())
      return E_NOINTERFACE;
    return it->second->QueryInterface(service, object);
  }
  HRESULT Advise(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT GetReservedValue(uint32_t*) override { return E_NOTIMPL; }
  HRESULT Init(uint32_t,
               const char*,
               uint32_t,
               const char*,
               uint32_t,
               const char*) override {
    return E_NOTIMPL;
  }
  HRESULT Uninit() override { return E_NOTIMPL; }
  HRESULT RegisterService(REFGUID, IUnknown*) override { return E_NOTIMPL; }
  HRESULT UnregisterService(REFGUID) override { return E_NOTIMPL; }
  HRESULT CreateObject(REFCLSID, REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT LoadPlugin(uint32_t, const char*, CLSID) override {
    return E_NOTIMPL;
  }
  HRESULT UnloadPlugin(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetPluginNames(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT SetAutoLoadDelay(uint32_t, const char*, int32_t) override {
    return E_NOTIMPL;
  }

 private:
  std::map<GUID, platform::com_ptr<IUnknown>> services_;
};

}  // namespace dll_factory
