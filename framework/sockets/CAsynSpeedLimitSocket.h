// CAsynSpeedLimitSocket: a TCP socket held to byte budgets. Every Read and
// Write asks its direction's speed limit how many bytes it may move now,
// shortens the operation's I/O range to that many, and reports the bytes
// actually moved when the operation completes. With an empty budget the
// operation waits on a one-shot frame timer for the time the limit names and
// is then tried again. No data is copied: each granted portion goes straight
// between the caller's buffer and the inner socket.
//
// A grant the inner socket did not use up (a TLS socket takes one record of
// a larger write; a read ends with what has arrived) is kept for the
// direction's next operation, which asks the limit only for what it needs
// beyond it: every byte granted is moved, and none twice.
//
// After a completion a read keeps its shortened range (offset, granted); a
// write gets the range its caller set back. Close cancels a waiting read or
// write: its sink hears nothing more and its timer is killed.
//
// Timer ids: 0 the waiting read, 1 the waiting write.
//
// Thread-safety: frame thread only (timers fire and completions arrive
// there); the inner socket checks the thread for every call it receives.
// Destroying the object while an operation waits for budget is a failed
// check: close it first.
#pragma once

#include "framework/core/CAsynIoDevice.h"
#include "framework/core/CAsynIoOperation.h"
#include "framework/core/timer_manager.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

class CAsynSpeedLimitSocket
    : public platform::com_object_root<IAsynTcpSocketFull,
                                       CAsynIoOperationLayer>,
      public timeout_handler,
      public with_singleton {
 public:
  // inner: the socket the transfers go to (one reference); either limit may
  // be null (no limit in that direction).
  CAsynSpeedLimitSocket(singleton_instance* s,
                        IAsynTcpSocket* inner,
                        ISpeedLimit* read_limit,
                        ISpeedLimit* write_limit);
  ~CAsynSpeedLimitSocket() override;

  // Answers IAsynTcpSocket, IAsynIoDevice and IUnknown only.
  HRESULT QueryInterface(REFIID riid, void** object) override;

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

  void on_stage_complete(CAsynIoOperation* operation,
                         const io_stage_values& values) override;
  void on_timer(uintptr_t timer_id) override;

  // Whether an operation waits for budget in that direction.
  bool waiting(bool read) const { return slot(read) != nullptr; }

 private:
  HRESULT limited(IAsynIoOperation* operation, bool read);
  CAsynIoOperation* const& slot(bool read) const {
    return read ? read_waiting_ : write_waiting_;
  }
  CAsynIoOperation*& slot(bool read) {
    return read ? read_waiting_ : write_waiting_;
  }
  void drop_waiting(bool read);

  IAsynTcpSocketFull* inner_;                  // one reference
  ISpeedLimit* read_limit_;                    // one reference or null
  ISpeedLimit* write_limit_;                   // one reference or null
  CAsynIoOperation* read_waiting_ = nullptr;   // one reference
  CAsynIoOperation* write_waiting_ = nullptr;  // one reference
  uint32_t read_unspent_ = 0;   // granted and not moved, for the next read
  uint32_t write_unspent_ = 0;  // and the next write
  CAsynCompleteIoDevice* full_;                // one reference
};

}  // namespace framework
