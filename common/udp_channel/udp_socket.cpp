/*
 * Wraps one non-blocking IPv4 datagram socket whose blocking points go through a single poll that
 * also watches the owner's stop event. Opening binds a port, joins the multicast group when the
 * mode asks for it and sizes the buffers; a failure on the way closes the descriptor again.
 * Sending and receiving try the system call first and poll only when it cannot proceed. A reset
 * reported by the network leads to a fresh open on the same port, so the descriptor can change, or
 * be gone, in the middle of a call.
 */
#include "common/udp_channel/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"
#include "common/udp_channel/udp_setting.h"

namespace frame_client {

namespace {

constexpr uint16_t kLowestPort = 2001;
constexpr uint16_t kHighestPort = 59999;
constexpr int kBindAttempts = 10;

// inet_pton answers 0 for malformed text and does no name lookup, so a host name or an empty
// string fails here.
bool parse_dotted(const std::string& text, in_addr* out) {
  return ::inet_pton(AF_INET, text.c_str(), out) == 1;
}

// An ICMP message about an earlier datagram, which leaves the socket unusable
// on some stacks; the socket is made anew.
bool is_reset(int error) {
  return error == ECONNRESET || error == ECONNREFUSED;
}

// Reading SO_ERROR also clears it; left pending, the error would make the next poll report POLLERR
// again.
void clear_socket_error(int fd) {
  int error = 0;
  socklen_t size = sizeof(error);
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
}

}  // namespace

udp_socket::udp_socket(platform::event* stop_event,
                       uint16_t local_port,
                       int32_t mode)
    : stop_event_(stop_event), local_port_(local_port), mode_(mode) {}

udp_socket::~udp_socket() {
  close();
}

void udp_socket::set_peer(const std::string& address, uint16_t port) {
  peer_address_ = address;
  peer_port_ = port;
}

void udp_socket::set_multicast_scope(uint32_t interface_address, int ttl) {
  scope_interface_ = interface_address;
  scope_ttl_ = ttl;
}

uint16_t udp_socket::next_bind_port(uint16_t port) {
  // Widened to 32 bits so that 65535 becomes 65536 and not 0. 59999 gives 60000, which is out of
  // range and wraps to 2001; 80 gives 81, which also moves to 2001.
  const uint32_t next = uint32_t{port} + 1;
  if (next < kLowestPort || next > kHighestPort)
    return kLowestPort;
  return static_cast<uint16_t>(next);
}

int udp_socket::open() {
  close();
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return -1;

  uint16_t port = local_port_;
  bool bound = false;
  // With a start port of 5000, the tries run from 5000 to 5009 at most. Any bind error moves on to
  // the next port, not just one that is taken.
  for (int attempt = 0; attempt < kBindAttempts && !bound; ++attempt) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0)
      bound = true;
    else if (port != 0)
      port = next_bind_port(port);
  }
  if (!bound) {
    close();
    return -1;
  }
  // The system picked the port, so it is read back; a later reopen can then ask for the same one.
  if (port == 0) {
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      close();
      return -1;
    }
    port = ntohs(local.sin_port);
  }
  // Stored before the mode checks below, so even when one of them fails the next open() starts
  // from the port bound here.
  local_port_ = port;

  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

  in_addr peer{};
  switch (mode_) {
    case mode_plain:
      break;
    case mode_multicast:
      if (!parse_dotted(peer_address_, &peer) || peer_port_ == 0 ||
          join_group() != 0) {
        close();
        return -1;
      }
      break;
    case mode_unicast:
      if (!parse_dotted(peer_address_, &peer) || peer_port_ == 0) {
        close();
        return -1;
      }
      break;
    default:
      close();
      return -1;
  }

  // An unconnected datagram socket here never reports ICMP port-unreachable
  // as an error, so nothing needs turning off for it.

  const int space = static_cast<int>(p2p_default_send_recv_space());
  // Buffer sizes are best effort: the send buffer is tried only if the receive buffer was
  // accepted, and neither outcome changes the result of open().
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &space, sizeof(space)) == 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &space, sizeof(space));
  return 0;
}

// Collects interface indexes first and joins afterwards, on the descriptor open() has just bound.
// Returns -1 when no interface accepts the group or when a requested outgoing interface or TTL
// cannot be set; open() then closes the socket.
int udp_socket::join_group() {
  ip_mreqn request{};
  if (!parse_dotted(peer_address_, &request.imr_multiaddr))
    return -1;

  // Every interface with an IPv4 address (or the one the scope names) joins;
  // an interface listed under several addresses joins once.
  std::set<unsigned> interfaces;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return -1;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name)
      continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    // Both sides are in network order, so they compare without conversion.
    if (scope_interface_ && address->sin_addr.s_addr != scope_interface_)
      continue;
    if (const unsigned index = ::if_nametoindex(a->ifa_name))
      interfaces.insert(index);
  }
  ::freeifaddrs(list);

  int joined = 0;
  for (unsigned index : interfaces) {
    request.imr_ifindex = static_cast<int>(index);
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request,
                     sizeof(request)) == 0)
      ++joined;
  }
  // One interface refusing the group is tolerated; only a count of zero fails, which also covers a
  // scope address that no interface carries.
  if (joined == 0)
    return -1;

  dll_factory::setting* reader = dll_factory::setting::GetInstance();
  const bool loopback = reader && reader->GetBool(setting_name::kPlexa,
                                                  "multicast_loopback", false);
  const unsigned char loop = loopback ? 1 : 0;
  // The loopback control may fail without harm.
  ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));

  if (scope_interface_) {
    in_addr out{};
    out.s_addr = scope_interface_;
    if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out)) != 0)
      return -1;
  }
  // The default of -1 skips this and keeps the system's TTL, while 0 is a real value that gets
  // set.
  if (scope_ttl_ >= 0) {
    const unsigned char ttl = static_cast<unsigned char>(scope_ttl_);
    if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
      return -1;
  }
  return 0;
}

void udp_socket::close() {
  if (fd_ >= 0)
    ::close(fd_);
  // Marks the socket closed, so a second close() does nothing and the fd_ checks elsewhere see it.
  fd_ = -1;
}

// Goes through the whole of open(), so multicast membership and buffer sizes are set again. The
// result is not returned: after a failure fd_ is -1, which callers must test before using the
// socket.
void udp_socket::reopen() {
  // The same port again: the bind starts from the port bound.
  open();
}

std::string udp_socket::local_address() const {
  if (fd_ < 0)
    return std::string();
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0)
    return std::string();
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
  return text;
}

int udp_socket::wait(short events, uint32_t timeout_ms, bool* socket_error) {
  *socket_error = false;
  pollfd watch[2] = {{stop_event_->fd(), POLLIN, 0}, {fd_, events, 0}};
  const int timeout =
      timeout_ms == platform::infinite ? -1 : static_cast<int>(timeout_ms);
  const int n = ::poll(watch, 2, timeout);
  if (n < 0)
    return -1;
  if (n == 0)
    return 0;
  // Looked at before the socket, so a stop wins when both are ready.
  if (watch[0].revents)
    return -1;
  // poll reports these conditions even if they were not asked for. The answer is still 1, so
  // callers must look at *socket_error before treating the socket as ready.
  if (watch[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
    *socket_error = true;
    clear_socket_error(fd_);
    return 1;
  }
  return (watch[1].revents & events) ? 1 : -2;
}

// Makes at most two attempts, with one wait for writability between them. The address is parsed
// before anything is sent, and the lambda reads fd_ at each call, so the second attempt uses the
// new descriptor after a reopen.
int udp_socket::send_to(const void* data,
                        uint32_t length,
                        const std::string& address,
                        uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!parse_dotted(address, &to.sin_addr) || fd_ < 0)
    return -1;
  auto send_once = [&]() -> ssize_t {
    return ::sendto(fd_, data, length, MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  };
  ssize_t sent = send_once();
  if (sent >= 0)
    return static_cast<int>(sent);
  // After a reset the datagram is not given up: the renewed socket goes through the wait below and
  // gets the second attempt.
  if (is_reset(errno))
    reopen();
  else if (errno != EAGAIN && errno != EWOULDBLOCK)
    return -1;
  if (fd_ < 0)
    return -1;

  bool socket_error = false;
  const int ready = wait(POLLOUT, platform::infinite, &socket_error);
  if (ready != 1)
    return -1;
  if (socket_error)
    return static_cast<int>(length);  // dropped, counted as sent
  sent = send_once();
  if (sent >= 0)
    return static_cast<int>(sent);
  // The socket is renewed for later calls, but this datagram has had its two attempts and fails.
  if (is_reset(errno))
    reopen();
  return -1;
}

int udp_socket::send_to_peer(const void* data, uint32_t length) {
  return send_to(data, length, peer_address_, peer_port_);
}

// Reads first and polls only when nothing is queued, so waiting datagrams are taken without delay.
// The time-out applies to each poll and starts again after a wake without data, so it does not
// bound the whole call.
int udp_socket::receive_from(void* buffer,
                             uint32_t size,
                             std::string* sender_address,
                             uint16_t* sender_port,
                             uint32_t timeout_ms) {
  for (;;) {
    if (fd_ < 0)
      return -1;
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    // MSG_TRUNC answers the datagram's whole length, so that one longer than
    // the buffer is seen as such and not delivered cut short.
    const ssize_t received =
        ::recvfrom(fd_, buffer, size, MSG_TRUNC,
                   reinterpret_cast<sockaddr*>(&from), &from_size);
    if (received >= 0) {
      // With a size of 8192, a 9000-byte datagram answers 9000 here although only 8192 bytes were
      // stored.
      if (static_cast<size_t>(received) > size)
        return -1;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
      *sender_address = text;
      *sender_port = ntohs(from.sin_port);
      return static_cast<int>(received);
    }
    if (is_reset(errno)) {
      reopen();
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return -1;
    bool socket_error = false;
    const int ready = wait(POLLIN, timeout_ms, &socket_error);
    if (ready == 0 || ready == -1 || socket_error)
      return -1;
    // No read readiness (-2): try again.
  }
}

}  // namespace frame_client
