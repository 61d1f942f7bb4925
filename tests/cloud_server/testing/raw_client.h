// A plain blocking client socket for tests that look at the bytes a server
// sends, faults included: every read is bounded by a time-out and reports how
// the stream ended (end of stream, reset, time-out).
//
// Thread-safety: one thread per object.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloud_testing {

enum class read_end { open, eof, reset, error, timeout };

struct read_result {
  read_end end = read_end::open;  // open: the wanted bytes arrived
  int error = 0;                  // errno for reset and error
  size_t reads = 0;               // number of reads that returned data
};

class raw_socket {
 public:
  raw_socket() = default;
  ~raw_socket();
  raw_socket(raw_socket&& other) noexcept;
  raw_socket& operator=(raw_socket&& other) noexcept;
  raw_socket(const raw_socket&) = delete;
  raw_socket& operator=(const raw_socket&) = delete;

  // Connects to 127.0.0.1:port; an invalid socket on failure.
  static raw_socket connect_loopback(uint16_t port);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send_all(std::string_view data);

  // Appends to `out` until it holds at least `n` bytes, the stream ends or
  // `timeout_ms` pass.
  read_result read_at_least(std::string& out, size_t n, int timeout_ms);
  // Appends to `out` until the stream ends or `timeout_ms` pass.
  read_result read_to_end(std::string& out, int timeout_ms);
  // True when nothing (no byte, no end of stream) arrives within `ms`.
  bool quiet_for(int ms);

  void close();

 private:
  explicit raw_socket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

using header_list = std::vector<std::pair<std::string, std::string>>;

struct http_reply {
  int status = 0;
  header_list headers;
  std::string body;  // everything after the head, as received
  std::string raw;   // every byte received
  read_result end;

  // First header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

// A request as bytes: "Host" and "Connection: close" are added, and
// "Content-Length" when `body` is not empty.
std::string request_text(const std::string& method,
                         const std::string& target,
                         const std::string& body = {},
                         const header_list& headers = {});

// Splits received bytes into status, headers and body. False when they hold
// no complete head.
bool split_reply(const std::string& raw, http_reply& out);

// Connects, sends one request, reads to the end of the stream and splits the
// reply. False when the connection or the head failed; `out` keeps what came.
bool http_exchange(uint16_t port,
                   const std::string& method,
                   const std::string& target,
                   http_reply& out,
                   const std::string& body = {},
                   const header_list& headers = {},
                   int timeout_ms = 60000);

}  // namespace cloud_testing
