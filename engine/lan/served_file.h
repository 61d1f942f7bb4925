// served_file: how a served cache reads its local file. The engine's file
// layer for block cache files plugs in behind this interface; until it does,
// plain_served_file reads with pread on the frame thread (local files, at
// most one 32 KiB send buffer per call, so a read never waits on the
// network).
//
// read() answers the bytes read at once (> 0), 0 when the read was queued
// (the owner's served_file_events::on_read_done tells when ranges arrive),
// or -1 (not open, or the file refused the read).
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/values/range_queue.h"

namespace engine {

class served_file_events {
 public:
  virtual ~served_file_events() = default;
  // Reads of these ranges finished; code 0 is success.
  virtual void on_read_done(const std::vector<byte_range>& ranges,
                            int code) = 0;
};

class served_file {
 public:
  virtual ~served_file() = default;
  // Opens `path` (UTF-8) for reading `size` bytes; false when it cannot.
  virtual bool open(const std::string& path, uint64_t size) = 0;
  virtual int read(uint8_t* buf,
                   uint32_t buf_size,
                   const byte_range& range,
                   int option) = 0;
  // Closes the file and forgets the events sink; reads answer -1 after.
  virtual void detach() = 0;
};

// Makes the file object of a new served cache; `events` outlives it.
using served_file_factory =
    std::function<std::unique_ptr<served_file>(served_file_events* events)>;

// The default: synchronous reads of a regular file.
class plain_served_file : public served_file {
 public:
  plain_served_file() = default;
  ~plain_served_file() override;
  plain_served_file(const plain_served_file&) = delete;
  plain_served_file& operator=(const plain_served_file&) = delete;

  bool open(const std::string& path, uint64_t size) override;
  int read(uint8_t* buf,
           uint32_t buf_size,
           const byte_range& range,
           int option) override;
  void detach() override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace engine
