// The shape of a sink of the engine's events: every event of IPlexaEvents
// (interfaces/plexa.h) declared as an override, for a class that answers
// all of them itself. The client's sink (client/coresync/event_sinks.h) and
// the host program's (tools/plexa_host/host_event_sink.h) both declare their
// events with it, so that an event the interface gains or changes is one
// edit here and a compile error in each sink until it is written:
//
//   class my_sink : public platform::com_object_root<IPlexaEvents> {
//    public:
//     PLEXA_EVENTS_OVERRIDES
//   };
//   HRESULT my_sink::OnLoginStatusChanged(int32_t state, BSTR text, ...) {...}
//
// The names and arguments are the interface's; a sink defines each one.
#pragma once

#include <cstdint>

#include "interfaces/plexa.h"

// clang-format off
#define PLEXA_EVENTS_OVERRIDES \
  HRESULT OnLoginStatusChanged(int32_t state,                                  \
                               BSTR text,                                      \
                               int32_t zero,                                   \
                               int32_t detail) override;                       \
  HRESULT OnSyncStatusChanged(int32_t value,                                   \
                              int32_t sync_state,                              \
                              BSTR text) override;                             \
  HRESULT OnNetDiskStatusChanged(int64_t used_bytes,                           \
                                 int64_t total_bytes) override;                \
  HRESULT OnUserDirectoryTreeChanged(int32_t kind,                             \
                                     int32_t zero,                             \
                                     BSTR title,                               \
                                     BSTR message,                             \
                                     BSTR path) override;                      \
  HRESULT OnGetWebLoginUrl(int32_t result,                                     \
                           uint32_t session_key_length,                        \
                           const char* session_key,                            \
                           int64_t user_id,                                    \
                           uint32_t authcode_length,                           \
                           const char* authcode,                               \
                           uint32_t login_name_length,                         \
                           const char* login_name) override;                   \
  HRESULT OnUpdateInfoChanged(int32_t value,                                   \
                              BSTR text,                                       \
                              BSTR json,                                       \
                              int32_t second,                                  \
                              int32_t third) override;                         \
  HRESULT OnFileUploadCompleted(transfer_result_list* list) override;          \
  HRESULT OnFileDownloadCompleted(transfer_result_list* list) override;        \
  HRESULT OnIconChanged(BSTR local_path) override;                             \
  HRESULT OnRegisterAccountResult(int32_t result, BSTR text) override;         \
  HRESULT OnDBCorrupt() override;                                              \
  HRESULT OnInvalidFileIgnored(BSTR path) override;                            \
  HRESULT OnGetSelSyncList(sel_sync_list* list) override;                      \
  HRESULT OnSetSelSync(int32_t result) override;                               \
  HRESULT OnIsSelSync(int32_t one) override;                                   \
  HRESULT OnRebuildSharingIcon(BSTR path) override;                            \
  HRESULT OnTips(BSTR title,                                                   \
                 BSTR message,                                                 \
                 int32_t display_ms,                                           \
                 int32_t kind,                                                 \
                 int32_t zero) override;                                       \
  HRESULT OnRequestOpenWeb(int32_t zero, int32_t value) override;              \
  HRESULT OnQuitAfterTaskStopOk(int32_t timed_out) override;                   \
  HRESULT OnShareList(int32_t result, shared_folder_list* list) override;      \
  HRESULT OnShareAccept(int32_t result) override;                              \
  HRESULT OnShareInvite(int32_t result, share_invite_result* reply) override;  \
  HRESULT OnClickShareDir(BSTR path, int32_t code) override;                   \
  HRESULT OnSendPhoneCode(int32_t result) override;                            \
  HRESULT OnAccountDetails(int32_t result,                                     \
                           BSTR email,                                         \
                           BSTR phone,                                         \
                           int64_t user_id,                                    \
                           int32_t email_state,                                \
                           int32_t phone_state,                                \
                           uint8_t* membership,                                \
                           BSTR nickname) override;                            \
  HRESULT OnSendPhoneSMSResult(int32_t result, BSTR text) override;            \
  HRESULT OnCreateShareFolderInternalResult(int32_t one,                       \
                                            int32_t result,                    \
                                            BSTR link,                         \
                                            int64_t share_id,                  \
                                            BSTR folder,                       \
                                            BSTR creator) override;            \
  HRESULT OnCreateShareSingleFileExternalResult(int32_t one,                   \
                                                int32_t result,                \
                                                BSTR link,                     \
                                                BSTR link_key,                 \
                                                int32_t status,                \
                                                BSTR message) override;        \
  HRESULT OnCloseShareSingleFileExternalResult(int32_t first,                  \
                                               int32_t second) override;       \
  HRESULT OnGetOperatrionHistory() override;                                   \
  HRESULT OnSendMergeInfo(merge_account_list* accounts) override;              \
  HRESULT OnMergeAccountResult(int32_t result, int64_t user_id) override;      \
  HRESULT OnSendAccountActive(int32_t first, int32_t second) override;         \
  HRESULT OnGetCaptchaResult(captcha_reply* reply) override;                   \
  HRESULT Reserved37(int32_t value) override;                                  \
  HRESULT OnDirResynced(int32_t zero) override;                                \
  HRESULT OnDeleteCloudFiles(int32_t result) override;                         \
  HRESULT OnRenameCloudFile(int32_t result) override;                          \
  HRESULT OnCopyCloudFiles(int32_t result, void* null) override;               \
  HRESULT OnMoveCloudFiles(int32_t result, void* null) override;               \
  HRESULT Reserved43(void* pointer) override;                                  \
  HRESULT OnCacheCloudFiles(plexa_text_list* files, int32_t zero) override;    \
  HRESULT OnUploadCloudFiles(plexa_text_list* paths) override;                 \
  HRESULT OnAddCloudDir(BSTR local_path, int32_t result) override;             \
  HRESULT Reserved47(int32_t first, int32_t second) override;                  \
  HRESULT OnSearchFile(search_result_list* results, int32_t result) override;  \
  HRESULT OnNotifySelectSync() override;                                       \
  HRESULT Reserved50(int32_t value) override;                                  \
  HRESULT Reserved51(int32_t value) override;                                  \
  HRESULT OnOperationItems(operation_item_list* items, int32_t flag) override; \
  HRESULT OnPushActivityRecords(activity_record_set* set) override;            \
  HRESULT NotifyHaveActivitiesUpdate() override;                               \
  HRESULT OnAdjustAccountInfo(merge_account_list* accounts,                    \
                              int32_t first,                                   \
                              int32_t second,                                  \
                              int32_t third,                                   \
                              int32_t fourth) override;                        \
  HRESULT OnAdjustAccountResult(int32_t result,                                \
                                int64_t user_id,                               \
                                int32_t value) override;                       \
  HRESULT OnGetBannerInfo(banner_list* banners) override;                      \
  HRESULT OnGetThumbnail(BSTR path,                                            \
                         int32_t type,                                         \
                         const uint8_t* data,                                  \
                         int32_t length) override;                             \
  HRESULT OnConvertToleveldb(int32_t progress) override;
// clang-format on
