// CPlexa: the sync engine as the client sees it. One object per load of the
// engine, made by the plugin entry (as the layer's COM object: what
// CComObject<CPlexa> was) and registered as the engine service;
// the client drives everything the engine does through its IPlexa2 table
// and hears back through IPlexaEvents.
//
// Every method runs on the caller's thread and does one of four things:
//   - answers at once from engine state (GetPathSyncState, GetSyncRootPath);
//   - posts a frame message (a plexa_message with a heap payload) to its own
//     message handler, which runs the request on the frame thread
//     (OnMessage, mostly a request of the network command object);
//   - binds an engine operation with copies of its arguments and posts it to
//     the sync thread or the history thread;
//   - runs a waitable task on one of those threads and blocks until it ran.
// The engine parts those requests reach are behind plexa_links
// (plexa_links.h). Methods marked "started only" answer S_FALSE while the
// sync dispatcher is not started.
//
// Events. The Fire_ operations raise one event each on every advised sink,
// synchronously, on the calling thread, over a snapshot of the sink list
// taken under the raiser's lock (CEventsRaiser): a sink advised or
// unadvised during a raise is not seen by it, and a sink may call back into
// the engine (Advise and Unadvise included) from an event. Texts become
// BSTRs for the call and are freed after it.
//
// Thread-safety: the IPlexa2 methods may be called from any thread, except
// that Initialize and Uninitialize run alone, and a waitable method must not
// be called on the thread that would run its task. The Fire_ operations may
// be called from any thread. OnMessage runs on the frame thread.
// PostPendingCloudDeletes and OnCommittedDeletes run on the sync thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/com_utility/EventsRaiser.h"
#include "engine/core/worker_threads.h"
#include "engine/database/sync_path.h"
#include "interfaces/plexa.h"
#include "platform/base/at_exit.h"
#include "platform/com/object.h"

struct banner_set;

namespace engine {

class plexa_links;
namespace facade {
struct plexa_payload;
}

// One completed transfer, as the dispatcher hands it to
// Fire_OnFileUploadCompleted and Fire_OnFileDownloadCompleted.
struct transfer_result {
  std::u16string path;  // local path; cut to 299 characters for the client
  int64_t value = 0;
};

// The codes of the frame messages CPlexa posts to itself.
enum plexa_message : uint32_t {
  kMsgGetWebLoginUrl = 1,
  kMsgStopTasksForQuit = 4,
  kMsgSetHttpsEnabled = 5,
  kMsgGetShareList = 6,
  kMsgAcceptShare = 7,
  kMsgInviteShare = 8,
  kMsgSendPhoneCode = 9,
  kMsgRegisterPhone = 10,
  kMsgAccountDetails = 11,
  kMsgSetProxyInfo = 12,
  kMsgUploadSpeedLimit = 13,
  kMsgDownloadSpeedLimit = 14,
  kMsgSendPhoneSMS = 15,
  kMsgCreateShareLink = 16,
  kMsgCloseShareLink = 17,
  kMsgMoveCloudFiles = 19,
  kMsgRenameCloudFile = 20,
  kMsgSearchFile = 21,
  kMsgDeleteCloudFiles = 22,
  kMsgCopyCloudFiles = 23,
  kMsgAddCloudDir = 25,
  kMsgGetLoginCaptcha = 29,
};

class CPlexa : public platform::com_object_root<IPlexa2>,
               public CEventsRaiser<IPlexaEvents>,
               public frame_client::asyn_message_handler {
 public:
  // Registers the message handler with the frame (the module's frame client
  // must exist) and makes the engine's at-exit list the current one.
  CPlexa();
  // Runs the at-exit list (every engine singleton is deleted, last made
  // first), then unregisters the message handler unless that was done, so
  // that queued payloads are freed by discard_message.
  ~CPlexa() override;

  // --- IPlexa2 ---
  HRESULT AddEventSink(IPlexaEvents* sink) override;
  HRESULT RemoveEventSink(IPlexaEvents* sink) override;
  HRESULT GetWebSessionInfo(IStringSetter* ua, IStringSetter* upsec) override;
  HRESULT AutoLogin(uint32_t account_length,
                    const char* account,
                    uint32_t refresh_token_length,
                    const char* refresh_token,
                    const Msg_System_Base_Info* device) override;
  HRESULT Login(const char16_t* user_name,
                const char16_t* password,
                const char16_t* captcha,
                const Msg_System_Base_Info* device) override;
  HRESULT SetConfigPath(const char16_t* folder) override;
  HRESULT SetSyncDBPath(const char16_t* folder) override;
  HRESULT SetLinkPath(const char16_t* sync_root) override;
  HRESULT GetSyncRootPath(BSTR* out) override;
  HRESULT ReportGlintSyncStatData(ICtData* record, int32_t flag) override;
  HRESULT GetWebLoginUrl() override;
  HRESULT SendPhoneSMS(const char16_t* phone,
                       int32_t business_type,
                       const char16_t* text) override;
  HRESULT CreateShareSingleFileExternal(int32_t value,
                                        uintptr_t selector,
                                        const char16_t* path) override;
  HRESULT CloseShareSingleFileExternal(int32_t link_handle,
                                       uintptr_t selector,
                                       const char16_t* link_id) override;
  HRESULT GetOperatrionHistory(::tagOPERATRION_HISTORY_SET* set) override;
  HRESULT SendMergeHID(uint64_t first, uint64_t second) override;
  HRESULT SendAccountActiveHID(uint64_t value) override;
  HRESULT WakeLogin(int32_t flag) override;
  HRESULT GetLoginCaptcha() override;
  HRESULT AdjustMergeAccount(const char16_t* user_name,
                             const char16_t* password,
                             const char16_t* third,
                             const Msg_System_Base_Info* device,
                             uint64_t value,
                             uint32_t flag) override;
  HRESULT GetSyncFileList(const sync_file_list** list, BSTR* text) override;
  HRESULT SetProxyInfo(const proxy_record* proxy,
                       int32_t use_system_proxy) override;
  HRESULT SetDownloadSpeedLimit(int32_t kib_per_second) override;
  HRESULT SetUploadSpeedLimit(int32_t kib_per_second) override;
  HRESULT PauseSync() override;
  HRESULT ResumeSync() override;
  HRESULT ResetFileInfo() override;
  HRESULT CloseDB(int32_t which) override;
  HRESULT UnlinkEx() override;
  HRESULT StartSync() override;
  HRESULT GetSelSyncList(uint32_t mode) override;
  HRESULT GetSelSyncPathList(const char16_t* folder, uint32_t mode) override;
  HRESULT SetSelSync(const plexa_text_list* folders, int32_t value) override;
  HRESULT ReloadSelSyncConfig(const char16_t* path) override;
  HRESULT StartDevUzid(int32_t flag) override;
  HRESULT StopDevUzid() override;
  HRESULT StopTasksForQuit() override;
  HRESULT SetHttpsEnabled(int32_t flag) override;
  HRESULT GetRecentSyncFiles(recent_sync_files* record) override;
  HRESULT ClearOperationHistory() override;
  HRESULT GetShareList() override;
  HRESULT InviteShare(const char16_t* folder,
                      const char16_t* text,
                      const plexa_text_list* users) override;
  HRESULT AcceptShare(uint64_t namespace_id, int32_t action) override;
  HRESULT SendPhoneCode(const char16_t* phone) override;
  HRESULT RegisterPhone(const char16_t* phone,
                        const char16_t* password,
                        const char16_t* code) override;
  HRESULT GetAccountDetails(uint64_t user_id) override;
  HRESULT CacheFileOpt(int32_t operation,
                       int64_t* first,
                       int64_t* second) override;
  HRESULT Initialize() override;
  HRESULT Uninitialize() override;
  HRESULT SetDeRuv() override;
  HRESULT ConvertToCloudFile(const plexa_text_list* paths,
                             int32_t value) override;
  HRESULT ConvertToSyncFile(const plexa_text_list* paths,
                            int32_t value) override;
  HRESULT DeleteCloudFiles(const plexa_text_list* paths,
                           int32_t selector) override;
  HRESULT RenameCloudFile(const char16_t* path,
                          const char16_t* new_name) override;
  HRESULT CopyCloudFiles(const plexa_text_list* paths,
                         const char16_t* destination) override;
  HRESULT MoveCloudFiles(const plexa_text_list* paths,
                         const char16_t* destination) override;
  HRESULT GetCloudFileList(const char16_t* folder,
                           cloud_item* buffer,
                           uint32_t capacity,
                           uint32_t* count) override;
  HRESULT CacheCloudFiles(const plexa_text_list* paths,
                          const char16_t* folder) override;
  HRESULT RequestThumbnails(const plexa_text_list* paths) override;
  HRESULT UploadCloudFiles(const plexa_text_list* paths,
                           const char16_t* destination) override;
  HRESULT AddCloudDir(const char16_t* path) override;
  HRESULT AddCloudFile(const char16_t* path, int32_t value) override;
  HRESULT SearchFile(const plexa_text_list* keywords,
                     const char16_t* folder) override;
  HRESULT HasSelSyncExclusion(const char16_t* path) override;
  HRESULT IsSelSyncIgnored(const char16_t* path, int32_t is_folder) override;
  HRESULT GetPathSyncState(const char16_t* path, int32_t* state) override;
  HRESULT HaveUploadTask() override;
  HRESULT HasSelSyncIgnoreList() override;
  HRESULT CancelUploadPath(const char16_t* path) override;
  HRESULT CancelDownloadFiles(const char16_t* path) override;
  HRESULT Reserved73() override;
  HRESULT GetBannerInfo() override;
  HRESULT GetThumbnail(const char16_t* path, int32_t type) override;

  // --- Pending cloud deletes (sync thread) ---

  // Sends cloud_oper's pending delete list (message 22), or raises
  // OnDeleteCloudFiles(0) when nothing is left to send.
  void PostPendingCloudDeletes();
  // Takes the committed paths out of the deletes that wait for a commit and
  // sends the next list once none waits any more. Called by the dispatcher's
  // sync_dispatcher::notify_commit_success.
  void OnCommittedDeletes(std::set<server_path> committed);

  // --- Engine side ---

  // True between Initialize and Uninitialize.
  bool is_initialized() const { return initialized_; }
  // Stops receiving frame messages (queued payloads are freed); idempotent.
  // The plugin calls it before its frame client goes.
  void unregister_message_sink();

  // --- Raise operations (any thread) ---

  void Fire_OnLoginStatusChanged(int32_t state,
                                 std::u16string_view text,
                                 int32_t zero,
                                 int32_t detail);
  void Fire_OnSyncStatusChanged(int32_t value,
                                int32_t sync_state,
                                std::u16string_view text);
  void Fire_OnNetDiskStatusChanged(int64_t used_bytes, int64_t total_bytes);
  void Fire_OnUserDirectoryTreeChanged(int32_t kind,
                                       int32_t zero,
                                       std::u16string_view title,
                                       std::u16string_view message,
                                       std::u16string_view path);
  void Fire_OnGetWebLoginUrl(int32_t result,
                             std::string_view session_key,
                             int64_t user_id,
                             std::string_view authcode,
                             std::string_view login_name);
  void Fire_OnUpdateInfoChanged(int32_t value,
                                std::u16string_view text,
                                std::u16string_view json,
                                int32_t second,
                                int32_t third);
  void Fire_OnFileUploadCompleted(const std::vector<transfer_result>& files);
  void Fire_OnFileDownloadCompleted(const std::vector<transfer_result>& files);
  void Fire_OnIconChanged(std::u16string_view local_path);
  void Fire_OnRegisterAccountResult(int32_t result, std::u16string_view text);
  void Fire_OnDBCorrupt();
  void Fire_OnInvalidFileIgnored(std::u16string_view path);
  void Fire_OnGetSelSyncList(sel_sync_list* list);
  void Fire_OnSetSelSync(int32_t result);
  void Fire_OnIsSelSync(int32_t one);
  void Fire_OnRebuildSharingIcon(std::u16string_view path);
  void Fire_OnTips(std::u16string_view title,
                   std::u16string_view message,
                   int32_t display_ms,
                   int32_t kind,
                   int32_t zero);
  void Fire_OnRequestOpenWeb(int32_t value);
  void Fire_OnQuitAfterTaskStopOk(int32_t timed_out);
  void Fire_OnShareList(int32_t result, shared_folder_list* list);
  void Fire_OnShareAccept(int32_t result);
  void Fire_OnShareInvite(int32_t result, share_invite_result* reply);
  void Fire_OnClickShareDir(std::u16string_view path, int32_t code);
  void Fire_OnSendPhoneCode(int32_t result);
  // `membership`: 100 bytes (or null), copied for each sink, which owns its
  // copy.
  void Fire_OnAccountDetails(int32_t result,
                             std::u16string_view email,
                             std::u16string_view phone,
                             int64_t user_id,
                             int32_t email_state,
                             int32_t phone_state,
                             const uint8_t* membership,
                             std::u16string_view nickname);
  void Fire_OnSendPhoneSMSResult(int32_t result, std::u16string_view text);
  void Fire_OnCreateShareFolderInternalResult(int32_t one,
                                              int32_t result,
                                              std::u16string_view link,
                                              int64_t share_id,
                                              std::u16string_view folder,
                                              std::u16string_view creator);
  void Fire_OnCreateShareSingleFileExternalResult(int32_t one,
                                                  int32_t result,
                                                  std::u16string_view link,
                                                  std::u16string_view link_key,
                                                  int32_t status,
                                                  std::u16string_view message);
  void Fire_OnCloseShareSingleFileExternalResult(int32_t first, int32_t second);
  void Fire_OnGetOperatrionHistory();
  void Fire_OnSendMergeInfo(merge_account_list* accounts);
  void Fire_OnMergeAccountResult(int32_t result, int64_t user_id);
  void Fire_OnSendAccountActive(int32_t first, int32_t second);
  void Fire_OnGetCaptchaResult(captcha_reply* reply);
  void Fire_Reserved37(int32_t value);
  void Fire_OnDirResynced(int32_t zero);
  void Fire_OnDeleteCloudFiles(int32_t result);
  void Fire_OnRenameCloudFile(int32_t result);
  void Fire_OnCopyCloudFiles(int32_t result);
  void Fire_OnMoveCloudFiles(int32_t result);
  void Fire_Reserved43(void* pointer);
  void Fire_OnCacheCloudFiles(const std::vector<std::u16string>& files,
                              int32_t zero);
  // Each sink receives its own C-heap copy of the list and frees it.
  void Fire_OnUploadCloudFiles(const std::vector<std::u16string>& paths);
  // `server_path_utf8` becomes the local path under the sync folder (kept
  // as it is when it has none); each sink gets its own BSTR.
  void Fire_OnAddCloudDir(std::string_view server_path_utf8, int32_t result);
  // `make_copy` is called once per sink for the list that sink will own
  // (it may answer null, as on failure).
  void Fire_OnSearchFile(const std::function<search_result_list*()>& make_copy,
                         int32_t result);
  void Fire_OnNotifySelectSync();
  void Fire_OnOperationItems(operation_item_list* items, int32_t flag);
  void Fire_OnPushActivityRecords(activity_record_set* set);
  void Fire_NotifyHaveActivitiesUpdate();
  void Fire_OnAdjustAccountInfo(merge_account_list* accounts,
                                int32_t first,
                                int32_t second,
                                int32_t third,
                                int32_t fourth);
  void Fire_OnAdjustAccountResult(int32_t result,
                                  int64_t user_id,
                                  int32_t value);
  void Fire_OnGetBannerInfo(banner_set* banners);
  void Fire_OnGetThumbnail(std::u16string_view path,
                           int32_t type,
                           const uint8_t* data,
                           int32_t length);
  void Fire_OnConvertToleveldb(int32_t progress);

 protected:
  void* query_more(REFIID iid) override;

  // asyn_message_handler: the request of a plexa_message, on the frame
  // thread; every payload is freed after its request has run.
  void handle_message(uint32_t code,
                      uintptr_t param1,
                      uintptr_t param2) override;
  // A message the frame drops (the sink was unregistered with it queued):
  // its payload is freed, the request not run.
  void discard_message(uint32_t code,
                       uintptr_t param1,
                       uintptr_t param2) override;

 private:
  class thread_hooks : public sync_thread_hooks {
   public:
    void on_start() override;
    void on_stop() override;
  };

  // The request of one message (frame thread).
  void OnMessage(uint32_t code, uintptr_t param1, uintptr_t param2);
  // Posts message `code` with `payload` (owned from here on); the payload is
  // freed at once when the frame refuses the post.
  void post_payload(uint32_t code,
                    std::unique_ptr<facade::plexa_payload> payload);
  void post_value(uint32_t code, uintptr_t value);
  bool started();
  HRESULT set_speed_limit(int32_t kib_per_second, bool download);

  template <class Fn>
  void raise(Fn&& fn) {
    if (sink_count() != 0)
      fn();
  }

  // The engine's singletons register their deletion on it; the destructor
  // runs it before anything else.
  std::unique_ptr<platform::at_exit_list> at_exit_;
  std::vector<SyncFileDetails> sync_files_;  // the caller of GetSyncFileList
  sync_file_list sync_files_view_{0, nullptr};
  std::mutex listing_lock_;
  std::vector<cloud_item> listing_;  // guarded by listing_lock_
  thread_hooks hooks_;
  bool initialized_ = false;  // Initialize..Uninitialize; their caller only
};

}  // namespace engine
