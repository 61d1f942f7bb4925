/*
 * Brings the update module up over its host and takes it down again. Init builds the factory, the
 * settings reader, the controller and the service in that order, and a set host_ marks the plugin
 * as running. A failed registration and Uninit share take_down, so both leave host_ empty.
 */
#include "update/CDownloadLibPlugin.h"

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "interfaces/zembra_update.h"
#include "platform/log/log.h"
#include "update/CZembraUpdate.h"
#include "update/io_thread_handler.h"

namespace zembra_update {

CDownloadLibPlugin::CDownloadLibPlugin() = default;

CDownloadLibPlugin::~CDownloadLibPlugin() = default;

HRESULT CDownloadLibPlugin::GetReservedValue(uint32_t* value) {
  if (value)
    *value = 0;
  return S_OK;
}

HRESULT CDownloadLibPlugin::CanUnload() {
  // S_FALSE counts as success for SUCCEEDED, so a caller has to compare with S_OK to read this as
  // a no.
  return S_FALSE;
}

HRESULT CDownloadLibPlugin::Init(IDownloadLib* host) {
  if (!host)
    return E_POINTER;
  if (host_)
    return S_OK;  // already running
  if (!dll_factory::BaseComFactory::Create(host, dll_factory::kUpdateFactory)) {
    ZLOG_ERROR("zembra_update: the host lacks a service the plugin needs: " +
               dll_factory::BaseComFactory::GetInstance()->failure());
    dll_factory::BaseComFactory::Destroy();
    return E_FAIL;
  }
  // Set only once the factory stands: after a factory failure Uninit finds host_ empty and returns
  // at once.
  host_ = host;

  {
    platform::com_ptr<ISetting> settings;
    host->QueryService(SID_Setting, settings.put_void());
    dll_factory::setting::Create(settings.get());
  }

  if (FAILED(host->QueryService(SID_P2sp, p2sp_.put_void())) || !p2sp_) {
    p2sp_.reset();
    ZLOG_WARNING(
        "zembra_update: no download service; package downloads will fail");
  }

  // The controller exists before the service is visible to anyone.
  io_thread_handler* controller = acquire_controller();
  if (controller) {
    // Remembers the acquire, so that take_down calls release_controller once, and only if there
    // was something to give back.
    controller_held_ = true;
    controller->set_download_service(p2sp_.get());
    controller->set_idle();
  }

  service_ = platform::make_com_object<CZembraUpdate>();
  if (service_)
    set_update_service(service_.get());
  if (!controller || !service_ ||
      FAILED(host->RegisterService(
          SID_ZembraUpdate, static_cast<IZembraUpdate*>(service_.get())))) {
    // The host unloads the module at once, without an Uninit.
    ZLOG_ERROR("zembra_update: the update service could not be registered");
    take_down(false);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CDownloadLibPlugin::Uninit() {
  if (!host_)
    return S_OK;
  take_down(true);
  return S_OK;
}

void CDownloadLibPlugin::take_down(bool registered) {
  if (registered)
    host_->UnregisterService(SID_ZembraUpdate);
  // Cleared before the controller shuts down: events raised from here on find no service and are
  // dropped.
  set_update_service(nullptr);
  service_.reset();

  {
    // The inner block ends this use of the controller before release_controller runs below.
    controller_use controller;
    if (controller)
      controller->shut_down();
  }
  if (controller_held_) {
    controller_held_ = false;
    release_controller();
  }

  frame_client::asyn_io_frame::Destroy();
  dll_factory::setting::Destroy();
  dll_factory::BaseComFactory::Destroy();
  p2sp_.reset();
  host_.reset();
}

}  // namespace zembra_update
