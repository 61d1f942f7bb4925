// The file-I/O system plugin: publishes the file-I/O service
// (plugins/stashwell/file_io_service.h) under SID_FileIoSystem. The service
// posts its notices to the host's frame, so the plugin needs the framework.
//
// Threads: Init and Uninit on the frame thread.
#include "interfaces/stashwell.h"
#include "common/com_utility/module_exports.h"
#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"
#include "plugins/service_plugin.h"
#include "plugins/stashwell/file_io_service.h"

namespace {

class file_io_plugin : public service_plugin {
 public:
  file_io_plugin() : service_plugin(SID_FileIoSystem) {}
  HRESULT Init(IDownloadLib* host) override {
    platform::com_ptr<IAsynFrame> frame;
    if (!host || FAILED(host->QueryService(SID_AsynFrame, frame.put_void())) ||
        !frame)
      return E_FAIL;
    auto service = platform::make_com_object<stashwell::file_io_service>(
        frame.get(), stashwell::file_io_service::options());
    HRESULT hr = publish(host, static_cast<IFileIoSystem*>(service.get()));
    if (FAILED(hr)) {
      if (service)
        service->shutdown();
      return hr;
    }
    frame_ = std::move(frame);
    service_ = std::move(service);
    return S_OK;
  }
  HRESULT Uninit() override {
    // Pending writes reach the disk and no notice follows, before the
    // framework goes.
    if (service_)
      service_->shutdown();
    service_.reset();
    frame_.reset();
    return service_plugin::Uninit();
  }

 private:
  platform::com_ptr<IAsynFrame> frame_;
  platform::com_ptr<stashwell::file_io_service> service_;
};

const platform::class_entry kClasses[] = {
    {CLSID_FileIoSystemPlugin, platform::create_class_factory<file_io_plugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
