// The shape the stand-in plugins share: a plugin whose whole work is to
// publish one service object under one service id from Init until Uninit.
// A plugin derives from service_plugin, names its service id, and in Init
// makes its service object and hands it to publish().
//
// Threads: Init and Uninit on the frame thread, as the host calls them.
#pragma once

#include "interfaces/surfload.h"
#include "platform/com/object.h"

class service_plugin : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  HRESULT GetReservedValue(uint32_t* value) override {
    if (!value)
      return E_FAIL;
    *value = 0;
    return S_OK;
  }
  HRESULT Uninit() override {
    if (host_)
      host_->UnregisterService(service_id_);
    host_.reset();
    return S_OK;
  }
  HRESULT CanUnload() override { return S_FALSE; }

 protected:
  explicit service_plugin(REFGUID service_id) : service_id_(service_id) {}

  // Registers `service` with the host under the plugin's service id and keeps
  // the host for Uninit. The host's error when it refuses; E_OUTOFMEMORY for
  // a null service (a failed make_com_object).
  HRESULT publish(IDownloadLib* host, IUnknown* service) {
    if (!service)
      return E_OUTOFMEMORY;
    HRESULT hr = host->RegisterService(service_id_, service);
    if (FAILED(hr))
      return hr;
    host_ = host;
    return S_OK;
  }

 private:
  const GUID service_id_;
  platform::com_ptr<IDownloadLib> host_;
};
