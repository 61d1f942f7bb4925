// asyn_io_operation: the internal record of one asynchronous action, the unit
// the I/O manager posts, dequeues and completes.
//
// A record belongs to a handler (asyn_io_handler_base) that is told of its
// completion on the frame thread, or to a CAsynIoOperation whose interface it
// records. A record whose handler has let go of it (detach) is deleted when it
// completes. The result lives either in the "result set" fields (a worker
// thread, a failed start or SetResult put it there) or in the OS outcome the
// device stored when the I/O ended.
//
// Thread-safety: a record is used on the frame thread, except that any thread
// may hand it to asyn_io_manager::post_completion and a worker that runs it
// may fill its result before posting.
#pragma once

#include <cstdint>

#include "framework/core/singleton_instance.h"
#include "interfaces/framework.h"

namespace framework {

class asyn_io_handler_base;
class asyn_io_device;

// Win32 numbers the records report.
constexpr int32_t kErrorOperationAborted = 995;  // ERROR_OPERATION_ABORTED
constexpr int32_t kErrorIoIncomplete = 996;      // ERROR_IO_INCOMPLETE

class asyn_io_operation {
 public:
  // A record of `owner` told to `handler`, with a buffer of buffer_size bytes
  // (none for 0). An allocation failure leaves the record without a buffer.
  asyn_io_operation(singleton_instance* owner,
                    asyn_io_handler_base* handler,
                    uint32_t buffer_size);
  // Raises a failed check when the record is still pending. Frees the buffer,
  // closes and deletes the attached device and frees the segments.
  virtual ~asyn_io_operation();

  asyn_io_operation(const asyn_io_operation&) = delete;
  asyn_io_operation& operator=(const asyn_io_operation&) = delete;

  singleton_instance* owner() const { return owner_; }

  // The completion dispatch, on the frame thread: with a handler, removes the
  // I/O time-out, clears pending and calls the handler's on_complete; without
  // one, clears pending and deletes the record.
  void complete();

  // Forgets the handler and the I/O time-out: the record dies at completion.
  void detach();

  asyn_io_handler_base* handdler_ptr() const { return handler_; }
  void set_handler(asyn_io_handler_base* h) { handler_ = h; }

  IAsynIoOperation* com_operation() const { return com_operation_; }
  void set_com_operation(IAsynIoOperation* op) { com_operation_ = op; }

  bool is_pending() const { return pending_; }
  void set_pending(bool p) { pending_ = p; }

  int32_t kind() const { return kind_; }
  void set_kind(int32_t k) { kind_ = k; }

  int handle() const { return handle_; }
  void set_handle(int h) { handle_ = h; }

  // The preset result (reported instead of the OS outcome).
  void set_result(int32_t error, uint32_t bytes) {
    result_set_ = true;
    error_ = error;
    bytes_ = bytes;
  }
  void clear_result() { result_set_ = false; }
  // Reports the stored error and byte count as the result from now on.
  void preset_result() { result_set_ = true; }
  bool is_result_set() const { return result_set_; }

  // The OS outcome a device stores when its I/O ends.
  void set_io_outcome(int32_t error, uint32_t bytes) {
    io_error_ = error;
    io_bytes_ = bytes;
    io_done_ = true;
  }

  // The result: the preset one when set; else for socket kinds (1-99) the
  // outcome, with a send that moved 0 bytes reported as error -1; else the
  // outcome. An I/O that has not ended reports ERROR_IO_INCOMPLETE. Returns
  // true when the error is 0.
  bool get_result(int32_t* error, uint32_t* bytes) const;

  // Buffer (block allocator). alloc_buffer keeps a big enough buffer and
  // sets the length; false (and no buffer) when allocation fails.
  bool alloc_buffer(uint32_t size);
  void free_buffer();
  uint8_t* buffer() const { return buffer_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t length() const { return length_; }

  // The file position (the OVERLAPPED's 64-bit offset).
  uint64_t position() const { return position_; }
  void set_position(uint64_t p) { position_ = p; }
  // Clears the OS outcome and the position (a fresh OVERLAPPED).
  void reset_overlapped() {
    position_ = 0;
    io_done_ = false;
    io_error_ = 0;
    io_bytes_ = 0;
  }

  // The device whose I/O the record runs (no ownership), for time-outs.
  asyn_io_device* running_device() const { return running_; }
  void set_running_device(asyn_io_device* d) { running_ = d; }

  asyn_io_device* attached_device() const { return attached_; }
  // Takes ownership; a previous attached device is closed and deleted.
  void attach_device(asyn_io_device* d);
  asyn_io_device* detach_device() {
    asyn_io_device* d = attached_;
    attached_ = nullptr;
    return d;
  }

  uint8_t* address() { return address_; }
  uint32_t address_length() const { return address_length_; }
  void set_address_length(uint32_t n) { address_length_ = n; }
  // The address area holds exactly the IPv4 peer `address` (network order)
  // and `port` (host order); the rest of the area is zero.
  void set_ipv4_peer(uint32_t address, uint16_t port);

  // Segments: at least count + 1 zeroed elements (a failed check for 0).
  bool set_segment_count(uint32_t count);
  file_segment_element* segments() const { return segments_; }
  uint32_t segment_count() const { return segment_count_; }

 private:
  singleton_instance* owner_;
  uint64_t position_ = 0;
  bool io_done_ = false;
  int32_t io_error_ = 0;
  uint32_t io_bytes_ = 0;
  bool result_set_ = false;
  int32_t error_ = 0;
  uint32_t bytes_ = 0;
  IAsynIoOperation* com_operation_ = nullptr;  // no reference
  asyn_io_handler_base* handler_;
  int handle_ = -1;
  int32_t kind_ = 0;
  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  asyn_io_device* attached_ = nullptr;  // owned
  asyn_io_device* running_ = nullptr;
  uint8_t address_[64] = {};
  uint32_t address_length_ = 0;
  bool pending_ = false;
  file_segment_element* segments_ = nullptr;
  uint32_t segment_capacity_ = 0;
  uint32_t segment_count_ = 0;
};

}  // namespace framework
