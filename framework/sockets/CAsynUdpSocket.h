// CAsynUdpSocket: the datagram socket object the frame makes. It drives an
// internal device (asyn_socket_device.h) with operations and reports every
// bind, read and write through the operation's completion.
//
// States: a UDP socket is open from Bind to Close.
//
// Thread-safety: frame thread only; every slot checks it (E_ACCESSDENIED).

#pragma once

#include <cstdint>

#include "framework/core/CAsynIoDevice.h"
#include "framework/core/CAsynIoOperation.h"
#include "framework/sockets/asyn_socket_device.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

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
