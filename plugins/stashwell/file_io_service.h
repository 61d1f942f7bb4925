// The file-I/O service of the stashwell plugin: download data written to
// disk on a thread of its own, read back at once where it is valid, and
// every outcome told to the file's sink on the frame thread.
//
//   auto service = platform::make_com_object<stashwell::file_io_service>(
//       frame, stashwell::file_io_service::options());
//   int32_t h;
//   service->CreateFile(sink, size, &h);           // no path yet
//   service->WriteFile(h, bytes, 0, n);            // waits for the path
//   service->BindPath(h, len, path, 0, nullptr, 1, 0);
//   ... sink->OnRangesWritten({h: [0, n)}) and OnRangesReady on the frame
//   service->CloseFile(h);
//   service->shutdown();                           // before the frame goes
//
// How it works. Each file keeps a queue of pending items (writes with their
// own copy of the bytes, flushes, commit marks). One writer thread takes the
// items of files that have a path, in order per file, and joins writes that
// follow each other on the disk into one pwritev. When a write is on disk,
// its ranges join the file's valid ranges (minus what was withdrawn since the
// write was taken) and a "written" and a "ready" notice are queued. Notices
// are delivered by one frame message at a time: the first notice queued
// posts the message, and the frame thread takes every notice queued by then
// (consecutive "written" notices of one file merge), so a busy disk never
// floods the frame with messages and no notice is ever raised from inside
// the call that caused it.
//
// Back-pressure: the bytes taken and not yet written are counted; at the
// high mark CanTakeData answers 0, and once the writer brings the count under
// the low mark every advised IDataOutputEvents listener hears OnWritable.
//
// Failures are never silent: a write that fails fails its file (its pending
// writes are dropped and the sink hears OnFileEvent with the Win32 error); a
// read that fails is announced as failed ranges. All disk calls go through a
// file_io_disk, which tests replace to make the disk fail.
//
// Thread-safety: every slot may be called from any thread. State is guarded
// by lock_; disk calls run outside it. Notices run on the frame thread
// without any lock held, so a sink may call the service back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/values/range_queue.h"
#include "interfaces/framework.h"
#include "interfaces/peerfetch.h"
#include "interfaces/stashwell.h"
#include "platform/com/object.h"

struct iovec;

namespace stashwell {

// The disk calls of the service. Each answers 0 or a Win32 error number.
// Thread-safety: called from any thread at once.
class file_io_disk {
 public:
  virtual ~file_io_disk() = default;
  // Opens the existing regular file at `path` (no final link followed) for
  // reading and writing, or for reading only when writing is refused.
  virtual uint32_t open(const std::string& path, int* fd) = 0;
  // Writes every byte of the vectors at `position`.
  virtual uint32_t write(int fd,
                         const struct iovec* pieces,
                         int count,
                         uint64_t position) = 0;
  // Reads up to `length` bytes; *got is short only at the end of the file.
  virtual uint32_t read(int fd,
                        void* buffer,
                        uint64_t length,
                        uint64_t position,
                        uint64_t* got) = 0;
  virtual uint32_t sync(int fd) = 0;
  virtual void close(int fd) = 0;
};

// The real disk (POSIX calls).
file_io_disk& posix_disk();

class file_io_service : public platform::com_object_root<IFileIoSystem> {
 public:
  // Copies made with non-temporal stores, which neither read the
  // destination into the cache nor push the caller's data out of it:
  // - a write taken while this much waits, which goes out long after its
  //   copy is made, when the caches no longer hold it;
  // - a piece of kStreamingPiece bytes or more whatever waits: its copy
  //   lands in pooled memory that the writer read last, on another core, so
  //   a copy in the cache first reads every line of it back from there,
  //   which costs the caller (the frame thread, in a download) several
  //   times the non-temporal copy, while the writer's pwritev reading the
  //   piece from memory costs the writer little more.
  // Smaller pieces are copied in the cache.
  static constexpr uint64_t kStreamingBacklog = 8ull << 20;
  static constexpr uint64_t kStreamingPiece = 64ull << 10;

  struct options {
    uint64_t high_mark = 64ull << 20;  // bytes pending: CanTakeData is 0
    uint64_t low_mark = 32ull << 20;   // OnWritable once under it again
    file_io_disk* disk = nullptr;      // null: posix_disk()
  };

  // Notices are posted to `frame` (not owned; it must outlive shutdown()).
  file_io_service(IAsynFrame* frame, const options& o);
  ~file_io_service() override;

  // Writes what is pending, stops the writer and leaves the frame: no notice
  // afterwards. Later calls of the slots fail (E_UNEXPECTED). Idempotent.
  void shutdown();

  // Tests: while held, the writer takes nothing, so pending bytes stay.
  void hold_writer(bool hold);
  uint64_t pending_bytes();
  // Waits until at most `bytes` wait to be written (or the service stops).
  void wait_pending_at_most(uint64_t bytes);

  HRESULT OpenFile(IFileIoSystemEvents* sink,
                   uint64_t file_size,
                   uint32_t path_length,
                   const char16_t* path,
                   uint32_t range_count,
                   const file_io_range* ranges,
                   uint8_t option,
                   uint32_t flag,
                   int32_t* handle) override;
  HRESULT CreateFile(IFileIoSystemEvents* sink,
                     uint64_t file_size,
                     int32_t* handle) override;
  HRESULT BindPath(int32_t handle,
                   uint32_t path_length,
                   const char16_t* path,
                   uint32_t range_count,
                   const file_io_range* ranges,
                   uint8_t option,
                   uint32_t flag) override;
  HRESULT FlushFile(int32_t handle) override;
  HRESULT CloseFile(int32_t handle) override;
  uint32_t CanTakeData() override;
  HRESULT CommitFile(int32_t handle) override;
  HRESULT AdviseWritable(IDataOutputEvents* listener) override;
  HRESULT WriteFile(int32_t handle,
                    const void* data,
                    uint64_t position,
                    uint64_t length) override;
  HRESULT UnadviseWritable(IDataOutputEvents* listener) override;
  HRESULT WithdrawRanges(int32_t handle,
                         uint32_t range_count,
                         const file_io_range* ranges) override;
  HRESULT GetValidRanges(int32_t handle, IRangesSetter* setter) override;
  HRESULT ReadFile(int32_t handle,
                   void* buffer,
                   uint64_t offset,
                   uint64_t length,
                   uint32_t option,
                   int64_t* result) override;
  HRESULT RequestRange(int32_t handle,
                       uint64_t position,
                       uint64_t length) override;
  HRESULT ReadAvailable(int32_t handle,
                        void* buffer,
                        uint64_t position,
                        uint64_t length,
                        uint32_t* count) override;

  // Called by the service's frame-message sink on the frame thread.
  void deliver_notices();

 private:
  class message_sink;
  // An open descriptor, closed when the last user lets it go (a read may
  // still use it while the file is closed).
  struct descriptor {
    descriptor(file_io_disk* d, int f) : disk(d), fd(f) {}
    ~descriptor() { disk->close(fd); }
    file_io_disk* disk;
    int fd;
  };
  enum class item_kind { write, flush, commit };
  // Gives a copy's memory back to the service's pool.
  struct buffer_return {
    buffer_return() : service(nullptr), capacity(0) {}
    buffer_return(file_io_service* s, size_t c) : service(s), capacity(c) {}
    void operator()(uint8_t* p) const { service->give_buffer(p, capacity); }
    file_io_service* service;
    size_t capacity;
  };
  struct pending_item {
    item_kind kind = item_kind::write;
    byte_range range;
    std::unique_ptr<uint8_t[], buffer_return> bytes;
    range_queue mark_valid;  // what becomes valid once written
  };
  struct open_file {
    platform::com_ptr<IFileIoSystemEvents> sink;
    uint64_t size = 0;
    std::shared_ptr<descriptor> fd;  // null while no path is bound
    range_queue valid;
    std::deque<pending_item> pending;
    bool writing = false;  // the writer holds items of this file
    uint32_t failed = 0;   // the Win32 error that failed the file
  };
  enum class notice_kind { written, ready, failed, file_event, writable };
  struct notice {
    notice_kind kind;
    int32_t handle = -1;
    range_queue ranges;
    int32_t code = 0;
    platform::com_ptr<IDataOutputEvents> listener;  // null: all of them
  };

  // Each *_locked function expects lock_ held.
  open_file* find_locked(int32_t handle);
  int32_t add_file_locked(IFileIoSystemEvents* sink, uint64_t size);
  void queue_notice_locked(notice n);
  // Fails the file: pending writes dropped, a file event queued.
  void fail_file_locked(int32_t handle, open_file& file, uint32_t error);
  void drop_pending_locked(open_file& file);
  // A file whose items the writer may take now, or -1.
  int32_t next_work_locked();
  void writer_main();
  // Writes the items taken for `handle`; runs without the lock.
  uint32_t write_items(const std::shared_ptr<descriptor>& fd,
                       std::vector<pending_item>& items);
  // Copies the valid bytes that follow `position` without a gap: their
  // count; -1 for an unknown or failed file or a read that failed (its
  // range is announced failed; `partial` gets what was read before).
  int64_t read_valid(int32_t handle,
                     void* buffer,
                     uint64_t position,
                     uint64_t length,
                     uint64_t* partial);
  static range_queue to_queue(uint32_t count, const file_io_range* ranges);
  // Memory for a copy of `size` bytes: a freed copy of its size class when
  // the pool holds one (a busy download writes pieces of a few sizes, and
  // fresh memory would cost a page fault per page), else new; null when
  // memory runs out.
  std::unique_ptr<uint8_t[], buffer_return> take_buffer(size_t size);
  void give_buffer(uint8_t* p, size_t capacity);

  IAsynFrame* const frame_;
  file_io_disk* const disk_;
  const uint64_t high_mark_;
  const uint64_t low_mark_;
  platform::com_ptr<message_sink> sink_;

  std::mutex lock_;
  std::condition_variable work_;     // the writer: work, hold or stop changed
  std::condition_variable drained_;  // a file's writes went out
  std::map<int32_t, open_file> files_;  // guarded by lock_
  int32_t next_handle_ = 1;             // guarded by lock_
  // Changed under lock_; WriteFile reads it without, to choose how to copy.
  std::atomic<uint64_t> pending_bytes_{0};
  bool refused_ = false;                // CanTakeData said 0 (guarded by lock_)
  bool held_ = false;                   // guarded by lock_
  bool writer_idle_ = false;     // the writer waits for work (guarded by lock_)
  bool stopping_ = false;        // guarded by lock_
  bool stopped_ = false;         // guarded by lock_
  std::vector<notice> notices_;  // guarded by lock_
  bool message_posted_ = false;  // guarded by lock_
  int32_t last_served_ = 0;      // the writer's last file (guarded by lock_)
  std::vector<platform::com_ptr<IDataOutputEvents>> listeners_;  // lock_
  std::thread writer_;

  std::mutex pool_lock_;  // taken after lock_ when both are held
  std::map<size_t, std::vector<uint8_t*>> pool_;  // by capacity (pool_lock_)
  size_t pooled_bytes_ = 0;                       // guarded by pool_lock_
};

}  // namespace stashwell
