/*
 * Plays a bare HTTP/1.1 client over a loopback TCP socket and reports how the connection ended as
 * well as what it carried. http_exchange runs the whole path: connect, send the text from
 * request_text, read until the peer closes, then split the bytes into status, headers and body. A
 * raw_socket owns its descriptor and hands it over on move, with -1 marking a socket that has
 * none.
 */
#include "tests/cloud_server/testing/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

namespace cloud_testing {
namespace {

using steady = std::chrono::steady_clock;

// Rounded up, so that a wait of this many milliseconds reaches the deadline.
int ms_left(steady::time_point deadline) {
  // A deadline already passed gives 0, since poll takes a negative timeout as no limit at all.
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now())
          .count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

raw_socket::~raw_socket() {
  close();
}

raw_socket::raw_socket(raw_socket&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

raw_socket& raw_socket::operator=(raw_socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

raw_socket raw_socket::connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return raw_socket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return raw_socket();
  }
  return raw_socket(fd);
}

bool raw_socket::send_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // by default end the test process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Bytes already in `out` count towards `n`, and the result may overshoot: with 10 bytes held and
// `n` at 12, an arrival of 100 leaves 110. The timeout covers the whole call, not each wait.
read_result raw_socket::read_at_least(std::string& out,
                                      size_t n,
                                      int timeout_ms) {
  read_result r;
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  while (out.size() < n) {
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, ms_left(deadline));
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc == 0) {
      r.end = read_end::timeout;
      return r;
    }
    ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got > 0) {
      out.append(buf, static_cast<size_t>(got));
      ++r.reads;
    } else if (got == 0) {
      r.end = read_end::eof;
      return r;
    } else if (errno != EINTR) {
      r.error = errno;
      r.end = errno == ECONNRESET ? read_end::reset : read_end::error;
      return r;
    }
  }
  return r;
}

read_result raw_socket::read_to_end(std::string& out, int timeout_ms) {
  // No string reaches SIZE_MAX bytes, so reading stops at a close, reset, error or timeout.
  return read_at_least(out, SIZE_MAX, timeout_ms);
}

bool raw_socket::quiet_for(int ms) {
  // POLLRDHUP makes a peer that shuts down its sending side count as activity, just as arriving
  // data does.
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, ms) == 0;
}

void raw_socket::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

const std::string* http_reply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name))
      return &v;
  }
  return nullptr;
}

std::string request_text(const std::string& method,
                         const std::string& target,
                         const std::string& body,
                         const header_list& headers) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers)
    out += k + ": " + v + "\r\n";
  if (!body.empty())
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Asking the server to close is what lets http_exchange take the end of the stream as the end of
  // the reply.
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

bool split_reply(const std::string& raw, http_reply& out) {
  out.raw = raw;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos)
    return false;
  size_t eol = raw.find("\r\n");
  std::string line = raw.substr(0, eol);
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12)
    return false;
  // In `HTTP/1.1 200 OK` the code starts at offset 9 and takes three characters, hence the minimum
  // of 12 above.
  out.status = std::stoi(line.substr(9, 3));
  out.headers.clear();
  size_t pos = eol + 2;
  while (pos < end) {
    eol = raw.find("\r\n", pos);
    std::string h = raw.substr(pos, eol - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      size_t v = h.find_first_not_of(' ', colon + 1);
      out.headers.emplace_back(h.substr(0, colon),
                               v == std::string::npos ? "" : h.substr(v));
    }
    pos = eol + 2;
  }
  // The body is everything after the blank line, exactly as received; chunked framing is not
  // removed.
  out.body = raw.substr(end + 4);
  return true;
}

// True means that a reply head was parsed, even if reading then timed out or was reset; check
// `out.end` before relying on a complete body.
bool http_exchange(uint16_t port,
                   const std::string& method,
                   const std::string& target,
                   http_reply& out,
                   const std::string& body,
                   const header_list& headers,
                   int timeout_ms) {
  out = http_reply();
  raw_socket s = raw_socket::connect_loopback(port);
  if (!s.valid() || !s.send_all(request_text(method, target, body, headers)))
    return false;
  std::string raw;
  out.end = s.read_to_end(raw, timeout_ms);
  return split_reply(raw, out);
}

}  // namespace cloud_testing
