// A recording download service (IP2sp) for the update service's tests.
//
// Every call the update service makes is noted in a log of lines:
//
//   "advise", "unadvise", "delete <path>",
//   "create <url> <folder> <file name> <size>", "mode <n>", "start",
//   "stop", ...
//
// In process (the controller's tests) a task does nothing by itself: the
// test sets whether it runs and what it reports, and ends it with end_task,
// which raises OnTaskEnded to every advised sink on the caller's thread.
//
// As the module fake_peerfetch.so (the end-to-end test, loaded by the host
// as peerfetch.so) a started task fetches its URL with one GET (over TLS
// for https, the server's certificate not checked) from a server on
// 127.0.0.1 (the test cloud), on a thread of its own, writes the
// body to folder + file name and ends on the frame thread: 11 when the
// server answered 200, 10 when it was stopped meanwhile, 12 otherwise. A
// test reads the log across the module boundary through IFakeP2spRecorder.
//
// Thread-safety: the log and the task's figures are guarded; the sinks are
// called on the thread that ends the task (the frame thread in the module).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/framework.h"
#include "interfaces/peerfetch.h"
#include "platform/com/object.h"

struct IStringSetter;

namespace update_test {

// The fake's log as one text, lines ended by "\n".
struct IFakeP2spRecorder : IUnknown {
  static constexpr GUID iid =
      platform::guid("{EBF02B60-3361-49E9-B11F-2495BFE2AB53}");
  virtual HRESULT GetLog(IStringSetter* setter) = 0;  // 3
};

class fake_p2sp;

class fake_task : public platform::com_object_root<IP2spTask> {
 public:
  explicit fake_task(fake_p2sp* service, std::string url, std::string path);
  ~fake_task() override;

  // Test controls (in process).
  void set_active(bool active) { active_ = active; }
  // Whether StopAsync ends the run at once (else it only asks).
  void set_stops_at_once(bool at_once) { stops_at_once_ = at_once; }
  void set_progress(uint64_t present, uint64_t total, int32_t speed);
  bool stop_requested() const { return stop_requested_; }
  const std::string& url() const { return url_; }
  const std::string& path() const { return path_; }

  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT StopAsync() override;
  HRESULT GetEventHandle(void**) override { return E_NOTIMPL; }
  HRESULT IsActive() override { return active_ ? 1 : 0; }
  HRESULT GetDataInput(IDataInput**, int32_t) override { return E_NOTIMPL; }
  HRESULT GetDataOutput(IDataOutput**, int32_t) override { return E_NOTIMPL; }
  HRESULT RefreshSources(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetSource(uint32_t, p2sp_source_record*) override {
    return E_NOTIMPL;
  }
  HRESULT FindSource(int32_t, const char*, p2sp_source_record*) override {
    return E_NOTIMPL;
  }
  HRESULT SetRetryPolicy(int32_t, int32_t, int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT SetProxy(int32_t, const proxy_record*) override { return E_NOTIMPL; }
  HRESULT SetFileNameMode(int32_t mode) override;
  HRESULT GetFileNameMode(int32_t*) override { return E_NOTIMPL; }
  HRESULT SetDispatchMode(int32_t) override { return E_NOTIMPL; }
  HRESULT IsDispatchModeValid(int32_t) override { return E_NOTIMPL; }
  HRESULT GetSpeed(int32_t* speed, int32_t* second) override;
  HRESULT SetSpeedLimit(int32_t, ISpeedLimit*) override { return E_NOTIMPL; }
  HRESULT GetOriginTotals(p2sp_origin_totals_record*) override {
    return E_NOTIMPL;
  }
  HRESULT SetPeerEnabled(int32_t, int32_t) override { return E_NOTIMPL; }
  HRESULT Advise(IP2spTaskEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(IP2spTaskEvents*) override { return E_NOTIMPL; }
  HRESULT GetSubTask(IP2sSubTask**) override { return E_NOTIMPL; }
  HRESULT GetPeerPartner(void**) override { return E_NOTIMPL; }
  HRESULT SetStartMode(int32_t) override { return E_NOTIMPL; }
  HRESULT SetSourceValue(int32_t) override { return E_NOTIMPL; }
  HRESULT SetQueryLimit(int32_t) override { return E_NOTIMPL; }
  HRESULT SetOriginCookie(int32_t, const char*) override { return E_NOTIMPL; }
  HRESULT SetOriginIfModifiedSince(int32_t, const char*) override {
    return E_NOTIMPL;
  }
  HRESULT GetOriginUrl(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT GetErrorCode(int32_t*) override { return E_NOTIMPL; }
  HRESULT GetOriginBytes(uint64_t*) override { return E_NOTIMPL; }
  HRESULT GetContentId(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT GetLastModified(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT GetInfo(p2sp_task_info_record* info) override;
  HRESULT NotifyQuery(void*) override { return E_NOTIMPL; }
  HRESULT SetUserAgent(int32_t, const char*) override { return E_NOTIMPL; }
  HRESULT SetSourcesSendReferer(int32_t, int32_t) override { return E_NOTIMPL; }
  HRESULT AddSourceUrl(int32_t, const char*, int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT RemoveAddedSources() override { return E_NOTIMPL; }
  HRESULT GetOriginResource(IResource**) override { return E_NOTIMPL; }
  HRESULT SetBlockHashes(int32_t,
                         int32_t,
                         const p2sp_block_hash_list*) override {
    return E_NOTIMPL;
  }
  HRESULT SetTargetName(int32_t, const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetTargetName(IWStringSetter*) override { return E_NOTIMPL; }
  HRESULT Restart() override { return E_NOTIMPL; }
  HRESULT SetSuggestedName(int32_t, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT GetSuggestedName(IWStringSetter*) override { return E_NOTIMPL; }
  HRESULT GetOriginState(int32_t*) override { return E_NOTIMPL; }

 private:
  friend class fake_p2sp;
  fake_p2sp* const service_;
  const std::string url_;
  const std::string path_;  // folder + file name, UTF-8
  std::atomic<bool> active_{false};
  std::atomic<bool> stop_requested_{false};
  bool stops_at_once_ = true;
  std::mutex lock_;
  uint64_t present_ = 0;  // guarded by lock_
  uint64_t total_ = 0;    // guarded by lock_
  int32_t speed_ = 0;     // guarded by lock_
};

class fake_p2sp : public platform::com_object_root<IP2sp, IFakeP2spRecorder> {
 public:
  // `frame`: null in process; the module's frame when started tasks fetch.
  explicit fake_p2sp(IAsynFrame* frame = nullptr);
  ~fake_p2sp() override;

  // Joins the fetch threads and leaves the frame (the module's Uninit).
  void shut_down();

  // Test controls (in process).
  void set_create_result(HRESULT hr) { create_result_ = hr; }
  std::vector<std::string> log();
  void clear_log();
  // The tasks made so far, oldest first.
  std::vector<platform::com_ptr<fake_task>> tasks();
  size_t sink_count();
  // Marks the task ended and raises OnTaskEnded(task, code) to every sink.
  void end_task(fake_task* task, int32_t code);

  void note(const std::string& line);
  // A started task in the module: fetch on a thread of its own.
  void begin_fetch(fake_task* task);
  // The frame's delivery of a fetch's end (module).
  void fetch_ended(fake_task* task, int32_t code);

  // IP2sp
  HRESULT Advise(IP2spEvents* sink) override;
  HRESULT Unadvise(IP2spEvents* sink) override;
  HRESULT CreateTask(uint32_t origin_url_length,
                     const char* origin_url,
                     uint32_t,
                     const char*,
                     uint32_t,
                     const char16_t*,
                     uint32_t directory_length,
                     const char16_t* directory,
                     uint32_t file_name_length,
                     const char16_t* file_name,
                     uint32_t,
                     const char*,
                     uint32_t file_size_low,
                     uint32_t file_size_high,
                     IP2spTask** task) override;
  HRESULT CreateTaskForFile(uint32_t,
                            const char*,
                            uint32_t,
                            const char*,
                            uint32_t,
                            const char16_t*,
                            uint32_t,
                            const char16_t*,
                            uint32_t,
                            const char16_t*,
                            uint32_t,
                            const char*,
                            uint32_t,
                            uint32_t,
                            IP2spTask**) override {
    return E_NOTIMPL;
  }
  HRESULT QueryDownload(uint32_t, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT DeleteDownloadFiles(uint32_t path_length,
                              const char16_t* path) override;
  HRESULT CheckResumeData(uint32_t,
                          const char16_t*,
                          uint32_t,
                          const char*,
                          uint32_t,
                          uint32_t) override {
    return E_NOTIMPL;
  }

  // IFakeP2spRecorder
  HRESULT GetLog(IStringSetter* setter) override;

 private:
  class frame_sink;

  IAsynFrame* const frame_;                   // module only
  platform::com_ptr<frame_sink> frame_sink_;  // advised on frame_
  HRESULT create_result_ = S_OK;
  std::mutex lock_;
  std::vector<std::string> log_;                       // guarded by lock_
  std::vector<platform::com_ptr<IP2spEvents>> sinks_;  // guarded by lock_
  std::vector<platform::com_ptr<fake_task>> tasks_;    // guarded by lock_
  std::vector<std::thread> fetches_;                   // guarded by lock_
};

}  // namespace update_test
