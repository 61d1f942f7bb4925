// ShellPipeClient: how the file-manager extensions ask the engine about the
// sync folder, over the engine's per-user local socket (docs/shell_pipe.md;
// the server is the engine's FileIcon).
//
// Every request opens its own connection, sends one message, waits for at
// most one reply and closes again; the server serves one request per
// connection. The socket is the user's own (platform/ipc/user_socket.h):
// the private folder is checked, and the connected server must run as this
// user (SO_PEERCRED), or the request fails.
//
//   request          sends                               reply read
//   QuerySyncRoot    [1]                                 [1][L:u32][root]
//   QueryPathState   [0][L:u32][path] zero-padded to     [0][state...]
//                    4096 bytes                          (low byte only)
//   SendMenuCommand  [10][cmd][L:u32][path] padded       not read
//
// Connecting: a full backlog (all of the server's room taken) gets one more
// attempt that waits up to 100 ms for room; no server answers false at
// once. A reply is waited for at most 500 ms; silence answers false. A
// path that does not fit a 4096-byte request answers false without
// connecting.
//
// Thread-safety: any thread. One lock per client serialises its requests
// from the connect to the parsed reply; separate clients run side by side.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace shell {

// The longest request and reply.
inline constexpr size_t kPipeBufferSize = 4096;
// The wait for room in a full backlog, and for a reply.
inline constexpr int kBusyWaitMs = 100;
inline constexpr int kReplyWaitMs = 500;

// Context-menu commands the extensions send.
enum MenuCommandCode : uint8_t {
  kCommandShareFolder = 11,
  kCommandViewOnWeb = 12,
  kCommandGetLink = 13,
  kCommandUpload = 16,
};

// The socket's private folder and the engine's pipe name.
inline constexpr char kPipeFolder[] = "zembra";
inline constexpr char kPlexaPipePrefix[] =
    "plexa_pipe{F29B02D3-BF52-4627-AF4F-F059AEFA872A}";

// The socket name: the prefix followed by this user's name. False when the
// user name cannot be read: no name shared by every user is ever used.
bool GetPlexaPipeName(std::string* out);

// The reply decoders, over the `received` bytes of a reply.
// Sync root: byte 1, uint32 L with 1 <= L <= 4095 and all L bytes present,
// then L / 2 units (an odd last byte is ignored); a root of no units fails.
bool ParseSyncRootReply(const uint8_t* reply,
                        size_t received,
                        std::u16string* root);
// Path state: status 0 and the state's low byte (0 when it did not come).
// An empty reply or another status fails.
bool ParsePathStateReply(const uint8_t* reply, size_t received, uint8_t* state);

class ShellPipeClient {
 public:
  ShellPipeClient() = default;
  ShellPipeClient(const ShellPipeClient&) = delete;
  ShellPipeClient& operator=(const ShellPipeClient&) = delete;
  ~ShellPipeClient();

  // True with the sync root in *root; *root unchanged otherwise.
  bool QuerySyncRoot(std::u16string* root);
  // True with the path's overlay state byte in *state.
  bool QueryPathState(const std::u16string& path, uint8_t* state);
  // True once the request went out and the server ended the exchange
  // (a reply, or the connection closed).
  bool SendMenuCommand(const std::u16string& path, uint8_t command);

  // How many connection attempts were made so far (tests).
  int connect_attempts() const { return attempts_; }
  // Runs between a busy attempt and the retry (tests).
  void set_retry_hook_for_testing(std::function<void()> hook) {
    retry_hook_ = std::move(hook);
  }

 private:
  // Opens the connection (fd_); false when none.
  bool Connect();
  void Close();
  // One request on a connection of its own, under lock_.
  bool Exchange(const uint8_t* request,
                size_t length,
                uint8_t* reply,
                size_t* received);
  // Sends `size` bytes of `request`, waits for one reply into `reply`;
  // false on a failed send or no reply in time. *received 0 means the
  // server closed without replying.
  bool Transact(const uint8_t* request,
                size_t size,
                uint8_t* reply,
                size_t* received);

  std::mutex lock_;  // held for each whole request
  int fd_ = -1;      // guarded by lock_
  std::atomic<int> attempts_{0};
  std::function<void()> retry_hook_;  // set before any request
};

}  // namespace shell
