// Interfaces of the download manager (the module `peerfetch`) and the
// records that cross its boundary. Several areas declare here, each in a
// block of its own.
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// ---------------------------------------------------------------------------
// Range sets across interfaces.
//
// A range set crosses as a count and a pointer to that many consecutive
// 16-byte records (u64 position, u64 length), the layout of `byte_range`
// (common/values/range_queue.h); an empty set is count 0 and a null pointer.

struct byte_range;

// An out-parameter for a range set: the callee's Set replaces the caller's
// set with the records as given (neither sorted nor merged).
struct IRangesSetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{36DC7768-7952-42DA-A1BC-EC449880B532}");
  // Count 0 empties the set. E_POINTER for a count without records.
  virtual HRESULT Set(uint32_t count, const byte_range* ranges) = 0;  // 3
};

// A task's ranges to fetch first, as the block dispatcher reads them.
struct IPriorityRangesGetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{E612FF4A-38E3-4591-AE84-EF17A38D6D77}");
  // Hands the set to `out`'s Set; answers 0.
  virtual HRESULT GetPriorityRanges(IRangesSetter* out) = 0;  // 3
};

// ---------------------------------------------------------------------------
// The download service (IP2sp), its tasks (IP2spTask) and the events of
// their start and end (IP2spEvents), as the sync engine and the update
// service use them.
//
// Texts are (length in characters, pointer) pairs, not terminated: narrow
// texts 8-bit, wide texts UTF-16. Records are fixed layouts without gaps
// (packed to 4 bytes, so a 64-bit field may follow a 32-bit one directly).
// A created task comes with one reference for the caller.

struct IP2spTask;
struct IP2spTaskEvents;
struct IP2sSubTask;
struct IDataInput;
struct IDataOutput;
struct IResource;
struct ISpeedLimit;
struct IStringSetter;
struct IWStringSetter;
// interfaces/framework.h: the 788-byte proxy record.
struct proxy_record;

// End codes of a task's run (IP2spEvents::OnTaskEnded).
constexpr int32_t kP2spTaskStopped = 10;
constexpr int32_t kP2spTaskCompleted = 11;
constexpr int32_t kP2spTaskFailed = 12;

#pragma pack(push, 4)

// One known source of a task (GetSource, FindSource).
struct p2sp_source_record {
  int32_t state;        // the source's dispatch state
  int32_t text_length;  // bytes of text used
  char text[1024];      // not terminated
  uint64_t received;    // bytes received from the source
  int32_t max_pipes;    // most pipes open at once
};
static_assert(sizeof(p2sp_source_record) == 1044);

// A task's information (GetInfo); callers zero it before the call.
struct p2sp_task_info_record {
  int32_t state;
  int32_t data_started;
  int32_t origin_accepts_ranges;
  int32_t downloading_sources;
  int32_t progress;
  int32_t snapshot_sources;
  int32_t stored_sources;
  uint64_t file_size;
  uint64_t first_total;
  uint64_t present_bytes;  // bytes present in the file
  uint64_t second_total;
  int32_t file_exists;
  int32_t name_length;  // in UTF-16 units
  char16_t name[1024];  // terminated
};
static_assert(sizeof(p2sp_task_info_record) == 2116);

// The origin's and the server sources' received bytes (GetOriginTotals).
struct p2sp_origin_totals_record {
  uint64_t origin_received;
  uint64_t servers_received;
  uint64_t reserved[4];
};
static_assert(sizeof(p2sp_origin_totals_record) == 48);

#pragma pack(pop)

// One block hash of SetBlockHashes' list.
struct p2sp_block_hash {
  int32_t index;        // not read
  const uint8_t* hash;  // 20 bytes
};
struct p2sp_block_hash_list {
  uint32_t count;
  const p2sp_block_hash* entries;
};

// A caller's sink, advised on the service: it hears the start and the end of
// every task, on the frame thread. Results are ignored.
struct IP2spEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{07AA57A1-3860-4661-AC59-8E7C02B0B1C4}");
  virtual HRESULT OnTaskStarted(IP2spTask* task) = 0;  // 3
  // code: kP2spTaskStopped, kP2spTaskCompleted or kP2spTaskFailed.
  virtual HRESULT OnTaskEnded(IP2spTask* task, int32_t code) = 0;  // 4
};

struct IP2sp : IUnknown {
  static constexpr GUID iid =
      platform::guid("{CF9EF3F6-C62D-4CD7-A5DF-9DA74392F5D7}");
  // S_OK; E_UNEXPECTED when the sink is already advised.
  virtual HRESULT Advise(IP2spEvents* sink) = 0;  // 3
  // S_OK; E_UNEXPECTED when the sink is not advised.
  virtual HRESULT Unadvise(IP2spEvents* sink) = 0;  // 4
  // A new task fetching `origin_url` into directory + file name (an empty
  // name: the name the URL gives). E_FAIL when the URL is neither http:// nor
  // https://; E_INVALIDARG for an empty directory.
  virtual HRESULT CreateTask(uint32_t origin_url_length,
                             const char* origin_url,
                             uint32_t referrer_length,
                             const char* referrer,
                             uint32_t cookie_length,
                             const char16_t* cookie,
                             uint32_t directory_length,
                             const char16_t* directory,
                             uint32_t file_name_length,
                             const char16_t* file_name,
                             uint32_t content_id_length,
                             const char* content_id,
                             uint32_t file_size_low,
                             uint32_t file_size_high,
                             IP2spTask** task) = 0;  // 5
  // The same, continuing the download whose side files are on disk.
  virtual HRESULT CreateTaskForFile(uint32_t origin_url_length,
                                    const char* origin_url,
                                    uint32_t referrer_length,
                                    const char* referrer,
                                    uint32_t cookie_length,
                                    const char16_t* cookie,
                                    uint32_t directory_length,
                                    const char16_t* directory,
                                    uint32_t file_name_length,
                                    const char16_t* file_name,
                                    uint32_t content_id_length,
                                    const char* content_id,
                                    uint32_t file_size_low,
                                    uint32_t file_size_high,
                                    IP2spTask** task) = 0;  // 6
  // 0 when both side files of the download at `path` exist and its state
  // file reads; 1 when one is missing.
  virtual HRESULT QueryDownload(uint32_t path_length,
                                const char16_t* path) = 0;  // 7
  // Deletes the state file (".cfg"), the data file (".qd") and the file at
  // `path`, where they exist.
  virtual HRESULT DeleteDownloadFiles(uint32_t path_length,
                                      const char16_t* path) = 0;  // 8
  // 0 when the saved download at `path` matches the content id and size.
  virtual HRESULT CheckResumeData(uint32_t path_length,
                                  const char16_t* path,
                                  uint32_t content_id_length,
                                  const char* content_id,
                                  uint32_t file_size_low,
                                  uint32_t file_size_high) = 0;  // 9
};

// One download. ITask {84B63C19-BEB8-457E-8160-AC89577F5AE2} is the same
// table under another identifier.
struct IP2spTask : IUnknown {
  static constexpr GUID iid =
      platform::guid("{C307EDE2-FDA1-4697-A343-5500523BA56A}");
  virtual HRESULT Start() = 0;      // 3
  virtual HRESULT Stop() = 0;       // 4: waits for the end of the run
  virtual HRESULT StopAsync() = 0;  // 5
  // The event set when a run has ended (a platform::event*).
  virtual HRESULT GetEventHandle(void** event) = 0;  // 6
  // 1 while the task runs, else 0 (the answer is the result).
  virtual HRESULT IsActive() = 0;                                         // 7
  virtual HRESULT GetDataInput(IDataInput** input, int32_t mode) = 0;     // 8
  virtual HRESULT GetDataOutput(IDataOutput** output, int32_t skip) = 0;  // 9
  virtual HRESULT RefreshSources(uint32_t* count) = 0;                    // 10
  virtual HRESULT GetSource(uint32_t index,
                            p2sp_source_record* record) = 0;  // 11
  virtual HRESULT FindSource(int32_t length,
                             const char* text,
                             p2sp_source_record* record) = 0;  // 12
  virtual HRESULT SetRetryPolicy(int32_t kind,
                                 int32_t wait_seconds,
                                 int32_t retry_count) = 0;                // 13
  virtual HRESULT SetProxy(int32_t kind, const proxy_record* proxy) = 0;  // 14
  virtual HRESULT SetFileNameMode(int32_t mode) = 0;                      // 15
  virtual HRESULT GetFileNameMode(int32_t* mode) = 0;                     // 16
  virtual HRESULT SetDispatchMode(int32_t mode) = 0;                      // 17
  virtual HRESULT IsDispatchModeValid(int32_t mode) = 0;                  // 18
  // Bytes per second; `second` is set to 0.
  virtual HRESULT GetSpeed(int32_t* speed, int32_t* second) = 0;           // 19
  virtual HRESULT SetSpeedLimit(int32_t server, ISpeedLimit* limit) = 0;   // 20
  virtual HRESULT GetOriginTotals(p2sp_origin_totals_record* totals) = 0;  // 21
  virtual HRESULT SetPeerEnabled(int32_t which, int32_t value) = 0;        // 22
  virtual HRESULT Advise(IP2spTaskEvents* sink) = 0;                       // 23
  virtual HRESULT Unadvise(IP2spTaskEvents* sink) = 0;                     // 24
  virtual HRESULT GetSubTask(IP2sSubTask** sub_task) = 0;                  // 25
  virtual HRESULT GetPeerPartner(void** partner) = 0;                      // 26
  virtual HRESULT SetStartMode(int32_t mode) = 0;                          // 27
  virtual HRESULT SetSourceValue(int32_t value) = 0;                       // 28
  virtual HRESULT SetQueryLimit(int32_t limit) = 0;                        // 29
  virtual HRESULT SetOriginCookie(int32_t length, const char* text) = 0;   // 30
  virtual HRESULT SetOriginIfModifiedSince(int32_t length,
                                           const char* text) = 0;      // 31
  virtual HRESULT GetOriginUrl(IStringSetter* setter) = 0;             // 32
  virtual HRESULT GetErrorCode(int32_t* code) = 0;                     // 33
  virtual HRESULT GetOriginBytes(uint64_t* bytes) = 0;                 // 34
  virtual HRESULT GetContentId(IStringSetter* setter) = 0;             // 35
  virtual HRESULT GetLastModified(IStringSetter* setter) = 0;          // 36
  virtual HRESULT GetInfo(p2sp_task_info_record* info) = 0;            // 37
  virtual HRESULT NotifyQuery(void* argument) = 0;                     // 38
  virtual HRESULT SetUserAgent(int32_t length, const char* text) = 0;  // 39
  virtual HRESULT SetSourcesSendReferer(int32_t which,
                                        int32_t value) = 0;  // 40
  virtual HRESULT AddSourceUrl(int32_t length,
                               const char* url,
                               int32_t tag) = 0;                // 41
  virtual HRESULT RemoveAddedSources() = 0;                     // 42
  virtual HRESULT GetOriginResource(IResource** resource) = 0;  // 43
  virtual HRESULT SetBlockHashes(int32_t clear,
                                 int32_t reserved,
                                 const p2sp_block_hash_list* list) = 0;  // 44
  virtual HRESULT SetTargetName(int32_t length,
                                const char16_t* name) = 0;    // 45
  virtual HRESULT GetTargetName(IWStringSetter* setter) = 0;  // 46
  virtual HRESULT Restart() = 0;                              // 47
  virtual HRESULT SetSuggestedName(int32_t length,
                                   const char16_t* name) = 0;    // 48
  virtual HRESULT GetSuggestedName(IWStringSetter* setter) = 0;  // 49
  virtual HRESULT GetOriginState(int32_t* state) = 0;            // 50
};

constexpr GUID SID_P2sp = IP2sp::iid;

// The module's plugin entry class.
constexpr CLSID CLSID_P2spPlugin =
    platform::guid("{9103D32A-8487-46FA-A2C7-28C3103A19A4}");
