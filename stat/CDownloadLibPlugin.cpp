/*
 * Builds the surroundings of the statistics service before the service itself, and stops the
 * service before taking them down. host_ marks the plugin as running: it is set once the factory
 * exists and cleared last, so a second Init or Uninit does nothing.
 */
#include "stat/CDownloadLibPlugin.h"

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "interfaces/hopwire.h"
#include "interfaces/stat.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "stat/CCtStatistic.h"
#include "stat/stat_plugin_state.h"
#include "stat/store_file.h"

namespace stat_service {

CDownloadLibPlugin::CDownloadLibPlugin() = default;

CDownloadLibPlugin::~CDownloadLibPlugin() = default;

HRESULT CDownloadLibPlugin::GetReservedValue(uint32_t* value) {
  if (!value)
    return E_POINTER;
  *value = 0;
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
  if (!dll_factory::BaseComFactory::Create(host, dll_factory::kStatFactory)) {
    // The failure text belongs to the factory, so it is read before Destroy. Destroying the
    // half-made factory lets a later Init try again.
    ZLOG_ERROR("stat: the host lacks a service the plugin needs: " +
               dll_factory::BaseComFactory::GetInstance()->failure());
    dll_factory::BaseComFactory::Destroy();
    return E_FAIL;
  }
  host_ = host;
  dll_factory::BaseComFactory* factory = dll_factory::BaseComFactory::GetInstance();
  {
    // The query's result is not checked: without the service the pointer stays null, and that is
    // what gets stored.
    platform::com_ptr<INetworkProxy> proxy;
    host->QueryService(SID_NetworkProxy, proxy.put_void());
    set_network_proxy(proxy.get());
  }
  {
    std::string peer_id;
    CStringSetter setter(peer_id);
    factory->GetDownloadLibPeerId()->GetPeerId(&setter);
    set_peer_identity(peer_id);
  }
  dll_factory::setting::Create(factory->GetSetting());
  dll_factory::stat_data::Create(factory->GetStatDat2());

  std::string folder = dll_factory::setting::GetInstance()->GetString(
      "profiles", "user_data_dir", "");
  // "/data/u" becomes "/data/u/". An empty setting stays empty, since adding a slash would name
  // the root folder.
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  statistics_ = new CCtStatistic(
      store_file_path(folder, platform::executable_path()), module_reporters());
  // A failed registration is only logged; the service keeps running and Init still succeeds.
  if (FAILED(host->RegisterService(ICtStatistics::iid,
                                   static_cast<ICtStatistics*>(statistics_))))
    ZLOG_WARNING("stat: the statistics service could not be registered");
  return S_OK;
}

HRESULT CDownloadLibPlugin::Uninit() {
  if (!host_)
    return S_OK;
  if (statistics_) {
    // Stopping comes first, while the readers, the proxy and the frame client still exist.
    statistics_->shut_down();
    host_->UnregisterService(ICtStatistics::iid);
    statistics_->Release();
    statistics_ = nullptr;
  }
  dll_factory::setting::Destroy();
  dll_factory::stat_data::Destroy();
  set_network_proxy(nullptr);
  set_peer_identity("");
  set_secure_statistics(false);
  frame_client::asyn_io_frame::Destroy();
  dll_factory::BaseComFactory::Destroy();
  host_.reset();
  return S_OK;
}

}  // namespace stat_service
