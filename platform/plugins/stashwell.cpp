// The file-I/O system plugin: publishes the file-I/O service under
// SID_FileIoSystem so that plugins whose Init requires it can start. Its
// transfer operations come with the download pipeline that uses them.
//
// Threads: Init and Uninit on the frame thread.
#include "interfaces/stashwell.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"

namespace {

class file_io_system : public platform::com_object_root<IFileIoSystem> {};

class file_io_plugin : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  HRESULT GetReservedValue(uint32_t* value) override {
    if (!value)
      return E_FAIL;
    *value = 0;
    return S_OK;
  }
  HRESULT Init(IDownloadLib* host) override {
    auto service = platform::make_com_object<file_io_system>();
    if (!service)
      return E_OUTOFMEMORY;
    HRESULT hr = host->RegisterService(
        SID_FileIoSystem, static_cast<IFileIoSystem*>(service.get()));
    if (FAILED(hr))
      return hr;
    host_ = host;
    return S_OK;
  }
  HRESULT Uninit() override {
    if (host_)
      host_->UnregisterService(SID_FileIoSystem);
    host_.reset();
    return S_OK;
  }
  HRESULT CanUnload() override { return S_FALSE; }

 private:
  platform::com_ptr<IDownloadLib> host_;
};

const platform::class_entry kClasses[] = {
    {CLSID_FileIoSystemPlugin, platform::create_class_factory<file_io_plugin>},
};

}  // namespace

ZEMBRA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid,
                                        REFIID iid,
                                        void** object) {
  return platform::get_class_object(kClasses, clsid, iid, object);
}

ZEMBRA_EXPORT HRESULT DllCanUnloadNow() {
  return platform::can_unload_now();
}
