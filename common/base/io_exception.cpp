/*
 * Keeps the bare text in the runtime_error base and the full description in message_, built once
 * in the constructor so that what() can be noexcept.
 */
#include "common/base/io_exception.h"

#include "platform/error/win32_error.h"

io_exception::io_exception(const std::string& text)
    : std::runtime_error(text) {}

file_exception::file_exception(const std::string& text)
    : file_exception(text, 0) {}

file_exception::file_exception(const std::string& text, uint32_t code)
    : io_exception(text),
      code_(code),
      message_(text + ", error code: " + std::to_string(code)) {}

// For ("open", 112) this gives "open, error code: 112".
const char* file_exception::what() const noexcept {
  return message_.c_str();
}

bool file_exception::is_disk_full() const {
  return code_ == platform::kErrorDiskFull;
}
