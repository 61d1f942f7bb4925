/*
 * Starts and stops the module around host_, which doubles as the running flag: once it is set a
 * further Init returns S_OK at once, and while it is null Uninit does nothing. Init checks for the
 * frame and the settings before it advises, registers or acquires anything, so its failure paths
 * have only the factory to destroy. Uninit takes the components down before the readers, the
 * factory and the host pointer go.
 */
#include "cloudtally/CDownloadLibPlugin.h"

#include <utility>

#include "cloudtally/CCloudStat.h"
#include "cloudtally/basic_ping.h"
#include "cloudtally/deploy_stat.h"
#include "cloudtally/reports.h"
#include "cloudtally/singleton_ex.h"
#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "interfaces/cloudtally.h"
#include "interfaces/stat.h"
#include "platform/log/log.h"

namespace cloudtally {

namespace {

ping_jobs_maker g_pingers;  // tests only; set before Init
lookup_maker g_lookups;     // tests only; set before Init

}  // namespace

void CDownloadLibPlugin::set_helpers_for_testing(ping_jobs_maker pingers,
                                                 lookup_maker lookups) {
  g_pingers = std::move(pingers);
  g_lookups = std::move(lookups);
}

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
    return E_FAIL;
  if (host_)
    return S_OK;  // already running
  if (!dll_factory::BaseComFactory::Create(host,
                                           dll_factory::kCloudtallyFactory)) {
    dll_factory::BaseComFactory::Destroy();
    return E_FAIL;
  }
  dll_factory::BaseComFactory* factory =
      dll_factory::BaseComFactory::GetInstance();
  if (!factory->GetAsynFrame() || !factory->GetSetting()) {
    ZLOG_ERROR(std::string("cloudtally: the host has no ") +
               (factory->GetAsynFrame() ? "settings service" : "frame") +
               "; the plugin does not start");
    dll_factory::BaseComFactory::Destroy();
    return E_FAIL;
  }
  // Set only after the checks, so an Init that failed can be called again with another host.
  host_ = host;
  // The outcome is kept because a refused sink does not stop Init, and Uninit must not unadvise
  // one that was never taken.
  advised_ = SUCCEEDED(host->Advise(static_cast<IDownloadLibEvents*>(this)));
  {
    platform::com_ptr<ICtStatistics> statistics;
    host->QueryService(ICtStatistics::iid, statistics.put_void());
    set_statistics_service(statistics.get());
  }
  dll_factory::stat_data::Create(factory->GetStatDat2());
  dll_factory::setting::Create(factory->GetSetting());
  frame_client::set_use_https_port(false);
  frame_client::reset_proxy_info();
  LoadIcmpFunctions();
  singleton_ex<upload_stat>::acquire(
      [] { return std::make_unique<upload_stat>(g_pingers, g_lookups); });
  singleton_ex<deploy_stat>::acquire(
      [] { return std::make_unique<deploy_stat>(g_pingers, g_lookups); });
  service_ = platform::make_com_object<CCloudStat>();
  // A refused registration is only logged: the components keep running and Init still succeeds.
  if (FAILED(host->RegisterService(SID_CloudStat,
                                   static_cast<ICloudStat*>(service_.get()))))
    ZLOG_WARNING("cloudtally: the service could not be registered");
  return S_OK;
}

HRESULT CDownloadLibPlugin::Uninit() {
  if (!host_)
    return S_OK;
  // Each component stops its ping manager's thread and waits for it.
  singleton_ex<deploy_stat>::release();
  // The releases balance the acquires in Init one for one; with no other holder the count goes
  // from 1 to 0 and the instance is deleted.
  singleton_ex<upload_stat>::release();
  FreeIcmpFunctions();
  dll_factory::setting::Destroy();
  dll_factory::stat_data::Destroy();
  host_->UnregisterService(SID_CloudStat);
  service_.reset();
  if (advised_)
    host_->Unadvise(static_cast<IDownloadLibEvents*>(this));
  advised_ = false;
  frame_client::asyn_io_frame::Destroy();
  dll_factory::BaseComFactory::Destroy();
  set_statistics_service(nullptr);
  // Cleared last, because the unregister and unadvise calls above go through it.
  host_.reset();
  return S_OK;
}

}  // namespace cloudtally
