// Test helpers for the socket objects: a frame thread with a connection
// manager and an accept manager, operations bound to a recording sink, and
// plain blocking loopback sockets for the other end.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/com_utility/setter.h"
#include "framework/core/frame_test_util.h"
#include "framework/sockets/accept_manager.h"
#include "framework/sockets/asyn_socket_device.h"
#include "framework/sockets/connect_manager.h"
#include "interfaces/surfload.h"

namespace framework {

namespace socket_test {

using frame_test::recording_sink;

inline uint32_t loopback() {
  return htonl(INADDR_LOOPBACK);
}

// A string setter that keeps the last text it was given.
class text_setter : public platform::com_object_root<IStringSetter> {
 public:
  HRESULT Set(uint32_t length, const char* text) override {
    value.assign(text, length);
    return S_OK;
  }
  std::string value;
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

// A test fixture over a socket frame: operations and socket objects made on
// it are kept until TearDown releases them on the frame thread, and their
// completions reach `sink`. With Base = ::testing::TestWithParam<bool>, the
// parameter chooses the frame's fallback mode.
template <class Base = ::testing::Test>
class socket_fixture : public Base {
 protected:
  void SetUp() override {
    sink = platform::make_com_object<recording_sink>(f.manager());
  }
  void TearDown() override {
    f.run([&] {
      for (auto& o : keep)
        o.reset();
      keep.clear();
    });
  }
  // An operation with a buffer of n bytes, bound to `sink`.
  IAsynIoOperation* op(uint32_t n) {
    auto o = make_op(f.registry(), sink.get(), n);
    keep.emplace_back(o.get());
    return o.get();
  }
  // A new T(registry, args...), kept through its interface `Held`.
  template <class T, class Held, class... Args>
  T* make_kept(Args&&... args) {
    auto o =
        platform::make_com_object<T>(f.registry(), std::forward<Args>(args)...);
    keep.emplace_back(static_cast<Held*>(o.get()));
    return o.get();
  }
  // The n-th completion's (error, bytes); (-999, 0) when it never came. With
  // `on_frame_checked`, the completion must have run on the frame thread.
  std::pair<int32_t, uint32_t> result(size_t n) {
    EXPECT_TRUE(sink->wait_for(n + 1));
    auto seen = sink->seen();
    if (seen.size() <= n)
      return {-999, 0};
    if (on_frame_checked) {
      EXPECT_TRUE(seen[n].on_frame);
    }
    return {seen[n].error, seen[n].bytes};
  }

  socket_frame f{fallback_mode()};
  platform::com_ptr<recording_sink> sink;
  std::vector<platform::com_ptr<IUnknown>> keep;
  bool on_frame_checked = false;

 private:
  bool fallback_mode() {
    if constexpr (std::is_base_of_v<::testing::WithParamInterface<bool>, Base>)
      return this->GetParam();
    else
      return false;
  }
};

// Binds `fd` to a free port on 127.0.0.1 and stores that port in `*port`;
// bind's result.
inline int bind_loopback(int fd, uint16_t* port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  const int r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return r;
}

// A blocking listening socket on 127.0.0.1 with a chosen port.
class plain_listener {
 public:
  plain_listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind_loopback(fd, &port), 0);
    EXPECT_EQ(listen(fd, 64), 0);
  }
  ~plain_listener() { close(fd); }
  // Accepts one connection (waiting at most kWait; -1 when none came). The
  // connection's receives are bounded by a time-out too.
  int accept_one() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, frame_test::kWait) != 1)
      return -1;
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) {
      // As long as the tests' own waits: a loaded machine can keep the
      // client's first bytes for seconds, and a read that gave up sooner
      // would end the server's side of a test that is only slow.
      timeval tv{frame_test::kWait / 1000, 0};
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
    bind_loopback(fd, &port);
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

// The socket sends each write at once (TCP_NODELAY), not held for an ACK.
inline bool sends_without_delay(int fd) {
  int on = 0;
  socklen_t len = sizeof(on);
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

}  // namespace socket_test

}  // namespace framework
