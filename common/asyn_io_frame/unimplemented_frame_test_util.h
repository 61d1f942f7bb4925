// A frame (IAsynFrame) that answers E_NOTIMPL to every slot, for the tests'
// fakes of the frame to derive from and override only what their tests use.
#pragma once

#include "interfaces/framework.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/framework_tls.h"
#include "platform/com/object.h"

namespace frame_client {

namespace frame_test {

// Gives each IAsynFrame slot a body, so a derived fake is a concrete class even when it overrides
// only a few, as scripted::frame does with the thread check, the operation maker and the TCP, TLS,
// proxy and speed-limit sockets. A slot the fake leaves alone fails at once through its HRESULT:
// nothing is queued, no sink is called back and no state is kept. When IAsynFrame gains a pure
// virtual slot, it needs a body here too, or the fakes stop compiling; `override` makes the
// compiler reject a signature that has drifted.
class unimplemented_frame : public platform::com_object_root<IAsynFrame> {
 public:
  // E_NOTIMPL is a failing HRESULT, so code that tests this with SUCCEEDED() sees itself off the
  // frame's thread. scripted::frame answers S_OK instead.
  HRESULT IsInAsynFrameThread() override { return E_NOTIMPL; }
  // The out pointer is not written, so a caller has to test the HRESULT before using it. The sink
  // gets no reference and no completion.
  HRESULT CreateAsynIoOperation(IAsynIoOperationEvents*,
                                IAsynIoOperation**) override {
    return E_NOTIMPL;
  }
  // An override hands out a pointer that already carries a reference for the caller, as make() in
  // scripted::frame does with AddRef.
  HRESULT CreateTcpSocket(IAsynTcpSocket**) override { return E_NOTIMPL; }
  HRESULT CreateSSLSocket(IAsynTcpSocket*, IAsynSSLSocket**) override {
    return E_NOTIMPL;
  }
  // The host arrives as a length followed by its characters, and scripted::frame builds its string
  // from both; an override should not count on a terminating zero.
  HRESULT CreateSock5TcpSocket(IAsynTcpSocket*,
                               uint32_t,
                               uint32_t,
                               const char*,
                               uint16_t,
                               uint32_t,
                               const char*,
                               uint32_t,
                               const char*,
                               IAsynProxyTcpSocket**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateProxySSLSocket(IAsynTcpSocket*,
                               uint32_t,
                               uint32_t,
                               const char*,
                               uint16_t,
                               uint32_t,
                               const char*,
                               uint32_t,
                               const char*,
                               IAsynProxySSLSocket**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateSpeedLimitSocket(IAsynTcpSocket*,
                                 ISpeedLimit*,
                                 ISpeedLimit*,
                                 IAsynTcpSocket**) override {
    return E_NOTIMPL;
  }
  // Unlike the other makers, this one clears the out pointer before failing, so a caller that
  // looks at the pointer rather than the HRESULT finds null.
  HRESULT CreateSpeedLimit(ISpeedLimit** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Advise(IAsynFrameEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(IAsynFrameEvents*) override { return E_NOTIMPL; }
  // No timer is started, so the sink never gets a tick from this frame; a test that needs one has
  // to override this slot.
  HRESULT SetTimer(IAsynTimerEvents*, uintptr_t, uint32_t, BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT KillTimer(IAsynTimerEvents*, uintptr_t) override { return E_NOTIMPL; }
  HRESULT KillTimers(IAsynTimerEvents*) override { return E_NOTIMPL; }
  HRESULT AdviseMessage(IAsynMessageEvents*) override { return E_NOTIMPL; }
  HRESULT UnadviseMessage(IAsynMessageEvents*) override { return E_NOTIMPL; }
  // The message and its two arguments are dropped, not queued, so nothing is delivered later.
  HRESULT PostMessage(IAsynMessageEvents*,
                      uint32_t,
                      uintptr_t,
                      uintptr_t) override {
    return E_NOTIMPL;
  }
  HRESULT SendMessage(IAsynMessageEvents*,
                      uint32_t,
                      uintptr_t,
                      uintptr_t) override {
    return E_NOTIMPL;
  }
  // The operation is neither queued nor given a result. In a scripted frame, completions reach the
  // queue through operation::complete() instead.
  HRESULT PostAsynIoOperation(IAsynIoOperation*) override { return E_NOTIMPL; }
  // Pending operations are left as they are; a scripted operation is cancelled through its own
  // Cancel(), which drops its sink.
  HRESULT CancelAsynIoOperations(IAsynIoOperationEvents*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateFileScatterOperation(IAsynIoOperationEvents*,
                                     IAsynFileScatterOperation**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateTcpListener(IAsynTcpListener**) override { return E_NOTIMPL; }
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
                                 IAsynTcpListener**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateUdpSocket(IAsynUdpSocket**) override { return E_NOTIMPL; }
  // Fails on the spot without touching the disk or the operation, so no completion follows.
  HRESULT CreateFileByPath(IAsynIoOperation*,
                           uint64_t,
                           uint32_t,
                           const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT ExtendFileByPath(IAsynIoOperation*,
                           uint64_t,
                           uint32_t,
                           const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateFile(IAsynFile**) override { return E_NOTIMPL; }
  HRESULT CreateIcmpSocket(IAsynIcmpSocket**) override { return E_NOTIMPL; }
  HRESULT CreateDns(IAsynDns**) override { return E_NOTIMPL; }
  HRESULT SetMaxSynCount(uint32_t) override { return E_NOTIMPL; }
  // The count is left unwritten here and in the getters below, so the caller's variable keeps its
  // earlier value.
  HRESULT GetMaxSynCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetSynCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT SetMaxConnectionCount(uint32_t) override { return E_NOTIMPL; }
  HRESULT GetMaxConnectionCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetConnectionCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT VerifyProxy(proxy_record*, int, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT GetBlockSize(uint32_t*) override { return E_NOTIMPL; }
  HRESULT AllocSlip(void**) override { return E_NOTIMPL; }
  HRESULT FreeSlip(void*) override { return E_NOTIMPL; }
  // No memory is handed out, so after this failure there is nothing to give back to FreeBlock().
  HRESULT AllocBlock(uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT FreeBlock(void*) override { return E_NOTIMPL; }
  HRESULT CreateUdpSocket2(IAsynUdpSocket2**) override { return E_NOTIMPL; }
  HRESULT CreateTcpListener2(IAsynTcpListener2**) override { return E_NOTIMPL; }
  HRESULT CreateSock5UdpSocket(uint32_t,
                               const char*,
                               uint16_t,
                               uint32_t,
                               const char*,
                               uint32_t,
                               const char*,
                               IAsynUdpSocket2**) override {
    return E_NOTIMPL;
  }
  HRESULT PurgeMessages(IAsynMessageEvents*) override { return E_NOTIMPL; }
};

}  // namespace frame_test

}  // namespace frame_client
