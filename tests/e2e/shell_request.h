// A request to the engine's pipe server as the file manager's extension
// sends it: version 10, the command, the path's length in bytes (32 bits,
// low byte first), the path's UTF-16 units (low byte first). The
// connection is closed once it is sent; no answer is read.
//
// Thread-safety: any thread.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc/user_socket.h"
#include "shell/common/shell_pipe_client.h"

namespace e2e {

// False when the engine's socket could not be reached or the request not
// sent whole.
inline bool send_shell_request(uint8_t command, const std::u16string& path) {
  std::string pipe;
  if (!shell::GetPlexaPipeName(&pipe))
    return false;
  const int fd = platform::connect_user_socket(shell::kPipeFolder, pipe);
  if (fd < 0)
    return false;
  const uint32_t bytes = static_cast<uint32_t>(path.size() * 2);
  std::vector<uint8_t> request = {10, command};
  for (int i = 0; i < 4; ++i)
    request.push_back(static_cast<uint8_t>(bytes >> (8 * i)));
  for (char16_t c : path) {
    request.push_back(static_cast<uint8_t>(c));
    request.push_back(static_cast<uint8_t>(c >> 8));
  }
  const bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(request.size());
  ::close(fd);
  return sent;
}

}  // namespace e2e
