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
// Thread-safety: events on any thread; SetBrowser, Attach and Detach on UI.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "client/finder/data/finder_events.h"
#include "interfaces/notifications.h"
#include "interfaces/plexa.h"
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

  HRESULT OnLoginStatusChanged(int32_t state,
                               BSTR text,
                               int32_t zero,
                               int32_t detail) override;
  HRESULT OnSyncStatusChanged(int32_t value,
                              int32_t sync_state,
                              BSTR text) override;
  HRESULT OnNetDiskStatusChanged(int64_t used_bytes,
                                 int64_t total_bytes) override;
  HRESULT OnUserDirectoryTreeChanged(int32_t kind,
                                     int32_t zero,
                                     BSTR title,
                                     BSTR message,
                                     BSTR path) override;
  HRESULT OnGetWebLoginUrl(int32_t result,
                           uint32_t session_key_length,
                           const char* session_key,
                           int64_t user_id,
                           uint32_t authcode_length,
                           const char* authcode,
                           uint32_t login_name_length,
                           const char* login_name) override;
  HRESULT OnUpdateInfoChanged(int32_t value,
                              BSTR text,
                              BSTR json,
                              int32_t second,
                              int32_t third) override;
  HRESULT OnFileUploadCompleted(transfer_result_list* list) override;
  HRESULT OnFileDownloadCompleted(transfer_result_list* list) override;
  HRESULT OnIconChanged(BSTR local_path) override;
  HRESULT OnRegisterAccountResult(int32_t result, BSTR text) override;
  HRESULT OnDBCorrupt() override;
  HRESULT OnInvalidFileIgnored(BSTR path) override;
  HRESULT OnGetSelSyncList(sel_sync_list* list) override;
  HRESULT OnSetSelSync(int32_t result) override;
  HRESULT OnIsSelSync(int32_t one) override;
  HRESULT OnRebuildSharingIcon(BSTR path) override;
  HRESULT OnTips(BSTR title,
                 BSTR message,
                 int32_t display_ms,
                 int32_t kind,
                 int32_t zero) override;
  HRESULT OnRequestOpenWeb(int32_t zero, int32_t value) override;
  HRESULT OnQuitAfterTaskStopOk(int32_t timed_out) override;
  HRESULT OnShareList(int32_t result, shared_folder_list* list) override;
  HRESULT OnShareAccept(int32_t result) override;
  HRESULT OnShareInvite(int32_t result, share_invite_result* reply) override;
  HRESULT OnClickShareDir(BSTR path, int32_t code) override;
  HRESULT OnSendPhoneCode(int32_t result) override;
  HRESULT OnAccountDetails(int32_t result,
                           BSTR email,
                           BSTR phone,
                           int64_t user_id,
                           int32_t email_state,
                           int32_t phone_state,
                           uint8_t* membership,
                           BSTR nickname) override;
  HRESULT OnSendPhoneSMSResult(int32_t result, BSTR text) override;
  HRESULT OnCreateShareFolderInternalResult(int32_t one,
                                            int32_t result,
                                            BSTR link,
                                            int64_t share_id,
                                            BSTR folder,
                                            BSTR creator) override;
  HRESULT OnCreateShareSingleFileExternalResult(int32_t one,
                                                int32_t result,
                                                BSTR link,
                                                BSTR link_key,
                                                int32_t status,
                                                BSTR message) override;
  HRESULT OnCloseShareSingleFileExternalResult(int32_t first,
                                               int32_t second) override;
  HRESULT OnGetOperatrionHistory() override;
  HRESULT OnSendMergeInfo(merge_account_list* accounts) override;
  HRESULT OnMergeAccountResult(int32_t result, int64_t user_id) override;
  HRESULT OnSendAccountActive(int32_t first, int32_t second) override;
  HRESULT OnGetCaptchaResult(captcha_reply* reply) override;
  HRESULT Reserved37(int32_t value) override;
  HRESULT OnDirResynced(int32_t zero) override;
  HRESULT OnDeleteCloudFiles(int32_t result) override;
  HRESULT OnRenameCloudFile(int32_t result) override;
  HRESULT OnCopyCloudFiles(int32_t result, void* null) override;
  HRESULT OnMoveCloudFiles(int32_t result, void* null) override;
  HRESULT Reserved43(void* pointer) override;
  HRESULT OnCacheCloudFiles(plexa_text_list* files, int32_t zero) override;
  HRESULT OnUploadCloudFiles(plexa_text_list* paths) override;
  HRESULT OnAddCloudDir(BSTR local_path, int32_t result) override;
  HRESULT Reserved47(int32_t first, int32_t second) override;
  HRESULT OnSearchFile(search_result_list* results, int32_t result) override;
  HRESULT OnNotifySelectSync() override;
  HRESULT Reserved50(int32_t value) override;
  HRESULT Reserved51(int32_t value) override;
  HRESULT OnOperationItems(operation_item_list* items, int32_t flag) override;
  HRESULT OnPushActivityRecords(activity_record_set* set) override;
  HRESULT NotifyHaveActivitiesUpdate() override;
  HRESULT OnAdjustAccountInfo(merge_account_list* accounts,
                              int32_t first,
                              int32_t second,
                              int32_t third,
                              int32_t fourth) override;
  HRESULT OnAdjustAccountResult(int32_t result,
                                int64_t user_id,
                                int32_t value) override;
  HRESULT OnGetBannerInfo(banner_list* banners) override;
  HRESULT OnGetThumbnail(BSTR path,
                         int32_t type,
                         const uint8_t* data,
                         int32_t length) override;
  HRESULT OnConvertToleveldb(int32_t progress) override;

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

  // Advises (Unadvises) this sink on DownloadService::notifications(),
  // holding a reference on the service for the call; a missing service is a
  // failed debug check. True in every case.
  bool Attach();
  bool Detach();

  HRESULT OnNotificationsReady(BSTR text) override;
  HRESULT OnGetIncrementalData(int32_t code,
                               int32_t upload,
                               int32_t download) override;
};
