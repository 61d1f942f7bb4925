// data_io_transfer: one download's data file at the file-I/O service. It
// holds the service's handle of the file, passes reads, writes and range
// requests to the service, and is the file's sink: it keeps the service's
// notices that name its own handle and hands them to up to three listeners:
//
//   written ranges  -> the write listener (the data file block handler)
//   ready, failed   -> the read listener (the read buffer), then the second
//                      read listener (the block id calculator)
//   file event      -> the write listener and the read listener
//
// The transfer never stays silent about a failure: when the service gives
// no handle, or refuses a write, its listeners hear a file event (the Win32
// error, or 1 when the service named none), once per transfer.
//
//   auto* t = new data_io_transfer(nullptr, reader, nullptr);
//   t->write_listener = handler;
//   t->create(size);                  // a file without a path
//   t->write(bytes, byte_range(0, n));
//   ... handler->on_ranges_written({[0, n)}) on the frame thread
//   t->Release();                     // closes the file
//
// Thread-safety: references are interlocked (the read buffer that owns the
// transfer may be reached from other threads). The listeners, the handle and
// the size are plain fields their owners set on the frame thread, where the
// service delivers its notices. A notice being delivered while the last
// reference goes on another thread finishes before the transfer is freed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "interfaces/stashwell.h"

namespace p2sp {

class file_io_system;

class file_io_read_complete_callback {
 public:
  virtual ~file_io_read_complete_callback() = default;
  virtual void on_ranges_ready(const range_queue& ranges) = 0;
  virtual void on_ranges_failed(const range_queue& ranges, int32_t code) = 0;
  virtual void on_file_event(int32_t code) = 0;
};

class file_io_write_complete_callback {
 public:
  virtual ~file_io_write_complete_callback() = default;
  virtual void on_ranges_written(const range_queue& ranges) = 0;
  virtual void on_file_event(int32_t code) = 0;
};

class data_io_transfer : public IFileIoSystemEvents,
                         public CUnknownMultiThread {
 public:
  // Handle -1, size 0, the process's file_io_system.
  data_io_transfer(file_io_write_complete_callback* write,
                   file_io_read_complete_callback* read,
                   file_io_read_complete_callback* second_read);

  // A file of `size` bytes without a path.
  void create(uint64_t size);
  // The existing file at `path` with the valid ranges given.
  void open_at_path(uint64_t size,
                    const std::u16string& path,
                    const range_queue& valid);
  // The open file now lives at `path`.
  void bind_path(const std::u16string& path, const range_queue& valid);
  void flush();
  // The service's result for taking the bytes of `range`.
  int32_t write(const void* data, const byte_range& range);
  // The service is asked to write out what it holds; a written notice
  // follows.
  void commit();
  // Withdraws the ranges (nothing for an empty set).
  void withdraw(const range_queue& ranges);
  void get_valid_ranges(range_queue& out);
  // The bytes copied now into `buffer` (0 when none could be): read
  // available when `available_only`, else a read that also asks for the
  // range.
  uint32_t read(void* buffer,
                const byte_range& range,
                bool available_only,
                uint32_t flag);
  void request(const byte_range& range);
  // The immediate read (as `read` with `available_only`) for another
  // thread: (buffer, position, length) -> the bytes copied, 0 when none is
  // valid there yet, -1 when the read failed (the service announces the
  // failed range, as for `read`) or the file is gone. It holds the service
  // and this transfer's current handle, not the transfer: it may outlive
  // both (a closed file then reads nothing).
  using thread_read =
      std::function<int64_t(void* buffer, uint64_t position, uint32_t length)>;
  thread_read reader() const;
  uint64_t file_size() const { return size; }
  // Closes the service's file, when one is open.
  void close_handle();

  // IUnknown, IFileIoSystemEvents.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }
  HRESULT OnRangesWritten(uint32_t count,
                          const file_io_event_entry* entries) override;
  HRESULT OnRangesReady(uint32_t count,
                        const file_io_event_entry* entries) override;
  HRESULT OnRangesFailed(uint32_t count,
                         const file_io_event_entry* entries,
                         int32_t code) override;
  HRESULT OnFileEvent(uint32_t handle, int32_t code) override;

  file_io_write_complete_callback* write_listener;
  file_io_read_complete_callback* read_listener;
  file_io_read_complete_callback* second_read_listener;
  int32_t handle = -1;
  uint64_t size = 0;

 protected:
  // Closes the file.
  ~data_io_transfer() override;

 private:
  class events_forwarder;

  IFileIoSystem* service() const;
  // The ranges of this transfer's handle in a notice.
  range_queue collect(uint32_t count, const file_io_event_entry* entries) const;
  // Tells the listeners of a failure the service did not report itself.
  void report_failure(int32_t code);

  file_io_system* const io_;
  // The sink the service holds for this file: it forwards to this transfer
  // until the file is closed, so that the service's reference does not keep
  // the transfer alive.
  events_forwarder* forwarder_;  // one reference
  bool failure_told_ = false;
};

}  // namespace p2sp
