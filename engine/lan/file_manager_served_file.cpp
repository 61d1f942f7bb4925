/*
 * Serves reads of one file through file_manager, or through plain_served_file when file_manager
 * ends up without a handle. After a successful open() exactly one of file_ and plain_ is set, and
 * read() goes to that one. Completions from file_manager are passed to events_ until detach()
 * clears it.
 */
#include "engine/lan/file_manager_served_file.h"

#include <algorithm>
#include <vector>

#include "platform/text/utf.h"

namespace engine {

file_manager_served_file::file_manager_served_file(served_file_events* events,
                                                   IFileIoSystem* io_system)
    : events_(events), io_system_(io_system) {}

file_manager_served_file::~file_manager_served_file() {
  detach();
}

served_file_factory file_manager_served_file::factory(IFileIoSystem* io) {
  // Captures the bare io pointer, so the io system must outlive the factory and the files it
  // makes.
  return [io](served_file_events* events) -> std::unique_ptr<served_file> {
    return std::make_unique<file_manager_served_file>(events, io);
  };
}

bool file_manager_served_file::open(const std::string& path, uint64_t size) {
  // Whatever was open goes first, so after a failed open() nothing is left and read() answers -1.
  drop_file();
  plain_.reset();
  if (path.empty() || size == 0)
    return false;
  size_ = size;
  file_ = file_manager::create(this, size, platform::utf8_to_utf16(path), 0,
                               io_system_);
  file_->open(range_queue(byte_range(0, size)), 1);
  if (file_->imp()->handle() != -1)
    return true;
  drop_file();
  plain_ = std::make_unique<plain_served_file>();
  if (plain_->open(path, size))
    return true;
  plain_.reset();
  return false;
}

int file_manager_served_file::read(uint8_t* buf,
                                   uint32_t buf_size,
                                   const byte_range& range,
                                   int option) {
  if (plain_)
    return plain_->read(buf, buf_size, range, option);
  if (!file_ || !buf || buf_size == 0 || range.length == 0 ||
      range.position >= size_)
    return -1;
  uint64_t length = std::min<uint64_t>(range.length, buf_size);
  // The position was checked against size_, so this cannot underflow. With size 1000, position
  // 900, length 500 and a 200-byte buffer, the length becomes 200, then 100.
  length = std::min<uint64_t>(length, size_ - range.position);
  return file_->read(buf, buf_size, byte_range(range.position, length),
                     static_cast<uint32_t>(option));
}

void file_manager_served_file::detach() {
  drop_file();
  plain_.reset();
  events_ = nullptr;
}

void file_manager_served_file::on_read_done(const range_queue& ranges,
                                            int32_t code) {
  if (events_)
    events_->on_read_done(ranges.ranges(), code);
}

void file_manager_served_file::drop_file() {
  if (!file_)
    return;
  // The file was created with this object as its listener, so it is detached before being
  // destroyed.
  file_->detach();
  file_manager::destroy(file_);
  file_ = nullptr;
}

}  // namespace engine
