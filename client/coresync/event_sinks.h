// The client's event sinks of the engine (IPlexaEvents), the photo import
// (IUsbImportEvents) and the notifications service (INotificationsEvents).
//
// Each is a reference-counted object made with a count of zero (Create adds
// the creator's first reference) that holds a lock on the client library's
// module count while it lives. Events arrive on the raising service's
// threads; a sink copies what it needs and posts the work to the UI thread.
//
// The engine's events become the account model's commands, message-box
// messages, tray, web and browser calls on UI (docs/client_events.md has the
// table). Two do a little thread-safe work on the calling thread: the icon
// change feeds the tray's flash list and the icon batch, which hands the
// browser one set of paths at most every 1500 ms. Browser-bound results go
// through a weak reference (SetBrowser) and are dropped once the browser is
// gone.
//
// The front end (DownloadService) attaches the ones ClientEngineSinks makes
// once the app has installed them (InstallEngineSinks).
//
// Thread-safety: events on any thread; SetBrowser and the makers on UI.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "client/coresync/download_service.h"
#include "client/coresync/finder_events.h"
#include "interfaces/notifications.h"
#include "interfaces/plexa.h"
#include "interfaces/plexa_events_overrides.h"
#include "platform/com/object.h"

class SyncEventsNotify : public platform::com_object_root<IPlexaEvents> {
 public:
  // E_POINTER for a null out-pointer, E_OUTOFMEMORY when it cannot be made;
  // else S_OK with one reference for the caller.
  static HRESULT Create(SyncEventsNotify** out);

  // The browser window that receives browser-bound results; empty: they are
  // dropped.
  void SetBrowser(std::weak_ptr<FinderEvents> browser);
  // The icon batch's flush, on UI (1500 ms after the first change).
  void OnIconChangedTimer();
  // Delay of the icon batch's flush.
  static constexpr int64_t kIconFlushDelayMs = 1500;

  // Every event of IPlexaEvents (interfaces/plexa_events_overrides.h).
  PLEXA_EVENTS_OVERRIDES

 private:
  std::weak_ptr<FinderEvents> Browser() const;
  // Posts `call` on the browser to UI, with the browser's weak reference as
  // it is now.
  template <class Call>
  void PostToBrowser(const char* location, Call call);
  void ScheduleIconFlush();

  mutable std::mutex browser_lock_;
  std::weak_ptr<FinderEvents> browser_;  // guarded by browser_lock_

  std::mutex icons_lock_;
  std::set<std::u16string> pending_icons_;  // guarded by icons_lock_
  bool flush_pending_ = false;              // guarded by icons_lock_
};

// Once set, a folder message that follows a registration has been dropped
// (UI thread; atomic so that any thread may read it).
bool RegistrationNoticeConsumed();
void ResetRegistrationNoticeForTesting();

// The folder of the notification pop-up program (empty: the client
// library's folder).
void SetNotifierFolderForTesting(const std::string& folder);

class UsbImportEventsNotify
    : public platform::com_object_root<IUsbImportEvents> {
 public:
  static HRESULT Create(UsbImportEventsNotify** out);

  HRESULT OnUsbDeviceDetected(BSTR json) override;
  HRESULT OnImportStart(BSTR json) override;
  HRESULT OnImportProgress(BSTR json) override;
  HRESULT OnImportComplete(BSTR json) override;
  HRESULT OnImportDirectoryChanged(BSTR cloud_path) override;
};

class NotifyObserver : public platform::com_object_root<INotificationsEvents> {
 public:
  static HRESULT Create(NotifyObserver** out);

  HRESULT OnNotificationsReady(BSTR text) override;
  HRESULT OnGetIncrementalData(int32_t code,
                               int32_t upload,
                               int32_t download) override;
};

// The makers of the three sinks above for the front end: the engine's
// sends the browser-bound results to the browser's receiver
// (FinderLink::EventsReceiver) as it is when made.
EngineSinks ClientEngineSinks();
