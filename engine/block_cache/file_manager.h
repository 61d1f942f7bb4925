// file_manager: a block cache file's asynchronous access to its data file
// through the file-I/O service (module stashwell). It opens the file with
// its size and the byte ranges of interest, reads ranges into the caller's
// buffers, closes the file, and passes the service's notifications for its
// own handle on to its owner.
//
//   file_manager* data = file_manager::create(owner, size, path, 0);
//   data->open(wanted, 0);
//   int got = data->read(buffer, sizeof(buffer), byte_range(0, 4096), 0);
//   ...
//   data->close();
//   file_manager::destroy(data);
//
// Thread-safety: frame thread only; the service's notifications arrive there
// through the frame's adapter. No lock.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/event_adapters.h"
#include "common/values/range_queue.h"
#include "interfaces/stashwell.h"

namespace engine {

// The owner's listener (a block cache file).
class file_manager_events {
 public:
  virtual ~file_manager_events() = default;
  // Reads of these ranges finished; `code` 0 for success.
  virtual void on_read_done(const range_queue& ranges, int32_t code) = 0;
  // The service's other range notice.
  virtual void on_other_ranges(const range_queue& ranges, int32_t code) = 0;
  // The service's notice for the whole file; its answer goes back.
  virtual int32_t on_file_notice(int32_t value) = 0;
};

class file_manager_imp : public frame_client::file_io_system_events {
 public:
  // `events` must not be null; `io_system` is the service (not owned).
  file_manager_imp(file_manager_events* events,
                   uint64_t file_size,
                   const std::u16string& path,
                   uint8_t open_option,
                   IFileIoSystem* io_system);
  ~file_manager_imp() override;
  file_manager_imp(const file_manager_imp&) = delete;
  file_manager_imp& operator=(const file_manager_imp&) = delete;

  void set_path(const std::u16string& path);
  int open(const range_queue& ranges, uint32_t flag);
  int read(void* buffer,
           uint32_t buffer_size,
           const byte_range& file_range,
           uint32_t option);
  void close();

  // The service's notifications, as the frame's adapter passes them.
  void on_io_event_0(const file_ranges& ranges);
  void on_io_event_1(const file_ranges& ranges);
  void on_io_event_2(const file_ranges& ranges, int32_t code);
  int32_t on_io_value(uint32_t handle, int32_t value);
  // Closes the file and forgets the owner and the path.
  void detach();

  // file_io_system_events.
  void on_ranges_written(const file_ranges& ranges) override;
  void on_ranges_ready(const file_ranges& ranges) override;
  void on_ranges_failed(const file_ranges& ranges, int32_t code) override;
  void on_file_event(uint32_t handle, int32_t code) override;

  int32_t handle() const { return handle_; }
  const std::u16string& path() const { return path_; }

 private:
  // The ranges of this file in a notification; false when it has none.
  bool own_ranges(const file_ranges& ranges, range_queue* out) const;

  file_manager_events* events_;
  uint8_t open_option_;
  std::u16string path_;
  int32_t handle_ = -1;
  uint64_t file_size_;
  IFileIoSystem* const io_system_;
  IFileIoSystemEvents* adapter_ = nullptr;  // one reference
};

class file_manager {
 public:
  // The service is the module factory's (BaseComFactory::GetFileIoSystem)
  // unless one is given.
  static file_manager* create(file_manager_events* events,
                              uint64_t file_size,
                              const std::u16string& path,
                              uint8_t option,
                              IFileIoSystem* io_system = nullptr);
  static void destroy(file_manager* manager);

  void set_path(const std::u16string& path) { imp_->set_path(path); }
  // 0; nothing is opened for an empty range list.
  int open(const range_queue& ranges, uint32_t flag) {
    return imp_->open(ranges, flag);
  }
  // The bytes read, or -1 (closed file, failed read, or a range longer than
  // the buffer).
  int read(void* buffer,
           uint32_t buffer_size,
           const byte_range& file_range,
           uint32_t option) {
    return imp_->read(buffer, buffer_size, file_range, option);
  }
  void close() { imp_->close(); }
  void detach() { imp_->detach(); }

  file_manager_imp* imp() const { return imp_; }

 private:
  explicit file_manager(file_manager_imp* imp) : imp_(imp) {}
  ~file_manager();

  file_manager_imp* const imp_;
};

}  // namespace engine
