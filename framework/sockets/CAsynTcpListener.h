// CAsynTcpListener: a listening TCP socket the frame makes, whose accepts
// produce CAsynTcpSocket objects (the operation's result object). It drives
// an internal device (asyn_socket_device.h) and reports every listen and
// accept through the operation's completion.
//
// States: a listener listens from a successful ListenOn to Close.
//
// Thread-safety: frame thread only; every slot checks it (E_ACCESSDENIED).

#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/CAsynIoOperation.h"
#include "framework/sockets/asyn_socket_device.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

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

}  // namespace framework
