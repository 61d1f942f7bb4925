// CAsynIoOperation: the operation object plugins hold as IAsynIoOperation
// (made by IAsynFrame slots 13 and 16), and the frame's registry of
// operations by sink.
//
// The object owns one internal record (asyn_io_operation) and is the handler
// of its completion. Each start of I/O (or post) holds one reference on the
// object until the completion has been delivered, so the object outlives its
// pending record. Completion goes to the innermost stage first: a device layer
// that pushed a stage record sees it before the sink, and passes it on by
// calling dispatch() again. Cancel detaches the object from its sink: the I/O
// still ends, but no event is delivered for it.
//
// Thread-safety: the operation's own slots do not check the thread; stage
// records, dispatch and completion belong to the frame thread. The registry
// is guarded by its own lock, as operations may be made on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "common/com_utility/mutex.h"
#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/singleton_instance.h"
#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace framework {

class CAsynIoOperation;

// The values a layer keeps with a stage of an operation.
struct io_stage_values {
  uint32_t v[7] = {};
};

// A layer that sees an operation's completion before its sink.
struct CAsynIoOperationLayer : IUnknown {
  virtual void on_stage_complete(CAsynIoOperation* operation,
                                 const io_stage_values& values) = 0;
};

struct io_stage_record {
  CAsynIoOperationLayer* layer;  // one reference (and one on the operation)
  io_stage_values values;
};

class CAsynIoOperationObjects {
 public:
  void add(IAsynIoOperationEvents* sink, CAsynIoOperation* op);
  // Removes the pair (and the sink's entry when it was the last).
  void remove(IAsynIoOperationEvents* sink, CAsynIoOperation* op);
  // Detaches every operation of the sink and removes the sink's entry.
  void cancel_all(IAsynIoOperationEvents* sink);
  // Detaches every operation of every sink (the frame stops).
  void cancel_everything();
  size_t count(IAsynIoOperationEvents* sink);
  mutex& lock() { return lock_; }

 private:
  mutex lock_;
  std::map<IAsynIoOperationEvents*, std::vector<CAsynIoOperation*>>
      by_sink_;  // guarded by lock_, no references held
};

class CAsynIoOperation
    : public platform::com_object_root<IAsynFileScatterOperation,
                                       IAsynIoOperationObject>,
      public asyn_io_handler_base,
      public with_singleton {
 public:
  // A new object bound to `sink` (which gets a reference and enters the
  // frame's registry), with its record; one reference for the caller. Null
  // when memory runs out.
  static CAsynIoOperation* create(singleton_instance* s,
                                  IAsynIoOperationEvents* sink);
  // The framework's object behind an interface; null for one not made by
  // this framework.
  static CAsynIoOperation* resolve(IUnknown* operation);
  // resolve() for an operation that may start I/O now: null as well for a
  // busy one.
  static CAsynIoOperation* resolve_idle(IUnknown* operation);
  // Live objects in the process.
  static long live_count() { return live_.load(); }

  // IAsynIoOperation
  HRESULT SetUserData(uintptr_t value) override;
  HRESULT GetUserData(uintptr_t* value) override;
  HRESULT SetResult(int32_t error, uint32_t bytes) override;
  HRESULT GetResult(int32_t* error, uint32_t* bytes) override;
  HRESULT SetResultObject(IUnknown* object) override;
  HRESULT GetResultObject(IUnknown** object) override;
  HRESULT AllocBuffer(uint32_t size) override;
  HRESULT GetBuffer(uint8_t** buffer, uint32_t* length) override;
  HRESULT FreeBuffer() override;
  HRESULT SetIoRange(uint32_t offset, uint32_t length) override;
  HRESULT GetIoRange(uint32_t* offset, uint32_t* length) override;
  HRESULT SetFilePosition(uint32_t low, uint32_t high) override;
  HRESULT GetFilePosition(uint64_t* position) override;
  HRESULT SetAddress(uint32_t address, uint16_t port) override;
  HRESULT GetAddress(uint32_t* address, uint16_t* port) override;
  HRESULT Cancel() override;
  // IAsynFileScatterOperation
  HRESULT SetSegmentCount(uint32_t count) override;
  HRESULT GetSegments(uint32_t* count,
                      file_segment_element** segments) override;
  HRESULT SetSegmentIndex(uint32_t index) override;
  HRESULT GetSegmentIndex(uint32_t* index) override;
  // IAsynIoOperationObject
  HRESULT GetObject(void** object) override;

  // asyn_io_handler_base: the completion of the record (frame thread).
  void on_complete(asyn_io_operation* record) override;
  void on_abandon(asyn_io_operation* record) override;

  // Tells the innermost stage, or the sink when there is none.
  void dispatch();
  // A layer's stage (takes a reference on the layer and on this object).
  void push_stage(CAsynIoOperationLayer* layer, const io_stage_values& values);
  // Removes the last stage again and releases both references.
  void pop_stage();
  size_t stage_count() const { return stages_.size(); }

  // Busy: pending, or its user data never set (unusable).
  bool is_busy() const;
  asyn_io_operation* record() const { return record_; }
  uintptr_t user_data() const { return user_data_; }
  uint32_t io_offset() const { return io_offset_; }
  uint32_t io_length() const { return io_length_; }
  void set_io_range(uint32_t offset, uint32_t length) {
    io_offset_ = offset;
    io_length_ = length;
  }
  IAsynIoOperationEvents* sink() const { return sink_; }
  // The I/O range within the record's buffer. False, setting nothing, when
  // there is no buffer, the range is empty or it does not fit the buffer.
  bool io_range(uint8_t** data, uint32_t* length) const;

  // Used by the registry: forget the sink without touching the registry.
  void drop_sink();

 protected:
  void* query_more(REFIID riid) override;

 private:
  explicit CAsynIoOperation(singleton_instance* s);
  ~CAsynIoOperation() override;
  void release_stages();

  static std::atomic<long> live_;

  IAsynIoOperationEvents* sink_ = nullptr;  // one reference
  std::vector<io_stage_record> stages_;
  uintptr_t user_data_ = static_cast<uintptr_t>(-1);
  uint32_t io_offset_ = 0;
  uint32_t io_length_ = 0;
  asyn_io_operation* record_ = nullptr;  // owned
  uint32_t segment_index_ = 0;
  IUnknown* result_object_ = nullptr;  // one reference
};

// The sink of an object's own operations: each completion goes to
// `owner->*Complete` until forget() is called. A sink may outlive its owner
// while one of those operations is still on its way (it holds the sink), and
// then forwards nothing. Frame thread.
template <class Owner, void (Owner::*Complete)(IAsynIoOperation*)>
class forwarding_op_sink
    : public platform::com_object_root<IAsynIoOperationEvents> {
 public:
  explicit forwarding_op_sink(Owner* owner) : owner_(owner) {}
  HRESULT OnComplete(IAsynIoOperation* operation) override {
    if (owner_)
      (owner_->*Complete)(operation);
    return S_OK;
  }
  void forget() { owner_ = nullptr; }

 private:
  Owner* owner_;
};

// Completes a caller's operation that a wrapping socket held in `slot`:
// (error, bytes) are set and the completion goes through the frame queue, as
// the frame's PostAsynIoOperation does; the slot's reference is dropped and
// the slot left empty. Nothing happens for an empty slot, and an operation
// this framework did not make is only released. Frame thread.
void complete_held_operation(singleton_instance* s,
                             IAsynIoOperation*& slot,
                             int32_t error,
                             uint32_t bytes);

// Starts I/O on `op`'s record through `start`, for which the caller has
// already taken the reference the completion drops. When `start` throws
// socket_exception or io_exception, the operation completes later with the
// exception's code and no bytes, through the frame queue like any failed
// I/O; without a queue to take it the reference is dropped at once. S_OK
// either way: the caller hears of the failure through the completion. Frame
// thread.
HRESULT start_or_complete_later(singleton_instance* s,
                                CAsynIoOperation* op,
                                const std::function<void()>& start);

}  // namespace framework
