// asyn_io_device: the internal device over one OS descriptor, below the COM
// device objects (sockets, files). Devices start reads and writes of
// operation records and complete them through the I/O manager.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "framework/singleton_instance.h"

class asyn_io_operation;

// A device step that could not be issued (the devices' own errors besides
// socket_exception): the text names the step, the code is a Win32 number.
class io_exception : public std::exception {
 public:
  io_exception(std::string message, int32_t code)
      : message_(std::move(message)), code_(code) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int32_t code() const { return code_; }

 private:
  std::string message_;
  int32_t code_;
};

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
