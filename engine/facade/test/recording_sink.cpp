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
  note("OnLoginStatusChanged", state, text, zero, detail);
  return S_OK;
}

HRESULT recording_sink::OnSyncStatusChanged(int32_t value,
                                            int32_t sync_state,
                                            BSTR text) {
  note("OnSyncStatusChanged", value, sync_state, text);
  return S_OK;
}

HRESULT recording_sink::OnNetDiskStatusChanged(int64_t used_bytes,
                                               int64_t total_bytes) {
  note("OnNetDiskStatusChanged", used_bytes, total_bytes);
  return S_OK;
}

HRESULT recording_sink::OnUserDirectoryTreeChanged(int32_t kind,
                                                   int32_t zero,
                                                   BSTR title,
                                                   BSTR message,
                                                   BSTR path) {
  note("OnUserDirectoryTreeChanged", kind, zero, title, message, path);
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
  note("OnGetWebLoginUrl", result, std::string(session_key, session_key_length),
       user_id, std::string(authcode, authcode_length),
       std::string(login_name, login_name_length));
  return S_OK;
}

HRESULT recording_sink::OnUpdateInfoChanged(int32_t value,
                                            BSTR text,
                                            BSTR json,
                                            int32_t second,
                                            int32_t third) {
  note("OnUpdateInfoChanged", value, text, json, second, third);
  return S_OK;
}

HRESULT recording_sink::OnFileUploadCompleted(transfer_result_list* list) {
  note("OnFileUploadCompleted", list);
  return S_OK;
}

HRESULT recording_sink::OnFileDownloadCompleted(transfer_result_list* list) {
  note("OnFileDownloadCompleted", list);
  return S_OK;
}

HRESULT recording_sink::OnIconChanged(BSTR local_path) {
  note("OnIconChanged", local_path);
  return S_OK;
}

HRESULT recording_sink::OnRegisterAccountResult(int32_t result, BSTR text) {
  note("OnRegisterAccountResult", result, text);
  return S_OK;
}

HRESULT recording_sink::OnDBCorrupt() {
  note("OnDBCorrupt");
  return S_OK;
}

HRESULT recording_sink::OnInvalidFileIgnored(BSTR path) {
  note("OnInvalidFileIgnored", path);
  return S_OK;
}

HRESULT recording_sink::OnGetSelSyncList(sel_sync_list* list) {
  note("OnGetSelSyncList", list);
  return S_OK;
}

HRESULT recording_sink::OnSetSelSync(int32_t result) {
  note("OnSetSelSync", result);
  return S_OK;
}

HRESULT recording_sink::OnIsSelSync(int32_t one) {
  note("OnIsSelSync", one);
  return S_OK;
}

HRESULT recording_sink::OnRebuildSharingIcon(BSTR path) {
  note("OnRebuildSharingIcon", path);
  return S_OK;
}

HRESULT recording_sink::OnTips(BSTR title,
                               BSTR message,
                               int32_t display_ms,
                               int32_t kind,
                               int32_t zero) {
  note("OnTips", title, message, display_ms, kind, zero);
  return S_OK;
}

HRESULT recording_sink::OnRequestOpenWeb(int32_t zero, int32_t value) {
  note("OnRequestOpenWeb", zero, value);
  return S_OK;
}

HRESULT recording_sink::OnQuitAfterTaskStopOk(int32_t timed_out) {
  note("OnQuitAfterTaskStopOk", timed_out);
  return S_OK;
}

HRESULT recording_sink::OnShareList(int32_t result, shared_folder_list* list) {
  note("OnShareList", result, list);
  return S_OK;
}

HRESULT recording_sink::OnShareAccept(int32_t result) {
  note("OnShareAccept", result);
  return S_OK;
}

HRESULT recording_sink::OnShareInvite(int32_t result,
                                      share_invite_result* reply) {
  note("OnShareInvite", result, reply);
  return S_OK;
}

HRESULT recording_sink::OnClickShareDir(BSTR path, int32_t code) {
  note("OnClickShareDir", path, code);
  return S_OK;
}

HRESULT recording_sink::OnSendPhoneCode(int32_t result) {
  note("OnSendPhoneCode", result);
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
  note("OnAccountDetails", result, email, phone, user_id, email_state,
       phone_state, membership, nickname);
  take_membership(membership);
  return S_OK;
}

HRESULT recording_sink::OnSendPhoneSMSResult(int32_t result, BSTR text) {
  note("OnSendPhoneSMSResult", result, text);
  return S_OK;
}

HRESULT recording_sink::OnCreateShareFolderInternalResult(int32_t one,
                                                          int32_t result,
                                                          BSTR link,
                                                          int64_t share_id,
                                                          BSTR folder,
                                                          BSTR creator) {
  note("OnCreateShareFolderInternalResult", one, result, link, share_id, folder,
       creator);
  return S_OK;
}

HRESULT recording_sink::OnCreateShareSingleFileExternalResult(int32_t one,
                                                              int32_t result,
                                                              BSTR link,
                                                              BSTR link_key,
                                                              int32_t status,
                                                              BSTR message) {
  note("OnCreateShareSingleFileExternalResult", one, result, link, link_key,
       status, message);
  return S_OK;
}

HRESULT recording_sink::OnCloseShareSingleFileExternalResult(int32_t first,
                                                             int32_t second) {
  note("OnCloseShareSingleFileExternalResult", first, second);
  return S_OK;
}

HRESULT recording_sink::OnGetOperatrionHistory() {
  note("OnGetOperatrionHistory");
  return S_OK;
}

HRESULT recording_sink::OnSendMergeInfo(merge_account_list* accounts) {
  note("OnSendMergeInfo", accounts);
  return S_OK;
}

HRESULT recording_sink::OnMergeAccountResult(int32_t result, int64_t user_id) {
  note("OnMergeAccountResult", result, user_id);
  return S_OK;
}

HRESULT recording_sink::OnSendAccountActive(int32_t first, int32_t second) {
  note("OnSendAccountActive", first, second);
  return S_OK;
}

HRESULT recording_sink::OnGetCaptchaResult(captcha_reply* reply) {
  note("OnGetCaptchaResult", reply);
  return S_OK;
}

HRESULT recording_sink::Reserved37(int32_t value) {
  note("Reserved37", value);
  return S_OK;
}

HRESULT recording_sink::OnDirResynced(int32_t zero) {
  note("OnDirResynced", zero);
  return S_OK;
}

HRESULT recording_sink::OnDeleteCloudFiles(int32_t result) {
  note("OnDeleteCloudFiles", result);
  return S_OK;
}

HRESULT recording_sink::OnRenameCloudFile(int32_t result) {
  note("OnRenameCloudFile", result);
  return S_OK;
}

HRESULT recording_sink::OnCopyCloudFiles(int32_t result, void* null) {
  note("OnCopyCloudFiles", result, null);
  return S_OK;
}

HRESULT recording_sink::OnMoveCloudFiles(int32_t result, void* null) {
  note("OnMoveCloudFiles", result, null);
  return S_OK;
}

HRESULT recording_sink::Reserved43(void* pointer) {
  note("Reserved43", pointer);
  return S_OK;
}

HRESULT recording_sink::OnCacheCloudFiles(plexa_text_list* files,
                                          int32_t zero) {
  note("OnCacheCloudFiles", files, zero);
  return S_OK;
}

HRESULT recording_sink::OnUploadCloudFiles(plexa_text_list* paths) {
  note("OnUploadCloudFiles", paths);
  take_paths(paths);
  return S_OK;
}

HRESULT recording_sink::OnAddCloudDir(BSTR local_path, int32_t result) {
  note("OnAddCloudDir", local_path, result);
  return S_OK;
}

HRESULT recording_sink::Reserved47(int32_t first, int32_t second) {
  note("Reserved47", first, second);
  return S_OK;
}

HRESULT recording_sink::OnSearchFile(search_result_list* results,
                                     int32_t result) {
  note("OnSearchFile", results, result);
  return S_OK;
}

HRESULT recording_sink::OnNotifySelectSync() {
  note("OnNotifySelectSync");
  return S_OK;
}

HRESULT recording_sink::Reserved50(int32_t value) {
  note("Reserved50", value);
  return S_OK;
}

HRESULT recording_sink::Reserved51(int32_t value) {
  note("Reserved51", value);
  return S_OK;
}

HRESULT recording_sink::OnOperationItems(operation_item_list* items,
                                         int32_t flag) {
  note("OnOperationItems", items, flag);
  return S_OK;
}

HRESULT recording_sink::OnPushActivityRecords(activity_record_set* set) {
  note("OnPushActivityRecords", set);
  return S_OK;
}

HRESULT recording_sink::NotifyHaveActivitiesUpdate() {
  note("NotifyHaveActivitiesUpdate");
  return S_OK;
}

HRESULT recording_sink::OnAdjustAccountInfo(merge_account_list* accounts,
                                            int32_t first,
                                            int32_t second,
                                            int32_t third,
                                            int32_t fourth) {
  note("OnAdjustAccountInfo", accounts, first, second, third, fourth);
  return S_OK;
}

HRESULT recording_sink::OnAdjustAccountResult(int32_t result,
                                              int64_t user_id,
                                              int32_t value) {
  note("OnAdjustAccountResult", result, user_id, value);
  return S_OK;
}

HRESULT recording_sink::OnGetBannerInfo(banner_list* banners) {
  note("OnGetBannerInfo", banners);
  return S_OK;
}

HRESULT recording_sink::OnGetThumbnail(BSTR path,
                                       int32_t type,
                                       const uint8_t* data,
                                       int32_t length) {
  note("OnGetThumbnail", path, type, data, length);
  return S_OK;
}

HRESULT recording_sink::OnConvertToleveldb(int32_t progress) {
  note("OnConvertToleveldb", progress);
  return S_OK;
}

}  // namespace engine_test

}  // namespace engine
