// Test helpers for the socket objects: a frame thread with a connection
// manager and an accept manager, operations bound to a recording sink, and
// plain blocking loopback sockets for the other end.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/com_utility/setter.h"
#include "framework/accept_manager.h"
#include "framework/asyn_socket_device.h"
#include "framework/connect_manager.h"
#include "framework/frame_test_util.h"
#include "interfaces/surfload.h"

namespace socket_test {

using frame_test::recording_sink;

inline uint32_t loopback() {
  return htonl(INADDR_LOOPBACK);
}

// Settings held in memory by "section/key": 64-bit numbers and texts.
class memory_settings : public platform::com_object_root<ISetting> {
 public:
  HRESULT SetInt64(uint32_t,
                   const char*,
                   uint32_t,
                   const char*,
                   int64_t) override {
    return E_NOTIMPL;
  }
  HRESULT GetInt64(uint32_t sl,
                   const char* s,
                   uint32_t kl,
                   const char* k,
                   int64_t* v) override {
    auto it = values.find(std::string(s, sl) + "/" + std::string(k, kl));
    if (it == values.end())
      return E_FAIL;
    *v = it->second;
    return S_OK;
  }
  HRESULT SetInt(uint32_t,
                 const char*,
                 uint32_t,
                 const char*,
                 int32_t) override {
    return E_NOTIMPL;
  }
  HRESULT GetInt(uint32_t,
                 const char*,
                 uint32_t,
                 const char*,
                 int32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SetString(uint32_t,
                    const char*,
                    uint32_t,
                    const char*,
                    uint32_t,
                    const char*) override {
    return E_NOTIMPL;
  }
  HRESULT GetString(uint32_t sl,
                    const char* s,
                    uint32_t kl,
                    const char* k,
                    IStringSetter* setter) override {
    auto it = texts.find(std::string(s, sl) + "/" + std::string(k, kl));
    if (it == texts.end())
      return E_FAIL;
    return setter->Set(static_cast<uint32_t>(it->second.size()),
                       it->second.data());
  }
  HRESULT Advise(ISettingEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(ISettingEvents*) override { return E_NOTIMPL; }
  std::map<std::string, int64_t> values;
  std::map<std::string, std::string> texts;
};

// A frame thread with the socket managers in its registry.
class socket_frame {
 public:
  explicit socket_frame(bool fallback = false) : fallback_(fallback) {
    if (fallback) {
      frame.registry.io_manager = nullptr;
      frame.manager->stop();
      frame.manager = std::make_unique<asyn_io_manager>(&frame.registry, true);
      frame.registry.io_manager = frame.manager.get();
    }
    accept = std::make_unique<accept_manager>(&frame.registry, 62);
    frame.registry.accept = accept.get();
    if (fallback) {
      accept->set_limit(50);
      accept->start();
      frame.manager->start();
    }
    frame.run([&] {
      connect = std::make_unique<connect_manager>(&frame.registry);
      connect->start();
      frame.registry.connect = connect.get();
    });
  }
  ~socket_frame() {
    frame.run([&] {
      connect->stop();
      frame.registry.connect = nullptr;
      connect.reset();
    });
    if (fallback_)
      accept->stop_and_wait();
    release_fallback_waits(&frame.registry);
  }
  // Runs on the frame thread and waits for it.
  void run(std::function<void()> fn) { ASSERT_TRUE(frame.run(std::move(fn))); }
  singleton_instance* registry() { return &frame.registry; }
  asyn_io_manager* manager() { return frame.manager.get(); }

  frame_test::frame_thread frame;
  std::unique_ptr<accept_manager> accept;
  std::unique_ptr<connect_manager> connect;

 private:
  bool fallback_;
};

// An operation with a buffer of n bytes (range: all of it) bound to `sink`.
inline platform::com_ptr<IAsynIoOperation> make_op(singleton_instance* s,
                                                   IAsynIoOperationEvents* sink,
                                                   uint32_t n) {
  platform::com_ptr<IAsynIoOperation> op;
  op.attach(CAsynIoOperation::create(s, sink));
  if (n) {
    op->AllocBuffer(n);
    op->SetIoRange(0, n);
  }
  op->SetUserData(0);
  return op;
}

// A blocking listening socket on 127.0.0.1 with a chosen port.
class plain_listener {
 public:
  plain_listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopback();
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(listen(fd, 64), 0);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~plain_listener() { close(fd); }
  // Accepts one connection (waiting at most 10 s; -1 when none came). The
  // connection's receives are bounded by a time-out too.
  int accept_one() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1)
      return -1;
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) {
      timeval tv{10, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    return c;
  }
  int fd;
  uint16_t port;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class refused_port {
 public:
  refused_port() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopback();
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~refused_port() { close(fd); }
  int fd;
  uint16_t port;
};

// A blocking client connected to 127.0.0.1:port.
inline int plain_connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = loopback();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

inline std::string read_exactly(int fd, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
    if (r <= 0)
      break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

}  // namespace socket_test
