/*
 * Gives one data file open, read and close through an IFileIoSystem and routes that service's
 * notifications back to one listener. The state everything turns on is handle_: -1 means closed,
 * and reading, closing and both notification paths test it first. Notifications arrive through the
 * adapter made in the constructor, as maps from handle to ranges; the object picks out its own
 * entry and drops the rest. The outer file_manager only owns the implementation and chooses the
 * service when the caller gives none.
 */
#include "engine/block_cache/file_manager.h"

#include <climits>
#include <vector>

#include "common/base/vexal_assert.h"
#include "common/dll_factory/BaseComFactory.h"

namespace engine {

namespace {

// The line is a parameter because __LINE__ expands where it is written, so a failed check reports
// the place of the condition and not of this helper.
void check(bool ok, const char* expression, int line) {
  if (!ok)
    vexal_assert_fail(expression, "vexal_assert", "file_manager", line);
}

}  // namespace

file_manager_imp::file_manager_imp(file_manager_events* events,
                                   uint64_t file_size,
                                   const std::u16string& path,
                                   uint8_t open_option,
                                   IFileIoSystem* io_system)
    : events_(events),
      open_option_(open_option),
      path_(path),
      file_size_(file_size),
      io_system_(io_system) {
  check(events_ != nullptr, "NULL != events_ptr", __LINE__);
  dll_factory::BaseComFactory* factory =
      dll_factory::BaseComFactory::GetInstance();
  if (factory)
    factory->CreateFileIoSystemEvents(&adapter_, this);
}

file_manager_imp::~file_manager_imp() {
  close();
  if (adapter_)
    adapter_->Release();
}

void file_manager_imp::set_path(const std::u16string& path) {
  check(!path.empty(), "L\"\" != file_path", __LINE__);
  path_ = path;
}

// Returns 0 on every path, so handle() and not this result tells a caller whether a file is open.
int file_manager_imp::open(const range_queue& ranges, uint32_t flag) {
  if (ranges.empty() || !io_system_)
    return 0;
  const range_array array = range_queue_to_array(ranges);
  // The ranges are passed on by reinterpret_cast; a field added to only one of the two structs
  // would shift every element after the first, so the build stops instead.
  static_assert(sizeof(file_io_range) == sizeof(byte_range));
  io_system_->OpenFile(
      adapter_, file_size_, static_cast<uint32_t>(path_.size()), path_.c_str(),
      array.count, reinterpret_cast<const file_io_range*>(array.ranges),
      open_option_, flag, &handle_);
  return 0;
}

int file_manager_imp::read(void* buffer,
                           uint32_t buffer_size,
                           const byte_range& file_range,
                           uint32_t option) {
  check(buffer != nullptr, "NULL != buf", __LINE__);
  check(buffer_size != 0, "0 != buf_size", __LINE__);
  check(file_range.length != 0, "0 != file_range.length()", __LINE__);
  // The service writes the range's length into the buffer; a range longer
  // than the buffer would have it write past the caller's memory.
  if (handle_ == -1 || !io_system_ || file_range.length > buffer_size)
    return -1;
  // Starting at -1 makes a call that reports success but stores no count end as a failed read.
  int64_t result = -1;
  if (FAILED(io_system_->ReadFile(handle_, buffer, file_range.position,
                                  file_range.length, option, &result)) ||
      result == -1) {
    return -1;
  }
  check(static_cast<uint64_t>(result) <= ULONG_MAX, "result <= ULONG_MAX",
        __LINE__);
  return static_cast<int>(static_cast<uint32_t>(result));
}

// Repeatable: the handle is reset to -1, so detach followed by the destructor sends the service
// one CloseFile.
void file_manager_imp::close() {
  if (handle_ == -1)
    return;
  if (io_system_)
    io_system_->CloseFile(handle_);
  handle_ = -1;
}

// Leaves `out` untouched when it answers false. The test for -1 has to come before the lookup,
// because the cast would turn it into the valid map key 4294967295.
bool file_manager_imp::own_ranges(const file_ranges& ranges,
                                  range_queue* out) const {
  if (handle_ == -1 || !events_)
    return false;
  auto it = ranges.find(static_cast<uint32_t>(handle_));
  if (it == ranges.end())
    return false;
  *out = it->second;
  return true;
}

void file_manager_imp::on_io_event_0(const file_ranges& ranges) {
  range_queue mine;
  if (own_ranges(ranges, &mine))
    events_->on_other_ranges(mine, 0);
}

void file_manager_imp::on_io_event_1(const file_ranges& ranges) {
  range_queue mine;
  if (own_ranges(ranges, &mine))
    events_->on_read_done(mine, 0);
}

// Failure shares on_read_done with success and differs only in the code: ranges failed with 5
// arrive as on_read_done(mine, 5), ready ones with 0.
void file_manager_imp::on_io_event_2(const file_ranges& ranges, int32_t code) {
  range_queue mine;
  if (own_ranges(ranges, &mine))
    events_->on_read_done(mine, code);
}

// A notice for another handle is answered with that handle itself: with 7 open, (8, 4) gives 8 and
// the owner hears nothing.
int32_t file_manager_imp::on_io_value(uint32_t handle, int32_t value) {
  if (handle_ == -1 || handle != static_cast<uint32_t>(handle_) || !events_)
    return static_cast<int32_t>(handle);
  return events_->on_file_notice(value);
}

// Clearing events_ is what silences later notifications, since own_ranges and on_io_value both
// test it; the adapter stays until the destructor.
void file_manager_imp::detach() {
  close();
  events_ = nullptr;
  path_.clear();
  open_option_ = 0;
}

void file_manager_imp::on_ranges_written(const file_ranges& ranges) {
  on_io_event_0(ranges);
}

void file_manager_imp::on_ranges_ready(const file_ranges& ranges) {
  on_io_event_1(ranges);
}

void file_manager_imp::on_ranges_failed(const file_ranges& ranges,
                                        int32_t code) {
  on_io_event_2(ranges, code);
}

void file_manager_imp::on_file_event(uint32_t handle, int32_t code) {
  on_io_value(handle, code);
}

file_manager* file_manager::create(file_manager_events* events,
                                   uint64_t file_size,
                                   const std::u16string& path,
                                   uint8_t option,
                                   IFileIoSystem* io_system) {
  // With no service from either source the object is still built: open then returns 0 without
  // opening and read answers -1.
  if (!io_system) {
    dll_factory::BaseComFactory* factory =
        dll_factory::BaseComFactory::GetInstance();
    io_system = factory ? factory->GetFileIoSystem() : nullptr;
  }
  return new file_manager(
      new file_manager_imp(events, file_size, path, option, io_system));
}

void file_manager::destroy(file_manager* manager) {
  delete manager;
}

file_manager::~file_manager() {
  delete imp_;
}

}  // namespace engine
