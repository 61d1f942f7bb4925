// Owners of asynchronous I/O on the frame thread.
//
// An asyn_io_handler owns asyn_io_operation objects, each wrapping one frame
// operation bound to the handler's completion sink. A device starts a
// transfer on an operation; when it finishes, the frame calls the sink and
// the handler's on_operation_complete receives the operation, whose result
// it reads with get_result.
//
//   class fetcher : public asyn_io_handler {
//     void start() { op_ = new_operation(65536); device_->read(op_, ...); }
//     void on_operation_complete(asyn_io_operation* op) override { ... }
//   };
//
// A handler delivers completions only for operations it still holds:
// release_operation and the handler's destructor cancel and delete them, and
// the destructor detaches the sink first, so a completion that arrives late
// (for a released operation, or after the handler is gone) reaches nobody.
//
// Operation kinds: 0 new, 1 connect, 2 socket read, 3 socket write,
// 101 file create, 105 file resize.
//
// Thread-safety: frame thread only; nothing here locks. The sink counts its
// references with interlocked operations.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace p2sp {

class asyn_io_handler;

enum asyn_operation_kind : int32_t {
  operation_kind_new = 0,
  operation_kind_connect = 1,
  operation_kind_read = 2,
  operation_kind_write = 3,
  operation_kind_file_create = 101,
  operation_kind_file_resize = 105,
};

class asyn_io_operation {
 public:
  // Asks the frame for an operation bound to the handler's sink, registers
  // with the handler and, for a size above 0, gives the operation a buffer.
  // valid() tells whether all of it worked.
  asyn_io_operation(asyn_io_handler* handler, uint32_t buffer_size);
  asyn_io_operation(const asyn_io_operation&) = delete;
  asyn_io_operation& operator=(const asyn_io_operation&) = delete;
  // Cancels and releases the frame operation (no completion follows). The
  // handler's release_operation unregisters it.
  virtual ~asyn_io_operation();

  bool valid() const { return valid_; }
  // Completes the operation at once without I/O; its completion comes like
  // any other.
  HRESULT complete_now();
  // The finished operation's error code and byte count; true for error 0.
  bool get_result(int32_t* error, uint32_t* bytes);
  uint8_t* buffer();
  uint32_t buffer_size();
  // The file position of the next file read or write.
  HRESULT set_position(uint64_t position);

  IAsynIoOperation* operation() const { return operation_.get(); }
  asyn_io_handler* handler() const { return handler_; }

  int32_t kind = operation_kind_new;
  int32_t tag = -1;

 private:
  platform::com_ptr<IAsynIoOperation> operation_;
  asyn_io_handler* handler_;  // not owned
  bool valid_ = false;
};

class CAsynIoOperationEvents
    : public platform::com_object_root<IAsynIoOperationEvents> {
 public:
  explicit CAsynIoOperationEvents(asyn_io_handler* owner) : owner_(owner) {}

  HRESULT OnComplete(IAsynIoOperation* operation) override;
  void detach() { owner_ = nullptr; }

 private:
  asyn_io_handler* owner_;  // frame thread only
};

class asyn_io_handler {
 public:
  asyn_io_handler();
  asyn_io_handler(const asyn_io_handler&) = delete;
  asyn_io_handler& operator=(const asyn_io_handler&) = delete;
  // Detaches the sink, then deletes every held operation (each cancels its
  // frame operation) and releases the sink.
  virtual ~asyn_io_handler();

  virtual void on_operation_complete(asyn_io_operation* operation) = 0;

  // A new operation of this handler, or null when memory runs out or the
  // frame cannot make one.
  asyn_io_operation* new_operation(uint32_t buffer_size);
  // Holds the operation unless it is held already (called by its
  // constructor).
  void add_operation(asyn_io_operation* operation);
  // Forgets and deletes the operation when this handler holds it; leaves an
  // operation it does not hold alone.
  void release_operation(asyn_io_operation* operation);
  size_t operation_count() const { return operations_.size(); }
  bool holds(const asyn_io_operation* operation) const;

  IAsynIoOperationEvents* sink() const { return sink_.get(); }

  // Called by the sink: the completion of a held operation goes on to
  // on_operation_complete; any other is dropped.
  void deliver(asyn_io_operation* operation);

 private:
  platform::com_ptr<CAsynIoOperationEvents> sink_;
  std::vector<asyn_io_operation*> operations_;  // owned, each once
};

}  // namespace p2sp
