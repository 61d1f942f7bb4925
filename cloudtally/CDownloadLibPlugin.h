// The cloud statistics plugin's entry (CDownloadLibPlugin of cloudtally.so):
// what the host calls when it loads and unloads the plugin. The host's table
// loads it after its delay (10 s), or at once when its service is asked for.
//
// Init keeps the host and advises it with the entry's own (silent) host
// event sink, makes the module's factory (frame, settings, statistics data),
// the settings and statistics-data readers, and keeps the statistics service
// (ICtStatistics) for the reports. It turns the HTTPS switch off and resets
// this module's copy of the proxy to none (the user's saved proxy and the
// other modules' copies stay as they are), readies the ICMP probe, acquires
// the two measuring components (upload_stat idle until its first query;
// deploy_stat arms its first fetch) and registers CCloudStat under
// SID_CloudStat.
//
// Without a host, a frame or a settings service Init answers E_FAIL and
// leaves nothing behind (no sink advised, no service registered): the host
// drops a plugin whose Init fails without calling Uninit. Without the
// statistics service the plugin runs and its reports are dropped, with one
// log line (reports.h).
//
// Uninit releases the components (each stops its ping manager's thread and
// waits for it, within one echo) while the services they use are still
// held, frees the ICMP probe, deletes the readers, unregisters and releases
// the service object, unadvises, and lets go of the frame client, the
// factory, the statistics service and the host.
//
// Thread-safety: Init and Uninit run on the frame thread, as the host calls
// them.
#pragma once

#include "cloudtally/upload_stat.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace cloudtally {

class CCloudStat;

class CDownloadLibPlugin
    : public platform::com_object_root<IDownloadLibPlugin, IDownloadLibEvents> {
 public:
  CDownloadLibPlugin();
  ~CDownloadLibPlugin() override;

  // Writes 0.
  HRESULT GetReservedValue(uint32_t* value) override;
  HRESULT Init(IDownloadLib* host) override;
  HRESULT Uninit() override;
  // Answers 1 (S_FALSE).
  HRESULT CanUnload() override;

  // The host's events: nothing to do.
  HRESULT OnServiceRegistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnServiceUnregistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnHostStarted() override { return S_OK; }
  HRESULT OnHostStopping() override { return S_OK; }

  // Tests: how the components make their ping managers and lookups (null:
  // the real ones). Set before Init.
  static void set_helpers_for_testing(ping_jobs_maker pingers,
                                      lookup_maker lookups);

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<CCloudStat> service_;
  bool advised_ = false;
};

}  // namespace cloudtally
