// read_buffer: a download's data file as others read it. It owns the
// download's data_io_transfer (and is its read listener), keeps the ranges
// of the file that hold valid data, answers IDataInput for readers outside
// the download, and raises IDataInputEvents when data becomes readable,
// fails or is withdrawn.
//
// The data file block handler takes the transfer, listens to its writes,
// creates the service's file and later binds it to the data file's path
// through open(). When the handler goes but readers stay, detach() leaves
// the read buffer the only one hearing the service.
//
//   read_buffer* rb = new read_buffer;       // one reference
//   rb->transfer()->create(size);
//   rb->set_path(path);
//   rb->open(valid);                          // binds the path
//   rb->Advise(reader_events);
//   ... OnRange(0, position, length) as data becomes readable
//   rb->Release();                            // closes the file
//
// Thread-safety: references are interlocked and the sink list has its own
// lock, since readers may reach the read buffer from their own threads; the
// valid ranges and the path are guarded by the object's lock. Everything
// else (open, the transfer's notices) runs on the frame thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/com_utility/EventsRaiser.h"
#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "interfaces/peerfetch.h"
#include "p2sp/data_io_transfer.h"

namespace p2sp {

class read_buffer : public file_io_read_complete_callback,
                    public CEventsRaiser<IDataInputEvents>,
                    public CUnknownMultiThread,
                    public IDataInput {
 public:
  read_buffer();

  data_io_transfer* transfer() const { return transfer_; }
  void set_valid_ranges(const range_queue& valid);
  range_queue valid_ranges();
  void set_path(const std::u16string& path);
  std::u16string path();

  // Opens the file at the path with the valid ranges when the transfer has
  // no file yet; otherwise flushes and binds the path to the file it has.
  void open(const range_queue& valid);
  // Only the read buffer still hears the service afterwards.
  void detach();

  // The bytes of [position, position + length) copied now (0 when none).
  virtual uint32_t read(uint64_t position,
                        void* buffer,
                        uint32_t length,
                        uint32_t flag);
  // Closes the file, when one is open; the size becomes 0.
  virtual void close();

  // These ranges were written: the valid ranges are read again from the
  // service and readers hear OnRangesChanged (valid, written).
  void ranges_written(const range_queue& written);
  // The ranges are withdrawn at the service; readers hear OnRange (-1, ...)
  // for each, then OnRangesChanged (valid, the whole file).
  void withdraw_ranges(const range_queue& ranges);

  // file_io_read_complete_callback.
  void on_ranges_ready(const range_queue& ranges) override;
  void on_ranges_failed(const range_queue& ranges, int32_t code) override;
  void on_file_event(int32_t code) override;

  // IUnknown, IDataInput.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }
  HRESULT Advise(IDataInputEvents* sink) override;
  HRESULT Unadvise(IDataInputEvents* sink) override;
  HRESULT GetKind(uint32_t* kind) override;
  HRESULT GetRanges(IRangesSetter* setter) override;
  HRESULT GetFileSize(uint64_t* size) override;
  HRESULT Read(uint64_t position,
               void* buffer,
               uint32_t length,
               uint32_t flag,
               uint32_t* count) override;
  HRESULT Request(uint64_t position, uint64_t length) override;
  HRESULT GetPath(IWStringSetter* setter) override;

 protected:
  // Closes the file and releases the transfer.
  ~read_buffer() override;

 private:
  void refresh_valid();
  void raise_changed(const range_queue& changed);

  range_queue valid_;           // guarded by object_lock()
  data_io_transfer* transfer_;  // one reference
  std::u16string path_;         // guarded by object_lock()
};

}  // namespace p2sp
