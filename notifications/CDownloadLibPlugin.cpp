/*
 * Brings the notifications service up over a host and takes it down again. Init builds the
 * factory, then the statistics and settings helpers, then the service object, whose constructor
 * acquires the dispatcher that gets its event raiser at the end. A held host_ marks the plugin as
 * running: both methods test it, so a repeated Init or Uninit does nothing.
 */
#include "notifications/CDownloadLibPlugin.h"

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "interfaces/notifications.h"
#include "notifications/CMessageManager.h"
#include "platform/log/log.h"

namespace notifications {

CDownloadLibPlugin::CDownloadLibPlugin() = default;

CDownloadLibPlugin::~CDownloadLibPlugin() = default;

HRESULT CDownloadLibPlugin::GetReservedValue(uint32_t*) {
  return S_OK;
}

HRESULT CDownloadLibPlugin::CanUnload() {
  return S_FALSE;
}

HRESULT CDownloadLibPlugin::Init(IDownloadLib* host) {
  if (!host)
    return E_POINTER;
  if (host_)
    return S_OK;  // already running
  if (!dll_factory::BaseComFactory::Create(host,
                                           dll_factory::kNotificationsFactory)) {
    // The failure text is read before Destroy takes the factory away. host_ is still empty here,
    // so Uninit would return at once and the factory has to be destroyed in place.
    ZLOG_ERROR("notifications: the host lacks a service the plugin needs: " +
               dll_factory::BaseComFactory::GetInstance()->failure());
    dll_factory::BaseComFactory::Destroy();
    return E_FAIL;
  }
  host_ = host;
  {
    platform::com_ptr<IStatDat> statistics;
    platform::com_ptr<IStatDat2> statistics2;
    platform::com_ptr<ISetting> settings;
    if (SUCCEEDED(host->QueryService(SID_StatDat, statistics.put_void())))
      statistics.query(&statistics2);
    host->QueryService(SID_Setting, settings.put_void());
    dll_factory::stat_data::Create(statistics2.get());
    dll_factory::setting::Create(settings.get());
  }

  manager_ = platform::make_com_object<CMessageManager>();
  if (!manager_) {
    ZLOG_ERROR("notifications: the service object could not be made");
    Uninit();
    return E_FAIL;
  }
  // A failed registration is only logged: Init still succeeds and the dispatcher still gets its
  // raiser.
  if (FAILED(host->RegisterService(
          SID_Notifications, static_cast<INotifications*>(manager_.get()))))
    ZLOG_WARNING("notifications: the service could not be registered");
  if (CMessageDispatcher* d = CMessageDispatcher::Peek())
    d->set_events(manager_.get());
  return S_OK;
}

HRESULT CDownloadLibPlugin::Uninit() {
  if (!host_)
    return S_OK;
  dll_factory::setting::Destroy();
  dll_factory::stat_data::Destroy();
  host_->UnregisterService(SID_Notifications);
  // The handlers' timers and connections need the frame client and the
  // factory: they go now, even if a holder keeps the service object.
  if (manager_) {
    manager_->shut_down();
    manager_.reset();
  }
  frame_client::asyn_io_frame::Destroy();
  dll_factory::BaseComFactory::Destroy();
  // Released last because UnregisterService needed it; an empty host_ also lets a later Init run
  // again.
  host_.reset();
  return S_OK;
}

}  // namespace notifications
