// The network-proxy plugin (stand-in for the outside plugin hopwire): it
// keeps the proxy record the user's setting hands it, and makes the command
// channels on which the statistics plugin's binary reports travel
// (command_channel.h), each connection through the record kept when it is
// made.
//
// Threads: Init and Uninit on the frame thread; the service's slots from any
// thread.
#include <cstring>
#include <mutex>

#include "common/com_utility/module_exports.h"
#include "interfaces/framework.h"
#include "interfaces/hopwire.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"
#include "plugins/command_channel.h"
#include "plugins/service_plugin.h"

namespace {

class network_proxy_service : public platform::com_object_root<INetworkProxy> {
 public:
  explicit network_proxy_service(IAsynFrame* frame) : frame_(frame) {
    std::memset(&record_, 0, sizeof(record_));
  }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT SetProxy(proxy_record* record) override {
    if (!record)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    record_ = *record;  // guarded by lock_
    return S_OK;
  }
  proxy_record record() {
    std::lock_guard<std::mutex> hold(lock_);
    return record_;
  }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT CreateChannel(int32_t kind,
                        int32_t host_length,
                        const char* host,
                        uint16_t port,
                        ICommandChannel** channel) override {
    if (!channel)
      return E_INVALIDARG;
    *channel = nullptr;
    if (kind != 0 || host_length <= 0 || !host)
      return E_INVALIDARG;
    // Each connection of the channel goes through the record kept then.
    platform::com_ptr<network_proxy_service> self(this);
    auto made = platform::make_com_object<hopwire::command_channel>(
        frame_.get(), std::string(host, static_cast<size_t>(host_length)),
        port, [self] { return self->record(); });
    if (!made)
      return E_OUTOFMEMORY;
    return made->QueryInterface(ICommandChannel::iid,
                                reinterpret_cast<void**>(channel));
  }

 private:
  platform::com_ptr<IAsynFrame> frame_;
  std::mutex lock_;
  proxy_record record_;
};

class network_proxy_plugin : public service_plugin {
 public:
  network_proxy_plugin() : service_plugin(SID_NetworkProxy) {}
  HRESULT Init(IDownloadLib* host) override {
    platform::com_ptr<IAsynFrame> frame;
    if (FAILED(host->QueryService(SID_AsynFrame, frame.put_void())) || !frame)
      return E_FAIL;
    auto service =
        platform::make_com_object<network_proxy_service>(frame.get());
    return publish(host, static_cast<INetworkProxy*>(service.get()));
  }
};

const platform::class_entry kClasses[] = {
    {CLSID_NetworkProxyPlugin,
     platform::create_class_factory<network_proxy_plugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
