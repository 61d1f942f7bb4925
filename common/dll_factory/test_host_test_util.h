// A host of a test's own (IDownloadLib) for unit tests of plugin code: it
// publishes the services the test gives it, so a module's plugin entry, its
// factory and its readers run unchanged over stand-ins (a manual frame,
// settings held in memory, a recording download service, ...).
//
//   auto host = platform::make_com_object<dll_factory::test_host>();
//   host->publish(SID_AsynFrame, frame_unknown, IAsynFrame::iid);
//   plugin->Init(host.get());
//
// QueryService and FindService answer the published and registered services;
// RegisterService refuses a duplicate, UnregisterService an unknown one.
// CreateObject answers E_NOTIMPL (analytics records come from the real
// host). Every other slot answers E_NOTIMPL.
//
// Thread-safety: the service table is guarded by a lock, so a module may ask
// for a service from any thread.
#pragma once

#include <map>
#include <mutex>

#include "interfaces/surfload.h"
#include "platform/com/com.h"
#include "platform/com/object.h"

namespace dll_factory {

class test_host : public platform::com_object_root<IDownloadLib> {
 public:
  // Publishes `object` (answering `iid`) under `service`, replacing what
  // was there.
  void publish(REFGUID service, IUnknown* object, REFIID iid);
  // Takes the service away again (a host that lacks it).
  void withdraw(REFGUID service);
  bool has(REFGUID service);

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
  HRESULT RegisterService(REFGUID service, IUnknown* object) override;
  HRESULT UnregisterService(REFGUID service) override;
  HRESULT QueryService(REFGUID service, void** object) override;
  HRESULT FindService(REFGUID service, void** object) override;
  HRESULT CreateObject(REFCLSID, REFIID, void** object) override;
  HRESULT LoadPlugin(uint32_t, const char*, CLSID) override {
    return E_NOTIMPL;
  }
  HRESULT UnloadPlugin(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetPluginNames(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT SetAutoLoadDelay(uint32_t, const char*, int32_t) override {
    return E_NOTIMPL;
  }

 private:
  struct entry {
    platform::com_ptr<IUnknown> holder;
    GUID iid;
  };
  std::mutex lock_;
  std::map<GUID, entry> services_;  // guarded by lock_
};

}  // namespace dll_factory
