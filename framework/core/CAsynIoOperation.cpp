/*
 * Carries one asynchronous I/O from creation to its single delivery, and keeps per-sink lists so
 * that all operations of one sink can be detached together. An operation is created with its
 * record and sink, given a buffer, range or position, and then started by code that takes a
 * reference first. The record's completion arrives in on_complete, and dispatch unwinds the stages
 * one per call before the sink is told. Cancelling clears the sink pointer, which dispatch tests
 * first, so a late completion ends silently. The registry stores bare pointers, so an operation
 * must leave it before its memory goes.
 */
#include "framework/core/CAsynIoOperation.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/base/socket_exception.h"
#include "framework/core/asyn_io_device.h"
#include "framework/core/asyn_io_manager.h"

namespace framework {

std::atomic<long> CAsynIoOperation::live_{0};

void CAsynIoOperationObjects::add(IAsynIoOperationEvents* sink,
                                  CAsynIoOperation* op) {
  mutex_scoped_lock g(lock_);
  by_sink_[sink].push_back(op);
}

// An absent sink or operation is ignored, because cancel_all may already have taken the entry out.
// Only one occurrence is erased per call.
void CAsynIoOperationObjects::remove(IAsynIoOperationEvents* sink,
                                     CAsynIoOperation* op) {
  mutex_scoped_lock g(lock_);
  auto it = by_sink_.find(sink);
  if (it == by_sink_.end())
    return;
  auto& ops = it->second;
  auto pos = std::find(ops.begin(), ops.end(), op);
  if (pos != ops.end())
    ops.erase(pos);
  // Keys hold no reference, so an empty entry must not linger: a later sink at the same address
  // would find it.
  if (ops.empty())
    by_sink_.erase(it);
}

void CAsynIoOperationObjects::cancel_all(IAsynIoOperationEvents* sink) {
  mutex_scoped_lock g(lock_);
  auto it = by_sink_.find(sink);
  if (it == by_sink_.end())
    return;
  // The list leaves the map before any operation is touched. drop_sink releases references, and a
  // destructor run by that may come back into remove() on this thread, which would otherwise
  // change the vector during the loop.
  std::vector<CAsynIoOperation*> ops = std::move(it->second);
  by_sink_.erase(it);
  for (CAsynIoOperation* op : ops)
    op->drop_sink();
}

void CAsynIoOperationObjects::cancel_everything() {
  mutex_scoped_lock g(lock_);
  auto all = std::move(by_sink_);
  // A moved-from map has unspecified contents, so it is cleared explicitly.
  by_sink_.clear();
  for (auto& entry : all)
    for (CAsynIoOperation* op : entry.second)
      op->drop_sink();
}

size_t CAsynIoOperationObjects::count(IAsynIoOperationEvents* sink) {
  mutex_scoped_lock g(lock_);
  auto it = by_sink_.find(sink);
  return it == by_sink_.end() ? 0 : it->second.size();
}

CAsynIoOperation::CAsynIoOperation(singleton_instance* s) : with_singleton(s) {
  ++live_;
}

CAsynIoOperation::~CAsynIoOperation() {
  // Takes the object out of the registry while it is still whole. When the sink was dropped
  // earlier, this does nothing.
  Cancel();
  delete record_;
  if (result_object_)
    result_object_->Release();
  --live_;
}

CAsynIoOperation* CAsynIoOperation::create(singleton_instance* s,
                                           IAsynIoOperationEvents* sink) {
  auto* op = new (std::nothrow) CAsynIoOperation(s);
  if (!op)
    return nullptr;
  op->AddRef();
  // The record is made before the sink is bound, so the failure path below has only the object
  // itself to release and nothing to unregister.
  op->record_ = new (std::nothrow) asyn_io_operation(s, op, 0);
  if (!op->record_) {
    op->Release();
    return nullptr;
  }
  op->record_->set_com_operation(op);
  if (sink) {
    sink->AddRef();
    op->sink_ = sink;
    if (s && s->operations)
      s->operations->add(sink, op);
  }
  return op;
}

// The reference from QueryInterface is given back before returning, so the result is borrowed: it
// stays valid only while the caller keeps its own reference on the operation.
CAsynIoOperation* CAsynIoOperation::resolve(IUnknown* operation) {
  if (!operation)
    return nullptr;
  IAsynIoOperationObject* object = nullptr;
  if (FAILED(operation->QueryInterface(IAsynIoOperationObject::iid,
                                       reinterpret_cast<void**>(&object))) ||
      !object)
    return nullptr;
  void* self = nullptr;
  object->GetObject(&self);
  object->Release();
  return static_cast<CAsynIoOperation*>(self);
}

CAsynIoOperation* CAsynIoOperation::resolve_idle(IUnknown* operation) {
  CAsynIoOperation* op = resolve(operation);
  return op && !op->is_busy() ? op : nullptr;
}

// Checks the range again at use, since the buffer can be replaced or freed after SetIoRange. The
// sum is taken in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and appear
// to fit.
bool CAsynIoOperation::io_range(uint8_t** data, uint32_t* length) const {
  if (!record_->buffer() || io_length_ == 0 ||
      uint64_t{io_offset_} + io_length_ > record_->length())
    return false;
  *data = record_->buffer() + io_offset_;
  *length = io_length_;
  return true;
}

void* CAsynIoOperation::query_more(REFIID riid) {
  // The interface is reached through IAsynFileScatterOperation, the base that carries it, so the
  // pointer handed out has the right address.
  if (riid == IAsynIoOperation::iid)
    return static_cast<IAsynIoOperation*>(
        static_cast<IAsynFileScatterOperation*>(this));
  return nullptr;
}

// User data starts as all ones, so a new operation counts as busy until SetUserData stores another
// value. Storing all ones again makes it busy once more.
bool CAsynIoOperation::is_busy() const {
  return record_->is_pending() || user_data_ == static_cast<uintptr_t>(-1);
}

HRESULT CAsynIoOperation::SetUserData(uintptr_t value) {
  user_data_ = value;
  return S_OK;
}

HRESULT CAsynIoOperation::GetUserData(uintptr_t* value) {
  if (!value)
    return E_INVALIDARG;
  *value = user_data_;
  return S_OK;
}

HRESULT CAsynIoOperation::SetResult(int32_t error, uint32_t bytes) {
  if (!record_)
    return E_FAIL;
  record_->set_result(error, bytes);
  return S_OK;
}

HRESULT CAsynIoOperation::GetResult(int32_t* error, uint32_t* bytes) {
  if (!record_)
    return E_UNEXPECTED;
  record_->get_result(error, bytes);
  return S_OK;
}

// The new object gains its reference before the old one loses its own, so setting the same object
// twice cannot destroy it in between. Null clears the slot.
HRESULT CAsynIoOperation::SetResultObject(IUnknown* object) {
  if (object)
    object->AddRef();
  IUnknown* old = result_object_;
  result_object_ = object;
  if (old)
    old->Release();
  return S_OK;
}

// Without a result object this succeeds and returns null; otherwise the caller owns the added
// reference.
HRESULT CAsynIoOperation::GetResultObject(IUnknown** object) {
  if (!object)
    return E_INVALIDARG;
  *object = result_object_;
  if (result_object_)
    result_object_->AddRef();
  return S_OK;
}

HRESULT CAsynIoOperation::AllocBuffer(uint32_t size) {
  if (size == 0)
    return E_INVALIDARG;
  return record_->alloc_buffer(size) ? S_OK : E_FAIL;
}

HRESULT CAsynIoOperation::GetBuffer(uint8_t** buffer, uint32_t* length) {
  if (!record_)
    return E_ACCESSDENIED;
  if (buffer)
    *buffer = record_->buffer();
  if (length)
    *length = record_->length();
  return S_OK;
}

HRESULT CAsynIoOperation::FreeBuffer() {
  record_->free_buffer();
  return S_OK;
}

HRESULT CAsynIoOperation::SetIoRange(uint32_t offset, uint32_t length) {
  if (length == 0 ||
      uint64_t{offset} + uint64_t{length} > uint64_t{record_->length()})
    return E_INVALIDARG;
  io_offset_ = offset;
  io_length_ = length;
  return S_OK;
}

HRESULT CAsynIoOperation::GetIoRange(uint32_t* offset, uint32_t* length) {
  if (offset)
    *offset = io_offset_;
  if (length)
    *length = io_length_;
  return S_OK;
}

HRESULT CAsynIoOperation::SetFilePosition(uint32_t low, uint32_t high) {
  record_->reset_overlapped();
  // The halves form one 64-bit offset: high 1 and low 0x10 give 0x100000010.
  record_->set_position((uint64_t{high} << 32) | low);
  return S_OK;
}

HRESULT CAsynIoOperation::GetFilePosition(uint64_t* position) {
  if (!position)
    return E_INVALIDARG;
  *position = record_->position();
  return S_OK;
}

HRESULT CAsynIoOperation::SetAddress(uint32_t address, uint16_t port) {
  record_->set_ipv4_peer(address, port);
  return S_OK;
}

HRESULT CAsynIoOperation::GetAddress(uint32_t* address, uint16_t* port) {
  if (!address || !port)
    return E_INVALIDARG;
  sockaddr_in in;
  // The address is returned as stored in the socket structure, in network byte order, while the
  // port is converted to host order.
  std::memcpy(&in, record_->address(), sizeof(in));
  *address = in.sin_addr.s_addr;
  *port = ntohs(in.sin_port);
  return S_OK;
}

// The sink is copied to a local first, because releasing the stages can drop the last reference
// and destroy this object.
void CAsynIoOperation::drop_sink() {
  IAsynIoOperationEvents* sink = sink_;
  sink_ = nullptr;
  release_stages();
  if (sink)
    sink->Release();
}

HRESULT CAsynIoOperation::Cancel() {
  // An operation without a sink never reaches the registry, which may be
  // gone with its frame.
  if (!sink_)
    return S_OK;
  IAsynIoOperationEvents* sink = nullptr;
  {
    singleton_instance* s = singleton();
    if (s && s->operations) {
      // The sink is read again under the lock, since cancel_all on another thread may have taken
      // it after the first test; whoever clears the pointer releases the reference. remove() takes
      // the same lock again, so the mutex must allow re-entry by its owner.
      mutex_scoped_lock g(s->operations->lock());
      sink = sink_;
      sink_ = nullptr;
      if (sink)
        s->operations->remove(sink, this);
    } else {
      sink = sink_;
      sink_ = nullptr;
    }
  }
  // Runs after the lock is let go, so a sink destroyed here does not run its destructor under it.
  if (sink) {
    release_stages();
    sink->Release();
  }
  return S_OK;
}

HRESULT CAsynIoOperation::SetSegmentCount(uint32_t count) {
  if (count == 0)
    return E_INVALIDARG;
  return record_->set_segment_count(count) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAsynIoOperation::GetSegments(uint32_t* count,
                                      file_segment_element** segments) {
  if (count)
    *count = record_->segment_count();
  if (segments)
    *segments = record_->segments();
  return S_OK;
}

HRESULT CAsynIoOperation::SetSegmentIndex(uint32_t index) {
  // An operation with no segments refuses every index, so the count has to be set first.
  if (index >= record_->segment_count())
    return E_INVALIDARG;
  segment_index_ = index;
  return S_OK;
}

HRESULT CAsynIoOperation::GetSegmentIndex(uint32_t* index) {
  if (index)
    *index = segment_index_;
  return S_OK;
}

HRESULT CAsynIoOperation::GetObject(void** object) {
  if (!object)
    return E_POINTER;
  *object = this;
  return S_OK;
}

// Delivers one step per call. With layers A then B pushed, the first call reaches B, B's own call
// to dispatch reaches A, and A's reaches the sink.
void CAsynIoOperation::dispatch() {
  if (!sink_)
    return;
  if (stages_.empty()) {
    // Hold the sink: OnComplete may cancel this operation.
    IAsynIoOperationEvents* sink = sink_;
    sink->AddRef();
    sink->OnComplete(static_cast<IAsynIoOperation*>(
        static_cast<IAsynFileScatterOperation*>(this)));
    sink->Release();
    return;
  }
  // The stage is removed before its layer is called, so a nested dispatch finds the next one and a
  // Cancel from inside cannot release this one twice. Its two references are held until the layer
  // returns.
  io_stage_record rec = stages_.back();
  stages_.pop_back();
  rec.layer->on_stage_complete(this, rec.values);
  rec.layer->Release();
  Release();
}

void CAsynIoOperation::on_complete(asyn_io_operation*) {
  dispatch();
  Release();  // the reference taken when the I/O started
}

void CAsynIoOperation::on_abandon(asyn_io_operation*) {
  // The frame stopped before the completion came: no event, but the
  // reference taken at the start goes.
  Release();
}

void CAsynIoOperation::push_stage(CAsynIoOperationLayer* layer,
                                  const io_stage_values& values) {
  layer->AddRef();
  AddRef();
  stages_.push_back({layer, values});
}

// Undoes the latest push_stage without telling the layer; an empty stack is left alone.
void CAsynIoOperation::pop_stage() {
  if (stages_.empty())
    return;
  io_stage_record rec = stages_.back();
  stages_.pop_back();
  rec.layer->Release();
  Release();
}

void CAsynIoOperation::release_stages() {
  std::vector<io_stage_record> stages;
  // The swap empties the member before any release, so re-entrant calls see no stages, and the
  // loop does not depend on this object surviving.
  stages.swap(stages_);
  for (auto& rec : stages) {
    rec.layer->Release();
    Release();
  }
}

void complete_held_operation(singleton_instance* s,
                             IAsynIoOperation*& slot,
                             int32_t error,
                             uint32_t bytes) {
  IAsynIoOperation* itf = slot;
  if (!itf)
    return;
  // Emptied before any outside call, so a re-entrant call finds nothing to complete a second time.
  slot = nullptr;
  if (CAsynIoOperation* op = CAsynIoOperation::resolve(itf)) {
    op->SetResult(error, bytes);
    op->AddRef();  // dropped once the completion has been delivered
    asyn_io_manager* m = s ? s->io_manager : nullptr;
    // If the post fails, on_complete will not come to drop the extra reference, so it is dropped
    // here.
    if (!m || !m->post_completion(op->record()))
      op->Release();
  }
  itf->Release();
}

// Exceptions of other types pass through to the caller, with the reference still held and no
// completion queued.
HRESULT start_or_complete_later(singleton_instance* s,
                                CAsynIoOperation* op,
                                const std::function<void()>& start) {
  int32_t error = 0;
  try {
    start();
    return S_OK;
  } catch (const socket_exception& e) {
    error = e.code();
  } catch (const io_exception& e) {
    error = io_error_code(e);
  }
  asyn_io_operation* rec = op->record();
  rec->set_result(error, 0);
  if (!s->io_manager->post_completion(rec))
    op->Release();
  return S_OK;
}

}  // namespace framework
