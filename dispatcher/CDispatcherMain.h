// CDispatcherMain: the block dispatcher plugin's entry object and its
// service. The host makes it by class id when something first asks for the
// dispatcher service, calls Init, and publishes it under
// SID_DownloadDispatcher; Uninit takes everything down again.
//
// Init fetches the frame, settings and statistics services (all three are
// required: without one Init fails and registers nothing), follows the
// settings of section "env" through ISettingEvents, and makes the plugin's
// process-wide objects in this order: the dispatch configuration, the global
// dispatcher (its timer starts), the bandwidth history and the host manager.
// Uninit destroys them in the reverse order; the bandwidth history stores
// its value on the way.
//
// The service makes one bridge per download task (CreateBridge). The plugin
// answers CanUnload with S_FALSE while any bridge lives.
//
// Settings followed (section "env", exact case; the low 32 bits of the new
// value):
//   user_global_connection_limit      SetGlobalConnectionLimit
//   user_syn_connection_limit         SetSynConnectionLimit
//   user_global_tcp_connection_limit  SetTcpConnectionLimit
//   user_global_udt_connection_limit  SetUdtConnectionLimit
//   user_download_speed_limit         the global dispatcher, to every task
//   enable_connection_optimization    the global dispatcher
//
// Thread-safety: Init, Uninit, CreateBridge and the events run on the frame
// thread. GetTotalDownloadSpeed and the limit setters take the global
// dispatcher's lock and may be called from any thread; so may CanUnload and
// GetStatData (they read atomic counters).
#pragma once

#include <cstdint>

#include "interfaces/blockdispatch.h"
#include "interfaces/framework.h"
#include "interfaces/stat.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace dispatcher {

class CDispatcherMain : public platform::com_object_root<IDownloadLibPlugin,
                                                         IDownloadDispatcher2,
                                                         IDownloadLibEvents,
                                                         ISettingEvents,
                                                         IStatObject> {
 public:
  CDispatcherMain();
  ~CDispatcherMain() override;

  // IDownloadLibPlugin
  HRESULT GetReservedValue(uint32_t* value) override;
  // E_POINTER without a host; E_FAIL (nothing registered or kept) when the
  // host lacks the frame, settings or statistics service.
  HRESULT Init(IDownloadLib* host) override;
  HRESULT Uninit() override;
  // S_FALSE while a bridge lives, else S_OK.
  HRESULT CanUnload() override;

  // IDownloadDispatcher
  HRESULT CreateBridge(IErrorCorrect* error_correct,
                       IPriorityRangesGetter* priority,
                       IUndownloadRangesGetter* undownloaded,
                       ITaskInfoForDispatcher* task,
                       IDispatcherBridge** bridge) override;
  HRESULT GetTotalDownloadSpeed(uint32_t* speed) override;
  HRESULT SetGlobalConnectionLimit(uint32_t limit) override;
  HRESULT SetSynConnectionLimit(uint32_t limit) override;
  HRESULT SetTcpConnectionLimit(uint32_t limit) override;
  HRESULT SetUdtConnectionLimit(uint32_t limit) override;

  // IDownloadLibEvents: nothing to do.
  HRESULT OnServiceRegistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnServiceUnregistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnHostStarted() override { return S_OK; }
  HRESULT OnHostStopping() override { return S_OK; }

  // ISettingEvents
  HRESULT OnInt64Changed(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int64_t old_value,
                         int64_t new_value) override;
  HRESULT OnIntChanged(uint32_t,
                       const char*,
                       uint32_t,
                       const char*,
                       int32_t,
                       int32_t) override {
    return S_OK;
  }
  HRESULT OnStringChanged(uint32_t,
                          const char*,
                          uint32_t,
                          const char*,
                          uint32_t,
                          const char*,
                          uint32_t,
                          const char*) override {
    return S_OK;
  }

  // IStatObject: "dispatch_stat" with "total_download_bytes".
  HRESULT GetStatName(IStringSetter* setter) override;
  // E_FAIL (null out) when the host makes no record.
  HRESULT GetStatData(ICtData** data) override;
  HRESULT OnStatResult(GUID, int32_t, ICtData*) override { return S_OK; }

 protected:
  void* query_more(REFIID riid) override;

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IAsynFrame> frame_;
  bool initialised_ = false;
};

}  // namespace dispatcher
