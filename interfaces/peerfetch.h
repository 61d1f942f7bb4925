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
