/*
 * Creates, resizes and opens a file through the plugin frame. Creating and resizing share one
 * helper that hands the frame an asynchronous operation and the path as a counted string; the
 * outcome comes later through that operation, while a refusal throws at once. Opening takes two
 * steps, an unopened file object from the frame and then an open by path on it, and the object is
 * dropped again when the second step fails.
 */
#include "p2sp/asyn_file_device.h"

#include <cerrno>

#include "common/base/io_exception.h"
#include "interfaces/framework_sockets.h"
#include "p2sp/asyn_io_handler.h"
#include "p2sp/plugin_services.h"
#include "platform/error/win32_error.h"

namespace p2sp {

namespace {

// The file's flags: overlapped I/O and the normal attribute.
constexpr uint32_t kOverlappedNormal = 0x40000080;
constexpr uint32_t kShareRead = 1;
constexpr uint32_t kShareReadWrite = 3;

using by_path = HRESULT (IAsynFrame::*)(IAsynIoOperation*,
                                        uint64_t,
                                        uint32_t,
                                        const char16_t*);

void file_by_path(by_path call,
                  uint64_t size,
                  const std::u16string& path,
                  asyn_io_operation* operation,
                  const char* error_text,
                  int32_t kind) {
  IAsynFrame* frame = plugin_services::frame();
  // This value stands for a missing frame or an operation without a frame object, so both throw
  // like a refused call.
  HRESULT hr = E_POINTER;
  if (frame && operation->operation())
    hr = (frame->*call)(operation->operation(), size,
                        static_cast<uint32_t>(path.size()), path.c_str());
  if (FAILED(hr))
    throw file_exception(error_text);
  // Reached only when the frame took the request; after a throw the operation keeps its earlier
  // kind.
  operation->kind = kind;
}

}  // namespace

void create_file(uint64_t size,
                 const std::u16string& path,
                 asyn_io_operation* operation) {
  file_by_path(&IAsynFrame::CreateFileByPath, size, path, operation,
               "createfile error", operation_kind_file_create);
}

void resize_file(uint64_t size,
                 const std::u16string& path,
                 asyn_io_operation* operation) {
  file_by_path(&IAsynFrame::ExtendFileByPath, size, path, operation,
               "resizefile error", operation_kind_file_resize);
}

asyn_file_device::~asyn_file_device() {
  if (file_)
    file_->Close();
}

void asyn_file_device::open(const std::u16string& path,
                            int mode,
                            bool unbuffered) {
  if (file_) {
    file_->Close();
    file_.reset();
  }
  uint32_t access = asyn_file_generic_read | asyn_file_generic_write;
  uint32_t share = kShareRead;
  uint32_t disposition = asyn_file_open_existing;
  switch (mode) {
    case mode_create_new:
      disposition = asyn_file_create_new;
      break;
    case mode_create_always:
      disposition = asyn_file_create_always;
      break;
    case mode_read:
      access = asyn_file_generic_read;
      share = kShareReadWrite;
      break;
    default:
      break;
  }
  const uint32_t flags =
      kOverlappedNormal | (unbuffered ? asyn_file_flag_no_buffering : 0);
  IAsynFrame* frame = plugin_services::frame();
  if (!frame || FAILED(frame->CreateFile(file_.put())) || !file_)
    throw file_exception("open error");
  // Cleared first, because a leftover errno would otherwise be reported as the cause of this
  // failure.
  errno = 0;
  HRESULT hr = static_cast<IAsynFileFull*>(file_.get())
                   ->Open(static_cast<uint32_t>(path.size()), path.c_str(),
                          access, share, disposition, flags);
  if (FAILED(hr)) {
    // Saved before the reset, since releasing the file object may run calls that overwrite errno.
    // If it is still 0, the exception carries 0.
    const int err = errno;
    file_.reset();
    throw file_exception("open error",
                         err ? platform::win32_error_from_errno(err) : 0);
  }
}

HRESULT asyn_file_device::close() {
  // The object stays held after closing, so file() remains non-null until the next open or the
  // destructor.
  return file_ ? file_->Close() : E_POINTER;
}

}  // namespace p2sp
