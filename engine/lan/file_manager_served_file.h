// file_manager_served_file: a served cache's file read through the host's
// file-I/O service (file_manager), so that the LAN block server reads block
// cache files the way the download side writes them.
//
// open() opens the whole file [0, size) through the service. When the service
// cannot open it (no service, or one without file operations: the host's
// service publishes its slots before it implements them), the file is read
// with plain_served_file instead, so that serving does not depend on it.
//
// read() answers as served_file says: bytes at once, 0 when the service
// queued the read (its completion reaches the events sink once, as
// on_read_done with the ranges that arrived), -1 on failure. A range longer
// than the caller's buffer is cut to the buffer: the service writes the
// range's whole length.
//
// Thread-safety: frame thread only (the service's notifications arrive there
// through the frame's adapter).
#pragma once

#include <memory>
#include <string>

#include "engine/block_cache/file_manager.h"
#include "engine/lan/served_file.h"

struct IFileIoSystem;

namespace engine {

class file_manager_served_file : public served_file,
                                 public file_manager_events {
 public:
  // `events` receives queued reads' completions and outlives this object;
  // `io_system` null: the host's service.
  explicit file_manager_served_file(served_file_events* events,
                                    IFileIoSystem* io_system = nullptr);
  ~file_manager_served_file() override;
  file_manager_served_file(const file_manager_served_file&) = delete;
  file_manager_served_file& operator=(const file_manager_served_file&) = delete;

  // The factory local_cache_manager::set_file_factory takes.
  static served_file_factory factory(IFileIoSystem* io_system = nullptr);

  // served_file.
  bool open(const std::string& path, uint64_t size) override;
  int read(uint8_t* buf,
           uint32_t buf_size,
           const byte_range& range,
           int option) override;
  void detach() override;

  // file_manager_events.
  void on_read_done(const range_queue& ranges, int32_t code) override;
  void on_other_ranges(const range_queue&, int32_t) override {}
  int32_t on_file_notice(int32_t) override { return 0; }

  // Whether reads go through the service (false: plain reads, or closed).
  bool through_service() const { return file_ != nullptr; }

 private:
  void drop_file();

  served_file_events* events_;
  IFileIoSystem* const io_system_;
  file_manager* file_ = nullptr;
  std::unique_ptr<plain_served_file> plain_;
  uint64_t size_ = 0;
};

}  // namespace engine
