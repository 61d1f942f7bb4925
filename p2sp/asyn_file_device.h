// The download file through the frame: creating it at its size, growing it,
// and opening it as a frame file object.
//
// These throw file_exception when the frame refuses: "createfile error",
// "resizefile error", "open error" (the last with the error number the failed
// open left).
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/framework.h"
#include "platform/com/com.h"

namespace p2sp {

class asyn_io_operation;

// Asks the frame to make the file at `path` with `size` bytes; the outcome
// completes `operation` (kind 101).
void create_file(uint64_t size,
                 const std::u16string& path,
                 asyn_io_operation* operation);
// The same for extending an existing file (kind 105).
void resize_file(uint64_t size,
                 const std::u16string& path,
                 asyn_io_operation* operation);

class asyn_file_device {
 public:
  // Opening modes: read and write, share read, and create new (1), create
  // always (2) or open existing (any other); 3 is read only, sharing read
  // and write, open existing.
  static constexpr int mode_create_new = 1;
  static constexpr int mode_create_always = 2;
  static constexpr int mode_read = 3;

  asyn_file_device() = default;
  asyn_file_device(const asyn_file_device&) = delete;
  asyn_file_device& operator=(const asyn_file_device&) = delete;
  // Closes and releases the file.
  virtual ~asyn_file_device();

  // A new frame file object opened at `path` (a file held before is closed
  // and released first); unbuffered I/O asks for whole aligned blocks.
  void open(const std::u16string& path, int mode, bool unbuffered);
  void open_for_write(const std::u16string& path) {
    open(path, mode_create_always, false);
  }
  HRESULT close();
  // Null until opened.
  IAsynFile* file() const { return file_.get(); }

 private:
  platform::com_ptr<IAsynFile> file_;
};

}  // namespace p2sp
