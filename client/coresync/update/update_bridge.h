// The client's bridge to the update service (IZembraUpdate, reached through
// the host) and the sink of its events.
//
//   auto bridge = std::make_shared<ZembraUpdate>(handler);
//   if (bridge->Connect()) bridge->StartUpdate();
//   ...
//   bridge->Stop();
//
// The sink (ZembraUpdateEventsNotify) is called on the service's frame
// thread; it copies every argument and posts one numbered update event of
// ZembraUpdateHandler to UI (OnComplete also posts StartCheckAgain with 20
// minutes). A failure to reach the service becomes event 11 with value 7,
// posted to UI as well.
//
// Thread-safety: ZembraUpdate on the UI thread; the sink's events on any.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interfaces/zembra_update.h"
#include "platform/com/object.h"

class ZembraUpdateHandler;

class ZembraUpdateEventsNotify
    : public platform::com_object_root<IZembraUpdateEvents> {
 public:
  // E_POINTER for a null out-pointer, E_OUTOFMEMORY when it cannot be made;
  // else S_OK with one reference for the caller.
  static HRESULT Create(ZembraUpdateEventsNotify** out);

  HRESULT OnCheckingForUpdate() override;
  HRESULT OnUpdateAvailable(const char16_t* description, int32_t type) override;
  HRESULT OnWaitingToDownload() override;
  HRESULT OnDownloading(const char16_t* progress) override;
  HRESULT OnComplete(int32_t stage, int32_t result) override;
  HRESULT OnPackageInfo(const char* version,
                        const char16_t* path,
                        int32_t type,
                        const char* url) override;
  // The client's own; the service never raises them.
  HRESULT OnWaitingToInstall();
  HRESULT OnInstalling();
  HRESULT OnPause();

  // Delay of the check after a completed run.
  static constexpr int64_t kRecheckDelayMs = 1200000;
};

class ZembraUpdate : public std::enable_shared_from_this<ZembraUpdate> {
 public:
  explicit ZembraUpdate(ZembraUpdateHandler* handler) : handler_(handler) {}
  ~ZembraUpdate();

  // Creates the sink and attaches it to the update service; false (event 11
  // with 7 posted to UI) when the sink or the service is not there.
  bool Connect();
  // Starts the service's run; nothing without an attached service. True.
  bool StartUpdate();
  // Stops the run and detaches the sink.
  void Stop();
  // Posts event 11 with `code` to UI; it runs only while the bridge still
  // has its handler.
  void ReportFailure(HRESULT error, int code);

  void ClearHandler() { handler_ = nullptr; }
  const std::u16string& running_version() const { return running_version_; }

 private:
  std::u16string running_version_;
  ZembraUpdateHandler* handler_;  // not owned; cleared by the handler
  platform::com_ptr<IZembraUpdate> service_;
  platform::com_ptr<ZembraUpdateEventsNotify> sink_;
};
