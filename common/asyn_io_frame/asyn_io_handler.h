// Owners of asynchronous I/O on the frame thread.
//
// An asyn_io_handler owns asyn_io_operation objects: each operation wraps one
// framework operation (its buffer, the byte range of the next transfer, its
// result) and registers itself with the handler that made it. A device or
// listener starts a transfer on it; when the transfer finishes the frame calls
// back, the operation clears its pending flag and calls the handler's
// on_operation_complete, which reads the outcome and decides what comes next.
//
//   class my_request : public asyn_io_handler {
//     void start() { op_ = new asyn_io_operation(this, 4096); ... }
//     void on_operation_complete(asyn_io_operation* op) override { ... }
//     void reset() override { release_all_operations(); }
//   };
//
// Releasing an operation cancels it first when it is pending, and a cancelled
// operation is never called back, so a handler that releases its operations
// (its destructor releases them all) hears nothing more.
//
// Thread-safety: frame thread only, like the framework objects they use; the
// operation set is guarded by its own lock all the same.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>

#include "common/asyn_io_frame/event_adapters.h"
#include "common/com_utility/mutex.h"
#include "interfaces/framework.h"
#include "platform/com/com.h"

namespace frame_client {

class asyn_io_operation;

// The frame on which the client's operations, sockets and speed limits are
// made: the module's frame (asyn_io_frame), unless a test installed another.
IAsynFrame* client_frame();
// Tests only: null restores the module's frame.
void set_client_frame_for_testing(IAsynFrame* frame);

// Operation kinds set by the devices and the listener.
enum asyn_operation_kind : int32_t {
  operation_kind_none = 0,
  operation_kind_read = 2,
  operation_kind_write = 3,
  operation_kind_connect = 4,  // also the TLS handshake
  operation_kind_accept = 5,
  operation_kind_bind = 6,
};

// Thrown by the operation's constructor when the framework operation or its
// buffer cannot be made.
class operation_exception : public std::runtime_error {
 public:
  operation_exception() : std::runtime_error("new asyn_io_operation failed.") {}
};

class asyn_io_handler : public timeout_handler {
 public:
  asyn_io_handler() = default;
  // Releases every operation (cancelling the pending ones).
  ~asyn_io_handler() override;

  virtual void on_operation_complete(asyn_io_operation* operation);
  // Back to the idle state.
  virtual void reset() = 0;

  // Called by the operation's constructor and destructor only.
  void add_operation(asyn_io_operation* operation);
  void remove_operation(asyn_io_operation* operation);
  // Removes, cancels when pending, and deletes. The operation must be this
  // handler's ("operation_ptr->handler_ptr() == this").
  void release_operation(asyn_io_operation* operation);
  void release_all_operations();
  // Cancels, deletes and removes only the pending operations.
  void cancel_pending_operations();
  size_t operation_count();

 private:
  std::set<asyn_io_operation*> m_operations;  // guarded by m_lock
  mutex m_lock;
};

class asyn_io_operation : public asyn_io_operation_events {
 public:
  // Makes the framework operation with its own sink and, when buffer_size is
  // not 0, its buffer; throws operation_exception when either fails (the
  // handler then holds nothing of it).
  asyn_io_operation(asyn_io_handler* handler, uint32_t buffer_size);
  ~asyn_io_operation() override;

  HRESULT on_complete(IAsynIoOperation* operation) override;
  virtual void notify_handler();

  // Both outputs start at 0; true when the error code is 0.
  bool get_result(uint32_t* bytes, int32_t* error);
  // No completion is delivered afterwards; the handler pointer is cleared.
  void cancel();

  asyn_io_handler* handler_ptr() const { return m_io_handler_ptr; }
  bool is_pending() const { return m_pending; }
  int32_t kind() const { return m_kind; }
  // Marks a transfer started by a device or listener.
  void set_started(int32_t kind) {
    m_kind = kind;
    m_pending = true;
  }
  uint8_t* buffer();
  uint32_t buffer_size();
  // Takes the attached object (the accepted socket of a listener): one
  // reference for the caller; the operation keeps none.
  HRESULT detach_object(IUnknown** out);
  IAsynIoOperation* framework_operation() const { return m_spAsynIoOperation; }

 private:
  IAsynIoOperation* m_spAsynIoOperation = nullptr;  // one reference
  IAsynIoOperationEvents* m_events = nullptr;       // one reference
  asyn_io_handler* m_io_handler_ptr;
  int32_t m_kind = operation_kind_none;
  bool m_pending = false;
};

}  // namespace frame_client
