// Test helpers of the frame client: the real host (surfload.so) with the
// framework's frame and the stand-in plugins loaded from a private folder,
// this module's factories made over it, a way to run code on the frame
// thread and wait for it, and plain blocking sockets on 127.0.0.1 for the
// small servers and proxies at the other end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/host_test_util.h"
#include "common/dll_factory/setting.h"
#include "interfaces/surfload.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"
#include "platform/sync/event.h"
#include "tests/kit/eventually.h"

namespace frame_client {

namespace frame_client_test {

constexpr uint32_t kWait = test_kit::kWaitMs;  // never reached

// True when fd has something to read (or its end) within kWait.
inline bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kWait) == 1;
}

// A listening socket on 127.0.0.1 on a free port.
class loopback_listener {
 public:
  loopback_listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "loopback listener";
    port_ = ntohs(a.sin_port);
  }
  ~loopback_listener() { ::close(fd_); }
  loopback_listener(const loopback_listener&) = delete;
  loopback_listener& operator=(const loopback_listener&) = delete;
  uint16_t port() const { return port_; }
  // One connection, or -1 when none came within kWait.
  int accept_one() {
    if (!readable(fd_))
      return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A blocking client connected to 127.0.0.1:port, or -1.
inline int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Relays bytes both ways between a client and a server socket until either
// side closes or nothing moves for kWait; `from_client` sees each piece read
// from the client before it is passed on.
inline void relay(
    int client,
    int server,
    const std::function<void(const char*, size_t)>& from_client = nullptr) {
  char buf[16384];
  for (;;) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(fds, 2, kWait) <= 0)
      return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
      if (n <= 0)
        return;
      if (i == 0 && from_client)
        from_client(buf, static_cast<size_t>(n));
      ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
  }
}

// One tunnel: reads the CONNECT request, answers 200, then relays both ways
// to `target_port` until either side closes.
class connect_proxy {
 public:
  explicit connect_proxy(uint16_t target_port) : target_(target_port) {
    thread_ = std::thread([this] { serve(); });
  }
  ~connect_proxy() { join(); }
  uint16_t port() const { return listener_.port(); }
  // After the client is done.
  void join() {
    if (thread_.joinable())
      thread_.join();
  }
  std::string tunnel_request;  // the text before the tunnel opened
  std::string first_relayed;   // the client's first bytes through it

 private:
  void serve() {
    int c = listener_.accept_one();
    if (c < 0)
      return;
    char buf[16384];
    while (tunnel_request.find("\r\n\r\n") == std::string::npos) {
      if (!readable(c))
        break;
      ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0)
        break;
      tunnel_request.append(buf, static_cast<size_t>(n));
    }
    int s = connect_loopback(target_);
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(c, ok, sizeof(ok) - 1, MSG_NOSIGNAL);
    if (s >= 0) {
      relay(c, s, [this](const char* data, size_t n) {
        if (first_relayed.empty())
          first_relayed.assign(data, n);
      });
      ::close(s);
    }
    ::close(c);
  }
  loopback_listener listener_;
  uint16_t target_;
  std::thread thread_;
};

// Runs functions on the frame thread (a frame message sent and waited for).
class frame_runner : public asyn_message_handler {
 public:
  ~frame_runner() override { unregister(); }
  bool run(const std::function<void()>& fn) {
    return send_message(1, reinterpret_cast<uintptr_t>(&fn), 0) == S_OK;
  }
  void handle_message(uint32_t, uintptr_t p1, uintptr_t) override {
    (*reinterpret_cast<const std::function<void()>*>(p1))();
  }
  void discard_message(uint32_t, uintptr_t, uintptr_t) override {}
};

// A request handler (http_data_handler or https_handler) that records its
// one outcome, resets itself and sets `done`; read the outcome on the frame
// thread.
template <class Base>
class fetch : public Base {
 public:
  void handle_response(const uint8_t* data, uint32_t length) override {
    body.assign(reinterpret_cast<const char*>(data), length);
    finish();
  }
  void handle_network_error(int32_t c, int32_t d) override {
    code = c;
    detail = d;
    finish();
  }
  void finish() {
    ++calls;
    this->reset();
    done.set();
  }
  int calls = 0;
  int32_t code = 0, detail = 0;
  std::string body;
  platform::event done{platform::event::manual_reset};
};

class hosted_frame : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "base");
    // The install folder as it is (its modules load when asked for), the
    // settings left to each test.
    for (const auto& e : fs::directory_iterator(std::getenv("ZEMBRA_BIN_DIR")))
      fs::create_symlink(e.path(), dir_ / e.path().filename());
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    ASSERT_TRUE(dll_factory::BaseComFactory::Create(host_.get(), services()));
    dll_factory::setting::Create(
        dll_factory::BaseComFactory::GetInstance()->GetSetting());
    runner_ = std::make_unique<frame_runner>();
  }
  void TearDown() override {
    runner_.reset();
    dll_factory::setting::Destroy();
    asyn_io_frame::Destroy();
    dll_factory::BaseComFactory::Destroy();
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }
  // Runs fn on the frame thread and waits until it returned.
  void on_frame(const std::function<void()>& fn) {
    ASSERT_TRUE(runner_->run(fn));
  }
  // The module's service set the factory is made with.
  virtual const dll_factory::factory_services& services() const {
    return dll_factory::kEngineFactory;
  }
  IAsynFrame* frame() { return asyn_io_frame::GetInstance()->frame(); }

  std::filesystem::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  std::unique_ptr<frame_runner> runner_;
};

}  // namespace frame_client_test

}  // namespace frame_client
