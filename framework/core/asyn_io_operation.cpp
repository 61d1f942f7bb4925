/*
 * Carries one asynchronous action's buffer, segments, peer address and outcome from start to
 * completion. The pending flag and the handler pointer steer its end: complete() either reports to
 * the handler or, once detach() has cleared it, deletes the record. get_result() then picks
 * between a preset result and the stored I/O outcome.
 */
#include "framework/core/asyn_io_operation.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "framework/core/asyn_io_device.h"
#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/frame_check.h"
#include "platform/alloc/blockheap.h"

namespace framework {

asyn_io_operation::asyn_io_operation(singleton_instance* owner,
                                     asyn_io_handler_base* handler,
                                     uint32_t buffer_size)
    : owner_(owner), handler_(handler) {
  if (buffer_size)
    alloc_buffer(buffer_size);
}

asyn_io_operation::~asyn_io_operation() {
  // Reads pending_ before anything is freed, so both paths of complete() clear the flag first.
  FRAME_CHECK(!pending_, "_is_pending == false", ".\\asyn_io_operation", 101);
  free_buffer();
  if (attached_) {
    attached_->close();
    delete attached_;
  }
  std::free(segments_);
}

void asyn_io_operation::complete() {
  if (handler_) {
    if (owner_ && owner_->io_manager)
      owner_->io_manager->kill_io_timeout(this);
    // Cleared before the callback, so the handler sees a finished record and may dispose of it; no
    // member is touched after on_complete returns.
    pending_ = false;
    handler_->on_complete(this);
  } else {
    pending_ = false;
    delete this;
  }
}

void asyn_io_operation::detach() {
  handler_ = nullptr;
  if (owner_ && owner_->io_manager && owner_->io_manager->is_in_frame_thread())
    owner_->io_manager->kill_io_timeout(this);
}

bool asyn_io_operation::get_result(int32_t* error, uint32_t* bytes) const {
  int32_t e;
  uint32_t b;
  if (result_set_) {
    e = error_;
    b = bytes_;
  } else if (!io_done_) {
    e = kErrorIoIncomplete;
    b = 0;
  } else {
    e = io_error_;
    b = io_bytes_;
    // A send with outcome error 0 and 0 bytes yields error -1, so the call returns false; a
    // receive with the same outcome stays a success.
    if (kind_ == asyn_io_kind_send && e == 0 && b == 0)
      e = -1;
  }
  if (error)
    *error = e;
  if (bytes)
    *bytes = b;
  return e == 0;
}

bool asyn_io_operation::alloc_buffer(uint32_t size) {
  // With capacity 4096, a request for 100 keeps the block and its contents and only sets length_
  // to 100.
  if (buffer_ && capacity_ >= size) {
    length_ = size;
    return true;
  }
  // Old contents are not carried over; freeing first also leaves capacity and length at 0 if the
  // allocation fails.
  free_buffer();
  buffer_ = static_cast<uint8_t*>(platform::block_alloc(size));
  if (!buffer_)
    return false;
  capacity_ = size;
  length_ = size;
  return true;
}

void asyn_io_operation::free_buffer() {
  if (buffer_)
    platform::block_free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

void asyn_io_operation::attach_device(asyn_io_device* d) {
  // Attaching the device already held must not delete it.
  if (attached_ && attached_ != d) {
    attached_->close();
    delete attached_;
  }
  attached_ = d;
}

bool asyn_io_operation::set_segment_count(uint32_t count) {
  FRAME_CHECK(count != 0, "segments_num != 0", ".\\asyn_io_operation", 285);
  // One element beyond the count is reserved: a count of 3 needs room for 4.
  if (segment_capacity_ < count + 1) {
    auto* fresh = static_cast<file_segment_element*>(
        std::calloc(count + 1, sizeof(file_segment_element)));
    // The old array is freed only after this test, so a failure leaves the previous segments and
    // count intact.
    if (!fresh)
      return false;
    std::free(segments_);
    segments_ = fresh;
    segment_capacity_ = count + 1;
  }
  segment_count_ = count;
  return true;
}

void asyn_io_operation::set_ipv4_peer(uint32_t address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = address;
  std::memset(address_, 0, sizeof(address_));
  std::memcpy(address_, &in, sizeof(in));
  address_length_ = sizeof(in);
}

}  // namespace framework
