#include "engine/facade/test/recording_sink.h"

#include <cstdlib>

#include "platform/text/utf.h"

namespace engine {

namespace engine_test {

recording_sink::~recording_sink() {
  for (void* p : owned_)
    std::free(p);
}

std::vector<std::string> recording_sink::events() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

size_t recording_sink::count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_.size();
}

std::vector<const void*> recording_sink::owned() const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::vector<const void*>(owned_.begin(), owned_.end());
}

std::vector<std::vector<std::u16string>> recording_sink::upload_lists() const {
  std::lock_guard<std::mutex> hold(lock_);
  return uploads_;
}

void recording_sink::record(const char* name, const std::string& args) {
  std::string line = std::string(name) + "(" + args + ")";
  {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(line);
  }
  if (on_event)
    on_event(this, line);
}

void recording_sink::take_paths(plexa_text_list* list) {
  if (!list)
    return;
  std::vector<std::u16string> texts;
  for (uint32_t i = 0; i < list->count; ++i)
    texts.push_back(list->texts[i]);
  std::lock_guard<std::mutex> hold(lock_);
  uploads_.push_back(texts);
  owned_.push_back(list);
}

void recording_sink::take_membership(uint8_t* block) {
  if (!block)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  owned_.push_back(block);
}

std::string recording_sink::str_of(BSTR b) {
  if (!b)
    return "<null>";
  return platform::utf16_to_utf8(std::u16string(b, SysStringLen(b)));
}

HRESULT recording_sink::OnLoginStatusChanged(int32_t state,
                                             BSTR text,
                                             int32_t zero,
                                             int32_t detail) {
  record("OnLoginStatusChanged", std::to_string(state) + ", " + str_of(text) +
                                     ", " + std::to_string(zero) + ", " +
                                     std::to_string(detail));
  return S_OK;
}

HRESULT recording_sink::OnSyncStatusChanged(int32_t value,
                                            int32_t sync_state,
                                            BSTR text) {
  record("OnSyncStatusChanged", std::to_string(value) + ", " +
                                    std::to_string(sync_state) + ", " +
                                    str_of(text));
  return S_OK;
}

HRESULT recording_sink::OnNetDiskStatusChanged(int64_t used_bytes,
                                               int64_t total_bytes) {
  record("OnNetDiskStatusChanged",
         std::to_string(used_bytes) + ", " + std::to_string(total_bytes));
  return S_OK;
}

HRESULT recording_sink::OnUserDirectoryTreeChanged(int32_t kind,
                                                   int32_t zero,
                                                   BSTR title,
                                                   BSTR message,
                                                   BSTR path) {
  record("OnUserDirectoryTreeChanged",
         std::to_string(kind) + ", " + std::to_string(zero) + ", " +
             str_of(title) + ", " + str_of(message) + ", " + str_of(path));
  return S_OK;
}

HRESULT recording_sink::OnGetWebLoginUrl(int32_t result,
                                         uint32_t session_key_length,
                                         const char* session_key,
                                         int64_t user_id,
                                         uint32_t authcode_length,
                                         const char* authcode,
                                         uint32_t login_name_length,
                                         const char* login_name) {
  record("OnGetWebLoginUrl", std::to_string(result) + ", " +
                                 std::string(session_key, session_key_length) +
                                 ", " + std::to_string(user_id) + ", " +
                                 std::string(authcode, authcode_length) + ", " +
                                 std::string(login_name, login_name_length));
  return S_OK;
}

HRESULT recording_sink::OnUpdateInfoChanged(int32_t value,
                                            BSTR text,
                                            BSTR json,
                                            int32_t second,
                                            int32_t third) {
  record("OnUpdateInfoChanged",
         std::to_string(value) + ", " + str_of(text) + ", " + str_of(json) +
             ", " + std::to_string(second) + ", " + std::to_string(third));
  return S_OK;
}

HRESULT recording_sink::OnFileUploadCompleted(transfer_result_list* list) {
  record("OnFileUploadCompleted", ptr_of(list));
  return S_OK;
}

HRESULT recording_sink::OnFileDownloadCompleted(transfer_result_list* list) {
  record("OnFileDownloadCompleted", ptr_of(list));
  return S_OK;
}

HRESULT recording_sink::OnIconChanged(BSTR local_path) {
  record("OnIconChanged", str_of(local_path));
  return S_OK;
}

HRESULT recording_sink::OnRegisterAccountResult(int32_t result, BSTR text) {
  record("OnRegisterAccountResult",
         std::to_string(result) + ", " + str_of(text));
  return S_OK;
}

HRESULT recording_sink::OnDBCorrupt() {
  record("OnDBCorrupt", "");
  return S_OK;
}

HRESULT recording_sink::OnInvalidFileIgnored(BSTR path) {
  record("OnInvalidFileIgnored", str_of(path));
  return S_OK;
}

HRESULT recording_sink::OnGetSelSyncList(sel_sync_list* list) {
  record("OnGetSelSyncList", ptr_of(list));
  return S_OK;
}

HRESULT recording_sink::OnSetSelSync(int32_t result) {
  record("OnSetSelSync", std::to_string(result));
  return S_OK;
}

HRESULT recording_sink::OnIsSelSync(int32_t one) {
  record("OnIsSelSync", std::to_string(one));
  return S_OK;
}

HRESULT recording_sink::OnRebuildSharingIcon(BSTR path) {
  record("OnRebuildSharingIcon", str_of(path));
  return S_OK;
}

HRESULT recording_sink::OnTips(BSTR title,
                               BSTR message,
                               int32_t display_ms,
                               int32_t kind,
                               int32_t zero) {
  record("OnTips", str_of(title) + ", " + str_of(message) + ", " +
                       std::to_string(display_ms) + ", " +
                       std::to_string(kind) + ", " + std::to_string(zero));
  return S_OK;
}

HRESULT recording_sink::OnRequestOpenWeb(int32_t zero, int32_t value) {
  record("OnRequestOpenWeb",
         std::to_string(zero) + ", " + std::to_string(value));
  return S_OK;
}

HRESULT recording_sink::OnQuitAfterTaskStopOk(int32_t timed_out) {
  record("OnQuitAfterTaskStopOk", std::to_string(timed_out));
  return S_OK;
}

HRESULT recording_sink::OnShareList(int32_t result, shared_folder_list* list) {
  record("OnShareList", std::to_string(result) + ", " + ptr_of(list));
  return S_OK;
}

HRESULT recording_sink::OnShareAccept(int32_t result) {
  record("OnShareAccept", std::to_string(result));
  return S_OK;
}

HRESULT recording_sink::OnShareInvite(int32_t result,
                                      share_invite_result* reply) {
  record("OnShareInvite", std::to_string(result) + ", " + ptr_of(reply));
  return S_OK;
}

HRESULT recording_sink::OnClickShareDir(BSTR path, int32_t code) {
  record("OnClickShareDir", str_of(path) + ", " + std::to_string(code));
  return S_OK;
}

HRESULT recording_sink::OnSendPhoneCode(int32_t result) {
  record("OnSendPhoneCode", std::to_string(result));
  return S_OK;
}

HRESULT recording_sink::OnAccountDetails(int32_t result,
                                         BSTR email,
                                         BSTR phone,
                                         int64_t user_id,
                                         int32_t email_state,
                                         int32_t phone_state,
                                         uint8_t* membership,
                                         BSTR nickname) {
  record("OnAccountDetails",
         std::to_string(result) + ", " + str_of(email) + ", " + str_of(phone) +
             ", " + std::to_string(user_id) + ", " +
             std::to_string(email_state) + ", " + std::to_string(phone_state) +
             ", " + ptr_of(membership) + ", " + str_of(nickname));
  take_membership(membership);
  return S_OK;
}

HRESULT recording_sink::OnSendPhoneSMSResult(int32_t result, BSTR text) {
  record("OnSendPhoneSMSResult", std::to_string(result) + ", " + str_of(text));
  return S_OK;
}

HRESULT recording_sink::OnCreateShareFolderInternalResult(int32_t one,
                                                          int32_t result,
                                                          BSTR link,
                                                          int64_t share_id,
                                                          BSTR folder,
                                                          BSTR creator) {
  record("OnCreateShareFolderInternalResult",
         std::to_string(one) + ", " + std::to_string(result) + ", " +
             str_of(link) + ", " + std::to_string(share_id) + ", " +
             str_of(folder) + ", " + str_of(creator));
  return S_OK;
}

HRESULT recording_sink::OnCreateShareSingleFileExternalResult(int32_t one,
                                                              int32_t result,
                                                              BSTR link,
                                                              BSTR link_key,
                                                              int32_t status,
                                                              BSTR message) {
  record("OnCreateShareSingleFileExternalResult",
         std::to_string(one) + ", " + std::to_string(result) + ", " +
             str_of(link) + ", " + str_of(link_key) + ", " +
             std::to_string(status) + ", " + str_of(message));
  return S_OK;
}

HRESULT recording_sink::OnCloseShareSingleFileExternalResult(int32_t first,
                                                             int32_t second) {
  record("OnCloseShareSingleFileExternalResult",
         std::to_string(first) + ", " + std::to_string(second));
  return S_OK;
}

HRESULT recording_sink::OnGetOperatrionHistory() {
  record("OnGetOperatrionHistory", "");
  return S_OK;
}

HRESULT recording_sink::OnSendMergeInfo(merge_account_list* accounts) {
  record("OnSendMergeInfo", ptr_of(accounts));
  return S_OK;
}

HRESULT recording_sink::OnMergeAccountResult(int32_t result, int64_t user_id) {
  record("OnMergeAccountResult",
         std::to_string(result) + ", " + std::to_string(user_id));
  return S_OK;
}

HRESULT recording_sink::OnSendAccountActive(int32_t first, int32_t second) {
  record("OnSendAccountActive",
         std::to_string(first) + ", " + std::to_string(second));
  return S_OK;
}

HRESULT recording_sink::OnGetCaptchaResult(captcha_reply* reply) {
  record("OnGetCaptchaResult", ptr_of(reply));
  return S_OK;
}

HRESULT recording_sink::Reserved37(int32_t value) {
  record("Reserved37", std::to_string(value));
  return S_OK;
}

HRESULT recording_sink::OnDirResynced(int32_t zero) {
  record("OnDirResynced", std::to_string(zero));
  return S_OK;
}

HRESULT recording_sink::OnDeleteCloudFiles(int32_t result) {
  record("OnDeleteCloudFiles", std::to_string(result));
  return S_OK;
}

HRESULT recording_sink::OnRenameCloudFile(int32_t result) {
  record("OnRenameCloudFile", std::to_string(result));
  return S_OK;
}

HRESULT recording_sink::OnCopyCloudFiles(int32_t result, void* null) {
  record("OnCopyCloudFiles", std::to_string(result) + ", " + ptr_of(null));
  return S_OK;
}

HRESULT recording_sink::OnMoveCloudFiles(int32_t result, void* null) {
  record("OnMoveCloudFiles", std::to_string(result) + ", " + ptr_of(null));
  return S_OK;
}

HRESULT recording_sink::Reserved43(void* pointer) {
  record("Reserved43", ptr_of(pointer));
  return S_OK;
}

HRESULT recording_sink::OnCacheCloudFiles(plexa_text_list* files,
                                          int32_t zero) {
  record("OnCacheCloudFiles", ptr_of(files) + ", " + std::to_string(zero));
  return S_OK;
}

HRESULT recording_sink::OnUploadCloudFiles(plexa_text_list* paths) {
  record("OnUploadCloudFiles", ptr_of(paths));
  take_paths(paths);
  return S_OK;
}

HRESULT recording_sink::OnAddCloudDir(BSTR local_path, int32_t result) {
  record("OnAddCloudDir", str_of(local_path) + ", " + std::to_string(result));
  return S_OK;
}

HRESULT recording_sink::Reserved47(int32_t first, int32_t second) {
  record("Reserved47", std::to_string(first) + ", " + std::to_string(second));
  return S_OK;
}

HRESULT recording_sink::OnSearchFile(search_result_list* results,
                                     int32_t result) {
  record("OnSearchFile", ptr_of(results) + ", " + std::to_string(result));
  return S_OK;
}

HRESULT recording_sink::OnNotifySelectSync() {
  record("OnNotifySelectSync", "");
  return S_OK;
}

HRESULT recording_sink::Reserved50(int32_t value) {
  record("Reserved50", std::to_string(value));
  return S_OK;
}

HRESULT recording_sink::Reserved51(int32_t value) {
  record("Reserved51", std::to_string(value));
  return S_OK;
}

HRESULT recording_sink::OnOperationItems(operation_item_list* items,
                                         int32_t flag) {
  record("OnOperationItems", ptr_of(items) + ", " + std::to_string(flag));
  return S_OK;
}

HRESULT recording_sink::OnPushActivityRecords(activity_record_set* set) {
  record("OnPushActivityRecords", ptr_of(set));
  return S_OK;
}

HRESULT recording_sink::NotifyHaveActivitiesUpdate() {
  record("NotifyHaveActivitiesUpdate", "");
  return S_OK;
}

HRESULT recording_sink::OnAdjustAccountInfo(merge_account_list* accounts,
                                            int32_t first,
                                            int32_t second,
                                            int32_t third,
                                            int32_t fourth) {
  record("OnAdjustAccountInfo",
         ptr_of(accounts) + ", " + std::to_string(first) + ", " +
             std::to_string(second) + ", " + std::to_string(third) + ", " +
             std::to_string(fourth));
  return S_OK;
}

HRESULT recording_sink::OnAdjustAccountResult(int32_t result,
                                              int64_t user_id,
                                              int32_t value) {
  record("OnAdjustAccountResult", std::to_string(result) + ", " +
                                      std::to_string(user_id) + ", " +
                                      std::to_string(value));
  return S_OK;
}

HRESULT recording_sink::OnGetBannerInfo(banner_list* banners) {
  record("OnGetBannerInfo", ptr_of(banners));
  return S_OK;
}

HRESULT recording_sink::OnGetThumbnail(BSTR path,
                                       int32_t type,
                                       const uint8_t* data,
                                       int32_t length) {
  record("OnGetThumbnail", str_of(path) + ", " + std::to_string(type) + ", " +
                               ptr_of(data) + ", " + std::to_string(length));
  return S_OK;
}

HRESULT recording_sink::OnConvertToleveldb(int32_t progress) {
  record("OnConvertToleveldb", std::to_string(progress));
  return S_OK;
}

}  // namespace engine_test

}  // namespace engine
