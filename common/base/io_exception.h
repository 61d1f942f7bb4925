// The exceptions of the synchronous file code and of the framework's I/O
// devices. io_exception carries a text; file_exception adds the Win32 error
// number of the failure (errno mapped by platform::win32_error_from_errno) and
// reports "<text>, error code: <number>" as its description. Callers tell a
// full disk (112) from other failures with is_disk_full().
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class io_exception : public std::runtime_error {
 public:
  explicit io_exception(const std::string& text);
};

class file_exception : public io_exception {
 public:
  // Code 0: "<text>, error code: 0".
  explicit file_exception(const std::string& text);
  file_exception(const std::string& text, uint32_t code);

  const char* what() const noexcept override;
  uint32_t code() const { return code_; }
  bool is_disk_full() const;

 private:
  uint32_t code_;
  std::string message_;
};
