// The plain socket objects the frame makes: CAsynTcpSocket (a TCP stream),
// CAsynTcpListener (a listening TCP socket whose accepts produce
// CAsynTcpSocket objects) and CAsynUdpSocket (datagrams). Each drives an
// internal device (asyn_socket_device.h) with operations and reports every
// connect, accept, read and write through the operation's completion.
//
// States: a TCP socket is closed until Connect (open, connecting), stays open
// after the connect completes (also after a failed one) until Close; its
// device survives, so a later Connect makes a new socket. A socket made by an
// accept is open and connected from its creation. A UDP socket is open from
// Bind to Close; a listener listens from a successful ListenOn to Close.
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

class CAsynTcpListener
    : public platform::com_object_root<IAsynTcpListenerFull,
                                       CAsynIoOperationLayer>,
      public with_singleton {
 public:
  explicit CAsynTcpListener(singleton_instance* s);
  ~CAsynTcpListener() override;

  HRESULT Listen(uint16_t port, IAsynIoOperation* operation) override;
  HRESULT GetLocalAddress(IStringSetter* address, uint16_t* port) override;
  HRESULT Accept(IAsynIoOperation* operation) override;
  HRESULT Close() override;
  HRESULT ListenOn(uint32_t address,
                   uint16_t port,
                   IAsynIoOperation* operation) override;

  // The accept's stage: a successful accept becomes a CAsynTcpSocket, the
  // operation's result object.
  void on_stage_complete(CAsynIoOperation* operation,
                         const io_stage_values& values) override;

  bool is_listening() const { return listening_; }

 protected:
  void* query_more(REFIID riid) override;

 private:
  bool in_frame_thread() const;

  bool listening_ = false;
  std::unique_ptr<asyn_socket_device_imp> device_;
};

class CAsynUdpSocket
    : public platform::com_object_root<IAsynUdpSocketFull, IAsynUdpSocket2Full>,
      public CAsynIoDevice {
 public:
  explicit CAsynUdpSocket(singleton_instance* s);
  ~CAsynUdpSocket() override;

  HRESULT Read(IAsynIoOperation* operation) override;
  HRESULT Write(IAsynIoOperation* operation) override;
  HRESULT ReadAll(IAsynIoOperation* operation) override;
  HRESULT WriteAll(IAsynIoOperation* operation) override;
  HRESULT Close() override;
  HRESULT Bind(uint16_t port) override;
  HRESULT Bind(uint32_t address,
               uint16_t port,
               IAsynIoOperation* operation) override;
  HRESULT GetLocalAddress(uint32_t* address, uint16_t* port) override;

 protected:
  void* query_more(REFIID riid) override;

 private:
  // The bind of both forms: S_OK, or the failure's code in `error`.
  bool bind(uint32_t address, uint16_t port, int32_t* error);

  asyn_udp_device device_;
  CAsynCompleteIoDevice* full_;  // one reference
};

}  // namespace framework
