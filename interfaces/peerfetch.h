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
  // 0 when the state file of the download at `path` reads and its data is
  // there (the ".qd", or the finished file at `path` of the recorded size,
  // kept with its ".cfg" until the owner took it); 1 when one is missing.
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

// ITask: the same table as IP2spTask, under its own identifier.
constexpr GUID IID_ITask =
    platform::guid("{84B63C19-BEB8-457E-8160-AC89577F5AE2}");

// A task's primary face (its identity): the ranges the file holds and a
// progress counter. No caller of this program uses it.
struct IP2pQueryResParam : IUnknown {
  static constexpr GUID iid =
      platform::guid("{44B7F59C-2E50-4115-87EE-CBDFDBE44426}");
  // Hands the received ranges to the setter; the setter's result.
  virtual HRESULT GetPresentRanges(IRangesSetter* setter) = 0;  // 3
  // The counter grows by n, capped at the task's query limit.
  virtual HRESULT AddProgress(int32_t n) = 0;  // 4
};

// Which sink a task's run reports its start and end to (not counted).
struct IP2spEventsHolder : IUnknown {
  static constexpr GUID iid =
      platform::guid("{44D77C7D-4FC3-4133-988B-4C5685B0E855}");
  virtual HRESULT SetEvents(IP2spEvents* events) = 0;    // 3
  virtual HRESULT ClearEvents(IP2spEvents* events) = 0;  // 4: whatever given
};

// The pipes of a task and of its sub-task (the server data pipe's face and
// the sub-task's face are declared with them).
struct IServerDataPipe;
struct ISubTask;

// Events of one task, raised on the frame thread to the sinks advised on the
// task (IP2spTask::Advise). Results are ignored.
struct IP2spTaskEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{C025F909-C558-487C-8E22-20857BA35D45}");
  // A pipe of the task itself (not of its sub-task) joined or left.
  virtual HRESULT OnPipeAdded(IServerDataPipe* pipe) = 0;    // 3
  virtual HRESULT OnPipeRemoved(IServerDataPipe* pipe) = 0;  // 4
  virtual HRESULT OnSubTaskCreated(ISubTask* sub_task) = 0;  // 5
  virtual HRESULT OnSubTaskRemoved(ISubTask* sub_task) = 0;  // 6
  // The data file was made: its full path and size.
  virtual HRESULT OnFileCreated(int32_t path_length,
                                const char16_t* path,
                                uint64_t file_size) = 0;  // 7
  virtual HRESULT OnFileSize(uint64_t file_size) = 0;     // 8
  // The task's progress was dropped; the file starts anew.
  virtual HRESULT OnReset() = 0;  // 9
};

// The sub-task of a task: it looks after the pipes of the server sources
// added to the task (AddSourceUrl) or of the server a task was pinned to.
// ISubTask and IP2sSubTask are one table; IP2sSubTask adds the advising of
// its events. Every slot runs on the frame thread. Reserved slots answer
// E_ACCESSDENIED.
struct ISubTask : IUnknown {
  static constexpr GUID iid =
      platform::guid("{DC56645A-F99C-4A67-B3A8-0D4893BE673B}");
  // E_UNEXPECTED when running (Start) or not running (Stop). Stop has the
  // dispatcher discard every source but the origin.
  virtual HRESULT Start() = 0;                                      // 3
  virtual HRESULT Stop() = 0;                                       // 4
  virtual HRESULT Reserved5(uintptr_t) = 0;                         // 5
  virtual HRESULT Reserved6(uintptr_t, uintptr_t) = 0;              // 6
  virtual HRESULT Reserved7(uintptr_t, uintptr_t) = 0;              // 7
  virtual HRESULT Reserved8() = 0;                                  // 8
  // Both outputs 0: the task counts the sub-task's bytes itself.
  virtual HRESULT GetSpeed(int32_t* speed, int32_t* second) = 0;    // 9
  virtual HRESULT Reserved10(uintptr_t, uintptr_t) = 0;             // 10
  virtual HRESULT Reserved11(uintptr_t, uintptr_t) = 0;             // 11
  // which 1: the pipes' limit becomes `limit`; any other which: nothing.
  virtual HRESULT SetSpeedLimit(int32_t which, ISpeedLimit* limit) = 0;  // 12
  virtual HRESULT Reserved13(uintptr_t) = 0;                             // 13
};

struct IP2sSubTaskEvents;

struct IP2sSubTask : ISubTask {
  static constexpr GUID iid =
      platform::guid("{30EB59A0-539B-4DB6-9A82-5A9F4CB6642E}");
  // E_UNEXPECTED when advised already (Advise) or not advised (Unadvise).
  virtual HRESULT Advise(IP2sSubTaskEvents* sink) = 0;    // 14
  virtual HRESULT Unadvise(IP2sSubTaskEvents* sink) = 0;  // 15
};

// A pipe of the sub-task's sources joined or left the task's pipes, raised
// on the frame thread. Results are ignored. (No identifier of the outside
// peer engine's is known; this one is the project's own.)
struct IP2sSubTaskEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{8A3C51E2-6F0D-4B8E-9C27-3E5B1D7A4F90}");
  virtual HRESULT OnPipeAdded(IServerDataPipe* pipe) = 0;    // 3
  virtual HRESULT OnPipeRemoved(IServerDataPipe* pipe) = 0;  // 4
};

constexpr GUID SID_P2sp = IP2sp::iid;

// The module's plugin entry class.
constexpr CLSID CLSID_P2spPlugin =
    platform::guid("{9103D32A-8487-46FA-A2C7-28C3103A19A4}");
// Download data: the reading side of a download's data file and the
// writability notice of the file-I/O service.

struct IWStringSetter;  // common/com_utility/setter.h

// Told when a writer that was refused may write again. The file-I/O service
// (interfaces/stashwell.h) raises it on the frame thread.
struct IDataOutputEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{A13ED5C4-F4FB-4C11-AC07-D5FD6350556E}");
  virtual HRESULT OnWritable() = 0;  // 3
};

// A download's data as its writers (the pipes) hand it over: the task's
// data file manager. Every slot answers S_OK unless said otherwise.
struct IDataOutput : IUnknown {
  static constexpr GUID iid =
      platform::guid("{CA511127-C81F-40D9-AD3C-5E543766669E}");
  // 3, 4: a writer waiting to hear OnWritable once (advised twice, it hears
  // it once); Unadvise of a writer not advised changes nothing.
  virtual HRESULT Advise(IDataOutputEvents* sink) = 0;    // 3
  virtual HRESULT Unadvise(IDataOutputEvents* sink) = 0;  // 4
  // 5: `length` bytes at `position`, delivered by the source named `tag`.
  virtual HRESULT Write(uint64_t position,
                        uint64_t length,
                        const uint8_t* data,
                        uint32_t tag_length,
                        const char* tag) = 0;  // 5
  // 6: answers 1 while the output takes data, else 0.
  virtual HRESULT CanWrite() = 0;  // 6
  // 7: the download's full path (without the partial-file postfix).
  virtual HRESULT GetFilePath(IWStringSetter* setter) = 0;  // 7
};

struct IDataInputEvents;

// A download's data as readers outside the download see it: the ranges that
// hold valid data, reads of them and requests for more. Every slot answers
// S_OK unless said otherwise. (The peer data input's own notes call slots
// 5-10 QueryReady, GetAvailableRanges, GetFileSize, Read, RequestRange and
// GetFilePath, and the events' slots OnReadComplete and OnRangesAvailable:
// the slots are the same.)
struct IDataInput : IUnknown {
  static constexpr GUID iid =
      platform::guid("{1F0F5060-4E3F-4864-879E-FFD87986EAA7}");
  // 3, 4: E_UNEXPECTED for a sink advised twice or one not advised; the
  // input holds a reference on each advised sink.
  virtual HRESULT Advise(IDataInputEvents* sink) = 0;    // 3
  virtual HRESULT Unadvise(IDataInputEvents* sink) = 0;  // 4
  virtual HRESULT GetKind(uint32_t* kind) = 0;           // 5: writes 1
  // 6: hands the valid ranges to the setter.
  virtual HRESULT GetRanges(IRangesSetter* setter) = 0;  // 6
  virtual HRESULT GetFileSize(uint64_t* size) = 0;       // 7
  // 8: *count the bytes copied now (0 when none is readable yet).
  virtual HRESULT Read(uint64_t position,
                       void* buffer,
                       uint32_t length,
                       uint32_t flag,
                       uint32_t* count) = 0;                        // 8
  virtual HRESULT Request(uint64_t position, uint64_t length) = 0;  // 9
  // 10: hands the data file's path to the setter (length 0 when none).
  virtual HRESULT GetPath(IWStringSetter* setter) = 0;  // 10
};

// Raised by a download's data input. (No identifier of the outside peer
// engine's is known; this one is the project's own.)
struct IDataInputEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{1D9EE6E7-2A3B-4B9C-8D58-5D3C0C5B2A61}");
  // 3: code 0, the range can be read now; -1, it was withdrawn; any other
  // value, the file-I/O service's failure or file event code.
  virtual HRESULT OnRange(int32_t code,
                          uint64_t position,
                          uint64_t length) = 0;  // 3
  // 4: the valid ranges after a change, and the ranges that changed.
  virtual HRESULT OnRangesChanged(uint32_t valid_count,
                                  const byte_range* valid,
                                  uint32_t changed_count,
                                  const byte_range* changed) = 0;  // 4
};
// The faces of a task, its sources and its pipes that the block dispatcher
// (the module `blockdispatch`, interfaces/blockdispatch.h) reads. A task hands
// them to the dispatcher's bridge; every call comes on the frame thread.
// ---------------------------------------------------------------------------

// Declared by the component kit (common/com_utility/setter.h).
struct IStringSetter;
struct IWStringSetter;

struct IDataPipe;
struct IDataPipeEvents;
struct IResource;

// IRangesSetter and IPriorityRangesGetter are declared in the range-set block
// above. A range of a set whose length is all ones runs to the end of the
// file.

// Out-parameter of a source list: the pointers are handed without references
// and are valid for the length of the call that filled the setter.
struct IResourcesSetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{D51BF16A-CC6B-4199-9483-2DDB7C2F2AFA}");
  virtual HRESULT Set(uint32_t count, IResource** resources) = 0;  // 3
};

// One download source. What the dispatcher makes of each slot is noted
// beside it.
struct IResource : IUnknown {
  static constexpr GUID iid =
      platform::guid("{26D5D7B8-A363-423F-A488-B0FC3ED17781}");
  // A new pipe with a reference for the caller; E_FAIL when none was made.
  virtual HRESULT CreatePipe(IDataPipe** pipe) = 0;  // 3
  // Takes back a pipe the dispatcher no longer uses.
  virtual HRESULT ReleasePipe(IDataPipe* pipe) = 0;  // 4
  // The most pipes the source allows now.
  virtual HRESULT GetPipeQuota(uint32_t* quota) = 0;  // 5
  // The kind: 0..99 servers (1 HTTP, 4 HTTPS), 100..199 CDN peers, 300..399
  // BT peers, 400..499 eMule peers, any other value a plain peer.
  virtual HRESULT GetType(uint32_t* type) = 0;  // 6
  // 1: a source in the same local network (behind the same NAT).
  virtual HRESULT GetTag(int32_t* tag) = 0;                // 7
  virtual HRESULT GetHostName(IStringSetter* setter) = 0;  // 8
  // The source's text (its identifier).
  virtual HRESULT GetUrl(IStringSetter* setter) = 0;  // 9
  // Yes/no: the task's origin.
  virtual HRESULT IsOrigin() = 0;  // 10
  // Non-zero (S_FALSE included): a source without a pipe counts as usable.
  virtual HRESULT IsMarked() = 0;  // 11
  // The remembered speed in bytes per second, -1 when none.
  virtual HRESULT GetSpeedHint(int32_t* speed) = 0;   // 12
  virtual HRESULT GetAttributeA(int32_t* value) = 0;  // 13
  // The source's own retry delay in milliseconds, -1 when none.
  virtual HRESULT GetAttributeB(int32_t* value) = 0;  // 14
  // The source's usable score.
  virtual HRESULT GetSourceClass(int32_t* value) = 0;  // 15
  // The dispatcher gives the source up (it is then invalid).
  virtual HRESULT Invalidate() = 0;  // 16
  // S_OK (0) when the source is invalid: it gets no pipe.
  virtual HRESULT IsInvalid() = 0;  // 17
  // S_OK (0) when the source is barred from being opened, else S_FALSE.
  virtual HRESULT QueryReserved() = 0;                                     // 18
  virtual HRESULT CountErrorBlock(uint32_t* count) = 0;                    // 19
  virtual HRESULT GetByteTotals(uint64_t* received, uint64_t* other) = 0;  // 20
};

// IResource with the dispatch level and use priority (255: not set).
struct IResource2 : IResource {
  static constexpr GUID iid =
      platform::guid("{48E1AE65-DE51-4627-A9C0-2B2CB3E88E18}");
  virtual HRESULT SetLevel(uint8_t level) = 0;            // 21
  virtual HRESULT GetLevel(uint8_t* level) = 0;           // 22
  virtual HRESULT SetUsePriority(uint8_t priority) = 0;   // 23
  virtual HRESULT GetUsePriority(uint8_t* priority) = 0;  // 24
};

// A server source over HTTP or HTTPS (answered only by sources of type 1 or
// 4): the headers, method and body its requests carry. Yes/no slots answer
// S_OK or S_FALSE.
struct tagSTRING_ARRAY;
struct IStringArraySetter;
struct IHttpResource : IResource {
  static constexpr GUID iid =
      platform::guid("{C1B24664-B349-472B-9D5F-47B8BD6461D4}");
  // E_FAIL for an empty name. A name already present (in any case) takes
  // the new spelling and value.
  virtual HRESULT AddHeader(uint32_t name_length,
                            const char* name,
                            uint32_t value_length,
                            const char* value) = 0;  // 21
  virtual HRESULT AddHeaders(const tagSTRING_ARRAY* names,
                             const tagSTRING_ARRAY* values) = 0;  // 22
  // The value added, else the one last sent, else "".
  virtual HRESULT GetHeader(uint32_t name_length,
                            const char* name,
                            IStringSetter* setter) = 0;  // 23
  virtual HRESULT GetHeaders(const tagSTRING_ARRAY* names,
                             IStringArraySetter* setter) = 0;  // 24
  // "GET" or "POST" in any case; E_FAIL for anything else.
  virtual HRESULT SetMethod(uint32_t length, const char* method) = 0;  // 25
  virtual HRESULT GetMethod(IStringSetter* setter) = 0;                // 26
  // An empty body keeps the one set before.
  virtual HRESULT SetBody(uint32_t length, const uint8_t* body) = 0;  // 27
  virtual HRESULT GetBody(IStringSetter* setter) = 0;                 // 28
  virtual HRESULT GetReferrer(IStringSetter* setter) = 0;             // 29
};

#pragma pack(push, 4)

// A pipe's client identifier (IServerResource2), 268 bytes.
struct p2sp_identifier_record {
  uint32_t text_length;
  char text[256];  // not terminated
  int32_t source_index;
  uint32_t number;
};
static_assert(sizeof(p2sp_identifier_record) == 268);

// A URL in parts (IServerResource2); port 0 is the empty URL. Texts are not
// terminated and are cut to their fields.
struct p2sp_url_record {
  uint32_t scheme_length;
  char scheme[256];  // with "://"
  uint32_t user_length;
  char user[256];
  uint32_t password_length;
  char password[256];
  uint32_t host_length;
  char host[256];
  uint32_t port;
  uint32_t path_length;
  char path[1024];  // path and query
};
static_assert(sizeof(p2sp_url_record) == 2072);

#pragma pack(pop)

// A server source's counters, flags, file facts, URLs and settings, used by
// the pipes on the frame thread. Slots answer S_OK unless noted; yes/no
// slots S_OK or S_FALSE. IServerResource is the same table.
struct ISpeedLimit;
struct IServerResource2 : IUnknown {
  static constexpr GUID iid =
      platform::guid("{8FAA24A4-C9EC-4066-9822-F95ED27531D8}");
  virtual HRESULT GetScheme(int32_t* scheme) = 0;                           // 3
  virtual HRESULT GetClientIdentifier(p2sp_identifier_record* record) = 0;  // 4
  virtual HRESULT ReleaseClientIdentifier(
      const p2sp_identifier_record* record) = 0;                          // 5
  virtual HRESULT SetState(int32_t state) = 0;                            // 6
  virtual HRESULT GetState(int32_t* state) = 0;                           // 7
  virtual HRESULT GetReceivedBytes(uint64_t* bytes) = 0;                  // 8
  virtual HRESULT SetErrorCode(int32_t code) = 0;                         // 9
  virtual HRESULT GetErrorCode(int32_t* code) = 0;                        // 10
  virtual HRESULT AddFailure() = 0;                                       // 11
  virtual HRESULT AddReceivedBytes(uint32_t bytes, uint32_t unused) = 0;  // 12
  virtual HRESULT SetInfoValues(int32_t a, int32_t b) = 0;                // 13
  virtual HRESULT GetOpenPipes(uint32_t* count) = 0;                      // 14
  virtual HRESULT PipeOpened() = 0;                                       // 15
  virtual HRESULT PipeClosed() = 0;                                       // 16
  virtual HRESULT SetMaxPipes(uint32_t count) = 0;                        // 17
  // E_INVALIDARG for a scheme code outside 0 to 10.
  virtual HRESULT GetSchemeSetting(int32_t scheme,
                                   proxy_record* proxy) = 0;           // 18
  virtual HRESULT GetHostName(IStringSetter* setter) = 0;              // 19
  virtual HRESULT GetCurrentUrl(p2sp_url_record* url) = 0;             // 20
  virtual HRESULT GetUrl(p2sp_url_record* url) = 0;                    // 21
  virtual HRESULT GetReferrerUrl(p2sp_url_record* url) = 0;            // 22
  virtual HRESULT GetRedirectUrl(p2sp_url_record* url) = 0;            // 23
  virtual HRESULT GetResponseCount(uint32_t* count) = 0;               // 24
  virtual HRESULT CountResponse() = 0;                                 // 25
  virtual HRESULT SetFileName(uint32_t length, const char* name) = 0;  // 26
  virtual HRESULT GetFileName(IStringSetter* setter) = 0;              // 27
  virtual HRESULT GetUrlFileName(IStringSetter* setter) = 0;           // 28
  virtual HRESULT GetEffectiveFileName(IStringSetter* setter) = 0;     // 29
  virtual HRESULT SetRedirect(const p2sp_url_record* url,
                              const tagSTRING_ARRAY* cookies) = 0;  // 30
  virtual HRESULT GetRedirectCount(uint32_t* count) = 0;            // 31
  virtual HRESULT GetMaxRedirects(uint32_t* count) = 0;             // 32
  virtual HRESULT GetFileSize(uint64_t* size) = 0;                  // 33
  virtual HRESULT SetFileSize(uint64_t size) = 0;                   // 34
  virtual HRESULT SetRangeSupported(int32_t value) = 0;             // 35
  virtual HRESULT IsRangeSupported() = 0;                           // 36
  virtual HRESULT IsFileMayExist() = 0;                             // 37
  virtual HRESULT SetFileMayExist(int32_t value) = 0;               // 38
  virtual HRESULT IsFileStateKnown() = 0;                           // 39
  virtual HRESULT GetInitialFileSize(uint64_t* size) = 0;           // 40
  virtual HRESULT SetMarkBits(int32_t bits) = 0;                    // 41
  // E_FAIL when the source's owner gives none.
  virtual HRESULT GetSpeedLimit(ISpeedLimit** limit) = 0;   // 42
  virtual HRESULT GetDataOutput(IDataOutput** output) = 0;  // 43
  virtual HRESULT AddEntry(uint64_t a,
                           uint32_t b,
                           uint32_t c,
                           uint32_t d) = 0;  // 44
};
constexpr GUID IID_IServerResource =
    platform::guid("{B55B82CC-8B6D-4F62-9076-EB73343B4420}");

// What a pipe reports, raised on the frame thread to every advised sink in
// advise order. Ranges are absolute file positions. Results are ignored.
struct IDataPipeEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{CEB1C42C-3010-417D-8726-A4314844A4A2}");
  // The pipe's Start was called (before its connect starts).
  virtual HRESULT OnOpenRequested() = 0;  // 3
  // The pipe stopped using its connection for good.
  virtual HRESULT OnStopped() = 0;  // 4
  // The transport connect starts.
  virtual HRESULT OnConnectBegin() = 0;  // 5
  // The transport connect completed.
  virtual HRESULT OnConnected() = 0;  // 6
  // The request for the current range is about to be sent.
  virtual HRESULT OnOpenBegin() = 0;  // 7
  // The answer was accepted; data follows.
  virtual HRESULT OnOpened() = 0;  // 8
  // The connection was dropped to reconnect at once.
  virtual HRESULT OnDisconnected() = 0;  // 9
  // The pipe failed (the download manager's pipes pass 1025).
  virtual HRESULT OnPipeError(int32_t code) = 0;  // 10
  // A block of the body reached the file writer.
  virtual HRESULT OnDataReceived(uint64_t position, uint64_t length) = 0;  // 11
  // Not raised by the download manager's pipes.
  virtual HRESULT OnRangeReported(uint64_t position,
                                  uint64_t length) = 0;  // 12
  // The pipe has no range left to fetch.
  virtual HRESULT OnRangesDone() = 0;  // 13
  // The part of a block beyond the requested range (raised before the
  // block's OnDataReceived).
  virtual HRESULT OnExtraDataReceived(uint64_t position,
                                      uint64_t length) = 0;  // 14
};

// One connection of a task to one source.
struct IDataPipe : IUnknown {
  static constexpr GUID iid =
      platform::guid("{562B04F0-E564-4840-8F75-9ED2E8BB4825}");
  // E_UNEXPECTED when the sink is advised already (Unadvise: when it is not).
  virtual HRESULT Advise(IDataPipeEvents* sink) = 0;    // 3
  virtual HRESULT Unadvise(IDataPipeEvents* sink) = 0;  // 4
  // Yes/no: the pipe's requests carry a range.
  virtual HRESULT IsRangeSupported() = 0;  // 5
  // Yes/no: the pipe cannot request ranges and reads sequentially.
  virtual HRESULT GetDispatchFlag() = 0;  // 6
  // The ranges the pipe's source can serve, its assignment, and the ranges
  // it has finished reading.
  virtual HRESULT GetRequestingRanges(IRangesSetter* setter) = 0;  // 7
  virtual HRESULT GetAssignedRanges(IRangesSetter* setter) = 0;    // 8
  virtual HRESULT GetFinishedRanges(IRangesSetter* setter) = 0;    // 9
  // Replaces the assignment; (null, 0) takes it away.
  virtual HRESULT AssignRanges(const byte_range* ranges,
                               uint32_t count) = 0;  // 10
  // Yes/no: the pipe keeps its request open across ranges.
  virtual HRESULT IsReusable() = 0;  // 11
  // The absolute read position; all ones while it reads nothing.
  virtual HRESULT GetOpenPosition(uint64_t* position) = 0;  // 12
  // Opens the pipe (connect, then the request of its assignment).
  virtual HRESULT Start() = 0;  // 13
  // Closes the pipe.
  virtual HRESULT Stop() = 0;  // 14
  // The pipe's length unit in bytes (65536 for the server pipes).
  virtual HRESULT GetRequestUnit(uint32_t* unit) = 0;  // 15
  // The smallest total length worth assigning at once.
  virtual HRESULT GetMinExpectedSumLength(uint32_t* length) = 0;  // 16
  virtual HRESULT SetMinExpectedSumLength(uint32_t length) = 0;   // 17
  // The pipe's source as IResource, with a reference for the caller.
  virtual HRESULT GetResource(void** resource) = 0;  // 18
  // The transport: 0 for TCP (every pipe of this system).
  virtual HRESULT GetPendingCount(uint32_t* value) = 0;  // 19
  // S_OK while the pipe may be closed; S_FALSE asks to stay open.
  virtual HRESULT GetOptionFlag() = 0;  // 20
};

// A pipe to a server: IDataPipe and the socket's receive buffer.
struct IServerDataPipe : IDataPipe {
  static constexpr GUID iid =
      platform::guid("{53C683E3-06CC-4BE5-9724-6EE8302BF158}");
  virtual HRESULT SetReceiveBufferSize(int32_t size) = 0;  // 21
};

// A pipe to an HTTP server: whether its requests carry the task's referrer.
struct IHttpDataPipe : IServerDataPipe {
  static constexpr GUID iid =
      platform::guid("{AD270733-5F1A-49D4-B4C2-89AF6300DE81}");
  // Only the value 1 sets the mark; any other value clears it.
  virtual HRESULT SetSendReferer(int32_t value) = 0;  // 22
  // Yes/no: the mark is set.
  virtual HRESULT GetSendReferer() = 0;  // 23
};

struct IHttpDataPipe2 : IHttpDataPipe {
  static constexpr GUID iid =
      platform::guid("{6033DBA9-C06C-4147-B167-B7AF201DC882}");
  // The position of the range the pipe was assigned last.
  virtual HRESULT GetAssignedPosition(uint64_t* position) = 0;  // 24
};

// The task's ranges that failed verification and their fetching again.
struct ICorrectProcessInfoSetter;
struct IErrorCorrect : IUnknown {
  static constexpr GUID iid =
      platform::guid("{5C3695B2-7050-4CD4-BB1D-47092A7F71EA}");
  // The ranges under correction, in the correction's own order.
  virtual HRESULT GetCorrectingRanges(IRangesSetter* setter) = 0;  // 3
  // *allowed := 1 when `pipe` may fetch the block again, else 0.
  virtual HRESULT CanFetchCorrection(uint64_t position,
                                     uint64_t length,
                                     IDataPipe* pipe,
                                     int32_t* allowed) = 0;  // 4
  // One AddItem per source that wrote into the block.
  virtual HRESULT GetBlockWriters(uint64_t position,
                                  uint64_t length,
                                  ICorrectProcessInfoSetter* setter) = 0;  // 5
};

// The ranges still to download and the file size (0 while unknown: one
// open-ended range from 0 then).
struct IUndownloadRangesGetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{AFB5020F-92F5-40E9-A323-6B22844EF0E8}");
  virtual HRESULT GetUndownloadRanges(IRangesSetter* setter,
                                      uint64_t* file_size) = 0;  // 3
};

// The size of the record GetDispatchInfo fills.
constexpr uint32_t kTaskDispatchInfoSize = 118;

// The task's face for the dispatcher.
struct ITaskInfoForDispatcher : IUnknown {
  static constexpr GUID iid =
      platform::guid("{03F91861-E5C3-46E8-B2BD-F654A45CCA73}");
  // The task's kind; 0 for every task of the download manager.
  virtual HRESULT GetTaskKind(int32_t* kind) = 0;           // 3
  virtual HRESULT GetUrlText(IStringSetter* setter) = 0;    // 4
  virtual HRESULT GetContentId(IStringSetter* setter) = 0;  // 5
  virtual HRESULT GetFilePath(IWStringSetter* setter) = 0;  // 6
  // Fills kTaskDispatchInfoSize bytes; frame thread only.
  virtual HRESULT GetDispatchInfo(uint8_t* record) = 0;  // 7
  virtual HRESULT GetReservedValue(int32_t* value) = 0;  // 8
};

// ---------------------------------------------------------------------------
// End of the block dispatcher's faces.
// ---------------------------------------------------------------------------
