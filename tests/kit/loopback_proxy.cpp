#include "tests/kit/loopback_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tests/kit/connect_log.h"

namespace test_kit {

namespace {

// Bounds waits for input and, through set_send_timeout(), blocked sends, so a silent peer cannot
// hold a worker forever.
constexpr int kIdleMs = 60000;
// Bounds how much serve_http() gathers while it waits for the end of a request head or of a chunk
// line.
constexpr size_t kMaxHead = 64 * 1024;

// Three bytes become four characters: "a:b" gives "YTpi". A remainder of one or two bytes is
// padded with '=': "a" gives "YQ==" and "a:" gives "YTo=".
std::string base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) |
                       uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6)
      out.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63],
            kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because tolower() is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return, where SIGPIPE would end the whole test program.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool send_all(int fd, const std::string& data) {
  return send_all(fd, data.data(), data.size());
}

// Exactly `size` bytes, waiting at most kIdleMs for each part.
bool read_exact(int fd, size_t size, std::string* out) {
  out->clear();
  while (out->size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kIdleMs) <= 0)
      return false;
    char buffer[512];
    // Never asks for more than is still missing, so bytes of the next protocol field stay in the
    // socket for the next read. A size of 0 skips the loop and succeeds with an empty string, as a
    // zero-length field needs.
    const ssize_t n =
        ::recv(fd, buffer, std::min(sizeof buffer, size - out->size()), 0);
    if (n <= 0)
      return false;
    out->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void set_send_timeout(int fd) {
  timeval t{kIdleMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// Copies bytes both ways until a side closes or both stay silent kIdleMs.
void relay(int a, int b) {
  char buffer[64 * 1024];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(p, 2, kIdleMs) <= 0)
      return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      // A hang-up or error is left to recv() to report, so data that arrived before the hang-up is
      // still passed on.
      const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(p[1 - i].fd, buffer, static_cast<size_t>(n)))
        return;
    }
  }
}

// host and port of "host:port" (or "[v6]:port"); false when malformed.
bool split_target(const std::string& text, std::string* host, uint16_t* port,
                  uint16_t default_port) {
  // "[::1]:8080" gives "::1" and 8080, and "localhost" gives the default port. The outputs are
  // written only on success.
  std::string h = text;
  std::string p;
  if (!h.empty() && h.front() == '[') {
    const size_t close = h.find(']');
    if (close == std::string::npos)
      return false;
    p = h.size() > close + 1 && h[close + 1] == ':' ? h.substr(close + 2) : "";
    h = h.substr(1, close - 1);
  } else if (const size_t colon = h.rfind(':'); colon != std::string::npos) {
    p = h.substr(colon + 1);
    h.resize(colon);
  }
  if (h.empty())
    return false;
  unsigned long number = default_port;
  if (!p.empty()) {
    // With at most five digits, stoul() can neither throw nor overflow. A value such as 99999
    // passes here and is turned down by the range check below.
    if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
      return false;
    number = std::stoul(p);
  }
  if (number == 0 || number > 65535)
    return false;
  *host = h;
  *port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

loopback_proxy::loopback_proxy(options o) : opts_(std::move(o)) {}

loopback_proxy::~loopback_proxy() {
  stop();
}

// On failure error_ holds the reason, and descriptors already opened are left for stop() to close.
bool loopback_proxy::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one at bind() and getsockname() reads it back.
  // Tests running side by side therefore do not compete for a fixed port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(a.sin_port);
  // Started last, because accept_loop() uses the listener and the wake pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

// Ends the acceptor first, so that no worker can be added after the list is taken, then the
// workers, and closes the listener and the pipe last. A repeated call, such as the destructor's,
// finds the threads joined and the descriptors at -1.
void loopback_proxy::stop() {
  if (acceptor_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    // The acceptor polls with no time limit, and this byte is what wakes it.
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
    acceptor_.join();
  }
  // The threads are moved out and joined without the lock, since each worker needs lock_ to remove
  // its sockets before it can end.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // Wakes every blocked call; each worker closes its own sockets.
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (std::thread& t : workers)
    t.join();
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0)
      ::close(*fd);
    *fd = -1;
  }
}

std::vector<std::string> loopback_proxy::targets() const {
  std::lock_guard<std::mutex> hold(lock_);
  return targets_;
}

size_t loopback_proxy::refused_credentials() const {
  std::lock_guard<std::mutex> hold(lock_);
  return refused_credentials_;
}

std::vector<std::string> loopback_proxy::refused_targets() const {
  std::lock_guard<std::mutex> hold(lock_);
  return refused_targets_;
}

size_t loopback_proxy::accepted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return accepted_;
}

void loopback_proxy::accept_loop() {
  connect_log::ignore_this_thread();
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR)
      return;
    // Checked before the listener, so a stop wins over a client that is waiting.
    if (p[1].revents)
      return;
    // After an interrupted poll() the revents are still 0, and the loop simply polls again.
    if (!(p[0].revents & POLLIN))
      continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    // One lock covers the stop check, the registration and the thread's start. The socket is
    // listed before its worker runs, so stop() can reach it and serve() finds it to remove.
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) {
      ::close(client);
      return;
    }
    ++accepted_;
    open_fds_.push_back(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

// Connections to targets are made on this thread, so marking it keeps the proxy's own connects out
// of the log of the program under test.
void loopback_proxy::serve(int client) {
  connect_log::ignore_this_thread();
  set_send_timeout(client);
  if (opts_.how == kind::http)
    serve_http(client);
  else
    serve_socks5(client);
  // Removing and closing under one lock keeps stop() from shutting down a descriptor number that
  // the system has already given to another socket.
  std::lock_guard<std::mutex> hold(lock_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), client),
                  open_fds_.end());
  ::close(client);
}

void loopback_proxy::note_target(const std::string& target) {
  std::lock_guard<std::mutex> hold(lock_);
  targets_.push_back(target);
}

int loopback_proxy::open_target(const std::string& host, uint16_t port) {
  in_addr address{};
  const std::string name = host == "localhost" ? "127.0.0.1" : host;
  if (::inet_pton(AF_INET, name.c_str(), &address) != 1 ||
      (ntohl(address.s_addr) >> 24) != 127) {
    std::lock_guard<std::mutex> hold(lock_);
    refused_targets_.push_back(host + ":" + std::to_string(port));
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Tested under the same lock as the registration: either stop() finds the socket in the list,
    // or this thread sees stopping_.
    if (stopping_) {
      ::close(fd);
      return -1;
    }
    // Listed before connect(), so that stop() can also shut down a socket whose connect is still
    // blocking.
    open_fds_.push_back(fd);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = address;
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::lock_guard<std::mutex> hold(lock_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd),
                    open_fds_.end());
    ::close(fd);
    return -1;
  }
  set_send_timeout(fd);
  return fd;
}

// Goes through the SOCKS5 steps in order: method choice, optional user name and password, request,
// reply, relay. An early return leaves the client socket to serve().
void loopback_proxy::serve_socks5(int client) {
  std::string bytes;
  if (!read_exact(client, 2, &bytes) || bytes[0] != 5)
    return;
  std::string methods;
  if (!read_exact(client, static_cast<uint8_t>(bytes[1]), &methods))
    return;
  const bool ask = !opts_.user.empty() || !opts_.password.empty();
  // Method 2 is user name and password, method 0 is no authentication. The client must offer
  // exactly the one the options call for.
  const char wanted = ask ? 2 : 0;
  if (methods.find(wanted) == std::string::npos) {
    {
      // Counted before the answer, which a test may be waiting on.
      std::lock_guard<std::mutex> hold(lock_);
      ++refused_credentials_;
    }
    send_all(client, std::string("\x05\xFF", 2));
    return;
  }
  send_all(client, std::string{'\x05', wanted});
  if (ask) {
    std::string user, password, length;
    // The login message is version 1, then the user and the password, each behind a length byte.
    // The casts to uint8_t keep lengths above 127 from turning negative.
    if (!read_exact(client, 2, &bytes) || bytes[0] != 1 ||
        !read_exact(client, static_cast<uint8_t>(bytes[1]), &user) ||
        !read_exact(client, 1, &length) ||
        !read_exact(client, static_cast<uint8_t>(length[0]), &password))
      return;
    if (user != opts_.user || password != opts_.password) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        ++refused_credentials_;
      }
      send_all(client, std::string("\x01\x01", 2));
      return;
    }
    // The explicit length matters in these replies: a plain C string would end at the first zero
    // byte.
    send_all(client, std::string("\x01\x00", 2));
  }
  // VER CMD RSV ATYP
  if (!read_exact(client, 4, &bytes) || bytes[0] != 5)
    return;
  std::string host;
  // Type 1 is four raw IPv4 bytes, turned into text so that both forms reach open_target() alike.
  // Type 3 is a name behind a length byte. Others get reply 8, address type not supported.
  if (bytes[3] == 1) {
    std::string a;
    if (!read_exact(client, 4, &a))
      return;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, a.data(), text, sizeof text);
    host = text;
  } else if (bytes[3] == 3) {
    std::string n;
    if (!read_exact(client, 1, &n) ||
        !read_exact(client, static_cast<uint8_t>(n[0]), &host))
      return;
  } else {
    send_all(client, std::string("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
    return;
  }
  std::string port_bytes;
  if (!read_exact(client, 2, &port_bytes))
    return;
  // The port comes high byte first: 0x1F 0x90 gives 8080. Without the uint8_t casts, 0x90 could be
  // sign-extended and spoil the result.
  const uint16_t port = static_cast<uint16_t>(
      (uint8_t(port_bytes[0]) << 8) | uint8_t(port_bytes[1]));
  // Only command 1, CONNECT, is served. The address and port were read into other strings, so
  // `bytes` still holds the four-byte request head here.
  if (bytes[1] != 1) {
    send_all(client, std::string("\x05\x07\x00\x01\0\0\0\0\0\0", 10));
    return;
  }
  const int up = open_target(host, port);
  if (up < 0) {
    send_all(client, std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
    return;
  }
  // Recorded before the success reply, so a test that has seen the reply also finds the target in
  // targets().
  note_target(host + ":" + std::to_string(port));
  if (send_all(client, std::string("\x05\x00\x00\x01\x7F\0\0\x01\0\0", 10)))
    relay(client, up);
  std::lock_guard<std::mutex> hold(lock_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), up),
                  open_fds_.end());
  ::close(up);
}

// Serves requests on one client connection, forwarding plain ones and turning CONNECT into a
// tunnel. Client bytes gather in `in` and are worked off by take(); bytes from the target go
// straight back unparsed.
void loopback_proxy::serve_http(int client) {
  const bool ask = !opts_.user.empty() || !opts_.password.empty();
  const std::string expected =
      "basic " + lower(base64(opts_.user + ":" + opts_.password));
  // Kept open between plain requests, so that consecutive ones for the same target share a
  // connection.
  int up = -1;
  std::string up_target;
  auto close_up = [&] {
    if (up < 0)
      return;
    std::lock_guard<std::mutex> hold(lock_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), up),
                    open_fds_.end());
    ::close(up);
    up = -1;
  };
  // Where the bytes from the client stand: a request head, a body of
  // `remaining` bytes, a chunked body (the size line, a chunk, the
  // trailer), or a tunnel.
  enum class at { head, body, chunk_size, chunk, trailer, tunnel };
  at state = at::head;
  uint64_t remaining = 0;
  std::string in;
  // Handles what `in` holds; false ends the connection.
  auto take = [&]() -> bool {
    // Goes on as long as `in` holds something the state can use, so several requests received in
    // one read are all handled. Returning true means more bytes are needed.
    for (;;) {
      switch (state) {
        case at::tunnel:
          if (!in.empty() && !send_all(up, in))
            return false;
          in.clear();
          return true;
        case at::body:
        case at::chunk: {
          // With 10 bytes remaining and 4 in hand, 4 are sent and 6 remain for later reads.
          // Anything beyond `remaining` stays in `in` for the next state.
          const size_t n =
              static_cast<size_t>(std::min<uint64_t>(remaining, in.size()));
          if (n && !send_all(up, in.data(), n))
            return false;
          in.erase(0, n);
          remaining -= n;
          if (remaining > 0)
            return true;
          state = state == at::body ? at::head : at::chunk_size;
          continue;
        }
        case at::chunk_size:
        case at::trailer: {
          const size_t end = in.find("\r\n");
          if (end == std::string::npos)
            return in.size() < kMaxHead;
          const std::string line = in.substr(0, end + 2);
          in.erase(0, end + 2);
          if (!send_all(up, line))
            return false;
          if (state == at::trailer) {
            if (line == "\r\n")
              state = at::head;
            continue;
          }
          // Parsing stops at the first non-hex character, so an extension after the size is
          // ignored: "1a;x" gives 26, and 28 bytes are then passed on with the CRLF.
          const uint64_t size = std::strtoull(line.c_str(), nullptr, 16);
          if (size == 0) {
            state = at::trailer;
          } else {
            remaining = size + 2;  // the chunk and its CRLF
            state = at::chunk;
          }
          continue;
        }
        case at::head:
          break;
      }
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos)
        return in.size() < kMaxHead;
      const std::string head = in.substr(0, end + 4);
      in.erase(0, end + 4);
      const size_t line_end = head.find("\r\n");
      const std::string line = head.substr(0, line_end);
      const size_t sp1 = line.find(' ');
      const size_t sp2 = line.rfind(' ');
      if (sp1 == std::string::npos || sp2 <= sp1)
        return false;
      const std::string method = line.substr(0, sp1);
      const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      const std::string version = line.substr(sp2 + 1);
      std::string kept;  // the headers the target sees
      std::string authorization;
      bool chunked = false;
      uint64_t length = 0;
      size_t at_line = line_end + 2;
      // `end` is where the last header's CRLF starts, so the loop stops before the blank line and
      // find() always succeeds. Without headers, line_end equals `end` and the loop does not run.
      while (at_line < end + 2) {
        const size_t next = head.find("\r\n", at_line);
        const std::string header = head.substr(at_line, next - at_line);
        at_line = next + 2;
        const size_t colon = header.find(':');
        if (colon == std::string::npos)
          continue;
        const std::string name = lower(header.substr(0, colon));
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Headers meant for the proxy itself are not added to `kept`, so the target does not see
        // them.
        if (name == "proxy-authorization") {
          authorization = lower(value);
          continue;
        }
        if (name == "proxy-connection")
          continue;
        if (name == "transfer-encoding" &&
            lower(value).find("chunked") != std::string::npos)
          chunked = true;
        if (name == "content-length")
          length = std::strtoull(value.c_str(), nullptr, 10);
        kept += header + "\r\n";
      }
      // Checked for every request head, and before any connection to a target is opened. The
      // refusal is counted before the answer goes out.
      if (ask && authorization != expected) {
        {
          std::lock_guard<std::mutex> hold(lock_);
          ++refused_credentials_;
        }
        send_all(client,
                 "HTTP/1.1 407 Proxy Authentication Required\r\n"
                 "Proxy-Authenticate: Basic realm=\"test\"\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
      }
      if (method == "CONNECT") {
        std::string host;
        uint16_t port = 0;
        // An earlier plain request may have left a connection in `up`; it has to be closed before
        // `up` is overwritten.
        close_up();
        if (!split_target(target, &host, &port, 443) ||
            (up = open_target(host, port)) < 0) {
          send_all(client,
                   "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
          return false;
        }
        note_target(host + ":" + std::to_string(port));
        if (!send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
          return false;
        state = at::tunnel;
        // Goes round again so that bytes the client sent right behind the head are passed into the
        // tunnel.
        continue;
      }
      if (target.rfind("http://", 0) != 0)
        return false;
      const size_t slash = target.find('/', 7);
      const std::string authority =
          target.substr(7, slash == std::string::npos ? std::string::npos
                                                      : slash - 7);
      const std::string path =
          slash == std::string::npos ? "/" : target.substr(slash);
      std::string host;
      uint16_t port = 0;
      if (!split_target(authority, &host, &port, 80))
        return false;
      const std::string wanted = host + ":" + std::to_string(port);
      if (up < 0 || wanted != up_target) {
        close_up();
        if ((up = open_target(host, port)) < 0) {
          send_all(client,
                   "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
          return false;
        }
        up_target = wanted;
        note_target(wanted);
      }
      if (!send_all(up, method + " " + path + " " + version + "\r\n" + kept +
                            "\r\n"))
        return false;
      // Chunked framing takes precedence over a content length. With neither, the state stays at
      // head and the next request may follow at once.
      if (chunked) {
        state = at::chunk_size;
      } else if (length > 0) {
        remaining = length;
        state = at::body;
      }
    }
  };
  char buffer[64 * 1024];
  for (;;) {
    pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
    // Leaves the second entry out while `up` is -1. The count is fixed before take() runs, so a
    // first connection opened there is not read until the next poll() has looked at it.
    const int count = up >= 0 ? 2 : 1;
    if (::poll(p, count, kIdleMs) <= 0)
      break;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      in.append(buffer, static_cast<size_t>(n));
      if (!take())
        break;
    }
    if (count == 2 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(up, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(client, buffer, static_cast<size_t>(n)))
        break;
    }
  }
  // Reached from every break above, so the upstream socket is released however the connection
  // ended. The client socket is closed by serve().
  close_up();
}

}  // namespace test_kit
