/*
 * Keeps track of the records a handler has made and settles who deletes each one. new_operation
 * registers a record; the release calls take it off the list and look at its pending flag. An idle
 * record is deleted at once, while a pending one is detached, since the I/O side may still hold
 * its pointer.
 */
#include "framework/core/asyn_io_handler.h"

#include <algorithm>

#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_check.h"

namespace framework {

asyn_io_handler::~asyn_io_handler() {
  singleton_instance* s = singleton();
  if (is_frame_thread(s))
    release_all_operations();
}

asyn_io_operation* asyn_io_handler::new_operation(uint32_t buffer_size) {
  auto* op = new asyn_io_operation(singleton(), this, buffer_size);
  add_operation(op);
  return op;
}

void asyn_io_handler::add_operation(asyn_io_operation* operation) {
  mutex_scoped_lock g(lock_);
  operations_.push_back(operation);
}

void asyn_io_handler::remove_operation(asyn_io_operation* operation) {
  FRAME_CHECK(operation != nullptr, "operation_ptr != NULL",
              ".\\asyn_io_handler", 99);
  mutex_scoped_lock g(lock_);
  auto it = std::find(operations_.begin(), operations_.end(), operation);
  if (it != operations_.end())
    operations_.erase(it);
}

void asyn_io_handler::release_operation(asyn_io_operation* operation) {
  FRAME_CHECK(operation->handdler_ptr() == this,
              "operation_ptr->handdler_ptr() == this", ".\\asyn_io_handler",
              66);
  // Off the list first, so a later release_all_operations cannot reach a pointer that is deleted
  // or left to its completion.
  remove_operation(operation);
  if (operation->is_pending())
    operation->detach();
  else
    delete operation;
}

void asyn_io_handler::release_all_operations() {
  mutex_scoped_lock g(lock_);
  for (asyn_io_operation* op : operations_) {
    if (op->is_pending())
      op->detach();
    else
      delete op;
  }
  operations_.clear();
}

void asyn_io_handler::cancel_pending_operations() {
  mutex_scoped_lock g(lock_);
  for (auto it = operations_.begin(); it != operations_.end();) {
    if ((*it)->is_pending()) {
      (*it)->detach();
      // erase answers the next element, so stepping on here as well would skip a record.
      it = operations_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t asyn_io_handler::operation_count() {
  mutex_scoped_lock g(lock_);
  return operations_.size();
}

}  // namespace framework
