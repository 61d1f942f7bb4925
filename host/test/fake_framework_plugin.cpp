// The fake framework module: the frame of fake_frame.h offered through the
// framework's plugin entry, so that the host's Init can load it as
// "framework.so" before the real framework exists.
#include "common/com_utility/module_exports.h"
#include "host/test/fake_frame.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"

namespace {

class fake_framework_plugin
    : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  HRESULT GetReservedValue(uint32_t* value) override {
    if (!value)
      return E_FAIL;
    *value = 0;
    return S_OK;
  }
  HRESULT Init(IDownloadLib* host) override {
    host_ = host;
    frame_ = platform::make_com_object<host::fake_frame>();
    host_->RegisterService(SID_AsynFrame,
                           static_cast<IAsynFrame*>(frame_.get()));
    frame_->start();
    return S_OK;
  }
  HRESULT Uninit() override {
    if (frame_) {
      frame_->stop();
      host_->UnregisterService(SID_AsynFrame);
      frame_.reset();
    }
    host_.reset();
    return S_OK;
  }
  HRESULT CanUnload() override { return S_FALSE; }

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<host::fake_frame> frame_;
};

const platform::class_entry kClasses[] = {
    {CLSID_AsynFrameworkPlugin,
     platform::create_class_factory<fake_framework_plugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
