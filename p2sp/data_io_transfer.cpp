/*
 * Carries one file's operations to the file I/O service and brings the service's notices back to
 * the listeners. create or open_at_path obtains the handle that the other calls pass on; while it
 * is -1 they do nothing, return 0 or report a failure, depending on the call. Notices take the
 * opposite path: the service calls the forwarder, which passes them under its lock to the
 * transfer, which filters them by handle and calls its listeners. Destruction cuts that return
 * path before it closes the file.
 */
#include "p2sp/data_io_transfer.h"

#include <mutex>

#include "p2sp/file_io_system.h"
#include "p2sp/priority_ranges.h"
#include "platform/com/object.h"
#include "platform/error/win32_error.h"

namespace p2sp {

namespace {

// Nothing is copied, so both types must lay out position and length alike; the assertion checks
// just their size. Callers keep the array in a local until the service call returns, because the
// result points at its ranges.
const file_io_range* as_io(const range_array& a) {
  static_assert(sizeof(file_io_range) == sizeof(byte_range));
  return reinterpret_cast<const file_io_range*>(a.ranges);
}

}  // namespace

// Separates the lifetime of the service's sink from that of the transfer. The lock is recursive so
// that detach can also run on the thread that is forwarding a notice, where a plain mutex could
// deadlock.
class data_io_transfer::events_forwarder
    : public platform::com_object_root<IFileIoSystemEvents> {
 public:
  explicit events_forwarder(data_io_transfer* owner) : owner_(owner) {}
  void detach() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    owner_ = nullptr;
  }

  HRESULT OnRangesWritten(uint32_t count,
                          const file_io_event_entry* entries) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return owner_ ? owner_->OnRangesWritten(count, entries) : S_OK;
  }
  HRESULT OnRangesReady(uint32_t count,
                        const file_io_event_entry* entries) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return owner_ ? owner_->OnRangesReady(count, entries) : S_OK;
  }
  HRESULT OnRangesFailed(uint32_t count,
                         const file_io_event_entry* entries,
                         int32_t code) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return owner_ ? owner_->OnRangesFailed(count, entries, code) : S_OK;
  }
  HRESULT OnFileEvent(uint32_t handle, int32_t code) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return owner_ ? owner_->OnFileEvent(handle, code) : S_OK;
  }

 private:
  std::recursive_mutex lock_;  // held while a notice is forwarded
  data_io_transfer* owner_;    // guarded by lock_
};

data_io_transfer::data_io_transfer(file_io_write_complete_callback* write,
                                   file_io_read_complete_callback* read,
                                   file_io_read_complete_callback* second_read)
    : CUnknownMultiThread("data_io_transfer"),
      write_listener(write),
      read_listener(read),
      second_read_listener(second_read),
      io_(file_io_system::instance()),
      forwarder_(new events_forwarder(this)) {
  forwarder_->AddRef();
}

data_io_transfer::~data_io_transfer() {
  // Detaching comes first so that a notice raised by the close cannot reach a transfer that is
  // being destroyed. A reference the service still has keeps the forwarder valid after the Release
  // below.
  forwarder_->detach();
  close_handle();
  forwarder_->Release();
}

HRESULT data_io_transfer::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // Both interfaces are answered with the same pointer, and the caller owns the reference added.
  // Any other id leaves the output null.
  if (riid != IFileIoSystemEvents::iid && riid != IUnknown::iid)
    return E_NOINTERFACE;
  *object = static_cast<IFileIoSystemEvents*>(this);
  AddRef();
  return S_OK;
}

IFileIoSystem* data_io_transfer::service() const {
  return io_ ? io_->service() : nullptr;
}

void data_io_transfer::report_failure(int32_t code) {
  if (failure_told_)
    return;
  // Set before the listeners run, so a listener that calls back into a failing operation does not
  // cause a second report. Nothing clears it again.
  failure_told_ = true;
  if (write_listener)
    write_listener->on_file_event(code);
  if (read_listener)
    read_listener->on_file_event(code);
}

void data_io_transfer::create(uint64_t file_size) {
  size = file_size;
  IFileIoSystem* io = service();
  if (!io || FAILED(io->CreateFile(forwarder_, file_size, &handle)) ||
      handle == -1) {
    // The call may have stored something here before failing, and the other methods take any value
    // but -1 for an open file.
    handle = -1;
    report_failure(static_cast<int32_t>(platform::kErrorInvalidFunction));
  }
}

void data_io_transfer::open_at_path(uint64_t file_size,
                                    const std::u16string& path,
                                    const range_queue& valid) {
  size = file_size;
  IFileIoSystem* io = service();
  const range_array a = range_queue_to_array(valid);
  if (!io ||
      FAILED(io->OpenFile(forwarder_, file_size,
                          static_cast<uint32_t>(path.size()), path.data(),
                          a.count, as_io(a), 1, 0, &handle)) ||
      handle == -1) {
    handle = -1;
    report_failure(static_cast<int32_t>(platform::kErrorFileNotFound));
  }
}

void data_io_transfer::bind_path(const std::u16string& path,
                                 const range_queue& valid) {
  IFileIoSystem* io = service();
  const range_array a = range_queue_to_array(valid);
  // A refused bind the service reports itself, as a file event.
  if (!io || handle == -1 ||
      io->BindPath(handle, static_cast<uint32_t>(path.size()), path.data(),
                   a.count, as_io(a), 1, 0) == E_INVALIDARG) {
    report_failure(static_cast<int32_t>(platform::kErrorInvalidHandle));
  }
}

void data_io_transfer::flush() {
  if (IFileIoSystem* io = service(); io && handle != -1)
    io->FlushFile(handle);
}

int32_t data_io_transfer::write(const void* data, const byte_range& range) {
  IFileIoSystem* io = service();
  if (!io || handle == -1) {
    report_failure(static_cast<int32_t>(platform::kErrorInvalidHandle));
    return static_cast<int32_t>(E_UNEXPECTED);
  }
  // Listeners hear E_OUTOFMEMORY as kErrorNotEnoughMemory and other failures except E_FAIL as
  // kErrorInvalidFunction, while the caller gets the service's own result.
  const HRESULT hr = io->WriteFile(handle, data, range.position, range.length);
  // E_FAIL: the service failed the file and raised its event already.
  if (FAILED(hr) && hr != E_FAIL)
    report_failure(static_cast<int32_t>(hr == E_OUTOFMEMORY
                                            ? platform::kErrorNotEnoughMemory
                                            : platform::kErrorInvalidFunction));
  return static_cast<int32_t>(hr);
}

void data_io_transfer::commit() {
  if (IFileIoSystem* io = service(); io && handle != -1)
    io->CommitFile(handle);
}

void data_io_transfer::withdraw(const range_queue& ranges) {
  IFileIoSystem* io = service();
  if (!io || handle == -1 || ranges.empty())
    return;
  const range_array a = range_queue_to_array(ranges);
  io->WithdrawRanges(handle, a.count, as_io(a));
}

void data_io_transfer::get_valid_ranges(range_queue& out) {
  IFileIoSystem* io = service();
  if (!io || handle == -1)
    return;
  // The setter is a local bound to out, so it serves for this one call. Without an open file, out
  // keeps what it held.
  CRangesSetter setter(out);
  io->GetValidRanges(handle, &setter);
}

uint32_t data_io_transfer::read(void* buffer,
                                const byte_range& range,
                                bool available_only,
                                uint32_t flag) {
  IFileIoSystem* io = service();
  if (!io || handle == -1)
    return 0;
  if (available_only) {
    uint32_t count = static_cast<uint32_t>(range.length);
    io->ReadAvailable(handle, buffer, range.position, range.length, &count);
    return count;
  }
  int64_t result = 0;
  io->ReadFile(handle, buffer, range.position, range.length, flag, &result);
  // A negative result becomes 0, so a failed read looks to the caller like one that found no
  // bytes.
  return result > 0 ? static_cast<uint32_t>(result) : 0;
}

// Copies the handle and takes its own reference to the service, so the returned function does not
// read the transfer's unguarded fields from another thread. A function made while handle is -1
// answers 0 for good.
data_io_transfer::thread_read data_io_transfer::reader() const {
  platform::com_ptr<IFileIoSystem> io(service());
  const int32_t h = handle;
  return [io = std::move(io), h](void* buffer, uint64_t position,
                                 uint32_t length) -> int64_t {
    if (!io || h == -1)
      return 0;
    uint32_t count = 0;
    if (FAILED(io->ReadAvailable(h, buffer, position, length, &count)))
      return -1;
    return count;
  };
}

void data_io_transfer::request(const byte_range& range) {
  if (IFileIoSystem* io = service(); io && handle != -1)
    io->RequestRange(handle, range.position, range.length);
}

// May be called repeatedly: handle becomes -1 even without a service, and later calls return at
// once, as when the destructor follows an explicit close.
void data_io_transfer::close_handle() {
  if (handle == -1)
    return;
  if (IFileIoSystem* io = service())
    io->CloseFile(handle);
  handle = -1;
}

range_queue data_io_transfer::collect(
    uint32_t count,
    const file_io_event_entry* entries) const {
  range_queue set;
  for (uint32_t i = 0; entries && i < count; ++i) {
    // The -1 test is needed because -1 converts to 0xFFFFFFFF, which an entry could carry. With
    // handle 3, entries for 3 with [0,10), for 5 with [0,20) and for 3 with [10,15) give [0,15).
    if (handle == -1 || entries[i].handle != static_cast<uint32_t>(handle))
      continue;
    for (uint32_t j = 0; entries[i].ranges && j < entries[i].range_count; ++j)
      set.add_range(byte_range(entries[i].ranges[j].position,
                               entries[i].ranges[j].length));
  }
  return set;
}

// The listener is called even when collect finds nothing for this handle, so it must accept an
// empty set.
HRESULT data_io_transfer::OnRangesWritten(uint32_t count,
                                          const file_io_event_entry* entries) {
  const range_queue set = collect(count, entries);
  if (write_listener)
    write_listener->on_ranges_written(set);
  return S_OK;
}

HRESULT data_io_transfer::OnRangesReady(uint32_t count,
                                        const file_io_event_entry* entries) {
  const range_queue set = collect(count, entries);
  if (read_listener)
    read_listener->on_ranges_ready(set);
  if (second_read_listener)
    second_read_listener->on_ranges_ready(set);
  return S_OK;
}

HRESULT data_io_transfer::OnRangesFailed(uint32_t count,
                                         const file_io_event_entry* entries,
                                         int32_t code) {
  const range_queue set = collect(count, entries);
  if (read_listener)
    read_listener->on_ranges_failed(set, code);
  if (second_read_listener)
    second_read_listener->on_ranges_failed(set, code);
  return S_OK;
}

// Neither tests nor sets failure_told_, so events from the service are passed on each time, even
// after report_failure has spoken.
HRESULT data_io_transfer::OnFileEvent(uint32_t file, int32_t code) {
  if (handle == -1 || file != static_cast<uint32_t>(handle))
    return S_OK;
  if (write_listener)
    write_listener->on_file_event(code);
  if (read_listener)
    read_listener->on_file_event(code);
  return S_OK;
}

}  // namespace p2sp
