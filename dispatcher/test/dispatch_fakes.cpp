/*
 * Plays the host around the dispatchers, so that a test can script what they see and look at what
 * they did. dispatch_env installs the fake services, then make() builds the managers on top of
 * them. Ranges come from fake_task, pipes from fake_resource, and the work a pipe is given is kept
 * in its assignments. Pipe events and timers have no thread behind them: they reach their sinks
 * inside the raising or firing call. Pairing mistakes, such as advising one sink twice on a pipe,
 * are answered with an error code.
 */
#include "dispatcher/test/dispatch_fakes.h"

#include <algorithm>

#include "common/com_utility/setter.h"
#include "dispatcher/bandwidth_history.h"
#include "dispatcher/dispatch_config.h"
#include "dispatcher/global_dispatcher.h"
#include "dispatcher/host_manager.h"
#include "dispatcher/plugin_state.h"
#include "dispatcher/setting.h"
#include "platform/time/tick.h"

namespace dispatcher {

namespace dispatch_test {

namespace {

// The length decides, so the text needs no closing zero; a zero length or a null pointer gives an
// empty string.
std::string text_of(uint32_t length, const char* text) {
  return length && text ? std::string(text, length) : std::string();
}

// An IStatObject face for a fake pipe whose "ip" a test set.
class pipe_stat : public platform::com_object_root<IStatObject> {
 public:
  explicit pipe_stat(int64_t ip) : ip_(ip) {}
  HRESULT GetStatName(IStringSetter* setter) override {
    return setter->Set(9, "IDataPipe");
  }
  // Each call builds a new record; detach passes its reference to the caller, who has to release
  // it.
  HRESULT GetStatData(ICtData** out) override {
    auto record = platform::make_com_object<fake_record>();
    record->SetInt64(2, "ip", ip_);
    *out = record.detach();
    return S_OK;
  }
  HRESULT OnStatResult(GUID, int32_t, ICtData*) override { return S_OK; }

 private:
  int64_t ip_;
};

}  // namespace

// ---- fake_record ----

HRESULT fake_record::SetName(uint32_t length, const char* name) {
  name_ = text_of(length, name);
  return S_OK;
}

// A set under a key that exists replaces the old value even when its type differs: after an
// integer goes over a string, text() answers empty for that key.
HRESULT fake_record::SetInt64(uint32_t key_length,
                              const char* key,
                              int64_t value) {
  if (!key_length || !key)
    return E_INVALIDARG;
  (*values_)[text_of(key_length, key)].v = value;
  return S_OK;
}

HRESULT fake_record::GetInt64(uint32_t key_length,
                              const char* key,
                              int64_t* value) {
  auto it = values_->find(text_of(key_length, key));
  if (it == values_->end() || !std::holds_alternative<int64_t>(it->second.v))
    return E_FAIL;
  *value = std::get<int64_t>(it->second.v);
  return S_OK;
}

HRESULT fake_record::SetString(uint32_t key_length,
                               const char* key,
                               uint32_t value_length,
                               const char* value) {
  if (!key_length || !key)
    return E_INVALIDARG;
  (*values_)[text_of(key_length, key)].v = text_of(value_length, value);
  return S_OK;
}

// The source must be a fake_record, since the cast is not checked. Its entries are copied at this
// moment, so a child has to be filled before it is attached: an integer set on it afterwards does
// not show up under the parent.
HRESULT fake_record::SetData(uint32_t key_length,
                             const char* key,
                             ICtData* source) {
  // A copy of the child's content, as the host's records store it.
  auto* child_record = static_cast<fake_record*>(source);
  (*values_)[text_of(key_length, key)].v =
      std::make_shared<std::map<std::string, value>>(*child_record->values_);
  return S_OK;
}

// Answers -1 for a missing key and for a value of another type, so a stored -1 cannot be told from
// either.
int64_t fake_record::integer_in(const std::map<std::string, value>& node,
                                const std::string& key) {
  auto it = node.find(key);
  if (it == node.end() || !std::holds_alternative<int64_t>(it->second.v))
    return -1;
  return std::get<int64_t>(it->second.v);
}

int64_t fake_record::integer(const std::string& key) const {
  return integer_in(*values_, key);
}

std::string fake_record::text(const std::string& key) const {
  auto it = values_->find(key);
  if (it == values_->end() ||
      !std::holds_alternative<std::string>(it->second.v))
    return std::string();
  return std::get<std::string>(it->second.v);
}

// Walks down one child per path element; an empty path answers the record's own values. Null means
// that a step was missing or held no child. The pointer is borrowed from the record and must not
// be kept after that child is replaced.
const std::map<std::string, fake_record::value>* fake_record::child_at(
    const std::vector<std::string>& path) const {
  const std::map<std::string, value>* node = values_.get();
  for (const std::string& key : path) {
    auto it = node->find(key);
    if (it == node->end() || !std::holds_alternative<child>(it->second.v))
      return nullptr;
    node = std::get<child>(it->second.v).get();
  }
  return node;
}

// ---- fake_stat_store ----

void fake_stat_store::set(const std::string& section,
                          const std::string& key,
                          int64_t v) {
  // The test's side joins section and key with a slash here, while SetInt64 and GetInt64 get their
  // key from setting_test::key_of and find_value. Both forms have to stay equal, or a test would
  // no longer see what the dispatchers store.
  values_[section + "/" + key] = v;
}

bool fake_stat_store::has(const std::string& section,
                          const std::string& key) const {
  return values_.count(section + "/" + key) != 0;
}

int64_t fake_stat_store::get(const std::string& section,
                             const std::string& key) const {
  auto it = values_.find(section + "/" + key);
  // A missing value reads as 0, the same as a stored 0; has() tells the two apart.
  return it == values_.end() ? 0 : it->second;
}

HRESULT fake_stat_store::SetInt64(uint32_t section_length,
                                  const char* section,
                                  uint32_t key_length,
                                  const char* key,
                                  int64_t value) {
  values_[setting_test::key_of(section_length, section, key_length, key)] =
      value;
  return S_OK;
}

HRESULT fake_stat_store::GetInt64(uint32_t section_length,
                                  const char* section,
                                  uint32_t key_length,
                                  const char* key,
                                  int64_t* value) {
  return setting_test::find_value(values_, section_length, section, key_length,
                                  key, value);
}

// ---- timer_frame ----

HRESULT timer_frame::SetTimer(IAsynTimerEvents* sink,
                              uintptr_t id,
                              uint32_t ms,
                              BOOL repeat) {
  // One timer per pair of sink and id: a second SetTimer is refused and leaves the running timer's
  // period and due time as they were. To change a period, kill the timer first.
  if (has_timer(sink, id))
    return E_UNEXPECTED;
  timers_.push_back({sink, id, ms, repeat != 0, platform::tick_count() + ms});
  return S_OK;
}

// Succeeds also when no timer matches, so a caller may kill a timer that has already fired.
HRESULT timer_frame::KillTimer(IAsynTimerEvents* sink, uintptr_t id) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [&](const timer& t) {
                                 return t.sink.get() == sink && t.id == id;
                               }),
                timers_.end());
  return S_OK;
}

HRESULT timer_frame::KillTimers(IAsynTimerEvents* sink) {
  timers_.erase(
      std::remove_if(timers_.begin(), timers_.end(),
                     [&](const timer& t) { return t.sink.get() == sink; }),
      timers_.end());
  return S_OK;
}

bool timer_frame::has_timer(IAsynTimerEvents* sink, uintptr_t id) const {
  for (const timer& t : timers_)
    if (t.sink.get() == sink && t.id == id)
      return true;
  return false;
}

// 0 means that no such timer runs, or that it was set with 0 ms.
uint32_t timer_frame::period_of(IAsynTimerEvents* sink, uintptr_t id) const {
  for (const timer& t : timers_)
    if (t.sink.get() == sink && t.id == id)
      return t.period;
  return 0;
}

// Fires timers one by one until none is due and answers the number of calls made. A repeating
// timer moves on from its due time, not from now, so missed periods are made up: with period 100,
// due at 1000 and the clock at 1250, it fires for 1000, 1100 and 1200, and is next due at 1300.
// Timers that a sink sets during the loop take part as soon as they are due.
size_t timer_frame::fire_due() {
  size_t calls = 0;
  for (;;) {
    const uint32_t now = platform::tick_count();
    // The earliest due timer (by signed distance, across the wrap).
    int best = -1;
    for (size_t i = 0; i < timers_.size(); ++i) {
      // The signed difference keeps the order when the 32-bit tick wraps: due 0xFFFFFFF0 and now
      // 0x10 give 32, so the timer is due, though a plain comparison would call it a future one.
      if (static_cast<int32_t>(now - timers_[i].due) < 0)
        continue;
      if (best < 0 ||
          static_cast<int32_t>(timers_[i].due - timers_[best].due) < 0)
        best = static_cast<int>(i);
    }
    if (best < 0)
      return calls;
    // Works on a copy and updates the list before the call, because OnTimer may set or kill timers
    // and so move the entries. A one-shot timer is already gone by then, which lets its sink set
    // the same id again from inside OnTimer.
    timer fired = timers_[best];
    if (fired.repeat)
      timers_[best].due += fired.period;
    else
      timers_.erase(timers_.begin() + best);
    fired.sink->OnTimer(fired.id);
    ++calls;
  }
}

// ---- fake_host ----

void fake_host::provide(REFGUID service, IUnknown* object) {
  // Replaces an earlier object for the same service; a null object makes QueryService answer
  // E_NOINTERFACE again unless the service is registered.
  provided_[service] = object;
}

bool fake_host::registered(REFGUID service) const {
  return registered_.count(service) != 0;
}

// The pointer is borrowed: no reference is added for the caller.
IUnknown* fake_host::registered_object(REFGUID service) const {
  auto it = registered_.find(service);
  return it == registered_.end() ? nullptr : it->second.get();
}

HRESULT fake_host::Advise(IDownloadLibEvents* sink) {
  advised_.emplace_back(sink);
  return S_OK;
}

HRESULT fake_host::Unadvise(IDownloadLibEvents* sink) {
  for (auto it = advised_.begin(); it != advised_.end(); ++it) {
    if (it->get() == sink) {
      advised_.erase(it);
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

HRESULT fake_host::GetReservedValue(uint32_t* value) {
  *value = 0;
  return S_OK;
}

HRESULT fake_host::RegisterService(REFGUID service, IUnknown* object) {
  // Unlike provide(), a second registration does not replace the first; the service has to be
  // unregistered before.
  if (registered_.count(service))
    return E_UNEXPECTED;
  registered_[service] = object;
  return S_OK;
}

HRESULT fake_host::UnregisterService(REFGUID service) {
  return registered_.erase(service) ? S_OK : E_UNEXPECTED;
}

HRESULT fake_host::QueryService(REFGUID service, void** object) {
  // A service registered by the code under test wins over one the test provided; the provided one
  // is tried only when the registered lookup fails.
  if (SUCCEEDED(FindService(service, object)))
    return S_OK;
  auto it = provided_.find(service);
  if (it == provided_.end() || !it->second)
    return E_NOINTERFACE;
  return it->second->QueryInterface(service, object);
}

HRESULT fake_host::FindService(REFGUID service, void** object) {
  *object = nullptr;
  auto it = registered_.find(service);
  if (it == registered_.end())
    return E_NOINTERFACE;
  return it->second->QueryInterface(service, object);
}

HRESULT fake_host::CreateObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!(clsid == CLSID_CtData))
    return E_NOTIMPL;
  auto record = platform::make_com_object<fake_record>();
  // Kept in order of creation, so a test can still read a record after its creator has released
  // it.
  records_.push_back(record);
  return record->QueryInterface(iid, object);
}

// ---- fake_pipe ----

fake_pipe::~fake_pipe() {
  alive_ = 0;
}

HRESULT fake_pipe::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // A negative ip means that the pipe has no statistics face. The face takes the ip as it is now;
  // a later change shows only in a face queried after it.
  if (riid == IStatObject::iid && ip >= 0) {
    auto stat = platform::make_com_object<pipe_stat>(ip);
    return stat->QueryInterface(riid, object);
  }
  if (riid == IPeerDataPipe::iid) {
    if (!peer)
      return E_NOINTERFACE;
    *object = static_cast<IDataPipe*>(this);
    AddRef();
    return S_OK;
  }
  // Answered by the separate object in control, not by the pipe, with a reference added for the
  // caller.
  if (riid == IPeerPipeControl::iid) {
    if (!control)
      return E_NOINTERFACE;
    control->AddRef();
    *object = control;
    return S_OK;
  }
  return com_object_root<IDataPipe>::QueryInterface(riid, object);
}

HRESULT fake_pipe::Advise(IDataPipeEvents* sink) {
  for (const auto& s : sinks_)
    if (s.get() == sink)
      return E_UNEXPECTED;
  sinks_.emplace_back(sink);
  return S_OK;
}

HRESULT fake_pipe::Unadvise(IDataPipeEvents* sink) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->get() == sink) {
      sinks_.erase(it);
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

// The copy lets a sink call Advise or Unadvise from its callback without disturbing the loop. A
// sink removed during the round still gets this event, and one added during it gets only later
// events.
template <class Call>
void fake_pipe::raise(Call call) {
  // As the download manager's raiser: on a copy that holds each sink.
  const std::vector<platform::com_ptr<IDataPipeEvents>> copy = sinks_;
  for (const auto& sink : copy)
    call(sink.get());
}

void fake_pipe::raise_open_requested() {
  raise([](IDataPipeEvents* s) { s->OnOpenRequested(); });
}
void fake_pipe::raise_stopped() {
  raise([](IDataPipeEvents* s) { s->OnStopped(); });
}
void fake_pipe::raise_connect_begin() {
  raise([](IDataPipeEvents* s) { s->OnConnectBegin(); });
}
void fake_pipe::raise_connected() {
  raise([](IDataPipeEvents* s) { s->OnConnected(); });
}
void fake_pipe::raise_open_begin() {
  raise([](IDataPipeEvents* s) { s->OnOpenBegin(); });
}
void fake_pipe::raise_opened() {
  raise([](IDataPipeEvents* s) { s->OnOpened(); });
}
void fake_pipe::raise_disconnected() {
  raise([](IDataPipeEvents* s) { s->OnDisconnected(); });
}
void fake_pipe::raise_error(int32_t code) {
  raise([code](IDataPipeEvents* s) { s->OnPipeError(code); });
}
void fake_pipe::raise_data(uint64_t pos, uint64_t length) {
  raise([=](IDataPipeEvents* s) { s->OnDataReceived(pos, length); });
}
void fake_pipe::raise_ranges_done() {
  raise([](IDataPipeEvents* s) { s->OnRangesDone(); });
}
// The four events of a successful opening, in order. OnOpenRequested is not among them; a test
// that needs it raises it first.
void fake_pipe::raise_open_sequence() {
  raise_connect_begin();
  raise_connected();
  raise_open_begin();
  raise_opened();
}

HRESULT fake_pipe::GetRequestingRanges(IRangesSetter* setter) {
  range_array a = range_queue_to_array(requesting);
  return setter->Set(a.count, a.ranges);
}

HRESULT fake_pipe::GetAssignedRanges(IRangesSetter* setter) {
  range_array a = range_queue_to_array(assigned);
  return setter->Set(a.count, a.ranges);
}

HRESULT fake_pipe::GetFinishedRanges(IRangesSetter* setter) {
  range_array a = range_queue_to_array(finished);
  return setter->Set(a.count, a.ranges);
}

// Replaces the whole assigned set rather than adding to it; a null pointer or a count of 0 assigns
// nothing. Each call is logged in assignments, empty sets too. The requesting and finished sets
// stay as they are, so a test moves the pipe's progress by setting them.
HRESULT fake_pipe::AssignRanges(const byte_range* ranges, uint32_t count) {
  range_queue set;
  for (uint32_t i = 0; ranges && i < count; ++i)
    set.add_range(ranges[i]);
  assigned = set;
  assignments.push_back(set);
  return S_OK;
}

HRESULT fake_pipe::Stop() {
  // Counted before the event, so a sink that looks at stops in OnStopped sees this call included.
  // With raise_stop_on_stop the event arrives before Stop returns; without it the test chooses the
  // moment through raise_stopped.
  ++stops;
  if (raise_stop_on_stop)
    raise_stopped();
  return S_OK;
}

HRESULT fake_pipe::GetResource(void** out) {
  *out = nullptr;
  if (!resource_)
    return E_FAIL;
  return resource_->QueryInterface(IResource::iid, out);
}

// ---- fake_resource ----

fake_resource::fake_resource(uint32_t type_in,
                             std::string host_in,
                             std::string url_in)
    : type(type_in),
      host(std::move(host_in)),
      url(url_in.empty() ? "http://" + host + "/file" : std::move(url_in)) {}

fake_resource::~fake_resource() = default;

platform::com_ptr<fake_pipe> fake_resource::make_pipe() {
  auto pipe = pipe_factory ? pipe_factory(this)
                           : platform::make_com_object<fake_pipe>(this);
  outstanding_.push_back(pipe.get());
  return pipe;
}

// Counts the pipes made and not yet handed back through ReleasePipe; a pipe whose references were
// merely dropped still counts.
size_t fake_resource::live_pipe_count() const {
  return outstanding_.size();
}

HRESULT fake_resource::CreatePipe(IDataPipe** pipe) {
  *pipe = nullptr;
  if (!make_pipes)
    return E_FAIL;
  platform::com_ptr<fake_pipe> made = make_pipe();
  if (keep_created)
    created.push_back(made);
  *pipe = made.get();
  // The local pointer drops its reference on return, so the caller needs one of its own.
  made->AddRef();
  return S_OK;
}

// Only keeps the books: the pipe moves from the outstanding list to released, and no reference is
// dropped here.
HRESULT fake_resource::ReleasePipe(IDataPipe* pipe) {
  auto* fake = static_cast<fake_pipe*>(pipe);
  // A pipe handed back must still be alive here.
  if (!fake->alive())
    return E_UNEXPECTED;
  released.push_back(fake);
  outstanding_.erase(
      std::remove(outstanding_.begin(), outstanding_.end(), fake),
      outstanding_.end());
  return S_OK;
}

HRESULT fake_resource::GetHostName(IStringSetter* setter) {
  return setter->Set(static_cast<uint32_t>(host.size()), host.c_str());
}

HRESULT fake_resource::GetUrl(IStringSetter* setter) {
  return setter->Set(static_cast<uint32_t>(url.size()), url.c_str());
}

// ---- fake_task ----

HRESULT fake_task::GetUndownloadRanges(IRangesSetter* setter, uint64_t* size) {
  ++undownloaded_calls;
  *size = file_size;
  range_array a = range_queue_to_array(undownloaded);
  return setter->Set(a.count, a.ranges);
}

HRESULT fake_task::GetPriorityRanges(IRangesSetter* setter) {
  range_array a = range_queue_to_array(priority);
  return setter->Set(a.count, a.ranges);
}

// The error ranges are passed on as the test listed them, not through a range_queue as in the
// other getters, so their order and any overlap reach the dispatcher unchanged.
HRESULT fake_task::GetCorrectingRanges(IRangesSetter* setter) {
  return setter->Set(static_cast<uint32_t>(errors.size()),
                     errors.empty() ? nullptr : errors.data());
}

// The range is ignored; only membership in refused decides. A refusal answers S_FALSE, which still
// passes SUCCEEDED, so the caller has to look at the allowed value.
HRESULT fake_task::CanFetchCorrection(uint64_t,
                                      uint64_t,
                                      IDataPipe* pipe,
                                      int32_t* allowed) {
  *allowed =
      std::find(refused.begin(), refused.end(), pipe) == refused.end() ? 1 : 0;
  return *allowed ? S_OK : S_FALSE;
}

// Reports the same writers whatever range is asked for, one item per source with its text and
// delivered ranges.
HRESULT fake_task::GetBlockWriters(uint64_t,
                                   uint64_t,
                                   ICorrectProcessInfoSetter* setter) {
  for (const auto& [text, ranges] : writers)
    setter->AddItem(static_cast<uint32_t>(text.size()), text.c_str(),
                    static_cast<uint32_t>(ranges.size()),
                    ranges.empty() ? nullptr : ranges.data());
  return S_OK;
}

// ---- dispatch_env ----

dispatch_env::dispatch_env()
    : settings(platform::make_com_object<test_kit::fake_settings>()),
      stats(platform::make_com_object<fake_stat_store>()),
      frame(platform::make_com_object<timer_frame>()),
      host(platform::make_com_object<fake_host>()) {
  // The managers are not made here, which leaves the test room to fill settings, stats and host
  // before it calls make().
  setting::Create(settings.get());
  stat_data::Create(stats.get());
  frame_holder::create(frame.get());
  set_plugin_host(host.get());
  reset_total_download_bytes();
}

// The managers go first, while the services they may still use are in place. The readers must be
// destroyed as well: Create ignores a new service while a reader exists, so the next environment
// would otherwise read this one's fakes.
dispatch_env::~dispatch_env() {
  tear_down();
  set_plugin_host(nullptr);
  frame_holder::destroy();
  stat_data::Destroy();
  setting::Destroy();
}

void dispatch_env::make() {
  dispatch_config::instance();
  global_dispatcher::instance();
  bandwidth_history::instance();
  host_manager::instance();
  made_ = true;
}

// Gives new managers over the same fakes, as after a restart: what the old ones wrote to stats is
// there for the new ones to read.
void dispatch_env::remake() {
  tear_down();
  make();
}

// Releases in the reverse order of make(). The destructor calls it in any case, so it also runs
// when make() was never called or the test has already torn down.
void dispatch_env::tear_down() {
  host_manager::release_instance();
  bandwidth_history::release_instance();
  global_dispatcher::release_instance();
  dispatch_config::release_instance();
  made_ = false;
}

}  // namespace dispatch_test

}  // namespace dispatcher
