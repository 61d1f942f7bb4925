/*
 * Takes file writes from callers, copies them into per-file queues, and lets one writer thread put
 * them on disk while callers go on. A write enters through WriteFile, is batched by writer_main
 * with pieces that follow it, becomes valid once pwritev has succeeded, and is then announced by a
 * notice that deliver_notices hands to the file's sink on a frame message. The files, queues,
 * notices and counters sit under lock_, which is let go around disk calls and callbacks; the
 * buffer pool has its own lock. Two marks on the queued bytes drive back-pressure. After shutdown
 * no new work is taken.
 */
#include "plugins/stashwell/file_io_service.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "platform/error/win32_error.h"
#include "platform/text/utf.h"

namespace stashwell {

namespace {

constexpr uint32_t kNotice = 1;  // the frame message that delivers notices
// The most one pwritev takes: pieces that follow each other on disk.
constexpr size_t kMostPieces = 256;
// A batch stops growing once its pieces reach this total. The test comes before a piece is added,
// so the last one may carry the batch past it, and a single larger piece still goes out whole.
constexpr uint64_t kMostBytes = 16ull << 20;
// Copies are made in multiples of 4 KiB; freed ones are kept for reuse up
// to the low mark in all (what a steady download frees between two
// refusals), copies above kPooledPiece never.
constexpr size_t kCopyGrain = 4096;
constexpr size_t kPooledPiece = 1u << 20;

// Copies `length` bytes; with `streaming`, to memory around the caches.
void copy_piece(uint8_t* to, const uint8_t* from, size_t length,
                bool streaming) {
#if defined(__SSE2__)
  // Streaming stores need a 16-byte aligned target; any other target falls through to the plain
  // memcpy. The source may have any alignment, hence the unaligned loads.
  if (streaming && reinterpret_cast<uintptr_t>(to) % 16 == 0) {
    auto* out = reinterpret_cast<__m128i*>(to);
    const auto* in = reinterpret_cast<const __m128i*>(from);
    const size_t lines = length / 64;
    for (size_t i = 0; i < lines; ++i, out += 4, in += 4) {
      const __m128i a = _mm_loadu_si128(in);
      const __m128i b = _mm_loadu_si128(in + 1);
      const __m128i c = _mm_loadu_si128(in + 2);
      const __m128i d = _mm_loadu_si128(in + 3);
      _mm_stream_si128(out, a);
      _mm_stream_si128(out + 1, b);
      _mm_stream_si128(out + 2, c);
      _mm_stream_si128(out + 3, d);
    }
    // The writer thread reads these bytes: the stores are ordered before
    // the lock that hands the piece over.
    _mm_sfence();
    // The loop moves whole 64-byte blocks and memcpy takes the tail: of 100 bytes, one block
    // covers 64 and 36 remain.
    const size_t done = lines * 64;
    std::memcpy(to + done, from + done, length - done);
    return;
  }
#endif
  (void)streaming;
  std::memcpy(to, from, length);
}

class posix_file_io_disk : public file_io_disk {
 public:
  uint32_t open(const std::string& path, int* fd) override {
    // Without O_CREAT the file must exist already. O_NOFOLLOW refuses a symbolic link as the last
    // path component, and O_NONBLOCK keeps the open from hanging on a FIFO before fstat can reject
    // it.
    const int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int f = ::open(path.c_str(), O_RDWR | common);
    // A file that may not be written is still opened for reading, so its valid ranges can be
    // served; a later write to it then fails in pwritev and fails the file.
    if (f < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
      f = ::open(path.c_str(), O_RDONLY | common);
    if (f < 0)
      return platform::win32_error_from_errno(errno);
    struct stat st;
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(f);
      return platform::kErrorAccessDenied;
    }
    *fd = f;
    return 0;
  }

  // Writes the pieces back to back from `position` and returns 0 only when all of them are out. It
  // works on a copy of the array, because a short write means moving the start of a piece.
  uint32_t write(int fd,
                 const struct iovec* pieces,
                 int count,
                 uint64_t position) override {
    std::vector<struct iovec> left(pieces, pieces + count);
    size_t first = 0;
    while (first < left.size()) {
      const ssize_t n = ::pwritev(fd, left.data() + first,
                                  static_cast<int>(left.size() - first),
                                  static_cast<off_t>(position));
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return platform::win32_error_from_errno(errno);
      }
      // No progress without an error would repeat the same call for good, so it is reported as a
      // full disk.
      if (n == 0)
        return platform::kErrorDiskFull;
      position += static_cast<uint64_t>(n);
      size_t done = static_cast<size_t>(n);
      // Skips the finished pieces, then trims the one cut short. With pieces of 4096 and 8192
      // bytes and 5000 written, the first is done, 904 bytes belong to the second, and 7288 of it
      // remain for the next call.
      while (first < left.size() && done >= left[first].iov_len) {
        done -= left[first].iov_len;
        ++first;
      }
      if (first < left.size()) {
        left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
        left[first].iov_len -= done;
      }
    }
    return 0;
  }

  // Reads until `length` bytes are in or the file ends. The end of the file is no error here: the
  // result is 0 with `*got` below `length`, and the caller has to compare the two.
  uint32_t read(int fd,
                void* buffer,
                uint64_t length,
                uint64_t position,
                uint64_t* got) override {
    *got = 0;
    auto* at = static_cast<char*>(buffer);
    while (*got < length) {
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(length - *got, SSIZE_MAX));
      const ssize_t n =
          ::pread(fd, at + *got, want, static_cast<off_t>(position + *got));
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return platform::win32_error_from_errno(errno);
      }
      if (n == 0)
        break;
      *got += static_cast<uint64_t>(n);
    }
    return 0;
  }

  uint32_t sync(int fd) override {
    if (::fdatasync(fd) != 0)
      return platform::win32_error_from_errno(errno);
    return 0;
  }

  void close(int fd) override { ::close(fd); }
};

}  // namespace

file_io_disk& posix_disk() {
  static posix_file_io_disk disk;
  return disk;
}

// The service's frame-message sink. It forgets the service at shutdown;
// messages still queued then reach nobody.
class file_io_service::message_sink
    : public platform::com_object_root<IAsynMessageEvents> {
 public:
  explicit message_sink(file_io_service* service) : service_(service) {}
  void detach() { service_.store(nullptr); }

  HRESULT OnMessage(uint32_t message, uintptr_t, uintptr_t) override {
    file_io_service* service = service_.load();
    if (message == kNotice && service)
      service->deliver_notices();
    return S_OK;
  }
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
    return S_OK;
  }

 private:
  // Atomic because detach may run on another thread than OnMessage.
  std::atomic<file_io_service*> service_;
};

// The low mark is held to the high mark at most, so when a writable notice is queued, CanTakeData
// would accept data at that moment. Without a frame or a sink the service still writes, but
// queue_notice_locked drops the notices.
file_io_service::file_io_service(IAsynFrame* frame, const options& o)
    : frame_(frame),
      disk_(o.disk ? o.disk : &posix_disk()),
      high_mark_(o.high_mark),
      low_mark_(std::min(o.low_mark, o.high_mark)) {
  sink_ = platform::make_com_object<message_sink>(this);
  if (frame_ && sink_)
    frame_->AdviseMessage(sink_.get());
  // Started in the body, when all members are constructed, since the thread uses them at once.
  writer_ = std::thread([this] { writer_main(); });
}

// The pool is emptied after shutdown, which has joined the writer and destroyed the files, so
// their queued copies are no longer in use when the pooled buffers are deleted.
file_io_service::~file_io_service() {
  shutdown();
  for (auto& [capacity, buffers] : pool_) {
    for (uint8_t* p : buffers)
      delete[] p;
  }
}

std::unique_ptr<uint8_t[], file_io_service::buffer_return>
file_io_service::take_buffer(size_t size) {
  // Rounds up to the grain, so 5000 bytes take 8192. The pool is keyed by this exact capacity, and
  // rounding lets pieces of slightly different sizes share buffers.
  const size_t capacity = (size + kCopyGrain - 1) / kCopyGrain * kCopyGrain;
  uint8_t* p = nullptr;
  {
    std::lock_guard<std::mutex> g(pool_lock_);
    auto it = pool_.find(capacity);
    if (it != pool_.end() && !it->second.empty()) {
      p = it->second.back();
      it->second.pop_back();
      pooled_bytes_ -= capacity;
    }
  }
  if (!p)
    p = new (std::nothrow) uint8_t[capacity];
  // The capacity travels with the pointer, because the pool needs it to file the buffer again. A
  // failed allocation gives a null pointer, which WriteFile turns into E_OUTOFMEMORY.
  return std::unique_ptr<uint8_t[], buffer_return>(
      p, buffer_return{this, capacity});
}

// Buffers can come back while lock_ is held, as when drop_pending_locked clears a queue. The order
// is therefore lock_ before pool_lock_, and nothing here may take lock_.
void file_io_service::give_buffer(uint8_t* p, size_t capacity) {
  if (!p)
    return;
  if (capacity <= kPooledPiece) {
    std::lock_guard<std::mutex> g(pool_lock_);
    if (pooled_bytes_ + capacity <= low_mark_) {
      pool_[capacity].push_back(p);
      pooled_bytes_ += capacity;
      return;
    }
  }
  delete[] p;
}

// Returns early when the service is stopping, so a return does not prove that the queue is down to
// `bytes`. Bytes in the writer's hands still count as pending.
void file_io_service::wait_pending_at_most(uint64_t bytes) {
  std::unique_lock<std::mutex> g(lock_);
  drained_.wait(g, [&] { return pending_bytes_ <= bytes || stopping_; });
}

// Stops in two steps. stopping_ refuses new work while the writer finishes what has a path; after
// the join, stopped_ ends the notices and the files are let go. Only the first call does this: a
// later one returns at once, even if the first is still waiting.
void file_io_service::shutdown() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_)
      return;
    stopping_ = true;
    // A held writer would neither write nor leave, and the join below would never return.
    held_ = false;
  }
  work_.notify_all();
  if (writer_.joinable())
    writer_.join();
  // Swapped out under the lock but destroyed when the function ends, so releasing sinks and
  // listeners does not happen with lock_ held.
  std::map<int32_t, open_file> files;
  std::vector<platform::com_ptr<IDataOutputEvents>> listeners;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
    files.swap(files_);
    listeners.swap(listeners_);
    notices_.clear();
    // Writes to files that never got a path are discarded with the files, and their bytes must not
    // go on counting.
    pending_bytes_ = 0;
  }
  drained_.notify_all();
  if (sink_) {
    sink_->detach();
    if (frame_)
      frame_->UnadviseMessage(sink_.get());
  }
}

// Keeps the writer from choosing new work; a batch already on its way to disk is finished. While
// held, CloseFile waits for a file that has a path and queued work.
void file_io_service::hold_writer(bool hold) {
  {
    std::lock_guard<std::mutex> g(lock_);
    held_ = hold;
  }
  work_.notify_all();
}

uint64_t file_io_service::pending_bytes() {
  std::lock_guard<std::mutex> g(lock_);
  return pending_bytes_;
}

range_queue file_io_service::to_queue(uint32_t count,
                                      const file_io_range* ranges) {
  range_queue q;
  for (uint32_t i = 0; ranges && i < count; ++i)
    q.add_range(byte_range(ranges[i].position, ranges[i].length));
  return q;
}

// The pointer is good only while lock_ is held. Code that lets the lock go, such as writer_main
// and the wait in CloseFile, must look the handle up again.
file_io_service::open_file* file_io_service::find_locked(int32_t handle) {
  auto it = files_.find(handle);
  return it == files_.end() ? nullptr : &it->second;
}

int32_t file_io_service::add_file_locked(IFileIoSystemEvents* sink,
                                         uint64_t size) {
  const int32_t handle = next_handle_;
  // Handles go back to 1 after INT32_MAX, which avoids signed overflow and keeps clear of -1, the
  // value for no file.
  next_handle_ = next_handle_ == INT32_MAX ? 1 : next_handle_ + 1;
  open_file& file = files_[handle];
  file.sink = sink;
  file.size = size;
  return handle;
}

HRESULT file_io_service::OpenFile(IFileIoSystemEvents* sink,
                                  uint64_t file_size,
                                  uint32_t path_length,
                                  const char16_t* path,
                                  uint32_t range_count,
                                  const file_io_range* ranges,
                                  uint8_t,
                                  uint32_t,
                                  int32_t* handle) {
  if (!handle)
    return E_POINTER;
  *handle = -1;
  if (!path || path_length == 0)
    return E_INVALIDARG;
  int fd = -1;
  if (disk_->open(
          platform::utf16_to_utf8(std::u16string_view(path, path_length)),
          &fd) != 0) {
    return E_FAIL;
  }
  // Owned before the lock is taken, so a refusal because of stopping still disposes of the
  // descriptor, after the lock is released.
  auto descriptor_ptr = std::make_shared<descriptor>(disk_, fd);
  std::lock_guard<std::mutex> g(lock_);
  if (stopping_)
    return E_UNEXPECTED;
  *handle = add_file_locked(sink, file_size);
  open_file& file = files_[*handle];
  file.fd = std::move(descriptor_ptr);
  file.valid = to_queue(range_count, ranges);
  return S_OK;
}

// Makes a file without a path. Writes to it are taken and counted as pending, but next_work_locked
// passes it over until BindPath gives it a descriptor.
HRESULT file_io_service::CreateFile(IFileIoSystemEvents* sink,
                                    uint64_t file_size,
                                    int32_t* handle) {
  if (!handle)
    return E_POINTER;
  *handle = -1;
  std::lock_guard<std::mutex> g(lock_);
  if (stopping_)
    return E_UNEXPECTED;
  *handle = add_file_locked(sink, file_size);
  return S_OK;
}

// Gives a file its path and so releases the writes queued before. The open is done without the
// lock. Unlike in OpenFile, the handle is already known to the caller, so a failed open also fails
// the file and reaches its sink as a file event.
HRESULT file_io_service::BindPath(int32_t handle,
                                  uint32_t path_length,
                                  const char16_t* path,
                                  uint32_t range_count,
                                  const file_io_range* ranges,
                                  uint8_t,
                                  uint32_t) {
  if (!path || path_length == 0)
    return E_INVALIDARG;
  int fd = -1;
  const uint32_t error = disk_->open(
      platform::utf16_to_utf8(std::u16string_view(path, path_length)), &fd);
  std::shared_ptr<descriptor> opened;
  if (error == 0)
    opened = std::make_shared<descriptor>(disk_, fd);
  {
    std::lock_guard<std::mutex> g(lock_);
    open_file* file = find_locked(handle);
    if (!file || stopping_)
      return E_INVALIDARG;
    if (error != 0) {
      fail_file_locked(handle, *file, error);
      return E_FAIL;
    }
    file->fd = std::move(opened);
    file->valid.add_queue(to_queue(range_count, ranges));
  }
  work_.notify_all();
  return S_OK;
}

// Queues a sync behind the writes already taken and returns before it has run. With no descriptor
// or on a failed file there is nothing to sync, and the answer is S_OK.
HRESULT file_io_service::FlushFile(int32_t handle) {
  {
    std::lock_guard<std::mutex> g(lock_);
    open_file* file = find_locked(handle);
    if (!file)
      return E_INVALIDARG;
    if (!file->fd || file->failed)
      return S_OK;
    pending_item item;
    item.kind = item_kind::flush;
    file->pending.push_back(std::move(item));
  }
  work_.notify_all();
  return S_OK;
}

HRESULT file_io_service::CloseFile(int32_t handle) {
  // Both are declared before the lock, so they are destroyed after it is released: neither the
  // sink's release nor the descriptor's end runs under lock_.
  std::shared_ptr<descriptor> closing;
  platform::com_ptr<IFileIoSystemEvents> sink;
  std::unique_lock<std::mutex> g(lock_);
  open_file* file = find_locked(handle);
  if (!file)
    return E_INVALIDARG;
  // The writes taken are the caller's data: they go to disk before the
  // file is let go. A file without a path has nowhere to put them.
  if (!file->fd)
    drop_pending_locked(*file);
  // Waits for the batch in progress too, and looks the handle up on each wake, since another
  // caller may have closed the file meanwhile. A failed file has nothing more to write, so only
  // its running batch is awaited.
  drained_.wait(g, [&] {
    file = find_locked(handle);
    return !file || stopped_ ||
           (!file->writing && (file->pending.empty() || file->failed));
  });
  if (!file)
    return S_OK;
  sink = std::move(file->sink);
  closing = std::move(file->fd);
  drop_pending_locked(*file);
  files_.erase(handle);
  g.unlock();
  return S_OK;
}

uint32_t file_io_service::CanTakeData() {
  std::lock_guard<std::mutex> g(lock_);
  if (stopping_)
    return 0;
  if (pending_bytes_ < high_mark_)
    return 1;
  // Remembered so that a writable notice follows once the pending bytes fall below the low mark.
  // The gap between the marks keeps a caller from being refused and called back for each piece.
  refused_ = true;
  return 0;
}

// Queues a marker that does no disk work. When the writer reaches it, the earlier writes of the
// file are done, and a written notice without ranges is queued, which may join one still waiting.
HRESULT file_io_service::CommitFile(int32_t handle) {
  {
    std::lock_guard<std::mutex> g(lock_);
    open_file* file = find_locked(handle);
    if (!file)
      return E_INVALIDARG;
    if (file->failed)
      return E_FAIL;
    pending_item item;
    item.kind = item_kind::commit;
    file->pending.push_back(std::move(item));
  }
  work_.notify_all();
  return S_OK;
}

HRESULT file_io_service::AdviseWritable(IDataOutputEvents* listener) {
  if (!listener)
    return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  if (stopping_)
    return E_UNEXPECTED;
  for (const auto& l : listeners_) {
    if (l.get() == listener)
      return S_OK;
  }
  listeners_.emplace_back(listener);
  if (pending_bytes_ < high_mark_) {
    // It may have been refused just before the queue drained: told now.
    notice n;
    n.kind = notice_kind::writable;
    n.listener = listener;
    queue_notice_locked(std::move(n));
  }
  return S_OK;
}

HRESULT file_io_service::UnadviseWritable(IDataOutputEvents* listener) {
  // Declared before the guard, so the reference is released after the lock and whatever the
  // listener's release runs does not find lock_ held.
  platform::com_ptr<IDataOutputEvents> gone;
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->get() == listener) {
      gone = std::move(*it);
      listeners_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

// Takes a copy of the data, so the caller may reuse its buffer on return; S_OK means queued, not
// written. The high mark does not refuse a write here: callers ask CanTakeData first. Disk errors
// come later, as a file event.
HRESULT file_io_service::WriteFile(int32_t handle,
                                   const void* data,
                                   uint64_t position,
                                   uint64_t length) {
  if (length == 0)
    return S_OK;
  // The first comparison keeps position + length from wrapping past 64 bits.
  if (!data || length > UINT64_MAX - position || length > SIZE_MAX)
    return E_INVALIDARG;
  pending_item item;
  item.range = byte_range(position, length);
  item.bytes = take_buffer(static_cast<size_t>(length));
  if (!item.bytes)
    return E_OUTOFMEMORY;
  // Copied before the lock is taken, so a large piece does not hold up the writer. The unlocked
  // read of pending_bytes_ only chooses how to copy: a stale value changes the speed, not the
  // bytes.
  copy_piece(item.bytes.get(), static_cast<const uint8_t*>(data),
             static_cast<size_t>(length),
             length >= kStreamingPiece ||
                 pending_bytes_.load(std::memory_order_relaxed) >=
                     kStreamingBacklog);
  item.mark_valid.add_range(item.range);
  bool ready = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    open_file* file = find_locked(handle);
    if (!file || stopping_)
      return E_INVALIDARG;
    if (file->failed)
      return E_FAIL;
    file->pending.push_back(std::move(item));
    pending_bytes_ += length;
    if (pending_bytes_ >= high_mark_)
      refused_ = true;
    // A busy writer takes this piece with the ones before it; only an idle
    // one is woken.
    ready = file->fd != nullptr && writer_idle_;
  }
  if (ready)
    work_.notify_all();
  return S_OK;
}

// The bytes of a queued write still go to disk, because only its mark_valid shrinks and not its
// range.
HRESULT file_io_service::WithdrawRanges(int32_t handle,
                                        uint32_t range_count,
                                        const file_io_range* ranges) {
  const range_queue gone = to_queue(range_count, ranges);
  std::lock_guard<std::mutex> g(lock_);
  open_file* file = find_locked(handle);
  if (!file)
    return E_INVALIDARG;
  file->valid.remove_queue(gone);
  // A write taken before the withdrawal makes none of it valid again.
  for (pending_item& item : file->pending)
    item.mark_valid.remove_queue(gone);
  return S_OK;
}

HRESULT file_io_service::GetValidRanges(int32_t handle, IRangesSetter* setter) {
  if (!setter)
    return E_POINTER;
  range_queue valid;
  {
    std::lock_guard<std::mutex> g(lock_);
    open_file* file = find_locked(handle);
    if (!file)
      return E_INVALIDARG;
    valid = file->valid;
  }
  // Works on a copy, so the setter is called without the lock and may call the service itself.
  const range_array array = range_queue_to_array(valid);
  return setter->Set(array.count, array.ranges);
}

// Reads the valid bytes that start exactly at `position`. With 0 to 4095 valid, a request for 5000
// bytes at 1000 reads 3096, and one at 5000 gives 0, meaning not there yet. -1 is a failure, with
// `*partial` telling how much was read before it.
int64_t file_io_service::read_valid(int32_t handle,
                                    void* buffer,
                                    uint64_t position,
                                    uint64_t length,
                                    uint64_t* partial) {
  *partial = 0;
  if (!buffer)
    return -1;
  if (length == 0)
    return 0;
  std::shared_ptr<descriptor> fd;
  uint64_t count = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    open_file* file = find_locked(handle);
    if (!file || file->failed)
      return -1;
    byte_range at;
    if (!file->fd ||
        !file->valid.first_overlap(byte_range(position, length), &at) ||
        at.position != position) {
      return 0;
    }
    count = at.length;
    // The shared reference keeps the descriptor open through the unlocked read, even if CloseFile
    // runs meanwhile.
    fd = file->fd;
  }
  uint64_t got = 0;
  uint32_t error = disk_->read(fd->fd, buffer, count, position, &got);
  if (error == 0 && got == count)
    return static_cast<int64_t>(got);
  // Valid data that cannot be read back: the file is shorter than its valid
  // ranges say, or the disk failed.
  if (error == 0)
    error = platform::kErrorHandleEof;
  *partial = got;
  std::lock_guard<std::mutex> g(lock_);
  notice n;
  n.kind = notice_kind::failed;
  n.handle = handle;
  // Names just the part not read: if 1000 of 3096 bytes at 1000 came in, the notice covers 2096
  // bytes at 2000. The file itself is not marked failed.
  n.ranges.add_range(byte_range(position + got, count - got));
  n.code = static_cast<int32_t>(error);
  queue_notice_locked(std::move(n));
  return -1;
}

HRESULT file_io_service::ReadFile(int32_t handle,
                                  void* buffer,
                                  uint64_t offset,
                                  uint64_t length,
                                  uint32_t,
                                  int64_t* result) {
  if (!result)
    return E_POINTER;
  uint64_t partial = 0;
  *result = read_valid(handle, buffer, offset, length, &partial);
  return *result < 0 ? E_FAIL : S_OK;
}

// Keeps no record of the request: it announces the valid part, if there is one, and leaves the
// rest to the writer's ready notices.
HRESULT file_io_service::RequestRange(int32_t handle,
                                      uint64_t position,
                                      uint64_t length) {
  std::lock_guard<std::mutex> g(lock_);
  open_file* file = find_locked(handle);
  if (!file)
    return E_INVALIDARG;
  if (file->failed)
    return E_FAIL;
  // What is valid already is announced now; the rest is announced as it is
  // written, like every write.
  notice n;
  n.kind = notice_kind::ready;
  n.handle = handle;
  file->valid.intersection_with_range(byte_range(position, length), &n.ranges);
  if (!n.ranges.empty())
    queue_notice_locked(std::move(n));
  return S_OK;
}

// Unlike ReadFile, it reports the bytes read before a failure. The length is capped to what the
// 32-bit count can express.
HRESULT file_io_service::ReadAvailable(int32_t handle,
                                       void* buffer,
                                       uint64_t position,
                                       uint64_t length,
                                       uint32_t* count) {
  if (!count)
    return E_POINTER;
  uint64_t partial = 0;
  const int64_t n =
      read_valid(handle, buffer, position,
                 std::min<uint64_t>(length, UINT32_MAX), &partial);
  *count = static_cast<uint32_t>(n < 0 ? partial : static_cast<uint64_t>(n));
  return n < 0 ? E_FAIL : S_OK;
}

void file_io_service::queue_notice_locked(notice n) {
  if (stopped_ || !frame_ || !sink_)
    return;  // nobody to tell
  // A busy disk queues a written and a ready notice per batch: each joins
  // the one of its kind still waiting at the end of the queue.
  if (n.kind == notice_kind::written || n.kind == notice_kind::ready) {
    // With written and ready waiting, a new written notice passes over the ready one and joins the
    // older. The search stops at another file or another kind, so ranges are not moved ahead of a
    // file event or a failure.
    for (size_t back = 0; back < 2 && back < notices_.size(); ++back) {
      notice& waiting = notices_[notices_.size() - 1 - back];
      if (waiting.handle != n.handle || (waiting.kind != notice_kind::written &&
                                         waiting.kind != notice_kind::ready))
        break;
      if (waiting.kind == n.kind) {
        waiting.ranges.add_queue(n.ranges);
        return;
      }
    }
  }
  notices_.push_back(std::move(n));
  // One message serves all the notices queued before it is handled; deliver_notices clears the
  // flag under the same lock with which it takes them.
  if (!message_posted_) {
    message_posted_ = true;
    frame_->PostMessage(sink_.get(), kNotice, 0, 0);
  }
}

// Discards what the writer has not taken yet. Items in its hands have left `pending` and are
// subtracted by writer_main, so no write is counted off twice. The drop may itself cross the low
// mark, hence the notice.
void file_io_service::drop_pending_locked(open_file& file) {
  for (const pending_item& item : file.pending) {
    if (item.kind == item_kind::write)
      pending_bytes_ -= item.range.length;
  }
  file.pending.clear();
  if (refused_ && pending_bytes_ < low_mark_) {
    refused_ = false;
    notice n;
    n.kind = notice_kind::writable;
    queue_notice_locked(std::move(n));
  }
}

void file_io_service::fail_file_locked(int32_t handle,
                                       open_file& file,
                                       uint32_t error) {
  if (file.failed)
    return;
  // The code doubles as the failed flag, so it must not be 0. The first error stays, and later
  // ones cause no second event.
  file.failed = error ? error : platform::kErrorInvalidFunction;
  drop_pending_locked(file);
  notice n;
  n.kind = notice_kind::file_event;
  n.handle = handle;
  n.code = static_cast<int32_t>(file.failed);
  queue_notice_locked(std::move(n));
}

int32_t file_io_service::next_work_locked() {
  if (held_)
    return -1;
  // Round robin: the files after the last one served come first.
  auto has_work = [](const open_file& f) {
    return f.fd && !f.failed && !f.writing && !f.pending.empty();
  };
  // With files 1, 2 and 5 and file 2 served last, the order tried is 5, then 1, then 2. A file
  // with a long queue therefore cannot starve the others.
  for (auto it = files_.upper_bound(last_served_); it != files_.end(); ++it) {
    if (has_work(it->second))
      return it->first;
  }
  for (auto it = files_.begin();
       it != files_.end() && it->first <= last_served_; ++it) {
    if (has_work(it->second))
      return it->first;
  }
  return -1;
}

// The writer thread. Each round picks a file, takes a batch from its queue, does the disk work
// without the lock, and records the outcome under it. When stopping it leaves only after
// next_work_locked finds nothing more.
void file_io_service::writer_main() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    int32_t handle = -1;
    writer_idle_ = true;
    work_.wait(g, [&] {
      handle = next_work_locked();
      return handle != -1 || (stopping_ && !held_);
    });
    writer_idle_ = false;
    if (handle == -1)
      return;  // stopping, and nothing left to write
    last_served_ = handle;
    open_file& file = files_[handle];
    std::vector<pending_item> items;
    const item_kind kind = file.pending.front().kind;
    if (kind == item_kind::write) {
      uint64_t bytes = 0;
      // Joins queued writes that touch, in queue order, because one pwritev covers one unbroken
      // stretch. Pieces at 0 and 4096 of 4096 bytes each go together; a next one at 16384 waits
      // for another round, and so does a flush or commit.
      while (!file.pending.empty() && items.size() < kMostPieces &&
             bytes < kMostBytes) {
        pending_item& next = file.pending.front();
        if (next.kind != item_kind::write ||
            (!items.empty() && items.back().range.end() != next.range.position))
          break;
        bytes += next.range.length;
        items.push_back(std::move(next));
        file.pending.pop_front();
      }
    } else {
      items.push_back(std::move(file.pending.front()));
      file.pending.pop_front();
    }
    // Makes CloseFile wait for this batch. After the unlock `file` must not be used, which is why
    // the descriptor is copied and the handle looked up again.
    file.writing = true;
    std::shared_ptr<descriptor> fd = file.fd;
    g.unlock();

    uint32_t error = 0;
    if (kind == item_kind::write)
      error = write_items(fd, items);
    else if (kind == item_kind::flush)
      error = disk_->sync(fd->fd);

    g.lock();
    open_file* now = find_locked(handle);
    if (!now)
      continue;
    now->writing = false;
    if (kind == item_kind::write) {
      for (const pending_item& item : items)
        pending_bytes_ -= item.range.length;
    }
    if (error) {
      fail_file_locked(handle, *now, error);
    } else if (kind == item_kind::write) {
      notice written;
      written.kind = notice_kind::written;
      written.handle = handle;
      for (const pending_item& item : items)
        written.ranges.add_queue(item.mark_valid);
      // The ranges become valid before their notices can be delivered, so a sink that reads from
      // within OnRangesReady finds them.
      now->valid.add_queue(written.ranges);
      notice ready = written;
      ready.kind = notice_kind::ready;
      queue_notice_locked(std::move(written));
      if (!ready.ranges.empty())
        queue_notice_locked(std::move(ready));
    } else if (kind == item_kind::commit) {
      notice written;
      written.kind = notice_kind::written;
      written.handle = handle;
      queue_notice_locked(std::move(written));
    }
    // Checked after the batch's bytes are taken off. If failing the file has already queued this
    // notice, refused_ is false and no second one follows.
    if (refused_ && pending_bytes_ < low_mark_) {
      refused_ = false;
      notice n;
      n.kind = notice_kind::writable;
      queue_notice_locked(std::move(n));
    }
    drained_.notify_all();
  }
}

// Passes only the first position, relying on writer_main to have gathered pieces that follow each
// other without a gap.
uint32_t file_io_service::write_items(const std::shared_ptr<descriptor>& fd,
                                      std::vector<pending_item>& items) {
  std::vector<struct iovec> pieces(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    pieces[i].iov_base = items[i].bytes.get();
    pieces[i].iov_len = static_cast<size_t>(items[i].range.length);
  }
  return disk_->write(fd->fd, pieces.data(), static_cast<int>(pieces.size()),
                      items.front().range.position);
}

// Runs on the frame message. The notices are taken out in one swap, and sinks and listeners are
// called without the lock, so they may call back into the service. What they queue meanwhile comes
// with a new message.
void file_io_service::deliver_notices() {
  std::vector<notice> batch;
  {
    std::lock_guard<std::mutex> g(lock_);
    batch.swap(notices_);
    message_posted_ = false;
  }
  for (notice& n : batch) {
    if (n.kind == notice_kind::writable) {
      std::vector<platform::com_ptr<IDataOutputEvents>> told;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (stopped_)
          return;
        // A notice without a listener goes to all that are advised; one with a listener goes to it
        // alone, and only if it is still advised. The copied references keep them alive during the
        // calls.
        for (const auto& l : listeners_) {
          if (!n.listener || l.get() == n.listener.get())
            told.push_back(l);
        }
      }
      for (const auto& l : told)
        l->OnWritable();
      continue;
    }
    platform::com_ptr<IFileIoSystemEvents> sink;
    {
      // Looked up anew for each notice, because an earlier callback may have closed the file or
      // shut the service down.
      std::lock_guard<std::mutex> g(lock_);
      if (stopped_)
        return;
      open_file* file = find_locked(n.handle);
      if (file)
        sink = file->sink;
    }
    if (!sink)
      continue;  // closed since
    if (n.kind == notice_kind::file_event) {
      sink->OnFileEvent(static_cast<uint32_t>(n.handle), n.code);
      continue;
    }
    // The ranges are passed on by a cast instead of a copy. The assertion compares sizes only, so
    // the two types must also keep the same field layout.
    static_assert(sizeof(file_io_range) == sizeof(byte_range));
    const range_array array = range_queue_to_array(n.ranges);
    const file_io_event_entry entry{
        static_cast<uint32_t>(n.handle), array.count,
        reinterpret_cast<const file_io_range*>(array.ranges)};
    if (n.kind == notice_kind::written)
      sink->OnRangesWritten(1, &entry);
    else if (n.kind == notice_kind::ready)
      sink->OnRangesReady(1, &entry);
    else
      sink->OnRangesFailed(1, &entry, n.code);
  }
}

}  // namespace stashwell
