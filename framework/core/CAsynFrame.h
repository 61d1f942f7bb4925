// CAsynFrame: the frame service object. It owns the frame registry and its
// managers from start to stop, serves the IAsynFrame slots (timers, frame
// messages, operations, speed limits, slip buffers), raises IAsynFrameEvents
// when the frame thread starts and ends, and keeps objects alive on behalf of
// other threads (the kept-object list, swept every second).
//
// Timers: a table (sink, id) -> CAsynFrameTimer, frame thread only. A one-shot
// timer leaves the table before its sink runs, so the sink may set the same
// id again from OnTimer.
//
// Messages: a posted or sent message is a record (CAsynFrameMessage) queued to
// the frame thread and delivered to its sink there, while the sink is still
// advised. Unadvise and Purge discard what is pending (OnMessageDiscarded on
// the calling thread); a sender waiting for a discarded message gets E_FAIL.
// A message that can no longer reach the frame thread (the frame stopped
// while it was queued, or was already stopped) is released with a failure,
// so no sender waits for ever.
//
// Thread-safety: each slot says which threads may call it (interfaces/
// framework.h). The advised message sinks and the pending messages are
// guarded by the frame lock (re-entrant); the kept-object list by its own
// lock; the timer table is frame-thread only. Start and Stop run on the
// thread that drives the host. Slots that other threads may call reach the
// I/O manager through a counted use (manager_use); the stop takes the manager
// out of their reach and waits for the uses in progress before deleting it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/com_utility/EventsRaiser.h"
#include "common/com_utility/mutex.h"
#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/singleton_instance.h"
#include "framework/core/timer_manager.h"
#include "interfaces/framework.h"
#include "platform/com/object.h"

struct IDownloadLib;
namespace platform {
class event;
}

namespace framework {

class CAsynFrame;

// One timer set through IAsynFrame::SetTimer.
class CAsynFrameTimer : public timeout_handler, public with_singleton {
 public:
  CAsynFrameTimer(singleton_instance* s,
                  IAsynTimerEvents* sink,
                  uintptr_t timer_id,
                  bool repeat);
  ~CAsynFrameTimer() override;
  void on_timer(uintptr_t timer_id) override;

 private:
  IAsynTimerEvents* sink_;  // one reference
  uintptr_t timer_id_;
  bool repeat_;
};

// One frame message: a record of the frame's handler with the marker kind.
class CAsynFrameMessage : public asyn_io_operation {
 public:
  CAsynFrameMessage(singleton_instance* s,
                    asyn_io_handler_base* handler,
                    IAsynMessageEvents* sink,
                    uint32_t message,
                    uintptr_t first,
                    uintptr_t second,
                    platform::event* done,
                    platform::event* success);
  // A message destroyed while it still holds its done event signals it (the
  // sender then gets E_FAIL) and releases its sink.
  ~CAsynFrameMessage() override;

  IAsynMessageEvents* sink = nullptr;  // one reference; null once discarded
  uint32_t message;
  uintptr_t first;
  uintptr_t second;
  platform::event* done;     // null for a posted message
  platform::event* success;  // null for a posted message
};

class CAsynFrame : public frame_plugin,
                   public platform::com_object_root<IAsynFrame3,
                                                    IInterfaceLeak,
                                                    IAsynFramePlugin>,
                   public CEventsRaiser<IAsynFrameEvents>,
                   public asyn_io_handler,
                   public timeout_handler,
                   public IAsynFrameUiPump {
 public:
  CAsynFrame();
  ~CAsynFrame() override;

  // IUnknown: one identity for every face.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return com_object_root::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return com_object_root::AddRef(); }
  ULONG Release() override { return com_object_root::Release(); }

  // The start sequence, with the host that gets the frame registered (null:
  // nothing is registered). E_UNEXPECTED when already started.
  HRESULT start_frame(IDownloadLib* host,
                      int run_in_ui_thread,
                      ISetting* setting,
                      IStatDat* statistics);
  // The stop sequence. E_UNEXPECTED when not started.
  HRESULT stop_frame();

  // The kept-object list: keep adds the object with one reference unless it
  // is there already; the sweep drops objects only the list still holds.
  void keep(IUnknown* object);
  void unkeep(IUnknown* object);
  void sweep();
  size_t kept_count();

  singleton_instance* registry() { return &registry_; }
  // Messages posted or sent to the sink and not yet delivered or discarded.
  size_t pending_message_count(IAsynMessageEvents* sink);

  // IAsynFrame
  HRESULT Advise(IAsynFrameEvents* sink) override;
  HRESULT Unadvise(IAsynFrameEvents* sink) override;
  HRESULT SetTimer(IAsynTimerEvents* sink,
                   uintptr_t timer_id,
                   uint32_t milliseconds,
                   BOOL repeat) override;
  HRESULT KillTimer(IAsynTimerEvents* sink, uintptr_t timer_id) override;
  HRESULT KillTimers(IAsynTimerEvents* sink) override;
  HRESULT AdviseMessage(IAsynMessageEvents* sink) override;
  HRESULT UnadviseMessage(IAsynMessageEvents* sink) override;
  HRESULT PostMessage(IAsynMessageEvents* sink,
                      uint32_t message,
                      uintptr_t first,
                      uintptr_t second) override;
  HRESULT SendMessage(IAsynMessageEvents* sink,
                      uint32_t message,
                      uintptr_t first,
                      uintptr_t second) override;
  HRESULT IsInAsynFrameThread() override;
  HRESULT CreateAsynIoOperation(IAsynIoOperationEvents* sink,
                                IAsynIoOperation** out) override;
  HRESULT PostAsynIoOperation(IAsynIoOperation* operation) override;
  HRESULT CancelAsynIoOperations(IAsynIoOperationEvents* sink) override;
  HRESULT CreateFileScatterOperation(IAsynIoOperationEvents* sink,
                                     IAsynFileScatterOperation** out) override;
  HRESULT CreateTcpListener(IAsynTcpListener** out) override;
  HRESULT CreateSock5TcpListener(uint32_t proxy_host_length,
                                 const char* proxy_host,
                                 uint16_t proxy_port,
                                 uint32_t user_length,
                                 const char* user,
                                 uint32_t password_length,
                                 const char* password,
                                 uint32_t target_host_length,
                                 const char* target_host,
                                 uint16_t target_port,
                                 IAsynTcpListener** out) override;
  HRESULT CreateTcpSocket(IAsynTcpSocket** out) override;
  HRESULT CreateUdpSocket(IAsynUdpSocket** out) override;
  HRESULT CreateFileByPath(IAsynIoOperation* operation,
                           uint64_t size,
                           uint32_t path_length,
                           const char16_t* path) override;
  HRESULT ExtendFileByPath(IAsynIoOperation* operation,
                           uint64_t size,
                           uint32_t path_length,
                           const char16_t* path) override;
  HRESULT CreateFile(IAsynFile** out) override;
  HRESULT CreateIcmpSocket(IAsynIcmpSocket** out) override;
  HRESULT CreateDns(IAsynDns** out) override;
  HRESULT CreateSSLSocket(IAsynTcpSocket* carrier,
                          IAsynSSLSocket** out) override;
  HRESULT CreateSock5TcpSocket(IAsynTcpSocket* socket,
                               uint32_t proxy_type,
                               uint32_t proxy_host_length,
                               const char* proxy_host,
                               uint16_t proxy_port,
                               uint32_t user_length,
                               const char* user,
                               uint32_t password_length,
                               const char* password,
                               IAsynProxyTcpSocket** out) override;
  HRESULT CreateSpeedLimit(ISpeedLimit** out) override;
  HRESULT CreateSpeedLimitSocket(IAsynTcpSocket* inner,
                                 ISpeedLimit* read_limit,
                                 ISpeedLimit* write_limit,
                                 IAsynTcpSocket** out) override;
  HRESULT SetMaxSynCount(uint32_t count) override;
  HRESULT GetMaxSynCount(uint32_t* count) override;
  HRESULT GetSynCount(uint32_t* count) override;
  HRESULT SetMaxConnectionCount(uint32_t count) override;
  HRESULT GetMaxConnectionCount(uint32_t* count) override;
  HRESULT GetConnectionCount(uint32_t* count) override;
  HRESULT VerifyProxy(proxy_record* proxy,
                      int cancel_event,
                      uint32_t* result) override;
  HRESULT GetBlockSize(uint32_t* size) override;
  HRESULT AllocSlip(void** buffer) override;
  HRESULT FreeSlip(void* buffer) override;
  HRESULT AllocBlock(uint32_t size, void** buffer) override;
  HRESULT FreeBlock(void* buffer) override;
  HRESULT CreateProxySSLSocket(IAsynTcpSocket* carrier,
                               uint32_t proxy_type,
                               uint32_t proxy_host_length,
                               const char* proxy_host,
                               uint16_t proxy_port,
                               uint32_t user_length,
                               const char* user,
                               uint32_t password_length,
                               const char* password,
                               IAsynProxySSLSocket** out) override;
  HRESULT CreateUdpSocket2(IAsynUdpSocket2** out) override;
  HRESULT CreateTcpListener2(IAsynTcpListener2** out) override;
  HRESULT CreateSock5UdpSocket(uint32_t proxy_host_length,
                               const char* proxy_host,
                               uint16_t proxy_port,
                               uint32_t user_length,
                               const char* user,
                               uint32_t password_length,
                               const char* password,
                               IAsynUdpSocket2** out) override;
  HRESULT PurgeMessages(IAsynMessageEvents* sink) override;

  // IAsynFramePlugin
  HRESULT Start(int run_in_ui_thread,
                ISetting* setting,
                IStatDat* statistics,
                int reserved) override;
  HRESULT Stop() override;

  // IInterfaceLeak
  HRESULT GetLeakInfo(uint32_t reserved1,
                      uint32_t reserved2,
                      IStringSetter* setter) override;
  HRESULT GetLeakSummary(IStringSetter* setter) override;

  // IAsynFrameUiPump (answered only in UI-thread mode)
  HRESULT GetDescriptor(int* fd) override;
  HRESULT Dispatch(uint32_t* next_wait) override;

  // frame_plugin
  void on_thread_start() override;
  void on_loop_start() override {}
  void on_loop_end() override {}
  void on_thread_stop() override;

  // asyn_io_handler: completions of the frame's message records.
  void on_complete(asyn_io_operation* operation) override;
  void on_abandon(asyn_io_operation* operation) override;
  void on_stop_request() override {}

  // timeout_handler: the housekeeping timer (id 1).
  void on_timer(uintptr_t timer_id) override;

 protected:
  void* query_more(REFIID riid) override;

 private:
  // The I/O manager for the length of one call from any thread, or null when
  // the frame is not running. A use never blocks and holds no lock while it
  // lasts; the stop waits for every use in progress to end.
  class manager_use {
   public:
    explicit manager_use(CAsynFrame* frame);
    ~manager_use();
    manager_use(const manager_use&) = delete;
    manager_use& operator=(const manager_use&) = delete;
    asyn_io_manager* get() const { return manager_; }
    asyn_io_manager* operator->() const { return manager_; }
    explicit operator bool() const { return manager_ != nullptr; }

   private:
    CAsynFrame* frame_;
    asyn_io_manager* manager_;
  };
  // Ends the uses: later ones see no manager; returns once those in progress
  // have ended.
  void close_manager_uses();

  bool on_frame_thread();
  HRESULT post_message(IAsynMessageEvents* sink,
                       uint32_t message,
                       uintptr_t first,
                       uintptr_t second,
                       platform::event* done,
                       platform::event* success);
  // Takes the message out of the pending table (under the frame lock);
  // true when it was there.
  bool unlist_message(CAsynFrameMessage* msg);
  void discard_pending(IAsynMessageEvents* sink);
  void clear_timers();
  void release_kept();

  singleton_instance registry_;
  IDownloadLib* host_ = nullptr;  // one reference while started with a host

  std::mutex use_lock_;
  std::condition_variable uses_ended_;
  asyn_io_manager* usable_ = nullptr;  // guarded by use_lock_
  int uses_ = 0;                       // guarded by use_lock_

  // frame thread only
  std::map<std::pair<IAsynTimerEvents*, uintptr_t>, CAsynFrameTimer*> timers_;

  mutex lock_;                                   // the frame lock
  std::set<IAsynMessageEvents*> message_sinks_;  // guarded by lock_, refs
  std::multimap<IAsynMessageEvents*, CAsynFrameMessage*>
      pending_;  // guarded by lock_, in posting order per sink

  mutex kept_lock_;
  std::vector<IUnknown*> kept_;  // guarded by kept_lock_, one reference each
};

}  // namespace framework
