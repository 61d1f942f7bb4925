// CAsynFile: a file read and written through the frame without blocking the
// frame thread. Every transfer (read, write, scatter read, gather write) and
// every flush is a job of the file helper thread (file_asyn_io_helper.h),
// which posts the finished operation back to the frame thread. Reads and
// writes use the operation's file position.
//
// Open maps the access, creation and share arguments to open(2): generic read
// and write to O_RDONLY/O_WRONLY/O_RDWR; create-new, create-always,
// open-existing, open-always and truncate-existing to O_CREAT|O_EXCL,
// O_CREAT|O_TRUNC, none, O_CREAT and O_TRUNC. The share mode has no
// counterpart here and is not enforced; unbuffered I/O is not asked for
// (every transfer goes through the helper thread).
//
// States: closed after creation; Open opens; Close closes, and the object may
// be opened again. Destroying an open object closes its file.
//
// Thread-safety: frame thread only; every slot checks it.
#pragma once

#include <cstdint>

#include "framework/core/CAsynIoDevice.h"
#include "framework/core/asyn_io_device.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"

namespace framework {

// The internal device: the descriptor and the start of its jobs.
class asyn_file_device : public asyn_io_device {
 public:
  explicit asyn_file_device(singleton_instance* s) : asyn_io_device(s) {}
  ~asyn_file_device() override;

  // Throws file_exception "file read error" / "file write error" when the job
  // cannot be queued.
  void read(asyn_io_operation* op, uint32_t length, uint32_t offset) override;
  void write(asyn_io_operation* op, uint32_t length, uint32_t offset) override;
  // The segments from `index` on, each one slip buffer.
  void scatter(asyn_io_operation* op, uint32_t index);
  void gather(asyn_io_operation* op, uint32_t index);
  void flush(asyn_io_operation* op);
  void close() override;

  bool open(const std::string& path, int flags);
  void set_handle(int fd) { handle_ = fd; }

 private:
  void start(asyn_io_operation* op,
             int32_t kind,
             uint32_t length,
             uint32_t offset,
             const char* text);
};

class CAsynFile : public platform::com_object_root<IAsynFileFull>,
                  public CAsynIoDevice {
 public:
  explicit CAsynFile(singleton_instance* s);
  ~CAsynFile() override;

  HRESULT Read(IAsynIoOperation* operation) override;
  HRESULT Write(IAsynIoOperation* operation) override;
  HRESULT ReadAll(IAsynIoOperation* operation) override;
  HRESULT WriteAll(IAsynIoOperation* operation) override;
  HRESULT Close() override;
  HRESULT Open(uint32_t path_length,
               const char16_t* path,
               uint32_t desired_access,
               uint32_t share_mode,
               uint32_t creation_disposition,
               uint32_t flags_and_attributes) override;
  HRESULT Flush(IAsynIoOperation* operation) override;
  HRESULT SetLength(uint32_t low, uint32_t high) override;
  HRESULT GetLength(uint64_t* length) override;
  HRESULT ReadScatter(IAsynIoOperation* operation) override;
  HRESULT WriteGather(IAsynIoOperation* operation) override;

 protected:
  void* query_more(REFIID riid) override;

 private:
  HRESULT start_special(IAsynIoOperation* operation, int which);

  asyn_file_device device_;
  CAsynCompleteIoDevice* full_;  // one reference
};

}  // namespace framework
