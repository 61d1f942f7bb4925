// FileStatClient: asks the sync engine for the synchronisation state of one
// local path over the engine's per-user socket (request 0 of the shell
// protocol, docs/shell_pipe.md), for the browser's data provider.
//
//   uint8_t state;
//   if (client.GetPathState(u"/home/u/Sync/a.txt", &state)) ...
//
// Each query is one connection: a 4096-byte request ([0][L:u32][path in
// UTF-16LE], zero-padded), at most one reply read (status 0, then the low
// byte of the state; missing bytes read as zero). No engine answers false
// at once; a full backlog gets one more attempt after up to 100 ms; a reply
// is waited for at most 500 ms. A path above 2045 UTF-16 units does not fit
// and answers false without connecting. The server must run as this user.
//
// Thread-safety: any thread but the UI thread (refused, a failed debug
// check); whole transactions are serialised by the client's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace shell {
class ShellPipeClient;
}

class FileStatClient {
 public:
  FileStatClient();
  ~FileStatClient();
  FileStatClient(const FileStatClient&) = delete;
  FileStatClient& operator=(const FileStatClient&) = delete;

  // True with the state byte in *state when the engine answered with
  // status 0; false otherwise, *state untouched.
  bool GetPathState(const std::u16string& path, uint8_t* state);

  // The longest path one request holds, in UTF-16 units.
  static constexpr size_t kMaxPathUnits = 2045;
  // Connections tried so far (tests).
  int connect_attempts() const;

 private:
  std::unique_ptr<shell::ShellPipeClient> pipe_;
};
