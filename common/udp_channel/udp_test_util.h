// Plain datagram sockets for the UDP channel and LAN tests: the other end of
// what the code under test sends and receives, on loopback.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace frame_client {

namespace udp_test {

using bytes = std::vector<uint8_t>;

// A plain datagram socket of the test's own on 127.0.0.1 (or on every
// address), bound to `port` (0: any free one).
class raw_socket {
 public:
  explicit raw_socket(uint16_t port = 0, bool any_address = false) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~raw_socket() { ::close(fd_); }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  void send_to(uint16_t port, const bytes& data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(static_cast<ssize_t>(data.size()),
              ::sendto(fd_, data.data(), data.size(), 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  }
  // The next datagram, waiting at most five seconds; false when none came.
  bool receive(bytes* out) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
      return false;
    out->resize(65536);
    const ssize_t n = ::recv(fd_, out->data(), out->size(), 0);
    if (n < 0)
      return false;
    out->resize(static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

}  // namespace udp_test

}  // namespace frame_client
