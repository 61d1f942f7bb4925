// The frame's lifecycle, its kept-object list and the slots that make objects.
// Timers and messages are in CAsynFrame_messages.cpp.
#include "framework/core/CAsynFrame.h"

#include <algorithm>

#include "common/com_utility/setter.h"
#include "framework/core/CAsynIoOperation.h"
#include "framework/core/CSpeedLimit.h"
#include "framework/core/frame_check.h"
#include "framework/core/frame_settings.h"
#include "framework/dns/CAsynDns.h"
#include "framework/dns/dns_resolver.h"
#include "framework/proxy/frame_tls_socks.h"
#include "framework/sockets/frame_sockets.h"
#include "interfaces/surfload.h"
#include "platform/alloc/blockheap.h"
#include "platform/log/log.h"

namespace framework {

namespace {
// The id by which on_timer knows the timer that drives sweep(); arming and killing must use the
// same one.
constexpr uintptr_t kHousekeepingTimer = 1;
constexpr uint32_t kHousekeepingMs = 1000;
constexpr uint32_t kMaxProxyText = 256;

// A slot that hands out, as `Second`, an object that `create` makes as
// `First`: E_INVALIDARG for a null out, else the creator's failure or the
// answer of QueryInterface.
template <class First, class Second, class Create>
HRESULT second_version(Create create, Second** out) {
  // `out` is written only by QueryInterface at the end; a null `out` or a failed creator returns
  // before that. `made` gives up its own reference on leaving, so the caller's is the one
  // QueryInterface adds, and an object without the `Second` interface is dropped here.
  if (!out)
    return E_INVALIDARG;
  platform::com_ptr<First> made;
  HRESULT hr = create(made.put());
  if (FAILED(hr))
    return hr;
  return made->QueryInterface(Second::iid, reinterpret_cast<void**>(out));
}

}  // namespace

CAsynFrame::CAsynFrame() : asyn_io_handler(&registry_) {}

CAsynFrame::~CAsynFrame() {
  // The stop sequence has run (Uninit guarantees it); what is left are the
  // tables.
  clear_timers();
  // Each listed sink holds a reference that is given back here. The list is copied and emptied
  // under lock_ and the releases come after it, because a Release can run a sink's destructor and
  // with it code outside this class.
  std::vector<IAsynMessageEvents*> sinks;
  {
    mutex_scoped_lock g(lock_);
    sinks.assign(message_sinks_.begin(), message_sinks_.end());
    message_sinks_.clear();
  }
  for (IAsynMessageEvents* s : sinks)
    s->Release();
  // stop_frame sets host_ to null, so after a stop this does nothing and the reference is not
  // dropped twice.
  if (host_)
    host_->Release();
}

// Reading the pointer and counting the use happen under one lock, so close_manager_uses either
// waits for this use or has already cleared usable_. A counted use keeps stop_frame from deleting
// the manager until the destructor runs. With no usable manager nothing is counted and the object
// tests false, which callers check before they go through it.
CAsynFrame::manager_use::manager_use(CAsynFrame* frame) : frame_(frame) {
  std::lock_guard<std::mutex> g(frame_->use_lock_);
  manager_ = frame_->usable_;
  if (manager_)
    ++frame_->uses_;
}

CAsynFrame::manager_use::~manager_use() {
  if (!manager_)
    return;
  std::lock_guard<std::mutex> g(frame_->use_lock_);
  // Only the last use after the close wakes the waiter. With two calls inside when usable_ is
  // cleared, the first takes uses_ from 2 to 1 and stays quiet, the second reaches 0 and notifies.
  if (--frame_->uses_ == 0 && !frame_->usable_)
    frame_->uses_ended_.notify_all();
}

// Clears usable_ first, so that no new use can begin, then waits for those already counted; with
// none it returns at once. The wait lets go of use_lock_, which the ending uses need to count
// down. A thread that holds a manager_use itself must not call this: its own use would keep the
// count above 0 forever.
void CAsynFrame::close_manager_uses() {
  std::unique_lock<std::mutex> g(use_lock_);
  usable_ = nullptr;
  uses_ended_.wait(g, [this] { return uses_ == 0; });
}

void* CAsynFrame::query_more(REFIID riid) {
  if (riid == IAsynFrame::iid || riid == IAsynFrame2::iid)
    return static_cast<IAsynFrame3*>(this);
  // The pump interface is offered only while a manager is usable and in UI-thread mode, so the
  // same query can succeed on a running frame and fail once it has stopped.
  if (riid == IAsynFrameUiPump::iid) {
    manager_use m(this);
    if (m && m->ui_thread_mode())
      return static_cast<IAsynFrameUiPump*>(this);
  }
  return nullptr;
}

// False on every thread once the manager is closed, so the slots that demand the frame thread then
// answer E_ACCESSDENIED.
bool CAsynFrame::on_frame_thread() {
  manager_use m(this);
  return m && m->is_in_frame_thread();
}

HRESULT CAsynFrame::start_frame(IDownloadLib* host,
                                int run_in_ui_thread,
                                ISetting* setting,
                                IStatDat* statistics) {
  // The manager pointer doubles as the started flag: a second start is refused until stop_frame
  // has set it back to null.
  if (registry_.io_manager)
    return E_UNEXPECTED;
  registry_.settings = new asyn_frame::setting(setting);
  registry_.statistics = new asyn_frame::stat_data(statistics);
  registry_.operations = new CAsynIoOperationObjects;
  registry_.io_manager = new asyn_io_manager(&registry_);
  registry_.frame = this;
  if (host) {
    host->AddRef();
    host_ = host;
  }
  // The mode is read back below because the wish may not be granted. The frame then still starts,
  // and the caller can tell from GetDescriptor and Dispatch, which answer E_UNEXPECTED.
  registry_.io_manager->set_ui_thread_mode(run_in_ui_thread != 0);
  if (run_in_ui_thread && !registry_.io_manager->ui_thread_mode())
    ZLOG_WARNING(
        "frame: UI-thread mode needs the completion mode; the frame "
        "runs its own thread");
  // The connection manager's service is published before the frame's.
  frame_sockets::start(&registry_, host_);
  // The DNS client (counted): the connection manager resolves through it.
  dns_start();
  if (host_)
    host_->RegisterService(
        IAsynFrame::iid,
        static_cast<IAsynFrame*>(static_cast<IAsynFrame3*>(this)));
  registry_.io_manager->set_frame_sink(this);
  {
    std::lock_guard<std::mutex> g(use_lock_);
    // Must be set before start(): a sink called from on_thread_start may ask IsInAsynFrameThread
    // or create an operation, and both go through manager_use. Set later, such early calls could
    // be refused.
    usable_ = registry_.io_manager;
  }
  registry_.io_manager->start();
  return S_OK;
}

HRESULT CAsynFrame::stop_frame() {
  if (!registry_.io_manager)
    return E_UNEXPECTED;
  // The manager stops first, while the sockets, the DNS client and the registry's tables that its
  // callbacks use still exist. The tables are deleted last, after the manager itself.
  registry_.io_manager->stop();
  frame_sockets::stop(&registry_, host_);
  dns_stop();
  // Objects kept by posts that raced with the end of the thread.
  release_kept();
  if (host_) {
    host_->UnregisterService(IAsynFrame::iid);
    // The member is cleared before the Release, so code that runs inside it cannot find a host
    // whose reference is already given up.
    IDownloadLib* h = host_;
    host_ = nullptr;
    h->Release();
  }
  registry_.frame = nullptr;
  // Timers never killed by their owners die with the frame thread.
  clear_timers();
  // A call from another thread may still be posting: the manager is closed,
  // so the call fails, but it must not outlive the manager.
  close_manager_uses();
  delete registry_.io_manager;
  registry_.io_manager = nullptr;
  // Operations the plugins still hold lose their sinks: they must not reach
  // this frame's registry once it is gone.
  registry_.operations->cancel_everything();
  delete registry_.operations;
  registry_.operations = nullptr;
  delete registry_.statistics;
  registry_.statistics = nullptr;
  delete registry_.settings;
  registry_.settings = nullptr;
  return S_OK;
}

// Moves the timers out before deleting them, so timers_ is already empty if a destructor leads
// back here. The explicit clear() is there because a moved-from container need not be empty. Both
// stop_frame and the destructor call this, and no timer is deleted twice.
void CAsynFrame::clear_timers() {
  auto timers = std::move(timers_);
  timers_.clear();
  for (auto& t : timers)
    delete t.second;
}

HRESULT CAsynFrame::Start(int run_in_ui_thread,
                          ISetting* setting,
                          IStatDat* statistics,
                          int) {
  // With a null host, start_frame takes no host reference and registers no service, and stop_frame
  // skips the matching steps.
  return start_frame(nullptr, run_in_ui_thread, setting, statistics);
}

HRESULT CAsynFrame::Stop() {
  return stop_frame();
}

// Called through the frame sink set in start_frame. It uses registry_.io_manager without a
// manager_use, which holds because stop_frame stops the manager before deleting it. The timer is
// armed before the sinks hear of the start.
void CAsynFrame::on_thread_start() {
  registry_.io_manager->set_timer(static_cast<timeout_handler*>(this),
                                  kHousekeepingMs, kHousekeepingTimer, true);
  Fire(&IAsynFrameEvents::OnAsynFrameStart);
}

// The swap empties kept_ under the lock, so an object kept meanwhile lands in the fresh list and
// not in the one being walked. Each entry gives back the one reference that keep took.
void CAsynFrame::release_kept() {
  std::vector<IUnknown*> kept;
  {
    mutex_scoped_lock g(kept_lock_);
    kept.swap(kept_);
  }
  for (IUnknown* o : kept)
    o->Release();
}

// Kept objects are let go while the manager still exists and before the sinks hear of the stop.
void CAsynFrame::on_thread_stop() {
  release_kept();
  Fire(&IAsynFrameEvents::OnAsynFrameStop);
  registry_.io_manager->kill_timer(static_cast<timeout_handler*>(this),
                                   kHousekeepingTimer);
}

void CAsynFrame::on_timer(uintptr_t timer_id) {
  if (timer_id == kHousekeepingTimer)
    sweep();
}

// An object is listed once and holds one list reference, however often it is kept. The comparison
// is by address, so the same object has to arrive as the same IUnknown pointer each time.
void CAsynFrame::keep(IUnknown* object) {
  mutex_scoped_lock g(kept_lock_);
  if (std::find(kept_.begin(), kept_.end(), object) != kept_.end())
    return;
  object->AddRef();
  kept_.push_back(object);
}

// Not finding the object is normal: release_kept or sweep may have dropped it first together with
// the list's reference, and a Release here would then be one too many.
void CAsynFrame::unkeep(IUnknown* object) {
  IUnknown* found = nullptr;
  {
    mutex_scoped_lock g(kept_lock_);
    auto it = std::find(kept_.begin(), kept_.end(), object);
    if (it == kept_.end())
      return;
    found = *it;
    kept_.erase(it);
  }
  found->Release();
}

// Drops the objects that only the list still holds. Release returns the count that is left, so the
// AddRef and Release pair reads it without changing it: an object held only here goes 1, 2, 1 and
// is let go, one with another holder goes 2, 3, 2 and stays for a later sweep.
void CAsynFrame::sweep() {
  mutex_scoped_lock g(kept_lock_);
  for (auto it = kept_.begin(); it != kept_.end();) {
    (*it)->AddRef();
    if ((*it)->Release() == 1) {
      (*it)->Release();
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t CAsynFrame::kept_count() {
  mutex_scoped_lock g(kept_lock_);
  return kept_.size();
}

HRESULT CAsynFrame::Advise(IAsynFrameEvents* sink) {
  // The base is named explicitly because a plain Advise(sink) would call this method again without
  // end; the same holds for Unadvise.
  return CEventsRaiser<IAsynFrameEvents>::Advise(sink);
}

HRESULT CAsynFrame::Unadvise(IAsynFrameEvents* sink) {
  return CEventsRaiser<IAsynFrameEvents>::Unadvise(sink);
}

// S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED is true for both
// answers.
HRESULT CAsynFrame::IsInAsynFrameThread() {
  return on_frame_thread() ? S_OK : S_FALSE;
}

HRESULT CAsynFrame::CreateAsynIoOperation(IAsynIoOperationEvents* sink,
                                          IAsynIoOperation** out) {
  if (!on_frame_thread())
    return E_ACCESSDENIED;
  if (!sink || !out)
    return E_INVALIDARG;
  CAsynIoOperation* op = CAsynIoOperation::create(&registry_, sink);
  if (!op) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  // The operation arrives with one reference and QueryInterface adds the caller's, so the Release
  // below takes the count from 2 to 1. If QueryInterface fails, the same Release gives up the only
  // reference.
  HRESULT hr =
      op->QueryInterface(IAsynIoOperation::iid, reinterpret_cast<void**>(out));
  op->Release();
  return hr;
}

// Makes no frame-thread check, unlike CreateAsynIoOperation; the reference steps are the same.
HRESULT CAsynFrame::CreateFileScatterOperation(
    IAsynIoOperationEvents* sink,
    IAsynFileScatterOperation** out) {
  if (!sink || !out)
    return E_INVALIDARG;
  CAsynIoOperation* op = CAsynIoOperation::create(&registry_, sink);
  if (!op) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT hr = op->QueryInterface(IAsynFileScatterOperation::iid,
                                  reinterpret_cast<void**>(out));
  op->Release();
  return hr;
}

HRESULT CAsynFrame::PostAsynIoOperation(IAsynIoOperation* operation) {
  CAsynIoOperation* op = CAsynIoOperation::resolve(operation);
  if (!op)
    return E_INVALIDARG;
  // Without a record there is nothing to post: the caller gets S_OK, but this call queues no
  // completion.
  asyn_io_operation* rec = op->record();
  if (!rec)
    return S_OK;
  if (op->is_busy())
    return E_INVALIDARG;
  // With several interface bases an object can have more than one IUnknown address. Keep and
  // unkeep compare addresses, so both get this one pointer.
  IUnknown* object = static_cast<IAsynFileScatterOperation*>(op);
  bool kept;
  {
    manager_use m(this);
    if (!m)
      return E_UNEXPECTED;
    // Only posts from other threads are kept. The keep, the AddRef and preset_result must all
    // precede post_completion, since the frame thread may deliver the completion before that call
    // returns. The use `m` spans the whole block, so the manager cannot be deleted halfway through
    // the post.
    kept = !m->is_in_frame_thread();
    if (kept)
      keep(object);  // outlives the caller's reference until it has completed
    op->AddRef();    // dropped once the completion has been delivered
    rec->preset_result();
    if (m->post_completion(rec))
      return S_OK;
  }
  // The frame is stopping: nothing will complete it or sweep it.
  op->Release();
  // Takes back only what this post added; a post from the frame thread kept nothing.
  if (kept)
    unkeep(object);
  return E_FAIL;
}

HRESULT CAsynFrame::CancelAsynIoOperations(IAsynIoOperationEvents* sink) {
  if (!on_frame_thread())
    return E_ACCESSDENIED;
  if (!sink)
    return E_INVALIDARG;
  // No manager_use is needed: stop_frame deletes the operations table only after the manager has
  // stopped, so a caller on the frame thread still finds it.
  registry_.operations->cancel_all(sink);
  return S_OK;
}

// Sockets, listeners, files and ICMP sockets (framework/frame_sockets.h).
HRESULT CAsynFrame::CreateTcpListener(IAsynTcpListener** out) {
  return frame_sockets::create_tcp_listener(&registry_, out);
}
HRESULT CAsynFrame::CreateTcpSocket(IAsynTcpSocket** out) {
  return frame_sockets::create_tcp_socket(&registry_, out);
}
HRESULT CAsynFrame::CreateUdpSocket(IAsynUdpSocket** out) {
  return frame_sockets::create_udp_socket(&registry_, out);
}
HRESULT CAsynFrame::CreateFile(IAsynFile** out) {
  return frame_sockets::create_file(&registry_, out);
}
HRESULT CAsynFrame::CreateIcmpSocket(IAsynIcmpSocket** out) {
  return frame_sockets::create_icmp_socket(&registry_, out);
}

HRESULT CAsynFrame::CreateDns(IAsynDns** out) {
  // When refused here, `out` is left as it was, so the caller must go by the result and not by the
  // pointer.
  if (!on_frame_thread())
    return E_ACCESSDENIED;
  return CAsynDns::create(&registry_, out);
}

HRESULT CAsynFrame::CreateSock5TcpListener(uint32_t proxy_host_length,
                                           const char* proxy_host,
                                           uint16_t proxy_port,
                                           uint32_t user_length,
                                           const char* user,
                                           uint32_t password_length,
                                           const char* password,
                                           uint32_t target_host_length,
                                           const char* target_host,
                                           uint16_t target_port,
                                           IAsynTcpListener** out) {
  return frame_tls_socks::create_sock5_tcp_listener(
      &registry_, proxy_host_length, proxy_host, proxy_port, user_length, user,
      password_length, password, target_host_length, target_host, target_port,
      out);
}

HRESULT CAsynFrame::CreateSock5UdpSocket(uint32_t proxy_host_length,
                                         const char* proxy_host,
                                         uint16_t proxy_port,
                                         uint32_t user_length,
                                         const char* user,
                                         uint32_t password_length,
                                         const char* password,
                                         IAsynUdpSocket2** out) {
  return frame_tls_socks::create_sock5_udp_socket(
      &registry_, proxy_host_length, proxy_host, proxy_port, user_length, user,
      password_length, password, out);
}

HRESULT CAsynFrame::CreateUdpSocket2(IAsynUdpSocket2** out) {
  // Creation goes through the first version's slot, so both versions share its rules and differ
  // only in the interface handed out.
  return second_version<IAsynUdpSocket>(
      [this](IAsynUdpSocket** made) { return CreateUdpSocket(made); }, out);
}

HRESULT CAsynFrame::CreateTcpListener2(IAsynTcpListener2** out) {
  return second_version<IAsynTcpListener>(
      [this](IAsynTcpListener** made) { return CreateTcpListener(made); }, out);
}

HRESULT CAsynFrame::CreateFileByPath(IAsynIoOperation* operation,
                                     uint64_t size,
                                     uint32_t path_length,
                                     const char16_t* path) {
  return frame_sockets::file_by_path(&registry_, operation, size, path_length,
                                     path, false);
}

HRESULT CAsynFrame::ExtendFileByPath(IAsynIoOperation* operation,
                                     uint64_t size,
                                     uint32_t path_length,
                                     const char16_t* path) {
  // The same call as in CreateFileByPath but for the last flag, which is true here and false
  // there.
  return frame_sockets::file_by_path(&registry_, operation, size, path_length,
                                     path, true);
}

HRESULT CAsynFrame::CreateSSLSocket(IAsynTcpSocket* carrier,
                                    IAsynSSLSocket** out) {
  return frame_tls_socks::create_ssl_socket(&registry_, carrier, out);
}

HRESULT CAsynFrame::CreateSock5TcpSocket(IAsynTcpSocket* socket,
                                         uint32_t proxy_type,
                                         uint32_t proxy_host_length,
                                         const char* proxy_host,
                                         uint16_t proxy_port,
                                         uint32_t user_length,
                                         const char* user,
                                         uint32_t password_length,
                                         const char* password,
                                         IAsynProxyTcpSocket** out) {
  return frame_tls_socks::create_sock5_tcp_socket(
      &registry_, socket, proxy_type, proxy_host_length, proxy_host, proxy_port,
      user_length, user, password_length, password, out);
}

HRESULT CAsynFrame::CreateProxySSLSocket(IAsynTcpSocket* carrier,
                                         uint32_t proxy_type,
                                         uint32_t proxy_host_length,
                                         const char* proxy_host,
                                         uint16_t proxy_port,
                                         uint32_t user_length,
                                         const char* user,
                                         uint32_t password_length,
                                         const char* password,
                                         IAsynProxySSLSocket** out) {
  return frame_tls_socks::create_proxy_ssl_socket(
      &registry_, carrier, proxy_type, proxy_host_length, proxy_host,
      proxy_port, user_length, user, password_length, password, out);
}

HRESULT CAsynFrame::CreateSpeedLimitSocket(IAsynTcpSocket* inner,
                                           ISpeedLimit* read_limit,
                                           ISpeedLimit* write_limit,
                                           IAsynTcpSocket** out) {
  return frame_sockets::create_speed_limit_socket(&registry_, inner, read_limit,
                                                  write_limit, out);
}

HRESULT CAsynFrame::CreateSpeedLimit(ISpeedLimit** out) {
  if (!out)
    return E_POINTER;
  // The limit is made without the registry, so this slot needs neither a running manager nor the
  // frame thread.
  auto limit = platform::make_com_object<CSpeedLimit>();
  if (!limit) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  limit->QueryInterface(ISpeedLimit::iid, reinterpret_cast<void**>(out));
  return S_OK;
}

// The connection manager's limits (framework/frame_sockets.h).
HRESULT CAsynFrame::SetMaxSynCount(uint32_t count) {
  return frame_sockets::set_max_syn(&registry_, count);
}
HRESULT CAsynFrame::GetMaxSynCount(uint32_t* count) {
  return frame_sockets::get_max_syn(&registry_, count);
}
HRESULT CAsynFrame::GetSynCount(uint32_t* count) {
  return frame_sockets::get_syn_count(&registry_, count);
}
HRESULT CAsynFrame::SetMaxConnectionCount(uint32_t count) {
  return frame_sockets::set_max_connection(&registry_, count);
}
HRESULT CAsynFrame::GetMaxConnectionCount(uint32_t* count) {
  return frame_sockets::get_max_connection(&registry_, count);
}
HRESULT CAsynFrame::GetConnectionCount(uint32_t* count) {
  return frame_sockets::get_connection_count(&registry_, count);
}

HRESULT CAsynFrame::VerifyProxy(proxy_record* proxy,
                                int cancel_event,
                                uint32_t* result) {
  if (on_frame_thread())
    return E_ACCESSDENIED;  // the test waits for work the frame thread does
  if (!proxy || cancel_event < 0 || !result)
    return E_INVALIDARG;
  // An empty host is the one refusal that also writes *result; the others leave it untouched. In
  // the check after it, a length of 256 still passes and 257 is refused, for the host, the user
  // and the password alike.
  if (proxy->host_length == 0) {
    *result = 1;
    return E_INVALIDARG;
  }
  // The texts are read by their lengths: refuse lengths beyond the fields.
  if (proxy->host_length > kMaxProxyText ||
      proxy->user_length > kMaxProxyText ||
      proxy->password_length > kMaxProxyText)
    return E_INVALIDARG;
  return frame_tls_socks::verify_proxy(&registry_, proxy, cancel_event, result);
}

// A null `size` is not an error: nothing is written and the answer is still S_OK.
HRESULT CAsynFrame::GetBlockSize(uint32_t* size) {
  if (size)
    *size = platform::slip_size();
  return S_OK;
}

// E_FAIL covers both a null `buffer` and a failed allocation; in the second case *buffer has been
// set to null. A slip has to go back through FreeSlip, the counterpart of slip_alloc.
HRESULT CAsynFrame::AllocSlip(void** buffer) {
  if (!buffer)
    return E_FAIL;
  *buffer = platform::slip_alloc();
  return *buffer ? S_OK : E_FAIL;
}

HRESULT CAsynFrame::FreeSlip(void* buffer) {
  platform::slip_free(buffer);
  return S_OK;
}

// A retired slot: the assertion text says in Chinese that AllocBlock is obsolete. Both block slots
// end in this call and have no return value of their own, so they rely on it not returning.
HRESULT CAsynFrame::AllocBlock(uint32_t, void**) {
  vexal_assert_fail("(\"CAsynFrame::AllocBlock已经作废\",NULL)", "vexal_assert",
                    ".\\AsynFrame", 1138);
}

HRESULT CAsynFrame::FreeBlock(void*) {
  vexal_assert_fail("(\"CAsynFrame::FreeBlock已经作废\",NULL)", "vexal_assert",
                    ".\\AsynFrame", 1147);
}

// The two numbers are ignored. The setter is called with length 0 and its own result is passed on,
// so a failing setter makes this slot fail.
HRESULT CAsynFrame::GetLeakInfo(uint32_t, uint32_t, IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  return setter->Set(0, "");
}

HRESULT CAsynFrame::GetLeakSummary(IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  return setter->Set(0, "");
}

HRESULT CAsynFrame::GetDescriptor(int* fd) {
  if (!fd)
    return E_POINTER;
  // Descriptor and Dispatch belong together: both work only in UI-thread mode and answer
  // E_UNEXPECTED otherwise, as they do once the manager is closed.
  manager_use m(this);
  if (!m || !m->ui_thread_mode())
    return E_UNEXPECTED;
  *fd = m->ui_descriptor();
  return S_OK;
}

HRESULT CAsynFrame::Dispatch(uint32_t* next_wait) {
  {
    // The inner block ends this use before the dispatch. A callback that stops the frame reaches
    // close_manager_uses on this same thread, and a use still counted here would make it wait
    // forever.
    manager_use m(this);
    if (!m || !m->ui_thread_mode())
      return E_UNEXPECTED;
    if (!m->is_in_frame_thread())
      return E_ACCESSDENIED;
  }
  // The caller is the frame thread, the one that stops the frame: no use is
  // held while the callbacks run, as one of them may stop it.
  uint32_t next = registry_.io_manager->dispatch_ui();
  // From here on only locals are touched, since a callback may have stopped the frame and deleted
  // the manager. A null `next_wait` just means the caller does not want the value.
  if (next_wait)
    *next_wait = next;
  return S_OK;
}

}  // namespace framework
