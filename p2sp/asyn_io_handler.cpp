/*
 * Ties frame operations to the objects that wait for them. Each wrapper stores its own address as
 * the frame operation's user data; on completion the sink reads that address back and hands it to
 * the handler, which looks it up in its list before using it. The list is thus both the record of
 * ownership and the test for a stale address, which is compared but not dereferenced unless found.
 */
#include "p2sp/asyn_io_handler.h"

#include <algorithm>
#include <new>

#include "p2sp/plugin_services.h"

namespace p2sp {

// ---- asyn_io_operation

asyn_io_operation::asyn_io_operation(asyn_io_handler* handler,
                                     uint32_t buffer_size)
    : handler_(handler) {
  IAsynFrame* frame = plugin_services::frame();
  if (frame && handler_->sink() &&
      SUCCEEDED(
          frame->CreateAsynIoOperation(handler_->sink(), operation_.put())) &&
      operation_) {
    operation_->SetUserData(reinterpret_cast<uintptr_t>(this));
    // A size of 0 needs no buffer and is valid at once; a failed allocation leaves valid_ false
    // although the frame operation exists.
    valid_ =
        buffer_size == 0 || SUCCEEDED(operation_->AllocBuffer(buffer_size));
  }
  // Registered even when invalid, because new_operation discards a failed one through
  // release_operation, which deletes only what the list holds.
  handler_->add_operation(this);
}

asyn_io_operation::~asyn_io_operation() {
  if (operation_)
    operation_->Cancel();
}

HRESULT asyn_io_operation::complete_now() {
  IAsynFrame* frame = plugin_services::frame();
  if (!frame || !operation_)
    return E_POINTER;
  return frame->PostAsynIoOperation(operation_.get());
}

bool asyn_io_operation::get_result(int32_t* error, uint32_t* bytes) {
  *error = 0;
  *bytes = 0;
  // Here the answer is false although *error reads 0, so callers must go by the return value.
  if (!operation_)
    return false;
  operation_->GetResult(error, bytes);
  return *error == 0;
}

uint8_t* asyn_io_operation::buffer() {
  uint8_t* b = nullptr;
  uint32_t n = 0;
  if (operation_)
    operation_->GetBuffer(&b, &n);
  return b;
}

uint32_t asyn_io_operation::buffer_size() {
  uint8_t* b = nullptr;
  uint32_t n = 0;
  if (operation_)
    operation_->GetBuffer(&b, &n);
  return n;
}

HRESULT asyn_io_operation::set_position(uint64_t position) {
  if (!operation_)
    return E_POINTER;
  // The frame takes the position in two halves, low first: 0x100000005 goes as 5 and 1.
  return operation_->SetFilePosition(static_cast<uint32_t>(position),
                                     static_cast<uint32_t>(position >> 32));
}

// ---- CAsynIoOperationEvents

HRESULT CAsynIoOperationEvents::OnComplete(IAsynIoOperation* operation) {
  uintptr_t value = 0;
  if (owner_ && operation && SUCCEEDED(operation->GetUserData(&value)))
    owner_->deliver(reinterpret_cast<asyn_io_operation*>(value));
  return S_OK;
}

// ---- asyn_io_handler

asyn_io_handler::asyn_io_handler()
    : sink_(platform::make_com_object<CAsynIoOperationEvents>(this)) {}

asyn_io_handler::~asyn_io_handler() {
  if (sink_)
    sink_->detach();
  // Swapped out first, so the list is already empty while the operations are deleted and holds()
  // finds none of them.
  std::vector<asyn_io_operation*> held;
  held.swap(operations_);
  for (asyn_io_operation* op : held)
    delete op;
}

asyn_io_operation* asyn_io_handler::new_operation(uint32_t buffer_size) {
  auto* op = new (std::nothrow) asyn_io_operation(this, buffer_size);
  if (op && !op->valid()) {
    release_operation(op);
    op = nullptr;
  }
  return op;
}

void asyn_io_handler::add_operation(asyn_io_operation* operation) {
  if (operation && !holds(operation))
    operations_.push_back(operation);
}

void asyn_io_handler::release_operation(asyn_io_operation* operation) {
  auto it = std::find(operations_.begin(), operations_.end(), operation);
  if (it == operations_.end() || !operation)
    return;
  // Erased before the delete, so a completion raised while the destructor cancels finds no entry
  // and is dropped.
  operations_.erase(it);
  delete operation;
}

bool asyn_io_handler::holds(const asyn_io_operation* operation) const {
  return std::find(operations_.begin(), operations_.end(), operation) !=
         operations_.end();
}

void asyn_io_handler::deliver(asyn_io_operation* operation) {
  if (holds(operation))
    on_operation_complete(operation);
}

}  // namespace p2sp
