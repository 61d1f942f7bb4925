// The module fake_peerfetch.so: the recording download service
// (fake_p2sp.h) behind the download manager's plugin class, so that a host
// whose folder names it peerfetch.so loads it for the service IP2sp.
#include "common/com_utility/module_exports.h"
#include "interfaces/framework.h"
#include "interfaces/peerfetch.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"
#include "update/test/fake_p2sp.h"

namespace {

class fake_peerfetch_plugin
    : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  HRESULT GetReservedValue(uint32_t* value) override {
    if (value)
      *value = 0;
    return S_OK;
  }
  HRESULT Init(IDownloadLib* host) override {
    if (FAILED(host->QueryService(SID_AsynFrame, frame_.put_void())) || !frame_)
      return E_FAIL;
    service_ = platform::make_com_object<update_test::fake_p2sp>(frame_.get());
    if (!service_ || FAILED(host->RegisterService(
                         SID_P2sp, static_cast<IP2sp*>(service_.get()))))
      return E_FAIL;
    host_ = host;
    return S_OK;
  }
  HRESULT Uninit() override {
    if (host_)
      host_->UnregisterService(SID_P2sp);
    if (service_)
      service_->shut_down();
    service_.reset();
    frame_.reset();
    host_.reset();
    return S_OK;
  }
  HRESULT CanUnload() override { return S_FALSE; }

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IAsynFrame> frame_;
  platform::com_ptr<update_test::fake_p2sp> service_;
};

const platform::class_entry kClasses[] = {
    {CLSID_P2spPlugin, platform::create_class_factory<fake_peerfetch_plugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
