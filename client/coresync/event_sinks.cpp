#include "client/coresync/event_sinks.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/app/zembra_main.h"
#include "client/app/zembra_thread.h"
#include "client/common/check.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"

namespace {

template <class Sink>
HRESULT CreateSink(Sink** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  platform::com_ptr<Sink> sink = platform::make_com_object<Sink>();
  if (!sink)
    return E_OUTOFMEMORY;
  *out = sink.detach();
  return S_OK;
}

// Events of the account model become its commands on UI; what they carry
// is copied before the event returns.
void PostCommand(unsigned command,
                 int64_t arg = 0,
                 int64_t data = 0,
                 CommandData payload = CommandData()) {
  UserMgr::CommandAsync(command, arg, data, std::move(payload));
}

void PostUserState(UserInfo state, int which) {
  auto held = std::make_shared<UserInfo>(std::move(state));
  ZembraThread::PostTask(ZembraThread::UI,
                         FROM_HERE_NAMED("SyncEventsNotify::SetUserState"),
                         [held, which] { UserMgr::SetUserState(*held, which); });
}

std::u16string Copy(BSTR text) {
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

}  // namespace

// ---- SyncEventsNotify ----

HRESULT SyncEventsNotify::Create(SyncEventsNotify** out) {
  return CreateSink(out);
}

HRESULT SyncEventsNotify::OnQuitAfterTaskStopOk(int32_t) {
  ZembraThread::PostTask(ZembraThread::UI, FROM_HERE_NAMED("OnQuitReady"),
                         [] { OnQuitReady(); });
  return S_OK;
}

HRESULT SyncEventsNotify::OnLoginStatusChanged(int32_t state,
                                               BSTR,
                                               int32_t code,
                                               int32_t flag) {
  CommandData d;
  d.status = std::make_unique<std::pair<int32_t, int32_t>>(code, flag);
  PostCommand(17, state, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnSyncStatusChanged(int32_t status,
                                              int32_t,
                                              BSTR) {
  PostCommand(24, status != 0 ? 1 : 0);
  return S_OK;
}

HRESULT SyncEventsNotify::OnNetDiskStatusChanged(int64_t used_bytes,
                                                 int64_t total_bytes) {
  UserInfo state;
  state.used_bytes = used_bytes;
  state.total_bytes = total_bytes;
  PostUserState(std::move(state), 1);
  return S_OK;
}

HRESULT SyncEventsNotify::OnUserDirectoryTreeChanged(int32_t,
                                                     int32_t,
                                                     BSTR,
                                                     BSTR,
                                                     BSTR) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetWebLoginUrl(int32_t,
                                           uint32_t,
                                           const char*,
                                           int64_t,
                                           uint32_t,
                                           const char*,
                                           uint32_t,
                                           const char*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnUpdateInfoChanged(int32_t value,
                                              BSTR text,
                                              BSTR json,
                                              int32_t second,
                                              int32_t third) {
  UserInfo state;
  state.activation_state = value;
  state.activation_text_1 = Copy(text);
  state.activation_text_2 = Copy(json);
  state.email_activated = second != 0;
  state.phone_activated = third != 0;
  PostUserState(std::move(state), 2);
  return S_OK;
}

HRESULT SyncEventsNotify::OnFileUploadCompleted(transfer_result_list*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnFileDownloadCompleted(transfer_result_list*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnIconChanged(BSTR) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnRegisterAccountResult(int32_t result, BSTR) {
  PostCommand(6, result);
  return S_OK;
}

HRESULT SyncEventsNotify::OnDBCorrupt() {
  PostCommand(31);
  return S_OK;
}

HRESULT SyncEventsNotify::OnInvalidFileIgnored(BSTR) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetSelSyncList(sel_sync_list*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnSetSelSync(int32_t result) {
  PostCommand(25, 7, result);
  return S_OK;
}

HRESULT SyncEventsNotify::OnIsSelSync(int32_t one) {
  PostCommand(25, 3, one);
  return S_OK;
}

HRESULT SyncEventsNotify::OnRebuildSharingIcon(BSTR) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnTips(BSTR, BSTR, int32_t, int32_t, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnRequestOpenWeb(int32_t, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnShareList(int32_t, shared_folder_list*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnShareAccept(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnShareInvite(int32_t, share_invite_result*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnClickShareDir(BSTR, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnSendPhoneCode(int32_t result) {
  PostCommand(8, result);
  return S_OK;
}

HRESULT SyncEventsNotify::OnAccountDetails(int32_t result,
                                           BSTR email,
                                           BSTR phone,
                                           int64_t user_id,
                                           int32_t email_state,
                                           int32_t phone_state,
                                           uint8_t* membership,
                                           BSTR nickname) {
  CommandData d;
  if (result == 0) {
    d.record = std::make_unique<UserInfo>();
    d.record->email = Copy(email);
    d.record->phone = Copy(phone);
    d.record->user_id = user_id;
    d.record->email_activated = email_state > 0;
    d.record->phone_activated = phone_state > 0;
    if (membership)
      std::memcpy(d.record->vip.bytes, membership, sizeof d.record->vip.bytes);
    d.record->account = Copy(nickname);
  }
  std::free(membership);  // handed over by the engine
  PostCommand(19, result, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnSendPhoneSMSResult(int32_t, BSTR) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnCreateShareFolderInternalResult(int32_t,
                                                            int32_t,
                                                            BSTR,
                                                            int64_t,
                                                            BSTR,
                                                            BSTR) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnCreateShareSingleFileExternalResult(int32_t,
                                                                int32_t,
                                                                BSTR,
                                                                BSTR,
                                                                int32_t,
                                                                BSTR) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnCloseShareSingleFileExternalResult(int32_t,
                                                               int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetOperatrionHistory() {
  return S_OK;
}

HRESULT SyncEventsNotify::OnSendMergeInfo(merge_account_list*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnMergeAccountResult(int32_t, int64_t user_id) {
  CommandData d;
  d.user_id = std::make_unique<int64_t>(user_id);
  PostCommand(47, 0, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnSendAccountActive(int32_t first, int32_t second) {
  // The activation id, split by the interface into two 32-bit halves.
  CommandData d;
  d.record = std::make_unique<UserInfo>();
  d.record->activation_hid = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(second)) << 32) |
      static_cast<uint32_t>(first));
  PostCommand(43, 0, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetCaptchaResult(captcha_reply*) {
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved37(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnDirResynced(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnDeleteCloudFiles(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnRenameCloudFile(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnCopyCloudFiles(int32_t, void*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnMoveCloudFiles(int32_t, void*) {
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved43(void*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnCacheCloudFiles(plexa_text_list*, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnUploadCloudFiles(plexa_text_list* paths) {
  std::free(paths);  // handed over by the engine
  return S_OK;
}

HRESULT SyncEventsNotify::OnAddCloudDir(BSTR, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved47(int32_t, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnSearchFile(search_result_list*, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnNotifySelectSync() {
  PostCommand(56);
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved50(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::Reserved51(int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnOperationItems(operation_item_list*, int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnPushActivityRecords(activity_record_set*) {
  return S_OK;
}

HRESULT SyncEventsNotify::NotifyHaveActivitiesUpdate() {
  return S_OK;
}

HRESULT SyncEventsNotify::OnAdjustAccountInfo(merge_account_list*,
                                              int32_t,
                                              int32_t,
                                              int32_t,
                                              int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnAdjustAccountResult(int32_t result,
                                                int64_t user_id,
                                                int32_t kind) {
  CommandData d;
  d.record = std::make_unique<UserInfo>();
  d.record->user_id = user_id;
  d.record->adjust_kind = kind;
  PostCommand(52, result, 0, std::move(d));
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetBannerInfo(banner_list*) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnGetThumbnail(BSTR,
                                         int32_t,
                                         const uint8_t*,
                                         int32_t) {
  return S_OK;
}

HRESULT SyncEventsNotify::OnConvertToleveldb(int32_t) {
  return S_OK;
}

// ---- UsbImportEventsNotify ----

HRESULT UsbImportEventsNotify::Create(UsbImportEventsNotify** out) {
  return CreateSink(out);
}

HRESULT UsbImportEventsNotify::OnUsbDeviceDetected(BSTR) {
  return S_OK;
}

HRESULT UsbImportEventsNotify::OnImportStart(BSTR) {
  return S_OK;
}

HRESULT UsbImportEventsNotify::OnImportProgress(BSTR) {
  return S_OK;
}

HRESULT UsbImportEventsNotify::OnImportComplete(BSTR) {
  return S_OK;
}

HRESULT UsbImportEventsNotify::OnImportDirectoryChanged(BSTR) {
  return S_OK;
}

// ---- NotifyObserver ----

HRESULT NotifyObserver::Create(NotifyObserver** out) {
  return CreateSink(out);
}

bool NotifyObserver::Attach() {
  platform::com_ptr<INotifications> service(
      DownloadService::GetInstance()->notifications());
  if (ZDCHECK(service))
    service->Advise(this);
  return true;
}

bool NotifyObserver::Detach() {
  platform::com_ptr<INotifications> service(
      DownloadService::GetInstance()->notifications());
  if (ZDCHECK(service))
    service->Unadvise(this);
  return true;
}

HRESULT NotifyObserver::OnNotificationsReady(BSTR) {
  return S_OK;
}

HRESULT NotifyObserver::OnGetIncrementalData(int32_t, int32_t, int32_t) {
  return S_OK;
}
