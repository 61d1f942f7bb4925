// recording_sink: an IPlexaEvents sink that keeps every event it receives,
// in order, as one line "OnName(args)": texts as UTF-8, pointers as "null"
// or "ptr", numbers in decimal. What an event hands over (the upload list,
// the membership block) is kept and freed by the sink, as the client's sink
// would. An `on_event` hook, when set, runs after each record on the
// raising thread (to unadvise from inside an event, say).
//
// Thread-safety: events may arrive on any thread; the log is locked.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "interfaces/plexa.h"
#include "platform/com/object.h"

namespace engine {

namespace engine_test {

class recording_sink : public platform::com_object_root<IPlexaEvents> {
 public:
  ~recording_sink() override;

  std::vector<std::string> events() const;
  size_t count() const;
  // The upload lists and membership blocks handed over so far (their
  // addresses, to tell copies apart) and the upload lists' texts.
  std::vector<const void*> owned() const;
  std::vector<std::vector<std::u16string>> upload_lists() const;

  std::function<void(recording_sink*, const std::string& line)> on_event;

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
  void record(const char* name, const std::string& args);
  // Records "name(a, b, ...)": numbers in decimal, texts as UTF-8, other
  // pointers as "ptr" or "null".
  template <typename... Args>
  void note(const char* name, const Args&... args) {
    std::string line;
    int n = 0;
    ((line += (n++ ? ", " : "") + arg_text(args)), ...);
    record(name, line);
  }
  static std::string arg_text(const std::string& s) { return s; }
  static std::string arg_text(BSTR b) { return str_of(b); }
  static std::string arg_text(const void* p) { return ptr_of(p); }
  template <typename T>
  requires std::is_integral_v<T>
  static std::string arg_text(T v) { return std::to_string(v); }
  void take_paths(plexa_text_list* list);
  void take_membership(uint8_t* block);
  static std::string str_of(BSTR b);
  static std::string ptr_of(const void* p) { return p ? "ptr" : "null"; }

  mutable std::mutex lock_;
  std::vector<std::string> events_;  // guarded by lock_
  std::vector<void*> owned_;         // guarded by lock_; freed at the end
  std::vector<std::vector<std::u16string>> uploads_;  // guarded by lock_
};

}  // namespace engine_test

}  // namespace engine
