// The statistics plugin's entry (CDownloadLibPlugin of stat.so): what the
// host calls when it loads and unloads the plugin.
//
// Init makes the module's factory with the statistics service set (frame,
// global speed limit, settings, statistics data, peer identity: without one
// of them Init answers E_FAIL and registers nothing), keeps the network
// proxy service when the host has one and the peer identity text, makes the
// settings and statistics-data readers and the service object (CCtStatistic,
// which sends what the store file held and starts its timers) and registers
// it under ICtStatistics.
//
// Uninit stops the service (queued records posted synchronously, unconfirmed
// batches into the store file, timers and reporters gone), unregisters it,
// drops the plugin's reference (a module that still holds the service keeps
// a stopped object until its last Release) and takes the readers, the frame
// client and the factory down.
//
// The store file is "<program name>.st.dat" in the host's user-data folder
// (settings "profiles"/"user_data_dir").
//
// Thread-safety: Init and Uninit run on the frame thread, as the host calls
// them.
#pragma once

#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace stat_service {

class CCtStatistic;

class CDownloadLibPlugin
    : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  CDownloadLibPlugin();
  ~CDownloadLibPlugin() override;

  // Writes 0.
  HRESULT GetReservedValue(uint32_t* value) override;
  HRESULT Init(IDownloadLib* host) override;
  HRESULT Uninit() override;
  // Answers 1 (S_FALSE).
  HRESULT CanUnload() override;

  // The service while the plugin runs (no reference). For tests.
  CCtStatistic* statistics() const { return statistics_; }

 private:
  platform::com_ptr<IDownloadLib> host_;
  CCtStatistic* statistics_ = nullptr;  // one reference
};

}  // namespace stat_service
