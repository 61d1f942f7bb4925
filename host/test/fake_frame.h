// A small stand-in for the framework's frame, for tests of the host: one
// frame thread serving repeating and one-shot timers and frame messages
// (posted and sent), frame-event sinks, and trivial speed limits. Every other
// slot answers E_NOTIMPL.
//
// Thread-safety: as the real frame: message, advise and speed-limit slots from
// any thread; timers only on the frame thread (E_ACCESSDENIED elsewhere).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/com_utility/EventsRaiser.h"
#include "interfaces/framework.h"
#include "platform/com/object.h"

class fake_frame : public platform::com_object_root<IAsynFrame>,
                   public CEventsRaiser<IAsynFrameEvents> {
 public:
  fake_frame();
  ~fake_frame() override;

  // Starts the frame thread, which first tells the frame-event sinks.
  void start();
  // Tells the sinks of the stop on the frame thread, discards what is queued
  // and ends the thread; waits for it.
  void stop();

  HRESULT Advise(IAsynFrameEvents* sink) override;
  HRESULT Unadvise(IAsynFrameEvents* sink) override;
  HRESULT SetTimer(IAsynTimerEvents* sink,
                   uintptr_t id,
                   uint32_t ms,
                   BOOL repeat) override;
  HRESULT KillTimer(IAsynTimerEvents* sink, uintptr_t id) override;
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
  HRESULT CreateSpeedLimit(ISpeedLimit** out) override;

  HRESULT CreateAsynIoOperation(IAsynIoOperationEvents*,
                                IAsynIoOperation**) override;
  HRESULT PostAsynIoOperation(IAsynIoOperation*) override;
  HRESULT CancelAsynIoOperations(IAsynIoOperationEvents*) override;
  HRESULT CreateFileScatterOperation(IAsynIoOperationEvents*,
                                     IAsynFileScatterOperation**) override;
  HRESULT CreateTcpListener(IAsynTcpListener**) override;
  HRESULT CreateSock5TcpListener(uint32_t,
                                 const char*,
                                 uint16_t,
                                 uint32_t,
                                 const char*,
                                 uint32_t,
                                 const char*,
                                 uint32_t,
                                 const char*,
                                 uint16_t,
                                 IAsynTcpListener**) override;
  HRESULT CreateTcpSocket(IAsynTcpSocket**) override;
  HRESULT CreateUdpSocket(IAsynUdpSocket**) override;
  HRESULT CreateFileByPath(IAsynIoOperation*,
                           uint64_t,
                           uint32_t,
                           const char16_t*) override;
  HRESULT ExtendFileByPath(IAsynIoOperation*,
                           uint64_t,
                           uint32_t,
                           const char16_t*) override;
  HRESULT CreateFile(IAsynFile**) override;
  HRESULT CreateIcmpSocket(IAsynIcmpSocket**) override;
  HRESULT CreateDns(IAsynDns**) override;
  HRESULT CreateSSLSocket(IAsynTcpSocket*, IAsynSSLSocket**) override;
  HRESULT CreateSock5TcpSocket(IAsynTcpSocket*,
                               uint32_t,
                               uint32_t,
                               const char*,
                               uint16_t,
                               uint32_t,
                               const char*,
                               uint32_t,
                               const char*,
                               IAsynProxyTcpSocket**) override;
  HRESULT CreateSpeedLimitSocket(IAsynTcpSocket*,
                                 ISpeedLimit*,
                                 ISpeedLimit*,
                                 IAsynTcpSocket**) override;
  HRESULT SetMaxSynCount(uint32_t) override;
  HRESULT GetMaxSynCount(uint32_t*) override;
  HRESULT GetSynCount(uint32_t*) override;
  HRESULT SetMaxConnectionCount(uint32_t) override;
  HRESULT GetMaxConnectionCount(uint32_t*) override;
  HRESULT GetConnectionCount(uint32_t*) override;
  HRESULT VerifyProxy(proxy_record*, int, uint32_t*) override;
  HRESULT GetBlockSize(uint32_t*) override;
  HRESULT AllocSlip(void**) override;
  HRESULT FreeSlip(void*) override;
  HRESULT AllocBlock(uint32_t, void**) override;
  HRESULT FreeBlock(void*) override;
  HRESULT CreateProxySSLSocket(IAsynTcpSocket*,
                               uint32_t,
                               uint32_t,
                               const char*,
                               uint16_t,
                               uint32_t,
                               const char*,
                               uint32_t,
                               const char*,
                               IAsynProxySSLSocket**) override;
  HRESULT CreateUdpSocket2(IAsynUdpSocket2**) override;
  HRESULT CreateTcpListener2(IAsynTcpListener2**) override;
  HRESULT CreateSock5UdpSocket(uint32_t,
                               const char*,
                               uint16_t,
                               uint32_t,
                               const char*,
                               uint32_t,
                               const char*,
                               IAsynUdpSocket2**) override;
  HRESULT PurgeMessages(IAsynMessageEvents* sink) override;

 private:
  struct message {
    platform::com_ptr<IAsynMessageEvents> sink;
    uint32_t id;
    uintptr_t first, second;
    // Set for a sent message: its outcome, written under lock_.
    int* outcome = nullptr;
  };
  struct timer {
    platform::com_ptr<IAsynTimerEvents> sink;
    uintptr_t id;
    uint32_t period;
    bool repeat;
    std::chrono::steady_clock::time_point due;
  };

  void run();
  // Removes the queued messages of `sink` (all when null) and tells each
  // sink of its discarded ones; called without lock_.
  void discard(IAsynMessageEvents* sink);

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable sent_;
  std::deque<message> queue_;                       // guarded by lock_
  std::vector<timer> timers_;                       // frame thread only
  std::vector<IAsynMessageEvents*> message_sinks_;  // guarded by lock_
  bool stopping_ = false;                           // guarded by lock_
  bool running_ = false;                            // guarded by lock_
  std::thread thread_;
  std::thread::id frame_thread_;
};
