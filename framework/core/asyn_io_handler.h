// Handlers: the objects that start operations and receive their completions
// on the frame thread.
//
// asyn_io_handler keeps the list of its live operation records. When the
// handler goes away it deletes the idle ones and detaches the pending ones, so
// that each dies with its own completion without calling the handler again.
//
// Thread-safety: the record list is guarded by its own mutex (records may be
// made on other threads); on_complete runs on the frame thread. A handler that
// still has records must be destroyed on the frame thread.
#pragma once

#include <cstdint>
#include <vector>

#include "common/com_utility/mutex.h"
#include "framework/core/singleton_instance.h"

namespace framework {

class asyn_io_operation;

class asyn_io_handler_base {
 public:
  virtual ~asyn_io_handler_base() = default;
  virtual void on_complete(asyn_io_operation* operation) = 0;
  // The frame stopped while the record was still queued: it will never
  // complete. Its pending flag is already cleared. The default leaves the
  // record to its owner.
  virtual void on_abandon(asyn_io_operation* operation) { (void)operation; }
};

class asyn_io_handler : public asyn_io_handler_base, public with_singleton {
 public:
  explicit asyn_io_handler(singleton_instance* s) : with_singleton(s) {}
  // On the frame thread while the frame runs: release_all_operations();
  // elsewhere the records are left alone.
  ~asyn_io_handler() override;

  void on_complete(asyn_io_operation* operation) override = 0;
  // Called by the frame's housekeeping timer; empty by default.
  virtual void on_notify(uint32_t value) { (void)value; }
  // A request to stop what the handler runs.
  virtual void on_stop_request() = 0;

  // A new record of this handler (buffer_size bytes, none for 0), registered.
  asyn_io_operation* new_operation(uint32_t buffer_size);

  void add_operation(asyn_io_operation* operation);
  // Removes the first occurrence (a failed check for null).
  void remove_operation(asyn_io_operation* operation);
  // Removes the record; a pending one is detached (its completion deletes
  // it), an idle one deleted now. A failed check when it is not this
  // handler's.
  void release_operation(asyn_io_operation* operation);
  // Every record: pending ones detached, idle ones deleted; the list empties.
  void release_all_operations();
  // Pending records are detached and forgotten; idle ones stay.
  void cancel_pending_operations();

  size_t operation_count();

 private:
  mutex lock_;
  std::vector<asyn_io_operation*> operations_;  // guarded by lock_
};

// A handler whose operations do nothing (owner of the I/O manager's stop
// marker).
class dummy_handler : public asyn_io_handler {
 public:
  using asyn_io_handler::asyn_io_handler;
  void on_complete(asyn_io_operation*) override {}
  void on_stop_request() override {}
};

}  // namespace framework
