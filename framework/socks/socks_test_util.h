// Test helpers for the SOCKS5 client: a scripted proxy on 127.0.0.1 that
// reads what it expects and answers what it is told, on its own thread with
// blocking sockets (10 s receive time-outs, so a stuck test ends), and a
// handler that records the completions of internal operation records.
#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/sockets/socket_test_util.h"
#include "platform/sync/event.h"

namespace framework {

namespace socks_test {

struct step {
  enum kind_t { expect, answer, hang_up } kind;
  std::string bytes;  // expect: as many bytes are read; answer: sent
};

inline step expect(std::string b) {
  return {step::expect, std::move(b)};
}
inline step answer(std::string b) {
  return {step::answer, std::move(b)};
}
inline step hang_up() {
  return {step::hang_up, {}};
}

// Bytes written out by hand: bytes({0x05, 0x01}).
inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s += static_cast<char>(b);
  return s;
}

class scripted_proxy {
 public:
  // after: runs with the connection once the script is through (the target
  // side of a CONNECT, say).
  explicit scripted_proxy(std::vector<step> script,
                          std::function<void(int fd)> after = nullptr) {
    thread_ = std::thread([this, script, after] {
      // Waits at most kWait for the client.
      int fd = listener_.accept_one();
      if (fd < 0)
        return;
      for (const step& s : script) {
        if (s.kind == step::expect) {
          received_.push_back(socket_test::read_exactly(fd, s.bytes.size()));
        } else if (s.kind == step::answer) {
          ::send(fd, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
        } else {
          ::close(fd);
          return;
        }
      }
      if (after)
        after(fd);
      ::close(fd);
    });
  }
  ~scripted_proxy() { join(); }
  void join() {
    if (thread_.joinable())
      thread_.join();
  }
  uint16_t port() const { return listener_.port; }
  // What each expect step read (valid after join()).
  const std::vector<std::string>& received() const { return received_; }

 private:
  socket_test::plain_listener listener_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Copies bytes both ways between two connected sockets until either side
// closes (or 10 s pass without traffic).
inline void relay(int a, int b) {
  char buffer[16384];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, 2, frame_test::kWait) <= 0)
      return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      ssize_t n = recv(p[i].fd, buffer, sizeof(buffer), 0);
      if (n <= 0)
        return;
      if (::send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) !=
          n)
        return;
    }
  }
}

// Records (kind, error) of every internal record it is told of.
class record_handler : public asyn_io_handler_base {
 public:
  struct seen {
    int32_t kind, error;
  };
  void on_complete(asyn_io_operation* op) override {
    int32_t error = 0;
    op->get_result(&error, nullptr);
    {
      std::lock_guard<std::mutex> g(lock_);
      seen_.push_back({op->kind(), error});
    }
    arrived_.set();
  }
  bool wait_for(size_t n) {
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock_);
        if (seen_.size() >= n)
          return true;
      }
      if (!arrived_.wait(frame_test::kWait))
        return false;
    }
  }
  seen at(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return i < seen_.size() ? seen_[i] : seen{-999, -999};
  }

 private:
  std::mutex lock_;
  std::vector<seen> seen_;
  platform::event arrived_{platform::event::auto_reset};
};

}  // namespace socks_test

}  // namespace framework
