// Fakes of the client shell's tests: an engine (IPlexa2) that records the
// calls the shell makes and answers a quit when told, a host that makes
// recording analytics records, and an engine front end that hands both out
// instead of loading modules.
//
//   FakeDownloadService service;            // installed while it lives
//   service.Init();                          // plexa2() is the fake engine
//   service.engine->AnswerQuit();            // OnQuitAfterTaskStopOk, from
//                                            // another thread
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/common/shell_trace.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "common/com_utility/setter.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace client_test {

// XDG_RUNTIME_DIR in a fresh 0700 folder below `base` while it lives, so
// that the hidden window's socket of one test never meets another's.
class ScopedRuntimeDir {
 public:
  // mkdir makes just the last level, so the base folder must already exist. The destructor puts
  // back the variable and leaves the folder in place.
  explicit ScopedRuntimeDir(const std::string& base) : path_(base + "/run") {
    ::mkdir(path_.c_str(), 0700);
    // The old value is copied into a string before setenv, which may invalidate the pointer that
    // getenv gave.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  // Nested instances must go in the reverse order of their making, or an outer value is
  // overwritten by an inner one.
  ~ScopedRuntimeDir() { ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string saved_;
};

// One analytics record: what the client set on it.
class FakeCtData : public platform::com_object_root<ICtData> {
 public:
  // Texts come as a length and a pointer, and exactly n bytes are taken, so no end mark is needed:
  // SetName(3, "abcdef") stores "abc". A length of 0 is accepted here, unlike for the keys below.
  HRESULT SetName(uint32_t n, const char* t) override {
    name = std::string(t, n);
    return S_OK;
  }
  // Reading back through the interface isn't supported. Tests look at the public fields instead.
  HRESULT GetName(IStringSetter*) override { return E_NOTIMPL; }
  // An empty key is refused and nothing is stored. Setting the same key again replaces the earlier
  // value.
  HRESULT SetInt64(uint32_t n, const char* k, int64_t v) override {
    if (n == 0)
      return E_INVALIDARG;
    ints[std::string(k, n)] = v;
    return S_OK;
  }
  HRESULT GetInt64(uint32_t, const char*, int64_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SetString(uint32_t n,
                    const char* k,
                    uint32_t vn,
                    const char* v) override {
    // Only the key's length is checked, so a value of length 0 is stored as an empty text.
    if (n == 0)
      return E_INVALIDARG;
    texts[std::string(k, n)] = std::string(v, vn);
    return S_OK;
  }
  HRESULT GetString(uint32_t, const char*, IStringSetter*) override {
    return E_NOTIMPL;
  }
  // Nested records are refused, so a caller that ignores the result loses that data and the test
  // won't find it in any field.
  HRESULT SetData(uint32_t, const char*, ICtData*) override {
    return E_NOTIMPL;
  }
  HRESULT GetData(uint32_t, const char*, ICtData**) override {
    return E_NOTIMPL;
  }
  HRESULT Encode(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT Decode(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT CopyTo(ICtData*) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT SetEvent(uint32_t n, const char* t) override {
    event = std::string(t, n);
    return S_OK;
  }
  HRESULT GetEvent(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT SetProperty(uint32_t n,
                      const char* k,
                      uint32_t vn,
                      const char* v) override {
    if (n == 0)
      return E_INVALIDARG;
    properties[std::string(k, n)] = std::string(v, vn);
    return S_OK;
  }
  HRESULT GetProperties(IStringSetter*) override { return E_NOTIMPL; }

  // The fields have no lock. Read them once the client has finished filling the record, for
  // instance after it was reported to the engine.
  std::string name;
  std::string event;
  std::map<std::string, int64_t> ints;
  // Kept apart from properties, so the same key set through SetString and SetProperty leaves two
  // entries, one in each map.
  std::map<std::string, std::string> texts;
  std::map<std::string, std::string> properties;
};

// The host as the analytics reporter uses it: CreateObject of records.
class FakeHost : public platform::com_object_root<IDownloadLib> {
 public:
  // Calls the fake doesn't support return a failure code, so code that starts to rely on one sees
  // an error and not a false success.
  HRESULT Advise(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT GetReservedValue(uint32_t*) override { return E_NOTIMPL; }
  HRESULT Init(uint32_t,
               const char*,
               uint32_t,
               const char*,
               uint32_t,
               const char*) override {
    return E_NOTIMPL;
  }
  HRESULT Uninit() override { return E_NOTIMPL; }
  HRESULT RegisterService(REFGUID, IUnknown*) override { return E_NOTIMPL; }
  HRESULT UnregisterService(REFGUID) override { return E_NOTIMPL; }
  HRESULT QueryService(REFGUID, void**) override { return E_NOTIMPL; }
  HRESULT FindService(REFGUID, void**) override { return E_NOTIMPL; }
  HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** out) override {
    *out = nullptr;
    // Both the class and the interface must match. For any other pair the caller gets E_NOTIMPL
    // and the null already written to out.
    if (clsid != CLSID_CtData || iid != ICtData::iid)
      return E_NOTIMPL;
    // detach passes the single reference to the caller, who must release it. The cast to ICtData
    // comes before the pointer turns into void*, since the interface's address inside the object
    // need not be the object's own.
    platform::com_ptr<FakeCtData> record =
        platform::make_com_object<FakeCtData>();
    *out = static_cast<ICtData*>(record.detach());
    return S_OK;
  }
  HRESULT LoadPlugin(uint32_t, const char*, CLSID) override {
    return E_NOTIMPL;
  }
  HRESULT UnloadPlugin(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetPluginNames(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT SetAutoLoadDelay(uint32_t, const char*, int32_t) override {
    return E_NOTIMPL;
  }
};

// The engine as the shell uses it.
class FakeEngine : public platform::com_object_root<IPlexa2> {
 public:
  // The answer thread uses this object's lock and sink, so it must end before they are destroyed.
  // Destroying a std::thread that is still joinable would also terminate the program.
  ~FakeEngine() override {
    if (answer_.joinable())
      answer_.join();
  }
  // There is one slot: a second sink replaces the first. The com_ptr holds a reference, so the
  // sink lives at least until it is removed or replaced.
  HRESULT AddEventSink(IPlexaEvents* sink) override {
    std::lock_guard<std::mutex> hold(lock_);
    sink_ = sink;
    return S_OK;
  }
  // The argument is ignored and the slot is cleared whichever sink is passed.
  HRESULT RemoveEventSink(IPlexaEvents*) override {
    std::lock_guard<std::mutex> hold(lock_);
    sink_ = nullptr;
    return S_OK;
  }
  HRESULT ReportGlintSyncStatData(ICtData* record, int32_t flag) override {
    // A wrong flag fails the test but doesn't stop the method, so the record is still kept.
    EXPECT_EQ(0, flag);
    std::lock_guard<std::mutex> hold(lock_);
    // The cast is unchecked and holds only for records that are FakeCtData, such as those made by
    // FakeHost::CreateObject. The list takes its own reference, so a record outlives the
    // reporter's use of it.
    records.push_back(static_cast<FakeCtData*>(record));
    return S_OK;
  }
  // Returns without waiting for the answer, which arrives later on another thread. The count goes
  // up before the answer starts, so whoever sees the answer also sees the request counted. With
  // answer_quit_at_once off, the test has to call AnswerQuit itself.
  HRESULT StopTasksForQuit() override {
    ShellStep("engine: StopTasksForQuit");
    stop_requests.fetch_add(1);
    if (answer_quit_at_once)
      AnswerQuit();
    return S_OK;
  }
  // Succeed without effect, so start-up and shutdown code can pass through them.
  HRESULT Initialize() override { return S_OK; }
  HRESULT Uninitialize() override { return S_OK; }
  // OnQuitAfterTaskStopOk on the advised sink, from a thread of the
  // engine's own.
  void AnswerQuit() {
    // Assigning to a thread that is still joinable terminates the program, so an earlier answer is
    // waited for first. For the same reason this must not be called from within the sink's
    // callback on the answer thread, which would wait for itself.
    if (answer_.joinable())
      answer_.join();
    answer_ = std::thread([this] {
      platform::com_ptr<IPlexaEvents> sink;
      {
        // The lock covers just the copying of the pointer. The callback runs outside it because it
        // may lead to RemoveEventSink, which takes the same non-recursive mutex and would
        // deadlock. The copied reference keeps the sink alive if it is removed meanwhile, though
        // it still gets this call.
        std::lock_guard<std::mutex> hold(lock_);
        sink = sink_;
      }
      // With no sink advised the thread ends quietly and nobody is answered.
      if (sink)
        sink->OnQuitAfterTaskStopOk(0);
    });
  }
  // The list is copied under the lock, so a test can walk it while the client goes on reporting.
  // The entries point to the same records and aren't clones.
  std::vector<platform::com_ptr<FakeCtData>> Records() {
    std::lock_guard<std::mutex> hold(lock_);
    return records;
  }

  // From here to the end of the overrides each call just returns E_NOTIMPL. Out parameters aren't
  // written, so a caller must check the result before it reads them.
  HRESULT GetWebSessionInfo(IStringSetter*, IStringSetter*) override {
    return E_NOTIMPL;
  }
  HRESULT AutoLogin(uint32_t,
                    const char*,
                    uint32_t,
                    const char*,
                    const Msg_System_Base_Info*) override {
    return E_NOTIMPL;
  }
  HRESULT Login(const char16_t*,
                const char16_t*,
                const char16_t*,
                const Msg_System_Base_Info*) override {
    return E_NOTIMPL;
  }
  HRESULT SetConfigPath(const char16_t*) override { return E_NOTIMPL; }
  HRESULT SetSyncDBPath(const char16_t*) override { return E_NOTIMPL; }
  HRESULT SetLinkPath(const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetSyncRootPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetWebLoginUrl() override { return E_NOTIMPL; }
  HRESULT SendPhoneSMS(const char16_t*, int32_t, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateShareSingleFileExternal(int32_t,
                                        uintptr_t,
                                        const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT CloseShareSingleFileExternal(int32_t,
                                       uintptr_t,
                                       const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT GetOperatrionHistory(tagOPERATRION_HISTORY_SET*) override {
    return E_NOTIMPL;
  }
  HRESULT SendMergeHID(uint64_t, uint64_t) override { return E_NOTIMPL; }
  HRESULT SendAccountActiveHID(uint64_t) override { return E_NOTIMPL; }
  HRESULT WakeLogin(int32_t) override { return E_NOTIMPL; }
  HRESULT GetLoginCaptcha() override { return E_NOTIMPL; }
  HRESULT AdjustMergeAccount(const char16_t*,
                             const char16_t*,
                             const char16_t*,
                             const Msg_System_Base_Info*,
                             uint64_t,
                             uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT GetSyncFileList(const sync_file_list**, BSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT SetProxyInfo(const proxy_record*, int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT SetDownloadSpeedLimit(int32_t) override { return E_NOTIMPL; }
  HRESULT SetUploadSpeedLimit(int32_t) override { return E_NOTIMPL; }
  HRESULT PauseSync() override { return E_NOTIMPL; }
  HRESULT ResumeSync() override { return E_NOTIMPL; }
  HRESULT ResetFileInfo() override { return E_NOTIMPL; }
  HRESULT CloseDB(int32_t) override { return E_NOTIMPL; }
  HRESULT UnlinkEx() override { return E_NOTIMPL; }
  HRESULT StartSync() override { return E_NOTIMPL; }
  HRESULT GetSelSyncList(uint32_t) override { return E_NOTIMPL; }
  HRESULT GetSelSyncPathList(const char16_t*, uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT SetSelSync(const plexa_text_list*, int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT ReloadSelSyncConfig(const char16_t*) override { return E_NOTIMPL; }
  HRESULT StartDevUzid(int32_t) override { return E_NOTIMPL; }
  HRESULT StopDevUzid() override { return E_NOTIMPL; }
  HRESULT SetHttpsEnabled(int32_t) override { return E_NOTIMPL; }
  HRESULT GetRecentSyncFiles(recent_sync_files*) override { return E_NOTIMPL; }
  HRESULT ClearOperationHistory() override { return E_NOTIMPL; }
  HRESULT GetShareList() override { return E_NOTIMPL; }
  HRESULT InviteShare(const char16_t*,
                      const char16_t*,
                      const plexa_text_list*) override {
    return E_NOTIMPL;
  }
  HRESULT AcceptShare(uint64_t, int32_t) override { return E_NOTIMPL; }
  HRESULT SendPhoneCode(const char16_t*) override { return E_NOTIMPL; }
  HRESULT RegisterPhone(const char16_t*,
                        const char16_t*,
                        const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT GetAccountDetails(uint64_t) override { return E_NOTIMPL; }
  HRESULT CacheFileOpt(int32_t, int64_t*, int64_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SetDeRuv() override { return E_NOTIMPL; }
  HRESULT ConvertToCloudFile(const plexa_text_list*, int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT ConvertToSyncFile(const plexa_text_list*, int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT DeleteCloudFiles(const plexa_text_list*, int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT RenameCloudFile(const char16_t*, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT CopyCloudFiles(const plexa_text_list*, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT MoveCloudFiles(const plexa_text_list*, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT GetCloudFileList(const char16_t*,
                           cloud_item*,
                           uint32_t,
                           uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT CacheCloudFiles(const plexa_text_list*, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT RequestThumbnails(const plexa_text_list*) override {
    return E_NOTIMPL;
  }
  HRESULT UploadCloudFiles(const plexa_text_list*, const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT AddCloudDir(const char16_t*) override { return E_NOTIMPL; }
  HRESULT AddCloudFile(const char16_t*, int32_t) override { return E_NOTIMPL; }
  HRESULT SearchFile(const plexa_text_list*, const char16_t*) override {
    return E_NOTIMPL;
  }
  // For the calls that ask a question, E_NOTIMPL is neither S_OK nor S_FALSE. Code has to treat it
  // as a failure and not as a "no".
  HRESULT HasSelSyncExclusion(const char16_t*) override { return E_NOTIMPL; }
  HRESULT IsSelSyncIgnored(const char16_t*, int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT GetPathSyncState(const char16_t*, int32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT HaveUploadTask() override { return E_NOTIMPL; }
  HRESULT HasSelSyncIgnoreList() override { return E_NOTIMPL; }
  HRESULT CancelUploadPath(const char16_t*) override { return E_NOTIMPL; }
  HRESULT CancelDownloadFiles(const char16_t*) override { return E_NOTIMPL; }
  HRESULT Reserved73() override { return E_NOTIMPL; }
  HRESULT GetBannerInfo() override { return E_NOTIMPL; }
  HRESULT GetThumbnail(const char16_t*, int32_t) override { return E_NOTIMPL; }

  // Atomic, so a test can poll it from its own thread without the private lock.
  std::atomic<int> stop_requests{0};
  // A plain bool without a lock: set it before the shell can ask for the stop.
  bool answer_quit_at_once = false;
  // Public, but its lock is private. While other threads may report, go through Records().
  std::vector<platform::com_ptr<FakeCtData>> records;  // guarded by lock_

 private:
  std::mutex lock_;
  platform::com_ptr<IPlexaEvents> sink_;  // guarded by lock_
  // Holds at most one answer at a time, which AnswerQuit and the destructor join.
  std::thread answer_;
};

// The engine front end holding `engine` (not owned; a fake or the real
// engine through a host), installed while it lives: tests and benchmarks
// that drive the client's windows against an engine of their own.
class HeldEngineService : public DownloadService {
 public:
  // The engine is stored without AddRef, so the caller must keep it alive for as long as this
  // object.
  explicit HeldEngineService(IPlexa2* engine) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine;
  }
  ~HeldEngineService() override {
    // Cleared so that the base class, destroyed after this, doesn't find an engine to which no
    // reference was taken.
    plexa2_ = nullptr;
    // The installed instance is reset to null and an earlier one isn't put back, so two such
    // services must not overlap in time.
    DownloadService::SetInstanceForTesting(nullptr);
  }
  // Neither call touches the engine, and no event sink is advised. A test that wants engine events
  // has to connect them itself.
  bool Init() override { return true; }
  bool Uninit() override { return true; }
};

// The engine front end with the fakes: installed while it lives.
class FakeDownloadService : public DownloadService {
 public:
  // The fakes are made here and not in Init, so a test can set up the engine, for example
  // answer_quit_at_once, before the shell starts.
  FakeDownloadService()
      : engine(platform::make_com_object<FakeEngine>()),
        fake_host(platform::make_com_object<FakeHost>()) {
    DownloadService::SetInstanceForTesting(this);
  }
  // Only takes the service out of use. The references taken in Init are given back by Uninit.
  ~FakeDownloadService() override {
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override {
    ShellStep("fake: DownloadService::Init");
    // Runs before with_engine is read, so it is called for a failing start too, and a callback
    // that changes with_engine still decides this same Init.
    if (on_init)
      on_init();
    // Simulates an engine that can't be loaded: this call sets neither the host nor the engine
    // pointer, and Uninit skips what is null.
    if (!with_engine)
      return false;
    // The base class's raw pointers get a reference of their own, matched by the Release calls in
    // Uninit. The com_ptr members hold another, so the fakes and their records can still be read
    // after Uninit.
    host_ = fake_host.get();
    host_->AddRef();
    plexa2_ = engine.get();
    plexa2_->AddRef();
    SyncEventsNotify* sink = nullptr;
    SyncEventsNotify::Create(&sink);
    sync_events_ = sink;
    // Until this step AnswerQuit finds no sink and its answer reaches nobody.
    plexa2_->AddEventSink(sync_events_);
    return true;
  }
  bool Uninit() override {
    ShellStep("fake: DownloadService::Uninit");
    // The null tests make Uninit harmless after a failed Init or when called twice. The sink is
    // removed while the engine reference is still held, and the pointer is cleared once that
    // reference is given up.
    if (plexa2_) {
      plexa2_->RemoveEventSink(sync_events_);
      plexa2_->Release();
      plexa2_ = nullptr;
    }
    if (host_) {
      host_->Release();
      host_ = nullptr;
    }
    return true;
  }

  bool with_engine = true;
  std::function<void()> on_init;
  platform::com_ptr<FakeEngine> engine;
  platform::com_ptr<FakeHost> fake_host;
};

}  // namespace client_test
