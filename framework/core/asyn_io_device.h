// asyn_io_device: the internal device over one OS descriptor, below the COM
// device objects (sockets, files). Devices start reads and writes of
// operation records and complete them through the I/O manager.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/io_exception.h"
#include "framework/core/singleton_instance.h"
#include "platform/error/win32_error.h"

namespace framework {

class asyn_io_operation;

// A device step that could not be issued (the devices' own errors besides
// socket_exception) is a file_exception carrying the Win32 number, or a plain
// io_exception; this is the number the operation then completes with.
inline int32_t io_error_code(const io_exception& e) {
  if (const auto* f = dynamic_cast<const file_exception*>(&e))
    return static_cast<int32_t>(f->code());
  return static_cast<int32_t>(platform::kErrorIoDevice);
}

class asyn_io_device : public with_singleton {
 public:
  explicit asyn_io_device(singleton_instance* s, int handle = -1)
      : with_singleton(s), handle_(handle) {}
  virtual ~asyn_io_device() = default;

  // Start I/O of `length` bytes at `offset` in the record's buffer. Failures
  // to start are thrown (socket_exception or a file error) and turned into a
  // later completion by the caller.
  virtual void read(asyn_io_operation* operation,
                    uint32_t length,
                    uint32_t offset) = 0;
  virtual void write(asyn_io_operation* operation,
                     uint32_t length,
                     uint32_t offset) = 0;
  virtual int handle() { return handle_; }
  virtual void close() = 0;
  // Joins the descriptor to the I/O manager. The epoll-based manager has no
  // association step: devices watch their descriptors themselves.
  virtual void associate_to_manager() {}
  // Ends every outstanding I/O of this device; each completes with
  // ERROR_OPERATION_ABORTED (an I/O time-out or a cancel).
  virtual void cancel_io() {}

 protected:
  int handle_;
};

}  // namespace framework
