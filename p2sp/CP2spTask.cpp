/*
 * Carries one download task: it keeps the task's status and parameters and passes requests to a
 * controller made by the registered factory. Most calls on the controller go through
 * with_controller, while starting, stopping and refreshing travel as frame messages to its message
 * sink. The controller is given the task together with its status and parameters, and the notify
 * and raise methods carry events outwards. Start and end events go through the held sink, at first
 * the task itself, to the service and its sinks; the other events go to sinks advised on the task.
 * Source lists are kept in two buffers, so readers see a complete snapshot while the next is
 * filled.
 */
#include "p2sp/CP2spTask.h"

#include <algorithm>
#include <cstring>

#include "common/com_utility/setter.h"
#include "common/utils/hex_convert.h"
#include "interfaces/framework.h"
#include "p2sp/CP2spDownload.h"
#include "p2sp/frame_call.h"
#include "p2sp/plugin_services.h"
#include "p2sp/task_controller.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

// Each task's constructor reads this once. Set it before making tasks: a task made without a
// factory gets no controller, and its Start returns E_FAIL.
task_controller_factory s_factory = nullptr;

// 20 raw bytes, or 40 hexadecimal digits that decode to them.
bool take_content_id(const std::string& text, uint8_t out[20]) {
  // The length alone tells the two forms apart, so 20 characters are taken as raw bytes even if
  // they look like digits.
  if (text.size() == 20) {
    std::memcpy(out, text.data(), 20);
    return true;
  }
  if (text.size() != 40)
    return false;
  // Decoding goes to a local buffer, so a refused text leaves `out` as it was.
  uint8_t decoded[20];
  for (char c : text) {
    if (!is_hex_digit(c))
      return false;
  }
  if (!hex_to_bytes_checked(decoded, sizeof decoded, text))
    return false;
  std::memcpy(out, decoded, 20);
  return true;
}

// A proxy record's text, refused when its length passes its field.
bool record_text(uint32_t length, const char* text, std::string* out) {
  if (length > 256)
    return false;
  out->assign(text, length);
  return true;
}

}  // namespace

// Tasks that already exist keep the controller they have; the change reaches tasks made
// afterwards.
void set_task_controller_factory(task_controller_factory factory) {
  s_factory = factory;
}

task_controller_factory get_task_controller_factory() {
  return s_factory;
}

// Fills one snapshot record. A text longer than the field is cut, and one that fills it has no
// terminating zero, so readers must go by text_length. FindSource compares this stored form, so a
// cut text is found by its cut form.
void fill_source_record(p2sp_source_record* record,
                        int32_t state,
                        const std::string& text,
                        uint64_t received,
                        int32_t max_pipes) {
  // Clearing the record first leaves the unused rest of the text field zero, with no old bytes
  // passed on to callers.
  std::memset(record, 0, sizeof *record);
  record->state = state;
  const size_t length = std::min(text.size(), sizeof record->text);
  std::memcpy(record->text, text.data(), length);
  record->text_length = static_cast<int32_t>(length);
  record->received = received;
  record->max_pipes = max_pipes;
}

// Fills the status and parameters from the caller's values and creates the controller last,
// because the factory receives pointers to both and may read them at once.
CP2spTask::CP2spTask(CP2spDownload* service,
                     const std::string& content_id,
                     const url_parts& origin,
                     const url_parts& referrer,
                     const std::u16string& cookie,
                     const std::u16string& directory,
                     const std::u16string& file_name,
                     uint32_t file_size_low,
                     uint32_t file_size_high,
                     uint8_t continued)
    : CUnknownMultiThread("CP2spTask"),
      parameters_(origin, referrer),
      service_(service) {
  // This reference is given back in the destructor and keeps the service alive for the task's
  // events.
  if (service_)
    service_->AddRef();
  // The task starts as its own sink: notify_started reaches OnTaskStarted below, which hands the
  // event to the service.
  SetEvents(static_cast<IP2spEvents*>(this));
  status_.state = 10;
  status_.set_url_text(parameters_.url_text);
  parameters_.set_cookie_text(cookie);
  status_.file.set_directory(directory);
  // Only a new task can arrive here without a name through the service, as make_task refuses a
  // continued one.
  if (!file_name.empty()) {
    status_.file.set_file_name(file_name);
  } else {
    status_.file.set_file_name(
        platform::utf8_to_utf16(file_name_from_url(origin.to_string())));
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 0 give 4294967296.
  const uint64_t size =
      (static_cast<uint64_t>(file_size_high) << 32) | file_size_low;
  // Zero means that the size is not known yet, so none is recorded.
  if (size != 0)
    status_.file.set_file_size(size);
  // The continued mark also keeps SetStartMode(0) from resetting the task type.
  if (continued) {
    parameters_.is_continued_task = 1;
    status_.file.file_exists = 1;
  }
  // An id in neither accepted form is not an error: the task goes on without one, and GetContentId
  // then returns E_FAIL.
  if (take_content_id(content_id, status_.content_id)) {
    status_.has_content_id = 1;
    parameters_.keep_record_when_finished = 1;
  }
  if (s_factory)
    controller_ = s_factory(this, &status_, &parameters_);
}

// The order matters: first the sink, then the controller, then the snapshots, and the service
// last.
CP2spTask::~CP2spTask() {
  // With the sink cleared, an end notice raised while the controller is let go finds nobody to
  // call.
  ClearEvents(nullptr);
  // The run is not waited for: the controller ends it on its own and lets
  // go of this task's objects before release returns.
  if (controller_) {
    controller_->release();
    controller_ = nullptr;
  }
  // The snapshots own their records. They are freed after the controller, which is handed these
  // buffers to fill on a refresh.
  for (auto& snapshot : snapshots_) {
    for (p2sp_source_record* record : snapshot)
      delete record;
  }
  if (service_)
    service_->Release();
}

// The interfaces sit at different addresses inside the object, so each id needs its own cast.
// IUnknown is answered through IP2pQueryResParam each time, which keeps the pointer the same for
// callers that compare identities.
HRESULT CP2spTask::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid == IP2spEventsHolder::iid)
    *object = static_cast<IP2spEventsHolder*>(this);
  else if (riid == IP2spTask::iid || riid == IID_ITask)
    *object = static_cast<IP2spTask*>(this);
  else if (riid == IP2pQueryResParam::iid || riid == IUnknown::iid)
    *object = static_cast<IP2pQueryResParam*>(this);
  if (!*object)
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// Queues a message for the controller and returns false if there is no frame, no controller, no
// sink or the frame refuses it. Success says nothing about the work being done, which is why Stop
// waits on an event afterwards.
bool CP2spTask::post(uint32_t message, uintptr_t first) {
  IAsynFrame* frame = plugin_services::frame();
  IAsynMessageEvents* sink =
      controller_ ? controller_->message_sink() : nullptr;
  return frame && sink && frame->PostMessage(sink, message, first, 0) == S_OK;
}

// Like post, but the caller counts on the message having been handled on return: RefreshSources
// reads the buffer straight after it.
bool CP2spTask::send(uint32_t message, uintptr_t first) {
  IAsynFrame* frame = plugin_services::frame();
  IAsynMessageEvents* sink =
      controller_ ? controller_->message_sink() : nullptr;
  return frame && sink && frame->SendMessage(sink, message, first, 0) == S_OK;
}

// Runs `work` through frame_call and returns false if there is no controller or the call could not
// be run. Callers pass lambdas that refer to their own locals, so the work has to be over on
// return. They also set their results beforehand, and those defaults stand when the work does not
// run.
template <class Work>
bool CP2spTask::with_controller(Work&& work) {
  if (!controller_)
    return false;
  task_controller* controller = controller_;
  return frame_call::run([&] { work(controller); });
}

// ---------------------------------------------------------------------------
// IP2pQueryResParam

HRESULT CP2spTask::GetPresentRanges(IRangesSetter* setter) {
  if (!setter)
    return E_POINTER;
  std::vector<byte_range> ranges;
  // The ranges are copied out first, so the setter works on a list that does not change under it.
  // The pointer it gets is good for the length of the call.
  status_.file.get_range_array(&ranges);
  return setter->Set(static_cast<uint32_t>(ranges.size()),
                     ranges.empty() ? nullptr : ranges.data());
}

HRESULT CP2spTask::AddProgress(int32_t n) {
  mutex_scoped_lock guard(status_.lock);
  // The sum is made in 64 bits so that it cannot wrap before it is capped. With progress 90, n 20
  // and a limit of 100, the sum 110 is stored as 100.
  const uint64_t grown =
      static_cast<uint64_t>(status_.progress) + static_cast<uint32_t>(n);
  status_.progress =
      static_cast<uint32_t>(std::min<uint64_t>(grown, parameters_.query_limit));
  return S_OK;
}

// ---------------------------------------------------------------------------
// Runs

HRESULT CP2spTask::Start() {
  // The flag is 1 once a run has reported its start and 2 after a stop. A stopped task goes
  // through Restart, and a running one is refused.
  const int32_t flag = run_flag_;
  if (flag == 2)
    return Restart();
  if (flag == 1)
    return E_UNEXPECTED;
  if (!controller_)
    return E_FAIL;
  const int32_t before = status_.state;
  // The state is set before posting because the controller may handle the message at once; a later
  // write could cover the state it has set. If posting fails, the old value is put back.
  status_.state = 0;
  if (!post(task_msg_start)) {
    status_.state = before;
    return E_FAIL;
  }
  // Stop and StopAsync look at this to learn whether there is a run to end.
  start_posted_ = true;
  return S_OK;
}

HRESULT CP2spTask::Stop() {
  // Stop blocks until the run has ended, and the messages that end it are handled on the frame
  // thread, so waiting there would hang. StopAsync does not wait.
  if (frame_call::on_frame_thread())
    return E_UNEXPECTED;
  if (run_flag_ == 2)
    return E_UNEXPECTED;
  // A task never started has no run to end: nothing would ever signal it.
  if (!start_posted_) {
    run_flag_ = 2;
    return S_OK;
  }
  // The reset comes before the post: a signal left from earlier would end the wait too soon, and a
  // reset after the post could wipe out the new one.
  status_.finished_event.reset();
  // If the message was not queued, nothing would answer it, so there is no wait.
  if (post(task_msg_stop))
    status_.finished_event.wait();
  run_flag_ = 2;
  return S_OK;
}

// Here the flag 2 means that a stop was asked for, not that the run is over. Restart therefore
// checks the finished event itself.
HRESULT CP2spTask::StopAsync() {
  if (start_posted_)
    post(task_msg_stop);
  run_flag_ = 2;
  return S_OK;
}

HRESULT CP2spTask::Restart() {
  // A wait of 0 merely polls: while the previous run has not signalled its end, the restart is
  // refused instead of blocking.
  if (!status_.finished_event.wait(0))
    return E_FAIL;
  // The flag stays 2 until notify_started sets it to 1, and prepare_restart resets the state, so
  // nothing is changed here.
  if (!post(task_msg_restart))
    return E_FAIL;
  return S_OK;
}

// The result is the address of the event object inside this task, not a handle of its own. It is
// valid while the caller holds the task and must not be closed or freed.
HRESULT CP2spTask::GetEventHandle(void** event) {
  if (!event)
    return E_POINTER;
  *event = &status_.finished_event;
  return S_OK;
}

// Both answers are success codes, so callers must compare with 1; a task without a controller
// counts as idle.
HRESULT CP2spTask::IsActive() {
  return controller_ && !controller_->is_idle() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The controller's objects

HRESULT CP2spTask::GetDataInput(IDataInput** input, int32_t mode) {
  if (!input)
    return E_POINTER;
  *input = nullptr;
  if (mode != 1)
    return E_FAIL;
  // The starting value is what the caller gets if the controller cannot be reached.
  HRESULT hr = E_FAIL;
  with_controller([&](task_controller* c) { hr = c->get_data_input(input); });
  return hr;
}

HRESULT CP2spTask::GetDataOutput(IDataOutput** output, int32_t skip) {
  // With `skip` set, the call succeeds before `output` is looked at, and leaves it untouched.
  if (skip)
    return S_OK;
  if (!output)
    return E_POINTER;
  *output = nullptr;
  HRESULT hr = E_FAIL;
  with_controller([&](task_controller* c) { hr = c->get_data_output(output); });
  return hr;
}

// The second value is always 0. Without a controller `speed` is not written, so the caller should
// set it beforehand.
HRESULT CP2spTask::GetSpeed(int32_t* speed, int32_t* second) {
  if (second)
    *second = 0;
  if (speed && controller_)
    with_controller([&](task_controller* c) { *speed = c->get_speed(); });
  return S_OK;
}

HRESULT CP2spTask::SetSpeedLimit(int32_t server, ISpeedLimit* limit) {
  with_controller(
      [&](task_controller* c) { c->set_speed_limit(server, limit); });
  return S_OK;
}

HRESULT CP2spTask::GetOriginTotals(p2sp_origin_totals_record* totals) {
  if (!totals)
    return E_POINTER;
  // Cleared first, so a caller reads zeros, not leftovers, when there is no controller to fill the
  // record.
  std::memset(totals, 0, sizeof *totals);
  with_controller([&](task_controller* c) { c->get_origin_totals(totals); });
  return S_OK;
}

HRESULT CP2spTask::SetPeerEnabled(int32_t which, int32_t value) {
  with_controller(
      [&](task_controller* c) { c->set_peer_enabled(which, value); });
  return S_OK;
}

// S_OK does not promise a sub task: the caller has to test the pointer for null.
HRESULT CP2spTask::GetSubTask(IP2sSubTask** sub_task) {
  if (!sub_task)
    return E_POINTER;
  *sub_task = nullptr;
  with_controller([&](task_controller* c) { c->get_sub_task(sub_task); });
  return S_OK;
}

HRESULT CP2spTask::GetPeerPartner(void** partner) {
  // No peer-side partner exists in this program.
  if (partner)
    *partner = nullptr;
  return S_OK;
}

// A null text or a length of 0 or less is passed on as an empty cookie.
HRESULT CP2spTask::SetOriginCookie(int32_t length, const char* text) {
  const std::string cookie =
      text && length > 0 ? std::string(text, length) : std::string();
  with_controller([&](task_controller* c) { c->set_origin_cookie(cookie); });
  return S_OK;
}

HRESULT CP2spTask::SetOriginIfModifiedSince(int32_t length, const char* text) {
  const std::string since =
      text && length > 0 ? std::string(text, length) : std::string();
  with_controller(
      [&](task_controller* c) { c->set_origin_if_modified_since(since); });
  return S_OK;
}

HRESULT CP2spTask::GetLastModified(IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  std::string text;
  bool found = false;
  with_controller(
      [&](task_controller* c) { found = c->get_last_modified(&text); });
  // The setter is called even when nothing was found, with the text still as it stands; the return
  // value tells the two cases apart.
  setter->Set(static_cast<uint32_t>(text.size()), text.data());
  return found ? S_OK : E_FAIL;
}

HRESULT CP2spTask::SetSourcesSendReferer(int32_t which, int32_t value) {
  with_controller(
      [&](task_controller* c) { c->set_sources_send_referer(which, value); });
  return S_OK;
}

// On the frame thread the controller's own answer is returned. From another thread 0 means just
// that the request was queued, and 1 that it was not.
HRESULT CP2spTask::AddSourceUrl(int32_t length, const char* url, int32_t tag) {
  if (!controller_)
    return 1;
  const std::string text =
      url && length > 0 ? std::string(url, length) : std::string();
  if (frame_call::on_frame_thread())
    return controller_->add_server_source(text, tag);
  // Once posted, the request belongs to the receiver of the message. If posting fails nobody else
  // knows of it, so it is deleted here.
  auto* request = new add_source_request{text, tag};
  if (!post(task_msg_add_source, reinterpret_cast<uintptr_t>(request))) {
    delete request;
    return 1;
  }
  return 0;
}

HRESULT CP2spTask::RemoveAddedSources() {
  if (!controller_)
    return 1;
  if (frame_call::on_frame_thread())
    controller_->remove_added_sources();
  else
    post(task_msg_remove_added_sources);
  return 0;
}

HRESULT CP2spTask::GetOriginResource(IResource** resource) {
  if (!resource)
    return E_POINTER;
  *resource = nullptr;
  with_controller(
      [&](task_controller* c) { c->get_origin_resource(resource); });
  return *resource ? S_OK : E_FAIL;
}

HRESULT CP2spTask::SetBlockHashes(int32_t clear,
                                  int32_t,
                                  const p2sp_block_hash_list* list) {
  // Clearing wins over a list: when `clear` is set, `list` is not looked at.
  if (clear) {
    with_controller([&](task_controller* c) { c->set_block_hashes(0, {}); });
    return S_OK;
  }
  if (!list)
    return S_OK;
  if (list->count && !list->entries)
    return E_POINTER;
  // The hashes are copied before the controller is called, so a null hash halfway through the list
  // returns an error and leaves the controller's present hashes unchanged.
  std::vector<std::pair<uint32_t, std::string>> hashes;
  hashes.reserve(list->count);
  for (uint32_t i = 0; i < list->count; ++i) {
    const uint8_t* hash = list->entries[i].hash;
    if (!hash)
      return E_POINTER;
    // Each entry's position in the list is its block index, and exactly 20 bytes are read from its
    // hash.
    hashes.emplace_back(i,
                        std::string(reinterpret_cast<const char*>(hash), 20));
  }
  with_controller(
      [&](task_controller* c) { c->set_block_hashes(100, hashes); });
  return S_OK;
}

// Unlike most setters here, this one returns E_FAIL when the controller could not be reached.
HRESULT CP2spTask::SetTargetName(int32_t length, const char16_t* name) {
  const std::u16string text =
      name && length > 0 ? std::u16string(name, length) : std::u16string();
  return with_controller([&](task_controller* c) { c->set_target_name(text); })
             ? S_OK
             : E_FAIL;
}

HRESULT CP2spTask::GetTargetName(IWStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  std::u16string name;
  with_controller([&](task_controller* c) { name = c->get_target_name(); });
  // With no controller, or none set there, the name kept in the status stands in.
  if (name.empty())
    name = status_.file.get_file_name();
  return setter->Set(static_cast<uint32_t>(name.size()), name.data());
}

HRESULT CP2spTask::SetSuggestedName(int32_t length, const char16_t* name) {
  const std::u16string text =
      name && length > 0 ? std::u16string(name, length) : std::u16string();
  return with_controller(
             [&](task_controller* c) { c->set_suggested_name(text); })
             ? S_OK
             : E_FAIL;
}

HRESULT CP2spTask::GetSuggestedName(IWStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  std::u16string name;
  with_controller([&](task_controller* c) { name = c->get_suggested_name(); });
  // The same fallback as in GetTargetName.
  if (name.empty())
    name = status_.file.get_file_name();
  return setter->Set(static_cast<uint32_t>(name.size()), name.data());
}

HRESULT CP2spTask::GetOriginState(int32_t* state) {
  if (!state)
    return E_POINTER;
  *state = 0;
  with_controller([&](task_controller* c) { *state = c->get_origin_state(); });
  return S_OK;
}

// ---------------------------------------------------------------------------
// Sources

HRESULT CP2spTask::RefreshSources(uint32_t* count) {
  if (!count)
    return E_POINTER;
  // One refresh runs at a time. A caller that comes in meanwhile does not wait and gets the count
  // of the present snapshot.
  if (refresh_busy_.exchange(true)) {
    mutex_scoped_lock guard(snapshot_lock_);
    *count = static_cast<uint32_t>(snapshots_[front_].size());
    return S_OK;
  }
  int back;
  {
    mutex_scoped_lock guard(snapshot_lock_);
    // The buffers swap roles: with front 0 the refresh fills 1, and after it 1 is the front.
    back = 1 - front_;
  }
  // Only this refresh touches the back buffer (refresh_busy_ is ours).
  if (send(task_msg_refresh_sources,
           reinterpret_cast<uintptr_t>(&snapshots_[back]))) {
    // The swap happens under the lock and only after the buffer was filled, so GetSource and
    // FindSource see the old list or the new one, not a mixture. If sending fails, the old list
    // stays in front.
    mutex_scoped_lock guard(snapshot_lock_);
    front_ = back;
  }
  {
    mutex_scoped_lock guard(snapshot_lock_);
    *count = static_cast<uint32_t>(snapshots_[front_].size());
  }
  // Given back last: a second refresh let in before the swap would pick the same back buffer.
  refresh_busy_ = false;
  return S_OK;
}

// Copies the record out under the lock, so it stays usable after later refreshes. The index refers
// to the current snapshot and may mean another source once RefreshSources or GetInfo has run.
HRESULT CP2spTask::GetSource(uint32_t index, p2sp_source_record* record) {
  if (!record)
    return E_POINTER;
  mutex_scoped_lock guard(snapshot_lock_);
  const auto& front = snapshots_[front_];
  if (index >= front.size())
    return E_FAIL;
  *record = *front[index];
  return S_OK;
}

HRESULT CP2spTask::FindSource(int32_t length,
                              const char* text,
                              p2sp_source_record* record) {
  if (!record || length < 0 || (length > 0 && !text))
    return E_POINTER;
  mutex_scoped_lock guard(snapshot_lock_);
  for (const p2sp_source_record* r : snapshots_[front_]) {
    // Lengths are compared first, because the stored text need not end in a zero and a mere prefix
    // must not match.
    if (r->text_length == length &&
        std::memcmp(r->text, text, static_cast<size_t>(length)) == 0) {
      *record = *r;
      return S_OK;
    }
  }
  return E_FAIL;
}

// ---------------------------------------------------------------------------
// Settings

HRESULT CP2spTask::SetRetryPolicy(int32_t kind,
                                  int32_t wait_seconds,
                                  int32_t retry_count) {
  // The kind indexes both arrays below, so values outside 0 to 2 are turned away before anything
  // is written.
  if (kind < 0 || kind > 2)
    return E_INVALIDARG;
  parameters_.settings.retry_counts[kind] = retry_count;
  parameters_.settings.wait_times[kind] = wait_seconds;
  return S_OK;
}

HRESULT CP2spTask::SetProxy(int32_t kind, const proxy_record* proxy) {
  if (!proxy)
    return E_FAIL;
  if (kind < 0 || kind >= resource_setting::kProxyCount)
    return E_INVALIDARG;
  // The entry is built aside and handed over once its texts have passed, so a refused record
  // leaves the stored proxy as it was.
  proxy_entry entry;
  entry.type = static_cast<int32_t>(proxy->type);
  entry.port = static_cast<uint16_t>(proxy->port);
  if (!record_text(proxy->host_length, proxy->host, &entry.host) ||
      !record_text(proxy->user_length, proxy->user, &entry.user) ||
      !record_text(proxy->password_length, proxy->password, &entry.password))
    return E_INVALIDARG;
  return parameters_.settings.set_proxy(kind, entry);
}

HRESULT CP2spTask::SetFileNameMode(int32_t mode) {
  parameters_.file_name_mode = mode;
  return S_OK;
}

HRESULT CP2spTask::GetFileNameMode(int32_t* mode) {
  if (!mode)
    return E_POINTER;
  *mode = parameters_.file_name_mode;
  return S_OK;
}

// The mode is not checked here, and S_OK comes back even if the message was not delivered.
// IsDispatchModeValid lets a caller test the mode first.
HRESULT CP2spTask::SetDispatchMode(int32_t mode) {
  send(task_msg_dispatch_mode, static_cast<uintptr_t>(mode));
  return S_OK;
}

// The answer is a result code, not a truth value: 0 means valid and 1 means not valid.
HRESULT CP2spTask::IsDispatchModeValid(int32_t mode) {
  return mode == 0 || mode == 1 ? 0 : 1;
}

HRESULT CP2spTask::SetStartMode(int32_t mode) {
  // Modes 0 and 1 set the task type, except that 0 leaves a continued task alone. Mode 2 keeps the
  // type and gives the task's own URL to the controller as one to discard. Other values change
  // nothing and still return S_OK.
  if (mode == 0) {
    if (!parameters_.is_continued_task)
      parameters_.task_type = 0;
  } else if (mode == 1) {
    parameters_.task_type = 1;
  } else if (mode == 2) {
    url_parts origin;
    parameters_.get_url(&origin);
    const std::string text = origin.to_string();
    with_controller([&](task_controller* c) { c->add_discard_url(text); });
  }
  return S_OK;
}

HRESULT CP2spTask::SetSourceValue(int32_t value) {
  parameters_.source_value = value;
  return S_OK;
}

// This caps the progress in both AddProgress and GetInfo. The value is stored unsigned, so -1
// becomes 4294967295 and in effect lifts the cap.
HRESULT CP2spTask::SetQueryLimit(int32_t limit) {
  parameters_.query_limit = static_cast<uint32_t>(limit);
  return S_OK;
}

HRESULT CP2spTask::SetUserAgent(int32_t length, const char* text) {
  // The lock keeps a reader that also takes it from seeing the string half replaced.
  mutex_scoped_lock guard(parameters_.lock);
  parameters_.user_agent =
      text && length > 0 ? std::string(text, length) : std::string();
  return S_OK;
}

HRESULT CP2spTask::Advise(IP2spTaskEvents* sink) {
  return CEventsRaiser<IP2spTaskEvents>::Advise(sink);
}

HRESULT CP2spTask::Unadvise(IP2spTaskEvents* sink) {
  return CEventsRaiser<IP2spTaskEvents>::Unadvise(sink);
}

// ---------------------------------------------------------------------------
// Reading the status

HRESULT CP2spTask::GetOriginUrl(IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  const std::string text = status_.get_url_text();
  return setter->Set(static_cast<uint32_t>(text.size()), text.data());
}

HRESULT CP2spTask::GetErrorCode(int32_t* code) {
  if (!code)
    return E_POINTER;
  // Code and kind are read under one lock so that they belong to the same error. A code other than
  // 0 wins, then the kind; code 0 with kind 3 gives 3, and code 0 with kind 0 or 99 gives 9999.
  mutex_scoped_lock guard(status_.lock);
  if (status_.error.code != 0)
    *code = status_.error.code;
  else if (status_.error.kind == 0 || status_.error.kind == 99)
    *code = 9999;
  else
    *code = status_.error.kind;
  return S_OK;
}

HRESULT CP2spTask::GetOriginBytes(uint64_t* bytes) {
  if (!bytes)
    return E_POINTER;
  *bytes = status_.origin_bytes;
  return S_OK;
}

HRESULT CP2spTask::GetContentId(IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  if (!status_.has_content_id)
    return E_FAIL;
  // The id is handed out as 20 raw bytes, not as hexadecimal digits, even if it was given in that
  // form.
  setter->Set(20, reinterpret_cast<const char*>(status_.content_id));
  return S_OK;
}

HRESULT CP2spTask::GetInfo(p2sp_task_info_record* info) {
  if (!info)
    return E_POINTER;
  // Refreshing first makes the count in the record match the list that GetSource then reads, as
  // long as no other refresh comes between.
  uint32_t snapshot = 0;
  RefreshSources(&snapshot);
  info->state = status_.state;
  info->data_started = status_.data_started;
  // Until data has started nothing is known about ranges, and 1 is reported.
  info->origin_accepts_ranges =
      status_.data_started ? status_.origin_accepts_ranges.load() : 1;
  info->downloading_sources = status_.sources.count_downloading();
  uint32_t progress;
  {
    mutex_scoped_lock guard(status_.lock);
    progress = status_.progress;
  }
  // Progress at or past the snapshot count is reported as 0. With 8 sources, progress 5 stays 5,
  // or becomes 3 under a query limit of 3; with 5 sources it becomes 0.
  if (progress >= snapshot)
    progress = 0;
  progress = std::min(progress, parameters_.query_limit);
  info->progress = static_cast<int32_t>(progress);
  info->snapshot_sources = static_cast<int32_t>(snapshot);
  info->stored_sources = controller_ ? controller_->store_count() : 0;
  info->file_size = status_.file.get_file_size();
  uint64_t first = 0, second = 0;
  status_.sources.totals(&first, &second);
  info->first_total = first;
  info->present_bytes = status_.file.downloaded_length();
  info->second_total = second;
  info->file_exists = status_.file.file_exists;
  const std::u16string name = status_.file.get_file_name();
  // Lengths are in UTF-16 units, and a long name is cut to leave room for the final zero. The copy
  // below needs bytes, hence the factor.
  const size_t length =
      std::min(name.size(), std::size(info->name) - 1);  // room for the 0
  std::memcpy(info->name, name.data(), length * sizeof(char16_t));
  info->name[length] = 0;
  info->name_length = static_cast<int32_t>(length);
  return S_OK;
}

HRESULT CP2spTask::NotifyQuery(void*) {
  return S_OK;
}

// ---------------------------------------------------------------------------
// Events

HRESULT CP2spTask::SetEvents(IP2spEvents* events) {
  // There is one slot: a new sink replaces the old one, and with the task itself replaced, start
  // and end events no longer reach the service through it.
  held_events_ = events;
  return S_OK;
}

// The argument is ignored: the held sink is dropped whichever it is.
HRESULT CP2spTask::ClearEvents(IP2spEvents*) {
  held_events_ = nullptr;
  return S_OK;
}

HRESULT CP2spTask::OnTaskStarted(IP2spTask* task) {
  if (service_)
    service_->raise_task_started(task);
  return S_OK;
}

HRESULT CP2spTask::OnTaskEnded(IP2spTask* task, int32_t code) {
  if (service_)
    service_->raise_task_ended(task, code);
  return S_OK;
}

void CP2spTask::notify_started() {
  // Set before the sink is called, so a sink that calls Start from its handler finds the task
  // running and gets E_UNEXPECTED.
  run_flag_ = 1;
  if (IP2spEvents* events = held_events_)
    events->OnTaskStarted(task_face());
}

// The run flag is left alone, so after a run that ended by itself Start still returns E_UNEXPECTED
// until Stop or StopAsync has set the flag to 2.
void CP2spTask::notify_ended(int32_t code) {
  if (IP2spEvents* events = held_events_)
    events->OnTaskEnded(task_face(), code);
}

void CP2spTask::prepare_restart() {
  status_.state = 0;
  // A run that already produced a file goes on with it; otherwise the restart begins as a new
  // download.
  parameters_.is_continued_task = status_.file.file_exists;
}

// This and the raise methods below reach the sinks advised on this task, not those of the service.
void CP2spTask::raise_pipe_added(IServerDataPipe* pipe) {
  Fire(&IP2spTaskEvents::OnPipeAdded, pipe);
}

void CP2spTask::raise_pipe_removed(IServerDataPipe* pipe) {
  Fire(&IP2spTaskEvents::OnPipeRemoved, pipe);
}

void CP2spTask::raise_sub_task_created(ISubTask* sub_task) {
  Fire(&IP2spTaskEvents::OnSubTaskCreated, sub_task);
}

void CP2spTask::raise_sub_task_removed(ISubTask* sub_task) {
  Fire(&IP2spTaskEvents::OnSubTaskRemoved, sub_task);
}

// The path is passed as a length in UTF-16 units and a pointer into the caller's string, so a sink
// that needs it later must copy it.
void CP2spTask::raise_file_created(const std::u16string& path, uint64_t size) {
  Fire(&IP2spTaskEvents::OnFileCreated, static_cast<int32_t>(path.size()),
       path.c_str(), size);
}

void CP2spTask::raise_file_size(uint64_t size) {
  Fire(&IP2spTaskEvents::OnFileSize, size);
}

void CP2spTask::raise_reset() {
  Fire(&IP2spTaskEvents::OnReset);
}

}  // namespace p2sp
