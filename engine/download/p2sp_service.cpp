/*
 * Adapts the plugin's COM-style objects to the engine's task interface: strings become length and
 * pointer pairs, 64-bit sizes are split in two, and HRESULTs turn into small integers. make()
 * wraps each new task and lists the wrapper in tasks_ under the plugin's pointer; the wrapper's
 * destructor takes the entry out again through forget(). A task's end travels from the event sink
 * through on_task_ended(), which posts a note, to handle_message(), which looks up the wrapper and
 * calls the sinks. The map owns no wrapper, so whichever of service and wrapper goes first has to
 * cut the link to the other.
 */
#include "engine/download/p2sp_service.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "interfaces/framework.h"
#include "interfaces/peerfetch.h"

namespace engine {

namespace {

// GetTaskInfo and GetResourceInfo copy whole records into bare byte buffers, so a size or offset
// that differs from the engine's constants must stop the build.
static_assert(sizeof(p2sp_task_info_record) == kP2spTaskInfoSize);
static_assert(sizeof(p2sp_source_record) == kP2spResourceInfoSize);
static_assert(offsetof(p2sp_task_info_record, present_bytes) ==
              kP2spTaskInfoReceived);
static_assert(offsetof(p2sp_source_record, received) ==
              kP2spResourceReceived);

// An empty folder stays empty, since adding the slash would turn it into the root; "/a" becomes
// "/a/" and "/a/" is kept.
std::u16string as_folder(const std::u16string& folder) {
  if (folder.empty() || folder.back() == u'/')
    return folder;
  return folder + u'/';
}

uint32_t length_of(const std::string& s) {
  return static_cast<uint32_t>(s.size());
}
// Counts UTF-16 units, not bytes: u"ab" gives 2, though it fills 4 bytes.
uint32_t length_of(const std::u16string& s) {
  return static_cast<uint32_t>(s.size());
}

// A task end waiting in the frame's queue.
struct ended_note {
  // The reference keeps the plugin's task alive while the note waits, so its address cannot pass
  // to a newer task before the lookup in tasks_.
  platform::com_ptr<::IP2spTask> task;
  int32_t code = 0;
};

}  // namespace

// One task of the plugin in the engine's view.
class p2sp_task_view final : public engine::IP2spTask {
 public:
  p2sp_task_view(p2sp_service* owner, platform::com_ptr<::IP2spTask> task)
      : owner_(owner), task_(std::move(task)) {}

  // Whoever adds a reference already holds one, so the increment needs no ordering.
  void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() override {
    // acq_rel lets the deleting thread see what other holders wrote before they let go. The
    // destructor edits the service's unlocked map, so the last release belongs on the frame
    // thread.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }

  // Failure is 1 here, not the -1 that SetOption or GetSpeed answer.
  int32_t Start() override { return SUCCEEDED(task_->Start()) ? 0 : 1; }
  // The end comes as an event (kP2spStopped) from a later turn.
  int32_t Stop() override {
    // The result is dropped: the 0 below says only that the stop was asked for.
    task_->StopAsync();
    return 0;
  }
  // Anything but 1 from the plugin, a failure code included, reads as not running.
  int32_t IsRunning() override { return task_->IsActive() == 1 ? 1 : 0; }
  int32_t GetResourceInfo(const std::string& address,
                          uint8_t* record) override {
    // Filled here first, so a failed lookup leaves the caller's buffer as it was.
    p2sp_source_record r{};
    if (FAILED(task_->FindSource(static_cast<int32_t>(address.size()),
                                 address.data(), &r)))
      return -1;
    std::memcpy(record, &r, sizeof r);
    return 0;
  }
  int32_t SetProxy(int32_t kind, const uint8_t* record) override {
    // The bytes are read in place as a proxy_record, so they need that struct's layout and
    // alignment.
    return SUCCEEDED(task_->SetProxy(
               kind, reinterpret_cast<const proxy_record*>(record)))
               ? 0
               : -1;
  }
  // The task's file-name mode (1: the name given, not one the server
  // offers).
  int32_t SetOption(int32_t value) override {
    return SUCCEEDED(task_->SetFileNameMode(value)) ? 0 : -1;
  }
  int32_t GetSpeed(uint32_t* speed, uint32_t* second) override {
    int32_t s = 0, t = 0;
    // Both outputs are written even when the call fails. Negative figures become 0, where a plain
    // cast would turn -1 into 4294967295.
    const HRESULT hr = task_->GetSpeed(&s, &t);
    *speed = s > 0 ? static_cast<uint32_t>(s) : 0;
    *second = t > 0 ? static_cast<uint32_t>(t) : 0;
    return SUCCEEDED(hr) ? 0 : -1;
  }
  int32_t GetErrorCode(int32_t* code) override {
    return SUCCEEDED(task_->GetErrorCode(code)) ? 0 : -1;
  }
  int32_t GetTaskInfo(uint8_t* record) override {
    p2sp_task_info_record info{};
    if (FAILED(task_->GetInfo(&info)))
      return -1;
    std::memcpy(record, &info, sizeof info);
    return 0;
  }
  int32_t AddResource(const std::string& address, int32_t kind) override {
    return SUCCEEDED(task_->AddSourceUrl(static_cast<int32_t>(address.size()),
                                         address.data(), kind))
               ? 0
               : -1;
  }
  int32_t ClearPeerResources() override {
    return SUCCEEDED(task_->RemoveAddedSources()) ? 0 : -1;
  }
  int32_t SetBlockHashes(const std::vector<std::string>& hashes) override {
    // The entries only point into the strings of `hashes`, which outlive the call below. Three
    // hashes give the entries 0, 1 and 2, so the order in the vector is the block order.
    std::vector<p2sp_block_hash> entries;
    entries.reserve(hashes.size());
    for (size_t i = 0; i < hashes.size(); ++i) {
      // One hash of another length refuses the whole list before the plugin sees any of it.
      if (hashes[i].size() != 20)
        return -1;
      entries.push_back({static_cast<int32_t>(i),
                         reinterpret_cast<const uint8_t*>(hashes[i].data())});
    }
    const p2sp_block_hash_list list{static_cast<uint32_t>(entries.size()),
                                    entries.data()};
    return SUCCEEDED(task_->SetBlockHashes(0, 0, &list)) ? 0 : -1;
  }

  ::IP2spTask* inner() const { return task_.get(); }
  // Called by the service's destructor: a wrapper still held elsewhere must not call forget() on a
  // service that is gone.
  void detach() { owner_ = nullptr; }

 private:
  // Private, so that only Release() can destroy a wrapper. task_ is still set here, as members go
  // after this body, and its pointer is the map's key.
  ~p2sp_task_view() {
    if (owner_)
      owner_->forget(task_.get());
  }

  std::atomic<long> refs_{1};
  p2sp_service* owner_;
  platform::com_ptr<::IP2spTask> task_;
};

// The plugin's events: a task's end goes on to the engine's sinks from the
// frame's queue.
class p2sp_service::events final
    : public platform::com_object_root<::IP2spEvents> {
 public:
  explicit events(p2sp_service* owner) : owner_(owner) {}
  // After this a late event from a plugin that still holds the sink does nothing.
  void detach() { owner_ = nullptr; }
  HRESULT OnTaskStarted(::IP2spTask*) override { return S_OK; }
  HRESULT OnTaskEnded(::IP2spTask* task, int32_t code) override {
    if (owner_)
      owner_->on_task_ended(task, code);
    return S_OK;
  }

 private:
  p2sp_service* owner_;
};

// When `service` is null or lacks the interface, service_ stays null, and the calls that need the
// plugin check for that first.
p2sp_service::p2sp_service(IUnknown* service) {
  if (service)
    service->QueryInterface(::IP2sp::iid, service_.put_void());
  if (service_) {
    events_ = platform::make_com_object<events>(this);
    // A refused Advise leaves events_ null, which tells the destructor that there is nothing to
    // take back.
    if (FAILED(service_->Advise(events_.get())))
      events_.reset();
  }
}

p2sp_service::~p2sp_service() {
  // The order matters: first no new end can be posted, then unregister() drops the waiting ones,
  // and only then are the wrappers cut off.
  if (events_) {
    service_->Unadvise(events_.get());
    events_->detach();
  }
  unregister();
  // detach() neither releases a wrapper nor touches the map, so the loop's iterators hold.
  for (auto& [inner, view] : tasks_)
    view->detach();
  tasks_.clear();
}

int32_t p2sp_service::Advise(IP2spEvents* sink) {
  // Refusing a sink that is already listed means it hears each end once and a single Unadvise
  // removes it.
  if (!sink || std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end())
    return -1;
  sinks_.push_back(sink);
  return 0;
}

int32_t p2sp_service::Unadvise(IP2spEvents* sink) {
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end())
    return -1;
  sinks_.erase(it);
  return 0;
}

// Both create calls come through here; `continued` only picks the plugin's method, and the
// arguments are the same. On failure `*out` is null.
int32_t p2sp_service::make(bool continued,
                           const std::string& url,
                           const std::string& second_url,
                           const std::u16string& cookie,
                           const std::u16string& folder,
                           const std::u16string& name,
                           const std::string& gcid,
                           uint64_t size,
                           engine::IP2spTask** out) {
  *out = nullptr;
  if (!service_)
    return -1;
  const std::u16string dir = as_folder(folder);
  platform::com_ptr<::IP2spTask> task;
  // The plugin takes the size as two halves: 5 GiB (0x140000000) gives low 0x40000000 and high 1.
  const auto low = static_cast<uint32_t>(size);
  const auto high = static_cast<uint32_t>(size >> 32);
  const HRESULT hr =
      continued
          ? service_->CreateTaskForFile(
                length_of(url), url.data(), length_of(second_url),
                second_url.data(), length_of(cookie), cookie.data(),
                length_of(dir), dir.data(), length_of(name), name.data(),
                length_of(gcid), gcid.data(), low, high, task.put())
          : service_->CreateTask(
                length_of(url), url.data(), length_of(second_url),
                second_url.data(), length_of(cookie), cookie.data(),
                length_of(dir), dir.data(), length_of(name), name.data(),
                length_of(gcid), gcid.data(), low, high, task.put());
  // A success code without a task counts as a failure too, so no wrapper ever holds null.
  if (FAILED(hr) || !task)
    return -1;
  // The wrapper starts with one reference, which goes to the caller. The map keeps a bare pointer:
  // a reference there would keep the wrapper from ever reaching its destructor.
  auto* view = new p2sp_task_view(this, task);
  tasks_[task.get()] = view;
  *out = view;
  return 0;
}

int32_t p2sp_service::CreateTask(const std::string& url,
                                 const std::string& second_url,
                                 const std::u16string& cookie,
                                 const std::u16string& folder,
                                 const std::u16string& name,
                                 const std::string& gcid,
                                 uint64_t size,
                                 engine::IP2spTask** out) {
  return make(false, url, second_url, cookie, folder, name, gcid, size, out);
}

int32_t p2sp_service::CreateTaskForFile(const std::string& url,
                                        const std::string& second_url,
                                        const std::u16string& cookie,
                                        const std::u16string& folder,
                                        const std::u16string& name,
                                        const std::string& gcid,
                                        uint64_t size,
                                        engine::IP2spTask** out) {
  return make(true, url, second_url, cookie, folder, name, gcid, size, out);
}

int32_t p2sp_service::DeleteDownloadFiles(const std::u16string& path) {
  if (!service_)
    return -1;
  return SUCCEEDED(service_->DeleteDownloadFiles(length_of(path), path.data()))
             ? 0
             : -1;
}

int32_t p2sp_service::CheckResumeData(const std::u16string& path,
                                      const std::string& gcid,
                                      uint64_t size) {
  if (!service_)
    return 1;
  // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE is a success code as
  // well and has to count as a no. A missing service gives the same 1.
  return service_->CheckResumeData(
             length_of(path), path.data(), length_of(gcid), gcid.data(),
             static_cast<uint32_t>(size),
             static_cast<uint32_t>(size >> 32)) == S_OK
             ? 0
             : 1;
}

void p2sp_service::on_task_ended(::IP2spTask* task, int32_t code) {
  auto note = std::make_unique<ended_note>();
  note->task = task;
  note->code = code;
  // Once posted, the note belongs to the message, and handle_message() or discard_message() frees
  // it. If the post fails, `note` still owns it and frees it here.
  if (SUCCEEDED(post_message(kEndedMessage,
                             reinterpret_cast<uintptr_t>(note.get()), 0)))
    note.release();
}

void p2sp_service::handle_message(uint32_t id, uintptr_t p1, uintptr_t) {
  if (id != kEndedMessage)
    return;
  // Ownership is taken back before anything else, so the early return below frees the note as
  // well.
  std::unique_ptr<ended_note> note(reinterpret_cast<ended_note*>(p1));
  // The wrapper may have been released since the note was posted; its destructor then removed the
  // entry, and the end is dropped.
  auto it = tasks_.find(note->task.get());
  if (it == tasks_.end())
    return;
  // Held across the calls: a sink may let its task go inside its event.
  p2sp_task_view* view = it->second;
  view->AddRef();
  // Sinks may advise or unadvise inside the call, which would upset a loop over sinks_ itself. If
  // the first sink removes the second, the check below skips the second; a sink added meanwhile
  // waits for the next end.
  const std::vector<IP2spEvents*> sinks = sinks_;
  for (IP2spEvents* sink : sinks) {
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end())
      sink->on_task_state(view, note->code);
  }
  // This may delete the wrapper, which erases its entry from tasks_, so neither `it` nor `view`
  // may be used afterwards.
  view->Release();
}

void p2sp_service::discard_message(uint32_t id, uintptr_t p1, uintptr_t) {
  // A message that is never handled still owns its note.
  if (id == kEndedMessage)
    delete reinterpret_cast<ended_note*>(p1);
}

void p2sp_service::forget(::IP2spTask* task) {
  tasks_.erase(task);
}

}  // namespace engine
