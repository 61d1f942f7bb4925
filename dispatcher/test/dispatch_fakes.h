// Stand-ins for what the block dispatcher's tests drive it through: the
// download manager's sources, pipes and task faces (with answers a test
// sets), a host with settings, a statistics store and analytics records, and
// a frame whose timers fire when the test moves the fake clock.
//
//   dispatch_env env;                      // plugin readers, frame, singletons
//   auto task = make_com_object<fake_task>();
//   auto server = make_com_object<fake_resource>(1, "a.example");
//   auto* pipe = server->make_pipe();
//   pipe->raise_connect_begin(); ...
//
// Everything runs on the test's thread (the dispatcher's frame thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/asyn_io_frame/unimplemented_frame_test_util.h"
#include "common/com_utility/setting_test_util.h"
#include "common/values/range_queue.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_faces.h"
#include "interfaces/blockdispatch.h"
#include "interfaces/dorvin.h"
#include "interfaces/framework.h"
#include "interfaces/peerfetch.h"
#include "interfaces/stat.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
#include "tests/kit/fake_settings.h"

namespace dispatcher {

namespace dispatch_test {

class fake_resource;

// An analytics record: keyed integers, texts and child records.
class fake_record : public platform::com_object_root<ICtData> {
 public:
  struct value;
  using child = std::shared_ptr<std::map<std::string, value>>;
  struct value {
    std::variant<int64_t, std::string, child> v;
  };

  // Lookups for tests; a missing key answers -1 / "" / null.
  int64_t integer(const std::string& key) const;
  std::string text(const std::string& key) const;
  // The child under a path of keys ("used" tests: {"0", "pipe_list"}).
  const std::map<std::string, value>* child_at(
      const std::vector<std::string>& path) const;
  static int64_t integer_in(const std::map<std::string, value>& node,
                            const std::string& key);
  const std::string& name() const { return name_; }
  const std::map<std::string, value>& values() const { return *values_; }

  HRESULT SetName(uint32_t length, const char* name) override;
  HRESULT GetName(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT SetInt64(uint32_t key_length,
                   const char* key,
                   int64_t value) override;
  HRESULT GetInt64(uint32_t key_length,
                   const char* key,
                   int64_t* value) override;
  HRESULT SetString(uint32_t key_length,
                    const char* key,
                    uint32_t value_length,
                    const char* value) override;
  HRESULT GetString(uint32_t, const char*, IStringSetter*) override {
    return E_NOTIMPL;
  }
  HRESULT SetData(uint32_t key_length,
                  const char* key,
                  ICtData* source) override;
  HRESULT GetData(uint32_t, const char*, ICtData**) override {
    return E_NOTIMPL;
  }
  HRESULT Encode(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT Decode(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT CopyTo(ICtData*) override { return E_NOTIMPL; }
  HRESULT Clear() override {
    values_->clear();
    return S_OK;
  }
  HRESULT SetEvent(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetEvent(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT SetProperty(uint32_t, const char*, uint32_t, const char*) override {
    return E_NOTIMPL;
  }
  HRESULT GetProperties(IStringSetter*) override { return E_NOTIMPL; }

 private:
  std::string name_;
  child values_ = std::make_shared<std::map<std::string, value>>();
};

// The host's persistent statistics store, in memory (64-bit values only).
class fake_stat_store : public setting_test::stat_stub {
 public:
  void set(const std::string& section, const std::string& key, int64_t v);
  bool has(const std::string& section, const std::string& key) const;
  int64_t get(const std::string& section, const std::string& key) const;

  HRESULT SetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t value) override;
  HRESULT GetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t* value) override;

 private:
  std::map<std::string, int64_t> values_;  // by "section/key"
};

// A frame with timers only. fire_due() fires, in due order, every timer due
// by the fake clock (a repeating one again its period later).
class timer_frame : public frame_client::frame_test::unimplemented_frame {
 public:
  HRESULT SetTimer(IAsynTimerEvents* sink,
                   uintptr_t id,
                   uint32_t ms,
                   BOOL repeat) override;
  HRESULT KillTimer(IAsynTimerEvents* sink, uintptr_t id) override;
  HRESULT KillTimers(IAsynTimerEvents* sink) override;
  HRESULT IsInAsynFrameThread() override { return S_OK; }

  // Answers how many timer calls it made.
  size_t fire_due();
  bool has_timer(IAsynTimerEvents* sink, uintptr_t id) const;
  uint32_t period_of(IAsynTimerEvents* sink, uintptr_t id) const;
  size_t timer_count() const { return timers_.size(); }

 private:
  struct timer {
    platform::com_ptr<IAsynTimerEvents> sink;
    uintptr_t id;
    uint32_t period;
    bool repeat;
    uint32_t due;
  };
  std::vector<timer> timers_;
};

// A host whose services a test chooses; its records are fake_records.
class fake_host : public platform::com_object_root<IDownloadLib> {
 public:
  void provide(REFGUID service, IUnknown* object);
  size_t advised_count() const { return advised_.size(); }
  bool registered(REFGUID service) const;
  IUnknown* registered_object(REFGUID service) const;
  // Records the host made, in order.
  const std::vector<platform::com_ptr<fake_record>>& records() const {
    return records_;
  }

  HRESULT Advise(IDownloadLibEvents* sink) override;
  HRESULT Unadvise(IDownloadLibEvents* sink) override;
  HRESULT GetReservedValue(uint32_t* value) override;
  HRESULT Init(uint32_t,
               const char*,
               uint32_t,
               const char*,
               uint32_t,
               const char*) override {
    return E_NOTIMPL;
  }
  HRESULT Uninit() override { return E_NOTIMPL; }
  HRESULT RegisterService(REFGUID service, IUnknown* object) override;
  HRESULT UnregisterService(REFGUID service) override;
  HRESULT QueryService(REFGUID service, void** object) override;
  HRESULT FindService(REFGUID service, void** object) override;
  HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** object) override;
  HRESULT LoadPlugin(uint32_t, const char*, CLSID) override {
    return E_NOTIMPL;
  }
  HRESULT UnloadPlugin(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetPluginNames(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT SetAutoLoadDelay(uint32_t, const char*, int32_t) override {
    return E_NOTIMPL;
  }

 private:
  std::map<GUID, platform::com_ptr<IUnknown>> provided_;
  std::map<GUID, platform::com_ptr<IUnknown>> registered_;
  std::vector<platform::com_ptr<IDownloadLibEvents>> advised_;
  std::vector<platform::com_ptr<fake_record>> records_;
};

// A pipe of a fake_resource. Its answers are public fields; raise_* deliver
// its events to the advised sinks, in advise order.
class fake_pipe : public platform::com_object_root<IDataPipe> {
 public:
  explicit fake_pipe(fake_resource* resource) : resource_(resource) {}
  ~fake_pipe() override;

  // Answers.
  range_queue requesting;
  range_queue assigned;
  range_queue finished;
  bool range_supported = true;         // IsRangeSupported
  bool cannot_request_ranges = false;  // GetDispatchFlag
  bool reusable = false;               // IsReusable
  uint64_t position = UINT64_MAX;      // GetOpenPosition
  uint32_t unit = 65536;               // GetRequestUnit
  uint32_t expected = 524288;          // GetMinExpectedSumLength
  uint32_t transport = 0;              // GetPendingCount: 0 TCP
  bool may_close = true;               // GetOptionFlag: S_OK, else S_FALSE
  bool raise_stop_on_stop = false;     // Stop raises OnStopped from inside
  int64_t ip = -1;    // answers IStatObject with "ip" when >= 0
  bool peer = false;  // answers IPeerDataPipe
  IPeerPipeControl* control = nullptr;  // answered as IPeerPipeControl

  // Calls seen.
  int starts = 0;
  int stops = 0;
  std::vector<range_queue> assignments;  // every AssignRanges, in order

  bool alive() const { return alive_ == 0x5AFE; }
  size_t sink_count() const { return sinks_.size(); }
  fake_resource* owner() const { return resource_; }

  void raise_open_requested();
  void raise_stopped();
  void raise_connect_begin();
  void raise_connected();
  void raise_open_begin();
  void raise_opened();
  void raise_disconnected();
  void raise_error(int32_t code = 1025);
  void raise_data(uint64_t position, uint64_t length);
  void raise_ranges_done();
  // The whole connect: connect begin, connected, open begin, opened.
  void raise_open_sequence();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT Advise(IDataPipeEvents* sink) override;
  HRESULT Unadvise(IDataPipeEvents* sink) override;
  HRESULT IsRangeSupported() override {
    return range_supported ? S_OK : S_FALSE;
  }
  HRESULT GetDispatchFlag() override {
    return cannot_request_ranges ? S_OK : S_FALSE;
  }
  HRESULT GetRequestingRanges(IRangesSetter* setter) override;
  HRESULT GetAssignedRanges(IRangesSetter* setter) override;
  HRESULT GetFinishedRanges(IRangesSetter* setter) override;
  HRESULT AssignRanges(const byte_range* ranges, uint32_t count) override;
  HRESULT IsReusable() override { return reusable ? S_OK : S_FALSE; }
  HRESULT GetOpenPosition(uint64_t* out) override {
    *out = position;
    return S_OK;
  }
  HRESULT Start() override {
    ++starts;
    return S_OK;
  }
  HRESULT Stop() override;
  HRESULT GetRequestUnit(uint32_t* out) override {
    *out = unit;
    return S_OK;
  }
  HRESULT GetMinExpectedSumLength(uint32_t* out) override {
    *out = expected;
    return S_OK;
  }
  HRESULT SetMinExpectedSumLength(uint32_t value) override {
    expected = value;
    return S_OK;
  }
  HRESULT GetResource(void** out) override;
  HRESULT GetPendingCount(uint32_t* out) override {
    *out = transport;
    return S_OK;
  }
  HRESULT GetOptionFlag() override { return may_close ? S_OK : S_FALSE; }

 private:
  template <class Call>
  void raise(Call call);

  fake_resource* resource_;  // plain back pointer, as the real pipes keep
  std::vector<platform::com_ptr<IDataPipeEvents>> sinks_;
  uint32_t alive_ = 0x5AFE;
};

// A source. Its answers are public fields; CreatePipe makes fake_pipes.
class fake_resource : public platform::com_object_root<IResource2> {
 public:
  fake_resource(uint32_t type, std::string host, std::string url = "");
  ~fake_resource() override;

  uint32_t type;
  int32_t tag = 0;
  std::string host;
  std::string url;
  bool origin = false;
  bool marked = false;  // IsMarked answers S_OK (0) when set
  int32_t speed_hint = -1;
  int32_t retry_delay = -1;  // GetAttributeB
  int32_t score = 6;         // GetSourceClass
  bool invalid = false;      // IsInvalid answers S_OK when set
  bool barred = false;       // QueryReserved answers S_OK when set
  uint32_t quota = 10;       // GetPipeQuota
  uint8_t level = 255;
  uint8_t priority = 255;
  bool make_pipes = true;    // CreatePipe makes one
  bool keep_created = true;  // `created` holds what CreatePipe made
  // Makes the pipes (a test's own fake_pipe kind); a plain fake_pipe when
  // empty.
  std::function<platform::com_ptr<fake_pipe>(fake_resource*)> pipe_factory;

  // Calls seen.
  std::vector<platform::com_ptr<fake_pipe>> created;  // by CreatePipe
  std::vector<fake_pipe*> released;                   // ReleasePipe, in order
  int invalidations = 0;
  std::function<void()> on_invalidate;

  // A pipe of this source the task made itself (for AddPipe).
  platform::com_ptr<fake_pipe> make_pipe();
  // The pipes this source still holds (made and not released).
  size_t live_pipe_count() const;

  HRESULT CreatePipe(IDataPipe** pipe) override;
  HRESULT ReleasePipe(IDataPipe* pipe) override;
  HRESULT GetPipeQuota(uint32_t* out) override {
    *out = quota;
    return S_OK;
  }
  HRESULT GetType(uint32_t* out) override {
    *out = type;
    return S_OK;
  }
  HRESULT GetTag(int32_t* out) override {
    *out = tag;
    return S_OK;
  }
  HRESULT GetHostName(IStringSetter* setter) override;
  HRESULT GetUrl(IStringSetter* setter) override;
  HRESULT IsOrigin() override { return origin ? S_OK : S_FALSE; }
  HRESULT IsMarked() override { return marked ? S_OK : S_FALSE; }
  HRESULT GetSpeedHint(int32_t* out) override {
    *out = speed_hint;
    return S_OK;
  }
  HRESULT GetAttributeA(int32_t* out) override {
    *out = -1;
    return S_OK;
  }
  HRESULT GetAttributeB(int32_t* out) override {
    *out = retry_delay;
    return S_OK;
  }
  HRESULT GetSourceClass(int32_t* out) override {
    *out = score;
    return S_OK;
  }
  HRESULT Invalidate() override {
    ++invalidations;
    invalid = true;
    if (on_invalidate)
      on_invalidate();
    return S_OK;
  }
  HRESULT IsInvalid() override { return invalid ? S_OK : S_FALSE; }
  HRESULT QueryReserved() override { return barred ? S_OK : S_FALSE; }
  HRESULT CountErrorBlock(uint32_t* out) override {
    *out = 0;
    return S_OK;
  }
  HRESULT GetByteTotals(uint64_t* a, uint64_t* b) override {
    *a = *b = 0;
    return S_OK;
  }
  HRESULT SetLevel(uint8_t v) override {
    level = v;
    return S_OK;
  }
  HRESULT GetLevel(uint8_t* out) override {
    *out = level;
    return S_OK;
  }
  HRESULT SetUsePriority(uint8_t v) override {
    priority = v;
    return S_OK;
  }
  HRESULT GetUsePriority(uint8_t* out) override {
    *out = priority;
    return S_OK;
  }

 protected:
  void* query_more(REFIID riid) override {
    return riid == IResource::iid ? static_cast<IResource*>(this) : nullptr;
  }

 private:
  std::vector<fake_pipe*> outstanding_;  // pipes made and not released
};

// A task: its ranges, file size, priority and error ranges and kind.
class fake_task : public platform::com_object_root<ITaskInfoForDispatcher,
                                                   IUndownloadRangesGetter,
                                                   IPriorityRangesGetter,
                                                   IErrorCorrect> {
 public:
  range_queue undownloaded;
  uint64_t file_size = 0;
  range_queue priority;
  std::vector<byte_range> errors;  // GetCorrectingRanges, as listed
  int32_t kind = 0;
  // CanFetchCorrection: `refused` pipes may not fetch again.
  std::vector<IDataPipe*> refused;
  // GetBlockWriters: the text and ranges reported for every block.
  std::vector<std::pair<std::string, std::vector<byte_range>>> writers;
  int undownloaded_calls = 0;

  HRESULT GetTaskKind(int32_t* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT GetUrlText(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT GetContentId(IStringSetter*) override { return S_FALSE; }
  HRESULT GetFilePath(IWStringSetter*) override { return E_NOTIMPL; }
  HRESULT GetDispatchInfo(uint8_t*) override { return E_NOTIMPL; }
  HRESULT GetReservedValue(int32_t* out) override {
    *out = 0;
    return S_OK;
  }
  HRESULT GetUndownloadRanges(IRangesSetter* setter, uint64_t* size) override;
  HRESULT GetPriorityRanges(IRangesSetter* setter) override;
  HRESULT GetCorrectingRanges(IRangesSetter* setter) override;
  HRESULT CanFetchCorrection(uint64_t position,
                             uint64_t length,
                             IDataPipe* pipe,
                             int32_t* allowed) override;
  HRESULT GetBlockWriters(uint64_t position,
                          uint64_t length,
                          ICorrectProcessInfoSetter* setter) override;
};

// A bridge stand-in for the wrappers: records every event it is given and
// answers the task settings a test sets.
class recording_owner : public wrapper_owner {
 public:
  std::vector<std::string> events;
  uint32_t origin_retry_count = 35;
  uint32_t origin_retry_wait_seconds = 5;
  uint32_t origin_thread_count = 5;
  uint8_t link_rank = 255;
  uint32_t block_size = 4194304;
  uint32_t passes = 0;
  // Called on each event with its name, after it is recorded.
  std::function<void(const std::string&, data_pipe_wrapper*)> on_event;

  void dispatch_ranges(const range_queue&) override { ++passes; }
  void on_pipe_connect_begin(data_pipe_wrapper* p) override {
    note("connect_begin", p);
  }
  void on_pipe_connected(data_pipe_wrapper* p) override {
    note("connected", p);
  }
  void on_pipe_open_begin(data_pipe_wrapper* p) override {
    note("open_begin", p);
  }
  void on_pipe_opened(data_pipe_wrapper* p) override { note("opened", p); }
  void on_pipe_disconnected(data_pipe_wrapper* p) override {
    note("disconnected", p);
  }
  void on_pipe_error(data_pipe_wrapper* p, uint32_t code) override {
    note("error " + std::to_string(code), p);
  }
  void on_pipe_open_requested(data_pipe_wrapper* p) override {
    note("open_requested", p);
  }
  void on_pipe_stopped(data_pipe_wrapper* p) override { note("stopped", p); }
  void on_pipe_data(data_pipe_wrapper* p, const byte_range* r) override {
    note(
        "data " + std::to_string(r->position) + "+" + std::to_string(r->length),
        p);
  }
  void on_pipe_ranges_done(data_pipe_wrapper* p) override {
    note("ranges_done", p);
  }
  void get_block_size(uint32_t* size) override { *size = block_size; }
  void get_origin_retry(uint32_t* count, uint32_t* wait) override {
    *count = origin_retry_count;
    *wait = origin_retry_wait_seconds;
  }
  void get_origin_thread_count(uint32_t* count) override {
    *count = origin_thread_count;
  }
  void get_link_rank(uint8_t* rank) override { *rank = link_rank; }
  void get_option_flag(uint8_t* flag) override { *flag = 0; }
  void get_speed_limit(uint32_t* limit) override { *limit = 0xFFFFFFFF; }
  bool statistics_on() override { return false; }
  dispatch_stat_record* get_stat_collector() override { return nullptr; }

 private:
  void note(const std::string& name, data_pipe_wrapper* pipe) {
    events.push_back(name);
    if (on_event)
      on_event(name, pipe);
  }
};

// A task as the global dispatcher polls it: figures and lists a test sets.
class fake_task_dispatcher : public task_dispatcher {
 public:
  uint32_t speed = 0xFFFFFFFFu;
  uint32_t udt_candidates = 0, udt_count = 0, tcp_count = 0;
  uint32_t recent = 0xFFFFFFFFu, previous = 0xFFFFFFFFu, measured = 0xFFFFFFFFu;
  std::vector<data_pipe_wrapper*> candidates, udt, tcp, tracker;
  uint32_t limit = 0;
  int classified = 0;
  std::function<void()> on_classify;

  uint32_t get_pipe_count() override { return 0; }
  void get_pipe_wrappers(std::vector<data_pipe_wrapper*>*) override {}
  void hook_task(uint32_t) override {}
  uint32_t get_current_speed() override { return speed; }
  uint32_t get_average_speed() override { return 0xFFFFFFFFu; }
  void set_download_speed_limit(uint32_t l) override { limit = l; }
  void dispatch() override {}
  void classify_pipes() override {
    ++classified;
    if (on_classify)
      on_classify();
  }
  void collect_tracker_peers(std::vector<data_pipe_wrapper*>* list) override {
    for (data_pipe_wrapper* p : tracker) {
      p->refresh_rates();
      list->push_back(p);
    }
  }
  void get_connect_candidates(std::vector<data_pipe_wrapper*>* list) override {
    list->insert(list->end(), candidates.begin(), candidates.end());
  }
  void get_udt_pipes(std::vector<data_pipe_wrapper*>* list) override {
    list->insert(list->end(), udt.begin(), udt.end());
  }
  uint32_t count_udt_pipes() override {
    return udt.empty() ? udt_count : static_cast<uint32_t>(udt.size());
  }
  void get_tcp_pipes(std::vector<data_pipe_wrapper*>* list) override {
    list->insert(list->end(), tcp.begin(), tcp.end());
  }
  uint32_t count_tcp_pipes() override {
    return tcp.empty() ? tcp_count : static_cast<uint32_t>(tcp.size());
  }
  uint32_t count_udt_candidates() override { return udt_candidates; }
  uint32_t count_connecting_udt() override { return 0; }
  uint32_t count_connected_udt() override { return 0; }
  uint32_t get_recent_window_speed() override { return recent; }
  uint32_t get_previous_window_speed() override { return previous; }
  uint32_t get_measured_speed() override { return measured; }
};

// The peer engine's control face of a pipe: two rate figures.
class fake_control : public platform::com_object_root<IPeerPipeControl> {
 public:
  uint32_t primary = 0, secondary = 0;
  HRESULT status = 1;  // QueryPeerStatus
  HRESULT busy = 1;    // QueryBusy
  uint32_t last_active = 0;
  HRESULT Slot3() override { return E_NOTIMPL; }
  HRESULT Slot4() override { return E_NOTIMPL; }
  HRESULT GetLastActiveTick(uint32_t* t) override {
    *t = last_active;
    return S_OK;
  }
  HRESULT Slot6() override { return E_NOTIMPL; }
  HRESULT Slot7() override { return E_NOTIMPL; }
  HRESULT Slot8() override { return E_NOTIMPL; }
  HRESULT Slot9() override { return E_NOTIMPL; }
  HRESULT Slot10() override { return E_NOTIMPL; }
  HRESULT Slot11() override { return E_NOTIMPL; }
  HRESULT Slot12() override { return E_NOTIMPL; }
  HRESULT Slot13() override { return E_NOTIMPL; }
  HRESULT Slot14() override { return E_NOTIMPL; }
  HRESULT Slot15() override { return E_NOTIMPL; }
  HRESULT QueryPeerStatus() override { return status; }
  HRESULT Slot17() override { return E_NOTIMPL; }
  HRESULT Slot18() override { return E_NOTIMPL; }
  HRESULT QueryBusy() override { return busy; }
  HRESULT Slot20() override { return E_NOTIMPL; }
  HRESULT Slot21() override { return E_NOTIMPL; }
  HRESULT GetPrimaryRate(uint32_t* r) override {
    *r = primary;
    return S_OK;
  }
  HRESULT GetSecondaryRate(uint32_t* r) override {
    *r = secondary;
    return S_OK;
  }
};

// The plugin's process-wide state as Init makes it, over fakes: the settings
// and statistics readers, the frame holder, the host pointer, the
// configuration, global dispatcher, bandwidth history and host manager.
// Settings stored in `settings` before make() reach the configuration.
class dispatch_env {
 public:
  dispatch_env();
  ~dispatch_env();
  // Makes the singletons (the configuration reads `settings` now).
  void make();
  // Destroys and makes them again (after changing settings).
  void remake();

  platform::com_ptr<test_kit::fake_settings> settings;
  platform::com_ptr<fake_stat_store> stats;
  platform::com_ptr<timer_frame> frame;
  platform::com_ptr<fake_host> host;

 private:
  void tear_down();
  bool made_ = false;
};

}  // namespace dispatch_test

}  // namespace dispatcher
