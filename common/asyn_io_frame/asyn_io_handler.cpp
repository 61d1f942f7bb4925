/*
 * Keeps a set of operations for each handler and carries every completion from the frame back to
 * it. An operation makes its sink and framework object, then enters the handler's set; when the
 * frame reports the end of a transfer, on_complete clears the pending flag and notify_handler
 * calls the handler. The release methods take an operation out of the set, cancel it when pending,
 * and delete it.
 */
#include "common/asyn_io_frame/asyn_io_handler.h"

#include <vector>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/base/vexal_assert.h"

#define HANDLER_ASSERT(cond, file)                              \
  do {                                                          \
    if (!(cond))                                                \
      vexal_assert_fail(#cond, "vexal_assert", file, __LINE__); \
  } while (0)

namespace frame_client {

namespace {
IAsynFrame* s_test_frame = nullptr;
}  // namespace

IAsynFrame* client_frame() {
  // With a test frame installed asyn_io_frame is not touched, so its instance is not made here.
  return s_test_frame ? s_test_frame : asyn_io_frame::GetInstance()->frame();
}

void set_client_frame_for_testing(IAsynFrame* frame) {
  s_test_frame = frame;
}

asyn_io_handler::~asyn_io_handler() {
  release_all_operations();
}

void asyn_io_handler::on_operation_complete(asyn_io_operation*) {}

void asyn_io_handler::add_operation(asyn_io_operation* operation_ptr) {
  HANDLER_ASSERT(NULL != operation_ptr, "asyn_io_handler");
  mutex_scoped_lock g(m_lock);
  m_operations.insert(operation_ptr);
}

void asyn_io_handler::remove_operation(asyn_io_operation* operation_ptr) {
  HANDLER_ASSERT(NULL != operation_ptr, "asyn_io_handler");
  mutex_scoped_lock g(m_lock);
  m_operations.erase(operation_ptr);
}

void asyn_io_handler::release_operation(asyn_io_operation* operation_ptr) {
  HANDLER_ASSERT(NULL != operation_ptr, "asyn_io_handler");
  // Must be checked before cancel(), which clears the handler pointer.
  HANDLER_ASSERT(operation_ptr->handler_ptr() == this, "asyn_io_handler");
  // Holds m_lock for the erase only; the cancel and the delete below run without it.
  remove_operation(operation_ptr);
  if (operation_ptr->is_pending())
    operation_ptr->cancel();
  delete operation_ptr;
}

void asyn_io_handler::release_all_operations() {
  mutex_scoped_lock g(m_lock);
  std::set<asyn_io_operation*> all;
  // Empties the member set before the first delete, so the loop walks a local set and a repeated
  // call finds nothing to delete.
  all.swap(m_operations);
  for (asyn_io_operation* op : all) {
    if (op->is_pending())
      op->cancel();
    delete op;
  }
}

void asyn_io_handler::cancel_pending_operations() {
  mutex_scoped_lock g(m_lock);
  // Collected first, because erasing from m_operations inside a loop over it would invalidate the
  // iterator.
  std::vector<asyn_io_operation*> pending;
  for (asyn_io_operation* op : m_operations)
    if (op->is_pending())
      pending.push_back(op);
  for (asyn_io_operation* op : pending) {
    m_operations.erase(op);
    op->cancel();
    delete op;
  }
}

size_t asyn_io_handler::operation_count() {
  mutex_scoped_lock g(m_lock);
  return m_operations.size();
}

asyn_io_operation::asyn_io_operation(asyn_io_handler* handler,
                                     uint32_t buffer_size)
    : m_io_handler_ptr(handler) {
  HANDLER_ASSERT(NULL != m_io_handler_ptr, "asyn_io_operation");
  CAsynIoOperationEvents* events = nullptr;
  if (FAILED(CAsynIoOperationEvents::Create(&events)))
    throw operation_exception();
  events->bind(this);
  m_events = events;
  // The order of the tests matters: the object is checked for null before AllocBuffer is called on
  // it, and a size of 0 skips the allocation.
  if (FAILED(client_frame()->CreateAsynIoOperation(m_events,
                                                   &m_spAsynIoOperation)) ||
      !m_spAsynIoOperation ||
      (buffer_size != 0 &&
       FAILED(m_spAsynIoOperation->AllocBuffer(buffer_size)))) {
    // The destructor does not run when the constructor throws, so both references are dropped by
    // hand.
    if (m_spAsynIoOperation)
      m_spAsynIoOperation->Release();
    m_events->Release();
    throw operation_exception();
  }
  m_spAsynIoOperation->SetUserData(reinterpret_cast<uintptr_t>(this));
  // Comes after the last throw above, so the handler's set never gets a pointer to a half-made
  // operation.
  handler->add_operation(this);
}

asyn_io_operation::~asyn_io_operation() {
  m_spAsynIoOperation->Release();
  m_events->Release();
}

HRESULT asyn_io_operation::on_complete(IAsynIoOperation* asynIoOperation_ptr) {
  HANDLER_ASSERT(m_spAsynIoOperation == asynIoOperation_ptr,
                 "asyn_io_operation");
  // Cleared before the handler is told, so that a transfer it starts from the callback keeps its
  // own pending mark.
  m_pending = false;
  if (!m_io_handler_ptr) {
    delete this;
    return S_OK;
  }
  // The handler may release this operation during the call, so no member may be read after it.
  notify_handler();
  return S_OK;
}

void asyn_io_operation::notify_handler() {
  m_io_handler_ptr->on_operation_complete(this);
}

bool asyn_io_operation::get_result(uint32_t* bytes, int32_t* error) {
  *bytes = 0;
  *error = 0;
  // The byte count comes through even on failure: error 10054 with 3 bytes returns false and
  // leaves 3 in bytes.
  m_spAsynIoOperation->GetResult(error, bytes);
  return *error == 0;
}

void asyn_io_operation::cancel() {
  m_spAsynIoOperation->Cancel();
  m_io_handler_ptr = nullptr;
  m_pending = false;
}

uint8_t* asyn_io_operation::buffer() {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  m_spAsynIoOperation->GetBuffer(&data, &size);
  return data;
}

uint32_t asyn_io_operation::buffer_size() {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  m_spAsynIoOperation->GetBuffer(&data, &size);
  return size;
}

HRESULT asyn_io_operation::detach_object(IUnknown** out) {
  *out = nullptr;
  HRESULT hr = m_spAsynIoOperation->GetResultObject(out);
  // Drops the operation's own hold on the object, so the caller's reference is the one that
  // remains from here.
  m_spAsynIoOperation->SetResultObject(nullptr);
  return hr;
}

}  // namespace frame_client
