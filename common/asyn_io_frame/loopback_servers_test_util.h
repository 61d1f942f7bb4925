// Small servers on 127.0.0.1 for the handlers' end-to-end tests: one that
// reads a request and answers with exact bytes, and a SOCKS5 proxy that
// relays one connection.
//
// Thread-safety: each runs its own thread; read what it recorded after
// join() (or request()).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"

namespace frame_client {

namespace frame_client_test {

// A request_done test of loopback_server: the request's header has come.
inline bool header_done(const std::string& r) {
  return r.find("\r\n\r\n") != std::string::npos;
}

// Accepts one connection, reads until `request_done` says the request is
// complete, sends each segment with its own send(), then closes.
class loopback_server {
 public:
  loopback_server(std::vector<std::string> segments,
                  std::function<bool(const std::string&)> request_done)
      : segments_(std::move(segments)), done_(std::move(request_done)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~loopback_server() { thread_.join(); }
  uint16_t port() const { return listener_.port(); }
  // Valid once the thread ended (after the handler's callback).
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  void serve() {
    int c = listener_.accept_one();
    if (c < 0)
      return;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    char buf[65536];
    while (!done_(request_) && readable(c)) {
      ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0)
        break;
      request_.append(buf, static_cast<size_t>(n));
    }
    for (const std::string& s : segments_)
      ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    // Until the client closes, so that it reads everything first.
    while (readable(c) && ::recv(c, buf, sizeof(buf), 0) > 0) {
    }
    ::close(c);
  }
  loopback_listener listener_;
  std::vector<std::string> segments_;
  std::function<bool(const std::string&)> done_;
  std::string request_;
  std::thread thread_;
};

// A SOCKS5 proxy without authentication for one connection: it records the
// target asked for, connects to `target_port` on loopback and relays.
class socks_proxy {
 public:
  explicit socks_proxy(uint16_t target_port) : target_(target_port) {
    thread_ = std::thread([this] { serve(); });
  }
  ~socks_proxy() { join(); }
  void join() {
    if (thread_.joinable())
      thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  std::string asked;  // "host:port" of the CONNECT request

 private:
  bool read_exact(int fd, char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (!readable(fd))
        return false;
      ssize_t r = ::recv(fd, out + got, n - got, 0);
      if (r <= 0)
        return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  void serve() {
    int c = listener_.accept_one();
    if (c < 0)
      return;
    char b[512];
    if (!read_exact(c, b, 2) || !read_exact(c, b + 2, b[1])) {
      ::close(c);
      return;
    }
    ::send(c, "\x05\x00", 2, MSG_NOSIGNAL);
    if (!read_exact(c, b, 4)) {
      ::close(c);
      return;
    }
    if (b[3] == 1) {
      read_exact(c, b + 4, 6);
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, b + 4, text, sizeof(text));
      asked = text;
      asked += ":" + std::to_string((static_cast<unsigned char>(b[8]) << 8) |
                                    static_cast<unsigned char>(b[9]));
    } else if (b[3] == 3) {
      read_exact(c, b + 4, 1);
      const size_t n = static_cast<unsigned char>(b[4]);
      read_exact(c, b + 5, n + 2);
      asked = std::string(b + 5, n) + ":" +
              std::to_string((static_cast<unsigned char>(b[5 + n]) << 8) |
                             static_cast<unsigned char>(b[6 + n]));
    }
    int s = connect_loopback(target_);
    ::send(c, "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10, MSG_NOSIGNAL);
    if (s >= 0) {
      relay(c, s);
      ::close(s);
    }
    ::close(c);
  }
  loopback_listener listener_;
  uint16_t target_;
  std::thread thread_;
};

}  // namespace frame_client_test

}  // namespace frame_client
