// CP2spTask: one download, as its callers (the sync engine, the update
// service) hold it through IP2spTask. The object owns the task's parameters
// and its status record, and its controller (task_controller.h), which runs
// the download on the frame thread. Calls that change the course of the
// download become frame messages to the controller; calls that only read
// state read the status record under its lock; calls that reach into the
// controller's objects are made on the frame thread (frame_call.h), the
// caller waiting.
//
// Runs: run_flag is 0 when made, 1 while a run goes (set by the controller
// through notify_started), 2 once stopped. Start posts 101; Stop posts 102
// and waits until the controller signals the finished event; Restart posts
// 107 once that event is set.
//
// Without a controller (none is made until the module has one, see
// set_task_controller_factory) Start answers E_FAIL and the slots that need
// one answer as their notes say.
//
// Thread-safety: every IP2spTask slot may be called from any thread; Stop
// must not be called on the frame thread (E_UNEXPECTED, it would wait for
// itself). The operations under "for the controller" run on the frame
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/com_utility/EventsRaiser.h"
#include "common/com_utility/UnknownBase.h"
#include "common/com_utility/mutex.h"
#include "common/values/url.h"
#include "interfaces/peerfetch.h"
#include "p2sp/task_parameters.h"
#include "p2sp/task_status.h"

namespace p2sp {

class CP2spDownload;
class task_controller;

// Fills a source record, cutting the text to the record's 1024 bytes.
void fill_source_record(p2sp_source_record* record,
                        int32_t state,
                        const std::string& text,
                        uint64_t received,
                        int32_t max_pipes);

class CP2spTask : public IP2pQueryResParam,
                  public CEventsRaiser<IP2spTaskEvents>,
                  public CUnknownMultiThread,
                  public IP2spTask,
                  public IP2spEventsHolder,
                  public IP2spEvents {
 public:
  // `service` is held (a reference) for the task's life. `content_id`: 20
  // raw bytes, or 40 hexadecimal digits (either case) for them; anything
  // else leaves the task without one. An empty `file_name` takes the name
  // the origin URL gives. `continued` marks a task that continues the data
  // file on disk.
  CP2spTask(CP2spDownload* service,
            const std::string& content_id,
            const url_parts& origin,
            const url_parts& referrer,
            const std::u16string& cookie,
            const std::u16string& directory,
            const std::u16string& file_name,
            uint32_t file_size_low,
            uint32_t file_size_high,
            uint8_t continued);
  ~CP2spTask() override;

  // IUnknown, one count for every face.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  // IP2pQueryResParam
  HRESULT GetPresentRanges(IRangesSetter* setter) override;
  HRESULT AddProgress(int32_t n) override;

  // IP2spTask
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT StopAsync() override;
  HRESULT GetEventHandle(void** event) override;
  HRESULT IsActive() override;
  HRESULT GetDataInput(IDataInput** input, int32_t mode) override;
  HRESULT GetDataOutput(IDataOutput** output, int32_t skip) override;
  HRESULT RefreshSources(uint32_t* count) override;
  HRESULT GetSource(uint32_t index, p2sp_source_record* record) override;
  HRESULT FindSource(int32_t length,
                     const char* text,
                     p2sp_source_record* record) override;
  HRESULT SetRetryPolicy(int32_t kind,
                         int32_t wait_seconds,
                         int32_t retry_count) override;
  HRESULT SetProxy(int32_t kind, const proxy_record* proxy) override;
  HRESULT SetFileNameMode(int32_t mode) override;
  HRESULT GetFileNameMode(int32_t* mode) override;
  HRESULT SetDispatchMode(int32_t mode) override;
  HRESULT IsDispatchModeValid(int32_t mode) override;
  HRESULT GetSpeed(int32_t* speed, int32_t* second) override;
  HRESULT SetSpeedLimit(int32_t server, ISpeedLimit* limit) override;
  HRESULT GetOriginTotals(p2sp_origin_totals_record* totals) override;
  HRESULT SetPeerEnabled(int32_t which, int32_t value) override;
  HRESULT Advise(IP2spTaskEvents* sink) override;
  HRESULT Unadvise(IP2spTaskEvents* sink) override;
  HRESULT GetSubTask(IP2sSubTask** sub_task) override;
  HRESULT GetPeerPartner(void** partner) override;
  HRESULT SetStartMode(int32_t mode) override;
  HRESULT SetSourceValue(int32_t value) override;
  HRESULT SetQueryLimit(int32_t limit) override;
  HRESULT SetOriginCookie(int32_t length, const char* text) override;
  HRESULT SetOriginIfModifiedSince(int32_t length, const char* text) override;
  HRESULT GetOriginUrl(IStringSetter* setter) override;
  HRESULT GetErrorCode(int32_t* code) override;
  HRESULT GetOriginBytes(uint64_t* bytes) override;
  HRESULT GetContentId(IStringSetter* setter) override;
  HRESULT GetLastModified(IStringSetter* setter) override;
  HRESULT GetInfo(p2sp_task_info_record* info) override;
  HRESULT NotifyQuery(void* argument) override;
  HRESULT SetUserAgent(int32_t length, const char* text) override;
  HRESULT SetSourcesSendReferer(int32_t which, int32_t value) override;
  HRESULT AddSourceUrl(int32_t length, const char* url, int32_t tag) override;
  HRESULT RemoveAddedSources() override;
  HRESULT GetOriginResource(IResource** resource) override;
  HRESULT SetBlockHashes(int32_t clear,
                         int32_t reserved,
                         const p2sp_block_hash_list* list) override;
  HRESULT SetTargetName(int32_t length, const char16_t* name) override;
  HRESULT GetTargetName(IWStringSetter* setter) override;
  HRESULT Restart() override;
  HRESULT SetSuggestedName(int32_t length, const char16_t* name) override;
  HRESULT GetSuggestedName(IWStringSetter* setter) override;
  HRESULT GetOriginState(int32_t* state) override;

  // IP2spEventsHolder (the pointer is not counted).
  HRESULT SetEvents(IP2spEvents* events) override;
  HRESULT ClearEvents(IP2spEvents* events) override;

  // IP2spEvents: the task's own sink, forwarding to the download service.
  HRESULT OnTaskStarted(IP2spTask* task) override;
  HRESULT OnTaskEnded(IP2spTask* task, int32_t code) override;

  // For the controller (frame thread).
  void notify_started();
  void notify_ended(int32_t code);
  void prepare_restart();
  void raise_pipe_added(IServerDataPipe* pipe);
  void raise_pipe_removed(IServerDataPipe* pipe);
  void raise_sub_task_created(ISubTask* sub_task);
  void raise_sub_task_removed(ISubTask* sub_task);
  void raise_file_created(const std::u16string& path, uint64_t size);
  void raise_file_size(uint64_t size);
  void raise_reset();

  task_parameters& parameters() { return parameters_; }
  task_status& status() { return status_; }
  int32_t run_flag() const { return run_flag_; }
  task_controller* controller() const { return controller_; }

 private:
  IP2spTask* task_face() { return static_cast<IP2spTask*>(this); }
  // Posts to the controller's sink; false without a controller or frame.
  bool post(uint32_t message, uintptr_t first = 0);
  bool send(uint32_t message, uintptr_t first = 0);
  // Runs `work` with the controller on the frame thread; false without one.
  template <class Work>
  bool with_controller(Work&& work);

  // Snapshots of the sources: the front one is read, the back one refilled.
  std::vector<p2sp_source_record*> snapshots_[2];  // guarded by snapshot_lock_
  int front_ = 0;                                  // guarded by snapshot_lock_
  mutex snapshot_lock_;
  std::atomic<bool> refresh_busy_{false};

  task_parameters parameters_;
  task_status status_;
  task_controller* controller_ = nullptr;  // owned until released
  std::atomic<int32_t> run_flag_{0};
  std::atomic<bool> start_posted_{false};
  std::atomic<IP2spEvents*> held_events_{nullptr};
  CP2spDownload* service_;  // one reference
};

}  // namespace p2sp
