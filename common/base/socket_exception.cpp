/*
 * Builds the description at construction; what() returns a pointer that lives as long as the
 * exception.
 */
#include "common/base/socket_exception.h"

socket_exception::socket_exception(const std::string& message, int32_t code)
    : code_(code),
      message_(message + ", error code: " +
               std::to_string(static_cast<uint32_t>(code))) {}

const char* socket_exception::what() const noexcept {
  return message_.c_str();
}
