// Thrown by the socket devices when a socket operation cannot be issued. The
// message names the failed step and ends with ", error code: " and the code
// as an unsigned decimal number; objects turn it into an operation's error
// code and never let it leave their module.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class socket_exception : public std::exception {
 public:
  socket_exception(const std::string& message, int32_t code);
  ~socket_exception() override = default;
  const char* what() const noexcept override;
  int32_t code() const { return code_; }

 private:
  int32_t code_;
  std::string message_;
};
