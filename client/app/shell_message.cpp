/*
 * Turns a window message into one datagram and back, and sends it to the running client. Encode
 * and Decode share one fixed layout written with Put and read with Get, so a change to one needs
 * the same change in the other. Decode is the stricter side: number, length and path must agree.
 */
#include "client/app/shell_message.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/ipc/user_socket.h"

namespace shell_message {

namespace {

void Put(std::string* out, uint64_t value, int bytes) {
  // Lowest byte first, whatever the machine's own order: 1134 (0x46E) goes out as 6E 04 00 00.
  for (int i = 0; i < bytes; ++i)
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t Get(const uint8_t* data, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | data[i];
  return value;
}

}  // namespace

std::string Encode(const Message& m) {
  std::string out;
  Put(&out, m.message, 4);
  Put(&out, static_cast<uint64_t>(m.wparam), 8);
  Put(&out, static_cast<uint64_t>(m.lparam), 8);
  if (m.message == kCloudOperation)
    out += m.path;
  return out;
}

bool Decode(const uint8_t* data, size_t size, Message* out) {
  // Must come first: the fixed reads at offsets 0, 4 and 12 need all 20 header bytes.
  if (size < kHeaderSize || size > kMaxDatagram)
    return false;
  out->message = static_cast<uint32_t>(Get(data, 4));
  out->wparam = static_cast<int64_t>(Get(data + 4, 8));
  out->lparam = static_cast<int64_t>(Get(data + 12, 8));
  out->path.clear();
  switch (out->message) {
    case kActivate:
    case kWatchUpdater:
    case kQuit:
      return size == kHeaderSize;
    case kCloudOperation: {
      const size_t length = size - kHeaderSize;
      // A zero byte would end the path early wherever it is used as a C string.
      if (length == 0 || std::memchr(data + kHeaderSize, 0, length) != nullptr)
        return false;
      out->path.assign(reinterpret_cast<const char*>(data + kHeaderSize),
                       length);
      return true;
    }
    default:
      return false;
  }
}

bool Send(const Message& m) {
  const int fd = platform::connect_user_socket(kSocketFolder, kWindowName);
  if (fd < 0)
    return false;
  const std::string datagram = Encode(m);
  const ssize_t sent =
      ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  ::close(fd);
  return sent == static_cast<ssize_t>(datagram.size());
}

}  // namespace shell_message
