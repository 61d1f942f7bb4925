/*
 * Opens, closes and sizes a file directly on the frame thread, while reads, writes and flushes
 * become jobs for the file helper's worker. Plain transfers come in through the base device,
 * whereas flush, scatter and gather go through start_special; both paths end in
 * asyn_file_device::start, which fills in the operation and queues it. The slots share one
 * descriptor and the open flag, so Open has to succeed before any transfer, and Close has to come
 * before another Open. A job that cannot be queued is reported by a posted completion instead of
 * the return value.
 */
#include "framework/file/CAsynFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/core/CAsynIoOperation.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_check.h"
#include "framework/file/file_asyn_io_helper.h"
#include "platform/alloc/blockheap.h"
#include "platform/error/win32_error.h"
#include "platform/text/utf.h"

namespace framework {

namespace {

constexpr const char* kSource = ".\\asyn_file_device";

}  // namespace

// ---------------------------------------------------------------------------
// asyn_file_device

asyn_file_device::~asyn_file_device() {
  close();
}

// Overwrites handle_ without closing an earlier descriptor, so the caller must make sure none is
// open; CAsynFile::Open does that with its is_open check. On failure handle_ is left as it was.
bool asyn_file_device::open(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  handle_ = fd;
  return true;
}

// Can be called repeatedly, since handle_ is -1 after the first call. Jobs already queued go on
// working because each one holds its own duplicate of the descriptor.
void asyn_file_device::close() {
  if (handle_ >= 0)
    ::close(handle_);
  handle_ = -1;
}

void asyn_file_device::start(asyn_io_operation* op,
                             int32_t kind,
                             uint32_t length,
                             uint32_t offset,
                             const char* text) {
  int line = kind == asyn_io_kind_file_read           ? 133
             : kind == asyn_io_kind_file_write        ? 196
             : kind == asyn_io_kind_file_scatter_read ? 252
             : kind == asyn_io_kind_file_gather_write ? 306
                                                      : 118;
  FRAME_CHECK(op->is_pending() == false, "operation_ptr->is_pending() == false",
              kSource, line);
  file_asyn_io_helper* helper = singleton()->file_helper;
  // Throws before the operation is changed, so the caller can still store an error in it and post
  // it as a completion.
  if (!helper || handle_ < 0)
    throw file_exception(text, platform::kErrorInvalidHandle);
  // The helper groups jobs by this handle and picks the action by the kind, so both must be set
  // before queueing.
  op->set_handle(handle_);
  op->set_kind(kind);
  op->set_result(0, 0);
  // Must come before queueing: the worker may finish the job and post it before the queue call
  // returns.
  op->set_pending(true);
  if (kind == asyn_io_kind_file_flush)
    helper->queue_flush(op, handle_);
  else
    helper->queue_transfer(op, handle_, length, offset);
}

void asyn_file_device::read(asyn_io_operation* op,
                            uint32_t length,
                            uint32_t offset) {
  start(op, asyn_io_kind_file_read, length, offset, "file read error");
}

void asyn_file_device::write(asyn_io_operation* op,
                             uint32_t length,
                             uint32_t offset) {
  start(op, asyn_io_kind_file_write, length, offset, "file write error");
}

// The length covers the segments from index on: 3 segments with index 1 give two slip buffers. The
// index itself travels in the offset argument, which the helper reads as the first segment for
// this kind. The index must be below the segment count.
void asyn_file_device::scatter(asyn_io_operation* op, uint32_t index) {
  start(op, asyn_io_kind_file_scatter_read,
        (op->segment_count() - index) * platform::slip_size(), index,
        "fast read error");
}

void asyn_file_device::gather(asyn_io_operation* op, uint32_t index) {
  start(op, asyn_io_kind_file_gather_write,
        (op->segment_count() - index) * platform::slip_size(), index,
        "fast write error");
}

void asyn_file_device::flush(asyn_io_operation* op) {
  start(op, asyn_io_kind_file_flush, 0, 0, "file flush error");
}

// ---------------------------------------------------------------------------
// CAsynFile

CAsynFile::CAsynFile(singleton_instance* s)
    : CAsynIoDevice(s, &device_, false),
      device_(s),
      full_(CAsynCompleteIoDevice::create(this)) {}

CAsynFile::~CAsynFile() {
  // Runs before device_ is destroyed, as members go only after the destructor body.
  CAsynCompleteIoDevice::discard(full_);
}

void* CAsynFile::query_more(REFIID) {
  return nullptr;
}

HRESULT CAsynFile::Read(IAsynIoOperation* op) {
  return read(op);
}

HRESULT CAsynFile::Write(IAsynIoOperation* op) {
  return write(op);
}

HRESULT CAsynFile::ReadAll(IAsynIoOperation* op) {
  return read_all(full_, op);
}

HRESULT CAsynFile::WriteAll(IAsynIoOperation* op) {
  return write_all(full_, op);
}

HRESULT CAsynFile::Close() {
  HRESULT hr = close();
  if (SUCCEEDED(hr)) {
    // Done only after a successful close; when close fails, full_ stays as it is.
    CAsynCompleteIoDevice::renew(full_, this);
  }
  return hr;
}

HRESULT CAsynFile::Open(uint32_t path_length,
                        const char16_t* path,
                        uint32_t desired_access,
                        uint32_t,
                        uint32_t creation_disposition,
                        uint32_t) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (path_length == 0 || !path)
    return E_INVALIDARG;
  if (is_open())
    return E_UNEXPECTED;
  const bool r = desired_access & asyn_file_generic_read;
  const bool w = desired_access & asyn_file_generic_write;
  // Asking for neither access opens the file read-only, just like asking for read alone.
  int flags = w ? (r ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creation_disposition) {
    case asyn_file_create_new:
      flags |= O_CREAT | O_EXCL;
      break;
    case asyn_file_create_always:
      flags |= O_CREAT | O_TRUNC;
      break;
    case asyn_file_open_existing:
      break;
    case asyn_file_open_always:
      flags |= O_CREAT;
      break;
    case asyn_file_truncate_existing:
      flags |= O_TRUNC;
      break;
    default:
      return E_FAIL;
  }
  // The path is counted, so it needs no terminator; the converted string supplies one for open(2).
  std::string native =
      platform::utf16_to_utf8(std::u16string_view(path, path_length));
  if (!device_.open(native, flags))
    return E_FAIL;
  // Set only once a descriptor exists, so after a failed open the object is still closed and Open
  // can be tried again.
  set_open(true);
  return S_OK;
}

// Common start of flush (0), scatter read (1) and gather write (2). Bad state or arguments are
// returned at once; from the AddRef on the result is S_OK and errors travel in the completion.
HRESULT CAsynFile::start_special(IAsynIoOperation* operation, int which) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!is_open())
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  asyn_io_operation* rec = op->record();
  uint32_t index = 0;
  op->GetSegmentIndex(&index);
  // A flush needs no segments. For the others, 3 segments allow an index from 0 to 2.
  if (which != 0 && (rec->segment_count() == 0 || !rec->segments() ||
                     index >= rec->segment_count()))
    return E_INVALIDARG;
  op->AddRef();  // dropped once the completion has been delivered
  try {
    if (which == 0)
      device_.flush(rec);
    else if (which == 1)
      device_.scatter(rec, index);
    else
      device_.gather(rec, index);
    return S_OK;
  } catch (const io_exception& e) {
    rec->set_result(io_error_code(e), 0);
  }
  // Without a posted completion nothing would drop the reference taken above, so it is dropped
  // here.
  if (!singleton()->io_manager->post_completion(rec))
    op->Release();
  return S_OK;
}

HRESULT CAsynFile::Flush(IAsynIoOperation* op) {
  return start_special(op, 0);
}

HRESULT CAsynFile::ReadScatter(IAsynIoOperation* op) {
  return start_special(op, 1);
}

HRESULT CAsynFile::WriteGather(IAsynIoOperation* op) {
  return start_special(op, 2);
}

HRESULT CAsynFile::SetLength(uint32_t low, uint32_t high) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  // The halves form one 64-bit length: high 1 and low 0 give 4294967296. Zero is refused, so this
  // call cannot empty a file.
  uint64_t length = (uint64_t{high} << 32) | low;
  if (length == 0)
    return E_INVALIDARG;
  if (!is_open())
    return E_UNEXPECTED;
  // Acts at once on the frame thread and does not wait for jobs still queued at the helper.
  return ftruncate(device_.handle(), static_cast<off_t>(length)) == 0 ? S_OK
                                                                      : E_FAIL;
}

HRESULT CAsynFile::GetLength(uint64_t* length) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!length)
    return E_INVALIDARG;
  if (!is_open())
    return E_UNEXPECTED;
  struct stat st {};
  // A failed query sets the length to 0, while the earlier refusals leave the caller's value
  // untouched.
  if (fstat(device_.handle(), &st) != 0) {
    *length = 0;
    return E_FAIL;
  }
  *length = static_cast<uint64_t>(st.st_size);
  return S_OK;
}

}  // namespace framework
