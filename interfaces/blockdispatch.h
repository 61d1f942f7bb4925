// Interfaces of the block dispatcher (the module `blockdispatch`), which
// decides for every download of the process which sources and connections
// stay open and which byte ranges each connection fetches.
//
// The host publishes the dispatcher under SID_DownloadDispatcher (equal to
// IDownloadDispatcher::iid) and loads blockdispatch.so on the first lookup.
// A download task asks it for one IDispatcherBridge and hands the bridge its
// sources (IResource) and connections (IDataPipe); from then on the bridge
// drives them (interfaces/peerfetch.h has those faces).
//
// Thread-safety: CreateBridge and every IDispatcherBridge slot run on the
// frame thread. GetTotalDownloadSpeed and the four limit setters take the
// dispatcher's process-wide lock and may be called from any thread.
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three.
#pragma once

#include <cstdint>

#include "interfaces/peerfetch.h"
#include "platform/com/com.h"

struct byte_range;
struct IDispatcherBridge;

// Out-parameter of a pipe list (IDispatcherBridge::GetPipes): the pointers are
// handed without references, valid for the length of the call.
struct IDataPipesSetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{52B92F94-22CC-4F46-9CD6-3BBF185B3C1C}");
  virtual HRESULT Set(uint32_t count, IDataPipe** pipes) = 0;  // 3
};

// The writers of one block, as IErrorCorrect::GetBlockWriters reports them:
// one AddItem per source, with the source's text and the ranges it wrote
// there. Always S_OK.
struct ICorrectProcessInfoSetter : IUnknown {
  static constexpr GUID iid =
      platform::guid("{637EFE47-CB6E-4F76-A0E2-59F818C15D3F}");
  virtual HRESULT AddItem(uint32_t text_length,
                          const char* text,
                          uint32_t range_count,
                          const byte_range* ranges) = 0;  // 3
};

// The dispatcher service. Every slot answers S_OK.
struct IDownloadDispatcher : IUnknown {
  static constexpr GUID iid =
      platform::guid("{91453857-E5CB-4C2F-B0C5-74F961850055}");
  // A new bridge for one task, with the caller's only reference. The task
  // face is required; the other three may be null.
  virtual HRESULT CreateBridge(IErrorCorrect* error_correct,
                               IPriorityRangesGetter* priority,
                               IUndownloadRangesGetter* undownloaded,
                               ITaskInfoForDispatcher* task,
                               IDispatcherBridge** bridge) = 0;  // 3
  // The sum of the tasks' current speeds at the last dispatch cycle, bytes
  // per second.
  virtual HRESULT GetTotalDownloadSpeed(uint32_t* speed) = 0;  // 4
  // 0 and 1 are stored as 1; 0xFFFFFFFF means no limit.
  virtual HRESULT SetGlobalConnectionLimit(uint32_t limit) = 0;  // 5
  // Stores the limit less the connections kept back for other users, at
  // least 1.
  virtual HRESULT SetSynConnectionLimit(uint32_t limit) = 0;  // 6
  virtual HRESULT SetTcpConnectionLimit(uint32_t limit) = 0;  // 7
  virtual HRESULT SetUdtConnectionLimit(uint32_t limit) = 0;  // 8
};

// The same face under a second identifier.
struct IDownloadDispatcher2 : IDownloadDispatcher {
  static constexpr GUID iid =
      platform::guid("{8A650357-E005-4DD4-A617-3386EF942B28}");
};

// The per-task bridge. Releasing the last reference ends the task's
// dispatching: its pipes are handed back to their sources and the bridge
// leaves the process-wide dispatcher.
struct IDispatcherBridge : IUnknown {
  static constexpr GUID iid =
      platform::guid("{C4A7AED6-5CB2-40D9-839C-FB2A67EFCC61}");
  virtual HRESULT AddResource(IResource* resource) = 0;  // 3
  virtual HRESULT AddResources(uint32_t count,
                               IResource** resources) = 0;  // 4
  // Tells the source it is given up (IResource::Invalidate) and removes it.
  virtual HRESULT DiscardResource(IResource* resource) = 0;  // 5
  virtual HRESULT RemoveResource(IResource* resource) = 0;   // 6
  // Discards every other source.
  virtual HRESULT KeepOnlyResource(IResource* resource) = 0;  // 7
  // Drops every other source without telling it.
  virtual HRESULT ResetResources(IResource* resource) = 0;  // 8
  // S_OK when the task should look for more sources, else S_FALSE.
  virtual HRESULT NeedsResources() = 0;  // 9
  virtual HRESULT SetOriginRetry(uint32_t count,
                                 uint32_t wait_seconds) = 0;        // 10
  virtual HRESULT SetOriginThreadCount(uint32_t count) = 0;         // 11
  virtual HRESULT SetTaskMode(uint32_t mode, uint32_t enable) = 0;  // 12
  // E_FAIL when the pipe could not be taken (its source is unknown, or its
  // host has no room).
  virtual HRESULT AddPipe(IDataPipe* pipe) = 0;  // 13
  // S_FALSE without taking the pipe while the process-wide budget of
  // connected peer pipes is used up; else as AddPipe, the pipe connected.
  virtual HRESULT AddConnectedPipe(IDataPipe* pipe) = 0;  // 14
  // Hands the pipe back to its source.
  virtual HRESULT RemovePipe(IDataPipe* pipe) = 0;  // 15
  // Drops the pipe's record without handing the pipe back.
  virtual HRESULT DetachPipe(IDataPipe* pipe) = 0;             // 16
  virtual HRESULT GetDownloadSpeed(uint32_t* speed) = 0;       // 17
  virtual HRESULT GetResourceCount(uint32_t* count) = 0;       // 18
  virtual HRESULT GetResources(IResourcesSetter* setter) = 0;  // 19
  virtual HRESULT GetPipeCount(uint32_t* count) = 0;           // 20
  virtual HRESULT GetPipes(IDataPipesSetter* setter) = 0;      // 21
  virtual HRESULT GetResourcePipeCount(IResource* resource,
                                       uint32_t* count) = 0;  // 22
  virtual HRESULT SetOptionFlag(uint32_t flag) = 0;           // 23
  virtual HRESULT SetBlockSize(uint32_t size) = 0;            // 24
  virtual HRESULT SetLinkRank(uint32_t rank) = 0;             // 25
  // Runs a dispatch pass in which pipes whose assignment touches these
  // ranges count as idle.
  virtual HRESULT DispatchRanges(uint32_t count,
                                 const byte_range* ranges) = 0;  // 26
};

// The plugin's entry class (the host's table names it for blockdispatch).
constexpr CLSID CLSID_DispatcherMain =
    platform::guid("{0E35B941-FC27-49CA-BDEC-233BBB4FA453}");
constexpr GUID SID_DownloadDispatcher = IDownloadDispatcher::iid;
