/*
 * Sends the engine one request per connection over a per-user local socket and reads at most one
 * reply. The request methods lay out the bytes with PipeMessageBuffer and pass them to Exchange,
 * which holds lock_ while it runs Connect, Transact and Close in that order. The two queries then
 * hand the reply to the parsers, which are free functions and touch no client state. A false
 * result does not tell an absent engine from a timeout or a malformed reply.
 */
#include "shell/common/shell_pipe_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ipc/user_socket.h"
#include "platform/sysinfo/sysinfo.h"
#include "shell/common/pipe_message_buffer.h"

namespace shell {

namespace {

constexpr uint8_t kRequestPathState = 0;
constexpr uint8_t kRequestSyncRoot = 1;
constexpr uint8_t kRequestCommand = 10;
constexpr size_t kUserNameMax = 255;

// Whether the request with `header` bytes before the path fits the buffer.
bool fits(size_t header, const std::u16string& path) {
  // Halving the free space, rather than doubling the path's size, cannot wrap.
  return path.size() <= (kPipeBufferSize - header) / 2;
}

}  // namespace

bool GetPlexaPipeName(std::string* out) {
  std::string user;
  if (!platform::current_user_name(&user) || user.empty())
    return false;
  *out = std::string(kPlexaPipePrefix) + user.substr(0, kUserNameMax);
  return true;
}

bool ParseSyncRootReply(const uint8_t* reply,
                        size_t received,
                        std::u16string* root) {
  PipeMessageBuffer r(reply, kPipeBufferSize, received);
  if (r.ReadUint8() != 1)
    return false;
  // A root of two units comes as 9 bytes: status 1, length 4, then 4 bytes of text. Once the
  // length is read, remaining() is 4 and the check passes.
  const uint32_t length = r.ReadUint32();
  // A length promising more than came fails rather than reading zeros.
  if (length < 1 || length > kPipeBufferSize - 1 || length > r.remaining())
    return false;
  // An odd length loses its last byte: 3 gives one unit, while 1 gives none and fails below.
  std::u16string text = r.ReadUnits(length / 2);
  if (text.empty())
    return false;
  *root = std::move(text);
  return true;
}

bool ParsePathStateReply(const uint8_t* reply,
                         size_t received,
                         uint8_t* state) {
  // Nothing at all is the server giving up, not a state.
  if (received == 0)
    return false;
  PipeMessageBuffer r(reply, kPipeBufferSize, received);
  // A lone zero byte still succeeds, with state 0, because the missing byte reads as zero.
  if (r.ReadUint8() != 0)
    return false;
  *state = r.ReadUint8();
  return true;
}

ShellPipeClient::~ShellPipeClient() {
  Close();
}

bool ShellPipeClient::Connect() {
  if (fd_ >= 0)
    return true;
  std::string name;
  if (!GetPlexaPipeName(&name))
    return false;
  bool busy = false;
  ++attempts_;
  // The first try does not wait, so without an engine the caller fails at once; only a busy result
  // earns the second try with kBusyWaitMs.
  int fd = platform::connect_user_socket_within(kPipeFolder, name, 0, &busy);
  if (fd < 0 && busy) {
    // Every place in the backlog taken: wait for one, once.
    if (retry_hook_)
      retry_hook_();
    ++attempts_;
    fd = platform::connect_user_socket_within(kPipeFolder, name, kBusyWaitMs,
                                              &busy);
  }
  if (fd < 0)
    return false;
  // The kernel supplies the peer's credentials. They are compared before fd_ is set, so no request
  // byte goes to a socket run by another user.
  ucred cred;
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
      size != sizeof cred || cred.uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void ShellPipeClient::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool ShellPipeClient::Transact(const uint8_t* request,
                               size_t size,
                               uint8_t* reply,
                               size_t* received) {
  *received = 0;
  // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which by default
  // ends the whole process.
  if (::send(fd_, request, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
    return false;
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, kReplyWaitMs);
  } while (n < 0 && errno == EINTR);
  if (n <= 0)
    return false;
  // A result of 0 means the server closed without replying; that returns true with *received at 0,
  // and the parsers turn it down.
  const ssize_t got = ::recv(fd_, reply, kPipeBufferSize, MSG_DONTWAIT);
  if (got < 0)
    return errno == ECONNRESET;  // ended by the server: nothing received
  *received = static_cast<size_t>(got);
  return true;
}

bool ShellPipeClient::Exchange(const uint8_t* request,
                               size_t length,
                               uint8_t* reply,
                               size_t* received) {
  std::lock_guard<std::mutex> g(lock_);
  if (!Connect())
    return false;
  const bool done = Transact(request, length, reply, received);
  // Closed after a failure too, so a late reply cannot be taken for the answer to the next
  // request.
  Close();
  return done;
}

bool ShellPipeClient::QuerySyncRoot(std::u16string* root) {
  const uint8_t request[1] = {kRequestSyncRoot};
  uint8_t reply[kPipeBufferSize] = {};
  size_t received = 0;
  return Exchange(request, sizeof request, reply, &received) &&
         ParseSyncRootReply(reply, received, root);
}

bool ShellPipeClient::QueryPathState(const std::u16string& path,
                                     uint8_t* state) {
  // The 5 bytes are the request code and the four-byte text length.
  if (!fits(5, path))
    return false;
  // The whole buffer is sent, not just the written part, so it is zeroed to keep stale stack bytes
  // out of the request.
  uint8_t request[kPipeBufferSize] = {};
  PipeMessageBuffer w(request, sizeof request);
  w.WriteUint8(kRequestPathState);
  w.WriteText(path);
  uint8_t reply[kPipeBufferSize] = {};
  size_t received = 0;
  return !w.overflowed() &&
         Exchange(request, sizeof request, reply, &received) &&
         ParsePathStateReply(reply, received, state);
}

// The reply is not examined: true means that the exchange completed, even if the engine closed
// without answering.
bool ShellPipeClient::SendMenuCommand(const std::u16string& path,
                                      uint8_t command) {
  // One byte more than a state query, for the command.
  if (!fits(6, path))
    return false;
  uint8_t request[kPipeBufferSize] = {};
  PipeMessageBuffer w(request, sizeof request);
  w.WriteUint8(kRequestCommand);
  w.WriteUint8(command);
  w.WriteText(path);
  uint8_t reply[kPipeBufferSize] = {};
  size_t received = 0;
  return !w.overflowed() &&
         Exchange(request, sizeof request, reply, &received);
}

}  // namespace shell
