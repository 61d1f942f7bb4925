// A stand-in for the engine's local socket in the extensions' tests: it
// listens where the engine would (platform/ipc user socket, the engine's
// pipe name), serves one request per connection on a thread of its own and
// answers through a handler: a reply, a close without reply, or silence
// (the connection held open until the client gives up).
//
//   FakeEngineServer server;
//   server.Start([](const bytes& request) { return Answer::Reply({1, ...}); });
//   ... client requests ...
//   EXPECT_EQ(server.requests().size(), 1u);
//
// It also counts connections and notes when a second connection was waiting
// while one was being served (requests that were not serialised).
//
// Thread-safety: Start, Stop and the readers from the test's thread; the
// handler runs on the server's thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/user_socket.h"
#include "shell/common/shell_pipe_client.h"

namespace shell {

using bytes = std::vector<uint8_t>;

struct Answer {
  enum Kind { kReply, kClose, kHold } kind = kClose;
  bytes reply;
  static Answer Reply(bytes b) { return {kReply, std::move(b)}; }
  static Answer Close() { return {kClose, {}}; }
  static Answer Hold() { return {kHold, {}}; }
};

// Little-endian helpers for replies written out by hand.
inline bytes U32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline bytes Utf16(const std::u16string& s) {
  bytes out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}
inline bytes Cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline bytes RootReply(const std::u16string& root) {
  return Cat({{1}, U32(uint32_t(root.size() * 2)), Utf16(root)});
}
inline bytes StateReply(uint32_t state) {
  return Cat({{0}, U32(state)});
}

// A fresh runtime folder ($XDG_RUNTIME_DIR) for one test, so that tests
// running at once never share a socket; declared before the server.
class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder() {
    char tmpl[] = "/tmp/shell_run_XXXXXX";
    if (::mkdtemp(tmpl))
      path_ = tmpl;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~PrivateRuntimeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

class FakeEngineServer {
 public:
  using Handler = std::function<Answer(const bytes& request)>;

  FakeEngineServer() {
    std::string name;
    if (GetPlexaPipeName(&name))
      listening_ = server_.listen(kPipeFolder, name);
    [[maybe_unused]] int r = ::pipe(stop_);
  }
  ~FakeEngineServer() {
    Stop();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  bool listening() const { return listening_; }
  int fd() const { return server_.fd(); }

  void Start(Handler handler) {
    handler_ = std::move(handler);
    thread_ = std::thread([this] { Serve(); });
  }
  void Stop() {
    if (thread_.joinable()) {
      [[maybe_unused]] ssize_t w = ::write(stop_[1], "x", 1);
      thread_.join();
    }
  }
  // Stops listening: connections fail as with no engine.
  void Close() { server_.close(); }

  std::vector<bytes> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  int connections() const { return connections_; }
  int overlaps() const { return overlaps_; }

 private:
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{stop_[0], POLLIN, 0}, {server_.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0)
        continue;
      if (fds[0].revents)
        return;
      bool refused = false;
      const int fd = server_.accept_peer(&refused);
      if (fd < 0)
        continue;
      ++connections_;
      ServeOne(fd);
      ::close(fd);
    }
  }

  void ServeOne(int fd) {
    pollfd in[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(in, 2, -1) <= 0 || in[1].revents)
      return;
    bytes request(8192);
    const ssize_t got = ::recv(fd, request.data(), request.size(), 0);
    request.resize(got > 0 ? size_t(got) : 0);
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(request);
    }
    // Another client waiting now means requests of one client overlapped:
    // its requests hold the lock until their reply is read.
    pollfd l{server_.fd(), POLLIN, 0};
    if (::poll(&l, 1, 0) > 0)
      ++overlaps_;
    const Answer a = handler_(request);
    if (a.kind == Answer::kReply) {
      ::send(fd, a.reply.data(), a.reply.size(), MSG_NOSIGNAL);
      // Held until the client closes, so that the reply is all it reads.
    } else if (a.kind == Answer::kClose) {
      return;
    }
    pollfd hup[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stop_[0], POLLIN, 0}};
    ::poll(hup, 2, -1);
  }

  platform::user_socket_server server_;
  bool listening_ = false;
  int stop_[2] = {-1, -1};
  Handler handler_;
  std::thread thread_;
  std::mutex lock_;
  std::vector<bytes> requests_;  // guarded by lock_
  std::atomic<int> connections_{0};
  std::atomic<int> overlaps_{0};
};

}  // namespace shell
