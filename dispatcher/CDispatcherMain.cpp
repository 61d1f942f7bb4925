#include "dispatcher/CDispatcherMain.h"

#include <string_view>

#include "common/com_utility/setter.h"
#include "dispatcher/bandwidth_history.h"
#include "dispatcher/dispatch_config.h"
#include "dispatcher/dispatch_stat_record.h"
#include "dispatcher/dispatcher_bridge_imp.h"
#include "dispatcher/global_dispatcher.h"
#include "dispatcher/host_manager.h"
#include "dispatcher/plugin_state.h"
#include "dispatcher/setting.h"
#include "platform/log/log.h"

namespace dispatcher {

CDispatcherMain::CDispatcherMain() = default;

CDispatcherMain::~CDispatcherMain() {
  frame_.reset();
  if (plugin_host() == host_.get())
    set_plugin_host(nullptr);
  host_.reset();
}

void* CDispatcherMain::query_more(REFIID riid) {
  if (riid == IDownloadDispatcher::iid)
    return static_cast<IDownloadDispatcher*>(
        static_cast<IDownloadDispatcher2*>(this));
  return nullptr;
}

HRESULT CDispatcherMain::GetReservedValue(uint32_t* value) {
  if (value)
    *value = 0;
  return S_OK;
}

HRESULT CDispatcherMain::Init(IDownloadLib* host) {
  if (!host)
    return E_POINTER;
  if (initialised_)
    return S_OK;
  // The dispatcher cannot work without these three: without one nothing is
  // registered and the host drops the plugin.
  platform::com_ptr<IAsynFrame> frame;
  platform::com_ptr<IStatDat> statistics;
  platform::com_ptr<ISetting> settings;
  host->QueryService(SID_AsynFrame, frame.put_void());
  host->QueryService(SID_StatDat, statistics.put_void());
  host->QueryService(SID_Setting, settings.put_void());
  if (!frame || !statistics || !settings) {
    ZLOG_ERROR(std::string("blockdispatch: the host lacks the ") +
               (!frame        ? "frame"
                : !statistics ? "statistics"
                              : "settings") +
               " service");
    return E_FAIL;
  }

  host_ = host;
  set_plugin_host(host);
  host->Advise(static_cast<IDownloadLibEvents*>(this));
  frame_ = frame;
  settings->Advise(static_cast<ISettingEvents*>(this));
  platform::com_ptr<ISpeedLimit> speed_limit;
  host->QueryService(SID_GlobalDownloadSpeedLimit, speed_limit.put_void());

  stat_data::Create(statistics.get());
  setting::Create(settings.get());
  frame_holder::create(frame_.get());
  global_dispatcher::hold_speed_limit(speed_limit.get());
  host->RegisterService(SID_DownloadDispatcher,
                        static_cast<IDownloadDispatcher*>(
                            static_cast<IDownloadDispatcher2*>(this)));
  reset_total_download_bytes();

  dispatch_config::instance();
  global_dispatcher::instance();
  bandwidth_history::instance();
  host_manager::instance();
  initialised_ = true;
  return S_OK;
}

HRESULT CDispatcherMain::Uninit() {
  if (!initialised_)
    return S_OK;
  initialised_ = false;
  if (live_bridge_count() != 0)
    ZLOG_WARNING("blockdispatch: unloaded while download bridges live");
  host_manager::release_instance();
  bandwidth_history::release_instance();
  global_dispatcher::release_instance();
  dispatch_config::release_instance();
  host_->UnregisterService(SID_DownloadDispatcher);
  global_dispatcher::release_speed_limit();
  frame_holder::destroy();
  stat_data::Destroy();
  setting::Destroy();
  {
    platform::com_ptr<ISetting> settings;
    if (SUCCEEDED(host_->QueryService(SID_Setting, settings.put_void())) &&
        settings)
      settings->Unadvise(static_cast<ISettingEvents*>(this));
  }
  host_->Unadvise(static_cast<IDownloadLibEvents*>(this));
  frame_.reset();
  return S_OK;
}

HRESULT CDispatcherMain::CanUnload() {
  return live_bridge_count() != 0 ? S_FALSE : S_OK;
}

HRESULT CDispatcherMain::CreateBridge(IErrorCorrect* error_correct,
                                      IPriorityRangesGetter* priority,
                                      IUndownloadRangesGetter* undownloaded,
                                      ITaskInfoForDispatcher* task,
                                      IDispatcherBridge** bridge) {
  if (!bridge)
    return E_POINTER;
  auto* created =
      new dispatcher_bridge_imp(error_correct, priority, undownloaded, task);
  // The creation reference becomes the caller's.
  *bridge = created;
  return S_OK;
}

HRESULT CDispatcherMain::GetTotalDownloadSpeed(uint32_t* speed) {
  if (!speed)
    return E_POINTER;
  *speed = global_dispatcher::get_total_speed();
  return S_OK;
}

HRESULT CDispatcherMain::SetGlobalConnectionLimit(uint32_t limit) {
  global_dispatcher::set_global_connection_limit(limit);
  return S_OK;
}

HRESULT CDispatcherMain::SetSynConnectionLimit(uint32_t limit) {
  global_dispatcher::set_syn_connection_limit(limit);
  return S_OK;
}

HRESULT CDispatcherMain::SetTcpConnectionLimit(uint32_t limit) {
  global_dispatcher::set_tcp_connection_limit(limit);
  return S_OK;
}

HRESULT CDispatcherMain::SetUdtConnectionLimit(uint32_t limit) {
  global_dispatcher::set_udt_connection_limit(limit);
  return S_OK;
}

HRESULT CDispatcherMain::OnInt64Changed(uint32_t section_length,
                                        const char* section,
                                        uint32_t key_length,
                                        const char* key,
                                        int64_t,
                                        int64_t new_value) {
  if (!section || !key ||
      std::string_view(section, section_length) != std::string_view("env"))
    return S_OK;
  const std::string_view name(key, key_length);
  const uint32_t value = static_cast<uint32_t>(new_value);
  if (name == "user_global_connection_limit") {
    SetGlobalConnectionLimit(value);
  } else if (name == "user_syn_connection_limit") {
    SetSynConnectionLimit(value);
  } else if (name == "user_global_tcp_connection_limit") {
    SetTcpConnectionLimit(value);
  } else if (name == "user_global_udt_connection_limit") {
    SetUdtConnectionLimit(value);
  } else if (name == "user_download_speed_limit") {
    if (global_dispatcher* global = global_dispatcher::existing())
      global->set_download_speed_limit(value);
  } else if (name == "enable_connection_optimization") {
    if (global_dispatcher* global = global_dispatcher::existing())
      global->set_connection_optimization(static_cast<int32_t>(value));
  }
  return S_OK;
}

HRESULT CDispatcherMain::GetStatName(IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  setter->Set(13, "dispatch_stat");
  return S_OK;
}

HRESULT CDispatcherMain::GetStatData(ICtData** data) {
  if (!data)
    return E_POINTER;
  *data = nullptr;
  ct_data record;
  if (!record.record())
    return E_FAIL;
  record.set_int("total_download_bytes",
                 static_cast<int64_t>(total_download_bytes()));
  return record.record()->QueryInterface(ICtData::iid,
                                         reinterpret_cast<void**>(data));
}

}  // namespace dispatcher
