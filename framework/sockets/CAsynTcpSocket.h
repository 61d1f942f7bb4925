// CAsynTcpSocket: the TCP stream object the frame makes, and the object an
// accept of a listener (CAsynTcpListener.h) produces. It drives an internal
// device (asyn_socket_device.h) with operations and reports every connect,
// read and write through the operation's completion. The helpers below are
// shared by the frame's other socket objects.
//
// States: a TCP socket is closed until Connect (open, connecting), stays open
// after the connect completes (also after a failed one) until Close; its
// device survives, so a later Connect makes a new socket. A socket made by an
// accept is open and connected from its creation.
//
// Thread-safety: frame thread only; every slot checks it (E_ACCESSDENIED).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/CAsynIoDevice.h"
#include "framework/core/CAsynIoOperation.h"
#include "framework/sockets/asyn_socket_device.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

// Completes `op` with (error, 0 bytes) through the frame queue, as the
// frame's PostAsynIoOperation does: the operation holds a reference until its
// completion has been delivered.
void post_operation_result(CAsynIoOperation* op, int32_t error);

// Finishes an accept stage of a listener: the accepted device becomes a
// CAsynTcpSocket set as the operation's result object (a success without a
// device turns into the failure -1, with no object), then the operation's
// caller is told.
void complete_accept(singleton_instance* s, CAsynIoOperation* op);

class CAsynTcpSocket : public platform::com_object_root<IAsynTcpSocketFull>,
                       public CAsynIoDevice {
 public:
  // A new socket object with an empty device.
  explicit CAsynTcpSocket(singleton_instance* s);
  // Over an accepted connection's device (taken over); open.
  CAsynTcpSocket(singleton_instance* s, asyn_socket_device_imp* device);
  ~CAsynTcpSocket() override;

  HRESULT Read(IAsynIoOperation* operation) override;
  HRESULT Write(IAsynIoOperation* operation) override;
  HRESULT ReadAll(IAsynIoOperation* operation) override;
  HRESULT WriteAll(IAsynIoOperation* operation) override;
  HRESULT Close() override;
  HRESULT Connect(IAsynIoOperation* operation,
                  uint32_t host_length,
                  const char* host,
                  uint16_t port,
                  int32_t priority_bonus) override;
  HRESULT GetLocalAddress(uint32_t* address, uint16_t* port) override;
  HRESULT GetRemoteAddress(uint32_t* address, uint16_t* port) override;
  HRESULT SetReadTimeout(int32_t milliseconds) override;
  HRESULT SetReceiveBufferSize(uint32_t bytes) override;

  asyn_socket_device_imp* socket_device() const { return device_.get(); }

 protected:
  void* query_more(REFIID riid) override;

 private:
  CAsynTcpSocket(singleton_instance* s,
                 asyn_socket_device_imp* device,
                 bool open);

  std::unique_ptr<asyn_socket_device_imp> device_;
  CAsynCompleteIoDevice* full_;  // one reference
};

}  // namespace framework
