// The hidden window's messages as they cross the user socket: one datagram
// per message, little-endian:
//
//   offset  size  field
//   0       4     message number (u32)
//   4       8     wParam (i64)
//   12      8     lParam (i64)
//   20      n     only for 1025: the path, UTF-8, 1 to 4096 bytes, no zero
//
// Only the four numbers the window answers to outside (1134 activate, 1146
// watch the updater, 1147 quit, 1025 cloud-file operation) are accepted; a
// datagram of another number, of another length or with a bad path is
// dropped. No number ever carries an address.
//
// Thread-safety: no state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace shell_message {

constexpr uint32_t kActivate = 1134;  // WM_USER + 110
constexpr uint32_t kWatchUpdater = 1146;
constexpr uint32_t kQuit = 1147;
constexpr uint32_t kCloudOperation = 1025;  // WM_USER + 1
// Delivered inside the process only.
constexpr uint32_t kTimer = 275;  // WM_TIMER, wParam = timer id
constexpr uint32_t kClose = 16;   // WM_CLOSE

constexpr size_t kHeaderSize = 20;
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxDatagram = kHeaderSize + kMaxPathBytes;

// The socket: its private folder (platform/ipc/user_socket.h) and name.
constexpr char kSocketFolder[] = "zembra";
constexpr char kWindowName[] =
    "GlintSyncWindow_{5357B3B3-D539-431a-9634-AEABEFD4E66A}";

struct Message {
  uint32_t message = 0;
  int64_t wparam = 0;
  int64_t lparam = 0;
  std::string path;  // 1025 only
};

// The datagram of `m` (the path is written only for 1025).
std::string Encode(const Message& m);
// False (and *out unspecified) for a datagram the window does not take.
bool Decode(const uint8_t* data, size_t size, Message* out);

// Sends `m` to the running client's window; false when none listens (or
// the datagram cannot be sent).
bool Send(const Message& m);

}  // namespace shell_message
