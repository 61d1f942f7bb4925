// Interfaces of the sync engine (the module `plexa`): the engine object the
// client drives (IPlexa2) and the events it answers with (IPlexaEvents), and
// the photo-import service (IUsbImport) with its events.
//
// The client obtains the engine from the host by its service GUID
// (SID_Plexa), asks it for IPlexa2, calls Initialize, then AddEventSink with
// its sink; at shut-down RemoveEventSink, Uninitialize, Release. Every
// method answers at once: S_OK when the request was accepted (or the answer
// is yes), S_FALSE when the engine is not started or there is nothing to do,
// a failure code when the request is refused (or the answer is no). Results
// of accepted requests come back only as events, raised on the engine thread
// that finished the work; a sink copies what it needs and returns quickly.
//
// Argument forms: texts are NUL-terminated UTF-16, read during the call
// only; narrow texts are (length, pointer) pairs of UTF-8 bytes, not
// terminated; lists are plexa_text_list views; out texts are BSTRs the
// engine allocates and the caller frees. No C++ library object crosses this
// boundary. Records passed by pointer in events are valid only during the
// call unless the event says that ownership passes; owned memory comes from
// the C heap and is freed with free() (BSTRs with SysFreeString).
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/com.h"

// Declared by the component kit (common/com_utility) and the host.
struct IStringSetter;
struct ICtData;
// interfaces/framework.h: the 788-byte proxy record.
struct proxy_record;

// ---- Records that cross the engine interface ----

// A list of UTF-16 texts (local paths, keywords, folders, user names):
// `count` NUL-terminated texts. As an argument it is the caller's and read
// during the call only. When an event hands one over (OnUploadCloudFiles),
// the list, its pointer array and its texts are one block from the C heap
// that the receiver frees with free().
struct plexa_text_list {
  uint32_t count;
  const char16_t* const* texts;
};

// The client's machine facts that accompany a login: four narrow texts.
struct Msg_System_Base_Info {
  uint32_t resolution_length;
  const char* resolution;
  uint32_t mac_length;
  const char* mac;
  uint32_t client_version_length;
  const char* client_version;
  uint32_t os_version_length;
  const char* os_version;
};

// One transfer shown in the client's transfer panel.
struct SyncFileDetails {
  int32_t status;      // transfer status, 0 to 13
  char16_t path[256];  // local path, zero-terminated, at most 255 used
  int64_t total_size;
  int64_t transferred_size;
  int64_t speed;  // bytes per second while transferring, else 0
};

// The published transfers, ordered by path (GetSyncFileList). The list stays
// valid until the next GetSyncFileList or the engine's destruction.
struct sync_file_list {
  uint32_t count;
  const SyncFileDetails* items;
};

// One recently transferred file, as the history store writes it; the engine
// copies entries without reading them.
struct recent_sync_file {
  uint8_t bytes[683];
};
static_assert(sizeof(recent_sync_file) == 683);

// One operation of the engine's history (GetOperatrionHistory), as the
// history store hands it to the client: 683 bytes, packed, little-endian.
//
//   offset  size  field
//   0       600   path: the local path in UTF-16 units, zero-terminated
//   600     40    fj_hash: the stored content hash text, not terminated
//   640     1     is_dir: 1 folder, 0 file
//   641     1     op_type: 2 upload, 4 download, 6 deletion
//   642     8     op_time: microseconds since 1601-01-01 00:00 UTC
//   650     8     nsid: the namespace id
//   658     8     file_size: bytes
//   666     8     mtime, 674 8 ctime: in the journal's unit
//   682     1     is_local_path: 1 the stored path was already a local path
//                 (outside the sync folder's tree of server paths)
#pragma pack(push, 1)
struct tagOPERATRION_HISTORY {
  char16_t path[300];
  char fj_hash[40];
  uint8_t is_dir;
  uint8_t op_type;
  int64_t op_time;
  int64_t nsid;
  int64_t file_size;
  int64_t mtime;
  int64_t ctime;
  uint8_t is_local_path;
};
#pragma pack(pop)
static_assert(sizeof(tagOPERATRION_HISTORY) == 683);
static_assert(offsetof(tagOPERATRION_HISTORY, is_dir) == 640);
static_assert(offsetof(tagOPERATRION_HISTORY, op_type) == 641);
static_assert(offsetof(tagOPERATRION_HISTORY, op_time) == 642);
static_assert(offsetof(tagOPERATRION_HISTORY, file_size) == 658);
static_assert(offsetof(tagOPERATRION_HISTORY, is_local_path) == 682);

// The buffer of GetOperatrionHistory: the caller sets `capacity` and
// `items` (room for `capacity` records); the engine writes at most that
// many records, newest first, and their number into `count`, on its
// history thread, then raises OnGetOperatrionHistory. The caller neither
// reads nor frees the buffer in between.
struct tagOPERATRION_HISTORY_SET {
  uint32_t count = 0;
  uint32_t capacity = 0;
  tagOPERATRION_HISTORY* items = nullptr;
};

// GetRecentSyncFiles: the caller sets `capacity` and `entries`; the engine
// writes at most `capacity` entries and their number into `count`.
struct recent_sync_files {
  uint32_t count;
  uint32_t capacity;
  recent_sync_file* entries;
};

// One row of a cloud-folder listing (GetCloudFileList), copied unchanged.
struct cloud_item {
  uint32_t valid;         // 1 once filled
  uint32_t is_directory;  // 1 or 0
  int64_t size;
  int64_t mtime;  // microseconds since 1601-01-01 UTC
  uint64_t ns;    // shared-folder id; 0 when the listed folder's
  char16_t name[256];
  uint8_t content_hash[20];
  char16_t cached_copy[256];
  char16_t parent_folder[256];
  uint32_t padding;
};
static_assert(sizeof(cloud_item) == 1592);

// The rows of one operation-items notice (OnOperationItems): journal
// records as the client's file browser lists them, each a cloud_item (1592
// bytes, the same row as a listing's). The engine's for the event's
// duration: sinks copy what they keep.
struct operation_item_list {
  uint32_t count;
  const cloud_item* items;
};

// One completed transfer of OnFileUploadCompleted / OnFileDownloadCompleted.
struct transfer_result_entry {
  char16_t path[300];  // at most 299 characters and the terminator
  int64_t value;       // from the dispatcher's completed-transfer record
};
static_assert(sizeof(transfer_result_entry) == 608);

struct transfer_result_list {
  uint32_t count;
  transfer_result_entry* entries;
};

// The folder tree of OnGetSelSyncList: one entry per folder, ids by position
// (0 the root), each child's id above its parent's; selected 1 for a folder
// that is synchronised. The names are the engine's for the event's
// duration: sinks copy what they keep.
struct sel_sync_entry {
  uint32_t id;
  uint32_t parent_id;
  const char16_t* name;
  uint32_t name_length;
  uint8_t selected;
};

struct sel_sync_list {
  uint32_t count;
  const sel_sync_entry* entries;
};

// OnGetCaptchaResult: the captcha pictures the sign-in asked for, each with
// the service's result code (20014 a captcha is required, 40010 the code
// typed was wrong; any other only brings a picture) and the picture's bytes
// as the service sent them (PNG or JPEG, undecoded; none when the fetch
// failed). The bytes are the engine's for the event's duration: sinks copy
// what they keep.
struct captcha_entry {
  int32_t code;
  uint32_t size;
  const uint8_t* bytes;
};

struct captcha_reply {
  uint32_t count;
  const captcha_entry* entries;
};

// The shared-folder list (OnShareList): the invitations into other users'
// folders. Texts are UTF-16 with their lengths in code units; the records
// and texts are valid during the event only (the receiver copies them).
#pragma pack(push, 1)
struct shared_folder_entry {
  int64_t namespace_id;     // 0: the shared folder's namespace
  int32_t create_time;      // 8: seconds since 1970 (UTC)
  int32_t invite_count;     // 12: people invited together
  uint32_t path_length;     // 16
  uint32_t inviter_length;  // 20
  const char16_t* path;     // 24: the folder's cloud path
  const char16_t* inviter;  // 32: who invited
};
struct shared_folder_list {
  uint32_t count;                      // 0
  const shared_folder_entry* entries;  // 4
};
// The invitation's answer (OnShareInvite): each invited account (UTF-8)
// with the service's status for it.
struct share_invite_status {
  uint32_t account_length;  // 0
  const char* account;      // 4
  int32_t status;           // 12
};
struct share_invite_result {
  uint64_t namespace_id;                // 0
  uint32_t count;                       // 8
  const share_invite_status* entries;  // 12
};
#pragma pack(pop)
static_assert(sizeof(shared_folder_entry) == 40);
static_assert(sizeof(shared_folder_list) == 12);
static_assert(sizeof(share_invite_status) == 16);
static_assert(sizeof(share_invite_result) == 20);

// OnSendMergeInfo and OnAdjustAccountInfo: the accounts the service offers
// for a merge or a transfer. Each has the service's 64-bit handle, its kind
// (2: the signed-in person's own account of this service; any other: an
// account of the partner service) and three texts as the service sent them
// (UTF-8 expected, not checked): `text_sizes[i]` bytes at `texts[i]`, not
// NUL-terminated (a partner account: e-mail, mobile number, member name;
// the own account: its two names). The list is the engine's for the event's
// duration: sinks copy what they keep.
struct merge_account_entry {
  uint64_t handle;
  uint32_t kind;
  uint32_t text_sizes[3];
  const char* texts[3];
};

struct merge_account_list {
  uint32_t count;
  const merge_account_entry* entries;
};

// Records whose layout belongs to the engine part that builds them; the
// interface carries them by pointer only.
struct search_result_list;         // reply of a search
struct activity_record_set;        // push-activity records
struct banner_list;                // banner records

// ---- Events ----

// OnUserDirectoryTreeChanged of kind kPlexaNotSyncedNotice: an item of the
// sync folder (or a cloud file bound for it) that the sync leaves out or
// cannot bring, for a cause the user can act on. The second argument is the
// cause, `path` the local path (a name that is not UTF-8 with its bytes as
// "\xNN"); the title is empty and the client words each cause itself; the
// message is empty but for a download without room, where it holds the
// file's size, the disk's free bytes and the bytes needed
// (sync_status_words::room_figures). Each item is told once while its cause
// lasts.
inline constexpr int32_t kPlexaNotSyncedNotice = 52;
enum plexa_not_synced_cause : int32_t {
  kNotSyncedUnreadableFile = 1,    // the file cannot be read: permission denied
  kNotSyncedUnreadableFolder = 2,  // the folder cannot be listed: permission
                                   // denied
  kNotSyncedNameNotUtf8 = 3,       // the name is not valid UTF-8
  kNotSyncedLink = 4,              // a symbolic link
  kNotSyncedSpecialFile = 5,       // neither a regular file nor a folder
  kNotSyncedDiskFull = 6,          // a download: the disk is full
  kNotSyncedFolderUnlisted = 7,    // the folder cannot be listed (another
                                   // error)
};

// Raised by the engine; every result is ignored. Texts are BSTRs allocated
// by the engine for the call (an empty text is an empty BSTR, never null)
// and freed after it.
struct IPlexaEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{00C3A4B3-8360-4F3E-AEBE-D94168ABE741}");
  virtual HRESULT OnLoginStatusChanged(int32_t state,
                                       BSTR text,
                                       int32_t zero,
                                       int32_t detail) = 0;  // 3
  virtual HRESULT OnSyncStatusChanged(int32_t value,
                                      int32_t sync_state,
                                      BSTR text) = 0;  // 4
  virtual HRESULT OnNetDiskStatusChanged(int64_t used_bytes,
                                         int64_t total_bytes) = 0;  // 5
  virtual HRESULT OnUserDirectoryTreeChanged(int32_t kind,
                                             int32_t zero,
                                             BSTR title,
                                             BSTR message,
                                             BSTR path) = 0;  // 6
  // Narrow texts; result 140 is success.
  virtual HRESULT OnGetWebLoginUrl(int32_t result,
                                   uint32_t session_key_length,
                                   const char* session_key,
                                   int64_t user_id,
                                   uint32_t authcode_length,
                                   const char* authcode,
                                   uint32_t login_name_length,
                                   const char* login_name) = 0;  // 7
  virtual HRESULT OnUpdateInfoChanged(int32_t value,
                                      BSTR text,
                                      BSTR json,
                                      int32_t second,
                                      int32_t third) = 0;                 // 8
  virtual HRESULT OnFileUploadCompleted(transfer_result_list* list) = 0;  // 9
  virtual HRESULT OnFileDownloadCompleted(
      transfer_result_list* list) = 0;                 // 10
  virtual HRESULT OnIconChanged(BSTR local_path) = 0;  // 11
  virtual HRESULT OnRegisterAccountResult(int32_t result,
                                          BSTR text) = 0;     // 12
  virtual HRESULT OnDBCorrupt() = 0;                          // 13
  virtual HRESULT OnInvalidFileIgnored(BSTR path) = 0;        // 14
  virtual HRESULT OnGetSelSyncList(sel_sync_list* list) = 0;  // 15
  virtual HRESULT OnSetSelSync(int32_t result) = 0;           // 16
  virtual HRESULT OnIsSelSync(int32_t one) = 0;               // 17
  virtual HRESULT OnRebuildSharingIcon(BSTR path) = 0;        // 18
  virtual HRESULT OnTips(BSTR title,
                         BSTR message,
                         int32_t display_ms,
                         int32_t kind,
                         int32_t zero) = 0;                           // 19
  virtual HRESULT OnRequestOpenWeb(int32_t zero, int32_t value) = 0;  // 20
  virtual HRESULT OnQuitAfterTaskStopOk(int32_t timed_out) = 0;       // 21
  virtual HRESULT OnShareList(int32_t result,
                              shared_folder_list* list) = 0;  // 22
  virtual HRESULT OnShareAccept(int32_t result) = 0;          // 23
  virtual HRESULT OnShareInvite(int32_t result,
                                share_invite_result* reply) = 0;  // 24
  virtual HRESULT OnClickShareDir(BSTR path, int32_t code) = 0;   // 25
  virtual HRESULT OnSendPhoneCode(int32_t result) = 0;            // 26
  // `membership`: 100 bytes from the C heap, owned by the receiver (null on
  // failure).
  virtual HRESULT OnAccountDetails(int32_t result,
                                   BSTR email,
                                   BSTR phone,
                                   int64_t user_id,
                                   int32_t email_state,
                                   int32_t phone_state,
                                   uint8_t* membership,
                                   BSTR nickname) = 0;                  // 27
  virtual HRESULT OnSendPhoneSMSResult(int32_t result, BSTR text) = 0;  // 28
  virtual HRESULT OnCreateShareFolderInternalResult(int32_t one,
                                                    int32_t result,
                                                    BSTR link,
                                                    int64_t share_id,
                                                    BSTR folder,
                                                    BSTR creator) = 0;  // 29
  virtual HRESULT OnCreateShareSingleFileExternalResult(
      int32_t one,
      int32_t result,
      BSTR link,
      BSTR link_key,
      int32_t status,
      BSTR message) = 0;  // 30
  virtual HRESULT OnCloseShareSingleFileExternalResult(
      int32_t first,
      int32_t second) = 0;                                            // 31
  virtual HRESULT OnGetOperatrionHistory() = 0;                       // 32
  virtual HRESULT OnSendMergeInfo(merge_account_list* accounts) = 0;  // 33
  virtual HRESULT OnMergeAccountResult(int32_t result,
                                       int64_t user_id) = 0;  // 34
  virtual HRESULT OnSendAccountActive(int32_t first,
                                      int32_t second) = 0;           // 35
  virtual HRESULT OnGetCaptchaResult(captcha_reply* reply) = 0;      // 36
  virtual HRESULT Reserved37(int32_t value) = 0;                     // 37
  virtual HRESULT OnDirResynced(int32_t zero) = 0;                   // 38
  virtual HRESULT OnDeleteCloudFiles(int32_t result) = 0;            // 39
  virtual HRESULT OnRenameCloudFile(int32_t result) = 0;             // 40
  virtual HRESULT OnCopyCloudFiles(int32_t result, void* null) = 0;  // 41
  virtual HRESULT OnMoveCloudFiles(int32_t result, void* null) = 0;  // 42
  virtual HRESULT Reserved43(void* pointer) = 0;                     // 43
  virtual HRESULT OnCacheCloudFiles(plexa_text_list* files,
                                    int32_t zero) = 0;  // 44
  // `paths`: one C-heap block owned by the receiver (see plexa_text_list).
  virtual HRESULT OnUploadCloudFiles(plexa_text_list* paths) = 0;      // 45
  virtual HRESULT OnAddCloudDir(BSTR local_path, int32_t result) = 0;  // 46
  virtual HRESULT Reserved47(int32_t first, int32_t second) = 0;       // 47
  // `results`: owned by the receiver (null on failure).
  virtual HRESULT OnSearchFile(search_result_list* results,
                               int32_t result) = 0;  // 48
  virtual HRESULT OnNotifySelectSync() = 0;          // 49
  virtual HRESULT Reserved50(int32_t value) = 0;     // 50
  virtual HRESULT Reserved51(int32_t value) = 0;     // 51
  virtual HRESULT OnOperationItems(operation_item_list* items,
                                   int32_t flag) = 0;                   // 52
  virtual HRESULT OnPushActivityRecords(activity_record_set* set) = 0;  // 53
  virtual HRESULT NotifyHaveActivitiesUpdate() = 0;                     // 54
  virtual HRESULT OnAdjustAccountInfo(merge_account_list* accounts,
                                      int32_t first,
                                      int32_t second,
                                      int32_t third,
                                      int32_t fourth) = 0;  // 55
  virtual HRESULT OnAdjustAccountResult(int32_t result,
                                        int64_t user_id,
                                        int32_t value) = 0;   // 56
  virtual HRESULT OnGetBannerInfo(banner_list* banners) = 0;  // 57
  virtual HRESULT OnGetThumbnail(BSTR path,
                                 int32_t type,
                                 const uint8_t* data,
                                 int32_t length) = 0;        // 58
  virtual HRESULT OnConvertToleveldb(int32_t progress) = 0;  // 59
};

// ---- The engine ----

// IPlexa, IPlexa1 and IPlexa2 name one table: the engine object answers all
// three (and IUnknown) with the same pointer. The client uses IPlexa2.
struct IPlexa : IUnknown {
  static constexpr GUID iid =
      platform::guid("{45A935AA-9822-4FA5-9DE3-579E76522C94}");
  virtual HRESULT AddEventSink(IPlexaEvents* sink) = 0;     // 3
  virtual HRESULT RemoveEventSink(IPlexaEvents* sink) = 0;  // 4
  virtual HRESULT GetWebSessionInfo(IStringSetter* ua,
                                    IStringSetter* upsec) = 0;  // 5
  virtual HRESULT AutoLogin(uint32_t account_length,
                            const char* account,
                            uint32_t refresh_token_length,
                            const char* refresh_token,
                            const Msg_System_Base_Info* device) = 0;  // 6
  virtual HRESULT Login(const char16_t* user_name,
                        const char16_t* password,
                        const char16_t* captcha,
                        const Msg_System_Base_Info* device) = 0;  // 7
  virtual HRESULT SetConfigPath(const char16_t* folder) = 0;      // 8
  virtual HRESULT SetSyncDBPath(const char16_t* folder) = 0;      // 9
  virtual HRESULT SetLinkPath(const char16_t* sync_root) = 0;     // 10
  virtual HRESULT GetSyncRootPath(BSTR* out) = 0;                 // 11
  virtual HRESULT ReportGlintSyncStatData(ICtData* record,
                                          int32_t flag) = 0;  // 12
  virtual HRESULT GetWebLoginUrl() = 0;                       // 13
  virtual HRESULT SendPhoneSMS(const char16_t* phone,
                               int32_t business_type,
                               const char16_t* text) = 0;  // 14
  // Only whether `selector` is zero matters.
  virtual HRESULT CreateShareSingleFileExternal(
      int32_t value,
      uintptr_t selector,
      const char16_t* path) = 0;  // 15
  virtual HRESULT CloseShareSingleFileExternal(
      int32_t link_handle,
      uintptr_t selector,
      const char16_t* link_id) = 0;  // 16
  // The set must stay valid until OnGetOperatrionHistory.
  virtual HRESULT GetOperatrionHistory(
      tagOPERATRION_HISTORY_SET* set) = 0;                            // 17
  virtual HRESULT SendMergeHID(uint64_t first, uint64_t second) = 0;  // 18
  virtual HRESULT SendAccountActiveHID(uint64_t value) = 0;           // 19
  virtual HRESULT WakeLogin(int32_t flag) = 0;                        // 20
  virtual HRESULT GetLoginCaptcha() = 0;                              // 21
  virtual HRESULT AdjustMergeAccount(const char16_t* user_name,
                                     const char16_t* password,
                                     const char16_t* third,
                                     const Msg_System_Base_Info* device,
                                     uint64_t value,
                                     uint32_t flag) = 0;  // 22
  virtual HRESULT GetSyncFileList(const sync_file_list** list,
                                  BSTR* text) = 0;  // 23
  virtual HRESULT SetProxyInfo(const proxy_record* proxy,
                               int32_t use_system_proxy) = 0;  // 24
  // KiB per second; -1 for no limit.
  virtual HRESULT SetDownloadSpeedLimit(int32_t kib_per_second) = 0;  // 25
  virtual HRESULT SetUploadSpeedLimit(int32_t kib_per_second) = 0;    // 26
  virtual HRESULT PauseSync() = 0;                                    // 27
  virtual HRESULT ResumeSync() = 0;                                   // 28
  virtual HRESULT ResetFileInfo() = 0;                                // 29
  virtual HRESULT CloseDB(int32_t which) = 0;                         // 30
  virtual HRESULT UnlinkEx() = 0;                                     // 31
  virtual HRESULT StartSync() = 0;                                    // 32
  virtual HRESULT GetSelSyncList(uint32_t mode) = 0;                  // 33
  virtual HRESULT GetSelSyncPathList(const char16_t* folder,
                                     uint32_t mode) = 0;  // 34
  virtual HRESULT SetSelSync(const plexa_text_list* folders,
                             int32_t value) = 0;                      // 35
  virtual HRESULT ReloadSelSyncConfig(const char16_t* path) = 0;      // 36
  virtual HRESULT StartDevUzid(int32_t flag) = 0;                     // 37
  virtual HRESULT StopDevUzid() = 0;                                  // 38
  virtual HRESULT StopTasksForQuit() = 0;                             // 39
  virtual HRESULT SetHttpsEnabled(int32_t flag) = 0;                  // 40
  virtual HRESULT GetRecentSyncFiles(recent_sync_files* record) = 0;  // 41
  virtual HRESULT ClearOperationHistory() = 0;                        // 42
  virtual HRESULT GetShareList() = 0;                                 // 43
  virtual HRESULT InviteShare(const char16_t* folder,
                              const char16_t* text,
                              const plexa_text_list* users) = 0;           // 44
  virtual HRESULT AcceptShare(uint64_t namespace_id, int32_t action) = 0;  // 45
  virtual HRESULT SendPhoneCode(const char16_t* phone) = 0;                // 46
  virtual HRESULT RegisterPhone(const char16_t* phone,
                                const char16_t* password,
                                const char16_t* code) = 0;  // 47
  virtual HRESULT GetAccountDetails(uint64_t user_id) = 0;  // 48
  virtual HRESULT CacheFileOpt(int32_t operation,
                               int64_t* first,
                               int64_t* second) = 0;  // 49
  virtual HRESULT Initialize() = 0;                   // 50
  virtual HRESULT Uninitialize() = 0;                 // 51
  virtual HRESULT SetDeRuv() = 0;                     // 52
  virtual HRESULT ConvertToCloudFile(const plexa_text_list* paths,
                                     int32_t value) = 0;  // 53
  virtual HRESULT ConvertToSyncFile(const plexa_text_list* paths,
                                    int32_t value) = 0;  // 54
  virtual HRESULT DeleteCloudFiles(const plexa_text_list* paths,
                                   int32_t selector) = 0;  // 55
  virtual HRESULT RenameCloudFile(const char16_t* path,
                                  const char16_t* new_name) = 0;  // 56
  virtual HRESULT CopyCloudFiles(const plexa_text_list* paths,
                                 const char16_t* destination) = 0;  // 57
  virtual HRESULT MoveCloudFiles(const plexa_text_list* paths,
                                 const char16_t* destination) = 0;  // 58
  // Two calls: capacity 0 lists the folder and answers the count; then a
  // buffer of that many entries receives them.
  virtual HRESULT GetCloudFileList(const char16_t* folder,
                                   cloud_item* buffer,
                                   uint32_t capacity,
                                   uint32_t* count) = 0;  // 59
  virtual HRESULT CacheCloudFiles(const plexa_text_list* paths,
                                  const char16_t* folder) = 0;          // 60
  virtual HRESULT RequestThumbnails(const plexa_text_list* paths) = 0;  // 61
  virtual HRESULT UploadCloudFiles(const plexa_text_list* paths,
                                   const char16_t* destination) = 0;      // 62
  virtual HRESULT AddCloudDir(const char16_t* path) = 0;                  // 63
  virtual HRESULT AddCloudFile(const char16_t* path, int32_t value) = 0;  // 64
  virtual HRESULT SearchFile(const plexa_text_list* keywords,
                             const char16_t* folder) = 0;         // 65
  virtual HRESULT HasSelSyncExclusion(const char16_t* path) = 0;  // 66
  virtual HRESULT IsSelSyncIgnored(const char16_t* path,
                                   int32_t is_folder) = 0;  // 67
  virtual HRESULT GetPathSyncState(const char16_t* path,
                                   int32_t* state) = 0;                  // 68
  virtual HRESULT HaveUploadTask() = 0;                                  // 69
  virtual HRESULT HasSelSyncIgnoreList() = 0;                            // 70
  virtual HRESULT CancelUploadPath(const char16_t* path) = 0;            // 71
  virtual HRESULT CancelDownloadFiles(const char16_t* path) = 0;         // 72
  virtual HRESULT Reserved73() = 0;                                      // 73
  virtual HRESULT GetBannerInfo() = 0;                                   // 74
  virtual HRESULT GetThumbnail(const char16_t* path, int32_t type) = 0;  // 75
};

struct IPlexa1 : IPlexa {
  static constexpr GUID iid =
      platform::guid("{C2E6ED93-BA9A-47EC-882A-48C898203C3D}");
};

struct IPlexa2 : IPlexa1 {
  static constexpr GUID iid =
      platform::guid("{797C485F-318B-4D8E-9519-BCB1457B5280}");
};

// ---- The photo import from removable disks, phones and cameras ----

// Raised by the import service, each with one text that the service frees
// after the call: a JSON object for slots 3 to 6, the import folder's cloud
// path for slot 7. Results are ignored.
struct IUsbImportEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{E89300EF-1DFC-4228-AC63-2BBDE9E209D1}");
  virtual HRESULT OnUsbDeviceDetected(BSTR json) = 0;             // 3
  virtual HRESULT OnImportStart(BSTR json) = 0;                   // 4
  virtual HRESULT OnImportProgress(BSTR json) = 0;                // 5
  virtual HRESULT OnImportComplete(BSTR json) = 0;                // 6
  virtual HRESULT OnImportDirectoryChanged(BSTR cloud_path) = 0;  // 7
};

// The import service, registered under its own identifier (SID_UsbImport).
// Every slot answers S_OK and returns at once, except 3 and 4, which answer
// E_UNEXPECTED for a sink already advised or not advised.
struct IUsbImport : IUnknown {
  static constexpr GUID iid =
      platform::guid("{7E135B72-5866-47A1-9241-E927F5E9928F}");
  virtual HRESULT AddEventSink(IUsbImportEvents* sink) = 0;     // 3
  virtual HRESULT RemoveEventSink(IUsbImportEvents* sink) = 0;  // 4
  // Starts watching devices on the calling thread (a thread with a loop).
  virtual HRESULT Init() = 0;    // 5
  virtual HRESULT Uninit() = 0;  // 6
  // `series`: the device key of OnUsbDeviceDetected.
  virtual HRESULT StartImport(const char16_t* series) = 0;  // 7
  // `index`: the "db_index" of OnImportStart.
  virtual HRESULT StopImport(uint32_t index) = 0;            // 8
  virtual HRESULT IgnoreImport(const char16_t* series) = 0;  // 9
  virtual HRESULT ScanUsbDevice() = 0;                       // 10
  // A cloud path with '/' separators.
  virtual HRESULT SetImportDirectory(const char16_t* cloud_path) = 0;  // 11
  virtual HRESULT SetImportFlag(int32_t automatic) = 0;                // 12
  virtual HRESULT Reserved(int32_t value) = 0;                         // 13
};

// The engine service (registered by the plugin under IPlexa's identifier).
constexpr GUID SID_Plexa = IPlexa::iid;
// The photo-import service of the same module.
constexpr GUID SID_UsbImport = IUsbImport::iid;
// The module's plugin entry class.
constexpr CLSID CLSID_PlexaPlugin =
    platform::guid("{B15875F3-B715-4f50-AECD-B4764D5C21B5}");
