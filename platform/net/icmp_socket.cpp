/*
 * Holds one non-blocking IPv4 ICMP socket, datagram or raw, and reports failures as Winsock error
 * codes. After open, a caller sets the TTL, sends, and calls wait, whose answer says what to do
 * next: receive for a packet, receive_error for a queued error. The descriptor and its kind change
 * together, in open and close.
 */
#include "platform/net/icmp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/error/win32_error.h"

namespace platform {

namespace net {

namespace {

// Reads errno, so it must run before any other call that can change it; open therefore takes the
// error before it closes the descriptor.
int32_t last_error() {
  return winsock_error_from_errno(errno);
}

int open_fd(icmp_socket::kind which) {
  const int type = which == icmp_socket::datagram ? SOCK_DGRAM : SOCK_RAW;
  return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
}

}  // namespace

icmp_socket::~icmp_socket() {
  close();
}

// Finds out by opening a socket and closing it again, as the right to ICMP datagram sockets
// depends on the system's settings for the user's groups.
bool icmp_socket::datagram_allowed() {
  const int fd = open_fd(datagram);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// An earlier socket is closed first, and the new one is stored only once every step has worked.
// After a failure the object is therefore closed, not half open.
bool icmp_socket::open(kind which, int32_t* error) {
  close();
  if (which == none) {
    *error = kWsaEinval;
    return false;
  }
  const int fd = open_fd(which);
  if (fd < 0) {
    *error = last_error();
    return false;
  }
  // A datagram socket is not handed other hosts' ICMP errors as packets; IP_RECVERR makes the
  // kernel queue them for receive_error. A raw socket receives such ICMP messages as ordinary
  // input.
  if (which == datagram) {
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) != 0) {
      *error = last_error();
      ::close(fd);
      return false;
    }
  }
  fd_ = fd;
  kind_ = which;
  return true;
}

void icmp_socket::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  kind_ = none;
}

bool icmp_socket::set_ttl(int ttl, int32_t* error) {
  if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) != 0) {
    *error = last_error();
    return false;
  }
  return true;
}

// `address` goes into the socket address unchanged, so it must be in network byte order. The port
// stays 0, as ICMP has none.
bool icmp_socket::send_to(uint32_t address,
                          const void* data,
                          size_t length,
                          int32_t* error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  const ssize_t n =
      ::sendto(fd_, data, length, MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  if (n < 0) {
    *error = last_error();
    return false;
  }
  return true;
}

// For an ICMP datagram socket the kernel uses the local port as the echo identifier, which is how
// replies find their socket. The value is returned in network byte order; a raw socket or a failed
// query gives 0.
uint16_t icmp_socket::local_id() const {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (kind_ != datagram ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return 0;
  return local.sin_port;
}

// Without the cut below, a timeout of 0xFFFFFFFF would become -1, which poll takes as no limit at
// all.
icmp_socket::wait_result icmp_socket::wait(int stop_fd,
                                           uint32_t timeout_ms,
                                           int32_t* error) {
  pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd_, POLLIN, 0}};
  // poll takes an int: longer waits are cut to the largest it takes.
  const int timeout =
      timeout_ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeout_ms);
  int n;
  do {
    n = ::poll(fds, 2, timeout);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = last_error();
    return failed;
  }
  if (n == 0)
    return timed_out;
  // The stop descriptor is looked at first, so a stop wins over a packet that is ready at the same
  // time. A hang-up counts too: closing the other end of a pipe is enough.
  if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
    return stopped;
  // poll reports POLLERR without being asked. It is tested before POLLIN because queued errors are
  // read by a different call than packets.
  if (fds[1].revents & POLLERR)
    return error_queue;
  if (fds[1].revents & POLLIN)
    return readable;
  *error = kWsaEnotsock;
  return failed;
}

// The buffer is sized to `capacity` and then cut to what arrived; a longer packet loses its tail
// without notice. On failure `data` is left empty and `from` unchanged. The socket does not block,
// so calling this with nothing waiting is a failure too.
bool icmp_socket::receive(std::vector<uint8_t>* data,
                          size_t capacity,
                          uint32_t* from,
                          int32_t* error) {
  data->resize(capacity);
  sockaddr_in source{};
  socklen_t length = sizeof(source);
  ssize_t n;
  do {
    n = ::recvfrom(fd_, data->data(), capacity, 0,
                   reinterpret_cast<sockaddr*>(&source), &length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    data->clear();
    *error = last_error();
    return false;
  }
  data->resize(static_cast<size_t>(n));
  *from = source.sin_addr.s_addr;
  return true;
}

bool icmp_socket::receive_error(icmp_error_report* report, int32_t* error) {
  uint8_t quoted[576];
  // Aligned for cmsghdr because the CMSG macros read the headers in place.
  alignas(cmsghdr) uint8_t control[512];
  sockaddr_in target{};
  iovec io{quoted, sizeof(quoted)};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof(target);
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    n = ::recvmsg(fd_, &message, MSG_ERRQUEUE);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = last_error();
    return false;
  }
  *report = icmp_error_report();
  // For a message from the error queue, the data is the packet that caused the error, not a reply.
  report->quoted.assign(quoted, quoted + n);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
      continue;
    sock_extended_err extended;
    // Copied out rather than cast, since CMSG_DATA does not promise the alignment the structure
    // needs.
    std::memcpy(&extended, CMSG_DATA(c), sizeof(extended));
    report->from_icmp = extended.ee_origin == SO_EE_ORIGIN_ICMP;
    report->type = extended.ee_type;
    report->code = extended.ee_code;
    report->error =
        winsock_error_from_errno(static_cast<int>(extended.ee_errno));
    // The offender's address follows the extended error.
    const size_t offset = sizeof(sock_extended_err);
    // cmsg_len counts the header, so it is compared with CMSG_LEN: the 16 bytes of the extended
    // error plus 16 of a sockaddr_in must both be present. An address of another family means no
    // IPv4 offender is known, and the report keeps its default.
    if (c->cmsg_len >= CMSG_LEN(offset + sizeof(sockaddr_in))) {
      sockaddr_in offender;
      std::memcpy(&offender, CMSG_DATA(c) + offset, sizeof(offender));
      if (offender.sin_family == AF_INET)
        report->offender = offender.sin_addr.s_addr;
    }
    return true;
  }
  *error = kWsaEinval;
  return false;
}

}  // namespace net

}  // namespace platform
