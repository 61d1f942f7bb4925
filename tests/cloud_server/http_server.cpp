#include "tests/cloud_server/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tests/cloud_server/fault_rules.h"
#include "tests/cloud_server/http_message.h"
#include "tests/cloud_server/request_log.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/sync_frame.h"

namespace cloud {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
// Larger bodies, framed by a Content-Length or in chunks, go to a file in
// the spool folder as they arrive; a chunk upload (4 MiB and its form) stays
// in memory.
constexpr uint64_t kMostInMemory = 8ull << 20;
// Bytes read or written at once when a body streams.
constexpr size_t kPiece = 256 * 1024;
constexpr int kIoTimeoutSeconds = 30;
// How long a kept connection may wait for its next request.
constexpr int kIdleSeconds = 30;

// Bytes read from the socket at once while a chunked body is decoded.
constexpr size_t kReadSize = 64 * 1024;
// A chunked body, whose size is known only at its end, moves to a spool file
// much sooner: kept in memory it would be copied each time its buffer grew.
constexpr size_t kMostChunkedInMemory = 1 << 20;

bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void set_io_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = kIoTimeoutSeconds;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The bytes of an answer's body as they go on the wire, produced piece by
// piece: `body` then the files, with the bytes a corrupt fault names
// flipped, and framed in chunks when the fault asks for it.
class wire_body {
 public:
  wire_body(const response& resp, const std::optional<fault>& f) : resp_(resp) {
    if (f && f->action == fault_action::corrupt) {
      flips_ = f->offsets;
      // Positions in the served file: those this body carries.
      if (resp.file_offset >= 0) {
        const auto first = static_cast<uint64_t>(resp.file_offset);
        for (uint64_t at : f->file_offsets) {
          if (at >= first)
            flips_.push_back(at - first);
        }
      }
    }
    if (f && f->action == fault_action::chunked)
      chunk_size_ = std::max<size_t>(1, f->chunk_size);
    size_ = resp.body.size();
    for (const file_slice& s : resp.files)
      size_ += s.length;
  }

  uint64_t body_size() const { return size_; }

  // Replaces `out` with the next wire bytes, at most `most`; empty at the
  // end. False when a file cannot be read.
  bool next(std::string& out, size_t most) {
    out.clear();
    if (chunk_size_ == 0)
      return read_body(out, most);
    while (out.size() < most) {
      if (!framing_.empty()) {
        size_t n = std::min(framing_.size(), most - out.size());
        out.append(framing_, 0, n);
        framing_.erase(0, n);
        continue;
      }
      if (in_chunk_ > 0) {
        std::string piece;
        if (!read_body(piece, static_cast<size_t>(std::min<uint64_t>(
                                  in_chunk_, most - out.size()))))
          return false;
        if (piece.empty())
          return false;  // the files got shorter under us
        in_chunk_ -= piece.size();
        out += piece;
        if (in_chunk_ == 0)
          framing_ = "\r\n";
        continue;
      }
      if (ended_)
        break;
      if (pos_ == size_) {
        framing_ = "0\r\n\r\n";
        ended_ = true;
        continue;
      }
      in_chunk_ = std::min<uint64_t>(chunk_size_, size_ - pos_);
      char line[32];
      std::snprintf(line, sizeof line, "%llx\r\n",
                    static_cast<unsigned long long>(in_chunk_));
      framing_ = line;
    }
    return true;
  }

 private:
  // Appends up to `most` body bytes from the current position.
  bool read_body(std::string& out, size_t most) {
    const uint64_t start = pos_;
    while (most > 0 && pos_ < size_) {
      uint64_t at = pos_;
      size_t got = 0;
      if (at < resp_.body.size()) {
        got = static_cast<size_t>(
            std::min<uint64_t>(most, resp_.body.size() - at));
        out.append(resp_.body, static_cast<size_t>(at), got);
      } else {
        at -= resp_.body.size();
        size_t i = 0;
        while (at >= resp_.files[i].length) {
          at -= resp_.files[i].length;
          ++i;
        }
        if (i != open_index_) {
          open_.reset();
          open_index_ = i;
        }
        const file_slice& s = resp_.files[i];
        int fd = s.file ? s.file->get() : -1;
        if (!s.file) {
          if (!open_)
            open_ = std::make_unique<owned_fd>(
                ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC));
          fd = open_->get();
        }
        if (fd < 0)
          return false;
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(most, s.length - at));
        const size_t old = out.size();
        out.resize(old + want);
        ssize_t n = ::pread(fd, out.data() + old, want,
                            static_cast<off_t>(s.offset + at));
        if (n <= 0) {
          out.resize(old);
          return false;
        }
        got = static_cast<size_t>(n);
        out.resize(old + got);
      }
      pos_ += got;
      most -= got;
    }
    const size_t base = out.size() - static_cast<size_t>(pos_ - start);
    for (uint64_t off : flips_) {
      if (off >= start && off < pos_) {
        char& c = out[base + static_cast<size_t>(off - start)];
        c = static_cast<char>(c ^ 0xFF);
      }
    }
    return true;
  }

  const response& resp_;
  std::vector<uint64_t> flips_;
  size_t chunk_size_ = 0;  // 0: not chunked
  uint64_t size_ = 0;
  uint64_t pos_ = 0;       // body bytes produced
  uint64_t in_chunk_ = 0;  // body bytes left in the current chunk
  std::string framing_;    // framing bytes waiting to go out
  bool ended_ = false;
  std::unique_ptr<owned_fd> open_;  // the file of a slice given by path
  size_t open_index_ = static_cast<size_t>(-1);
};

}  // namespace

// ---------------------------------------------------------------------------

stop_signal::stop_signal() {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
    fds_[0] = fds_[1] = -1;
}

stop_signal::~stop_signal() {
  if (fds_[0] >= 0)
    ::close(fds_[0]);
  if (fds_[1] >= 0)
    ::close(fds_[1]);
}

void stop_signal::raise() {
  if (!raised_.exchange(true)) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &c, 1);
  }
}

bool stop_signal::wait_ms(int ms) const {
  pollfd p{fds_[0], POLLIN, 0};
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (raised())
      return true;
    // Rounded up: poll() waits whole milliseconds, and a wait cut short by
    // a fraction would end before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0)
      return false;
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc > 0)
      return true;
    if (rc < 0 && errno != EINTR)
      return raised();
  }
}

// ---------------------------------------------------------------------------

struct http_server::listener {
  listener_config config;
  int fd = -1;
  uint16_t port = 0;
};

struct http_server::worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// One accepted connection: its socket, its TLS session and the exchange of
// its requests and their answers, with the fault a rule asks for.
class connection {
 public:
  connection(http_server& server,
             const listener_config& config,
             int fd,
             uint64_t number)
      : server_(server), config_(config), fd_(fd), number_(number) {}

  ~connection() {
    if (ssl_)
      SSL_free(ssl_);
    release_fd();
    if (!spool_path_.empty())
      ::unlink(spool_path_.c_str());
  }

  void serve();

 private:
  // One request and its answer; true when the connection stays open for
  // the next request.
  bool serve_request();
  // True once the next request's bytes are there (or the peer closed);
  // false on the idle time-out or the server's stop.
  bool wait_for_next_request();
  // The client asked to keep the connection ("Connection: keep-alive").
  static bool asks_keep_alive(const request& req);
  ssize_t read_some(char* buf, size_t size);
  bool write_all(std::string_view data);
  bool read_request(request& req, int& error_status);
  bool spool_body(request& req, uint64_t length, int& error_status);
  bool read_chunked_body(request& req, int& error_status);
  // A new file in the spool folder, removed when the connection ends; -1
  // when none can be made.
  int open_spool_file();
  void answer_error(int status, const char* text);
  // `seq`: the answer's log record, which learns the body bytes sent (0:
  // none).
  void send(response& resp, const std::optional<fault>& f, uint64_t seq = 0);
  void finish_cut(fault_action action);
  void close_gracefully();
  void close_with_reset();
  void hold_until_peer_closes();
  void fail_handshake();
  // The record's sequence number (0 without a log).
  uint64_t log(const request* req, int status, const std::optional<fault>& f);

  void release_fd() {
    std::lock_guard lock(server_.mutex_);
    if (fd_ >= 0) {
      server_.open_fds_.erase(fd_);
      ::close(fd_);
      fd_ = -1;
    }
  }

  http_server& server_;
  const listener_config& config_;
  int fd_;
  const uint64_t number_;  // the server's count of accepted connections
  SSL* ssl_ = nullptr;
  std::string buffer_;      // bytes read past the current point
  // When the current request had been read whole (ms since 1970), before
  // the service handled it: its log record tells reading from handling.
  int64_t request_read_ms_ = 0;
  std::string spool_path_;  // the request's body file, removed at the end
  // The answer being sent leaves the connection open for another request.
  bool keep_open_ = false;
};

ssize_t connection::read_some(char* buf, size_t size) {
  if (ssl_) {
    int n = SSL_read(ssl_, buf, static_cast<int>(size));
    if (n > 0)
      return n;
    int e = SSL_get_error(ssl_, n);
    return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buf, size, 0);
    if (n < 0 && errno == EINTR)
      continue;
    return n;
  }
}

bool connection::write_all(std::string_view data) {
  while (!data.empty()) {
    if (server_.stop_.raised())
      return false;
    if (ssl_) {
      int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n <= 0)
        return false;
      data.remove_prefix(static_cast<size_t>(n));
    } else {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  return true;
}

bool connection::read_request(request& req, int& error_status) {
  error_status = 0;
  char chunk[16384];
  size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (buffer_.size() > kMaxHead) {
      error_status = 431;
      return false;
    }
    ssize_t n = read_some(chunk, sizeof chunk);
    if (n <= 0) {
      if (!buffer_.empty())
        error_status = 400;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  std::string why;
  if (!parse_request_head(std::string_view(buffer_).substr(0, head_end), req,
                          &why)) {
    error_status = 400;
    return false;
  }
  buffer_.erase(0, head_end + 4);
  // A client that waits for leave to send its body gets it at once.
  if (const std::string* expect = req.header_value("Expect")) {
    if (iequals(*expect, "100-continue") &&
        !write_all("HTTP/1.1 100 Continue\r\n\r\n"))
      return false;
  }

  if (const std::string* te = req.header_value("Transfer-Encoding")) {
    if (!iequals(*te, "chunked")) {
      error_status = 501;
      return false;
    }
    return read_chunked_body(req, error_status);
  }

  uint64_t length = 0;
  if (const std::string* cl = req.header_value("Content-Length")) {
    if (cl->empty() || cl->size() > 18 ||
        cl->find_first_not_of("0123456789") != std::string::npos) {
      error_status = 400;
      return false;
    }
    length = std::stoull(*cl);
  }
  if (length > kMostInMemory)
    return spool_body(req, length, error_status);
  // Read straight into the body: no second copy of it. The body is sized
  // once; sizing it again before each read would clear the rest every time.
  const size_t have = std::min<size_t>(buffer_.size(), length);
  req.body.resize(static_cast<size_t>(length));
  buffer_.copy(req.body.data(), have);
  buffer_.erase(0, have);
  for (size_t got = have; got < length;) {
    ssize_t n = read_some(req.body.data() + got, length - got);
    if (n <= 0) {
      req.body.resize(got);
      error_status = 400;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

int connection::open_spool_file() {
  if (config_.spool_dir.empty())
    return -1;
  std::string path = config_.spool_dir + "/body-XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0)
    spool_path_ = std::move(path);
  return fd;
}

bool connection::read_chunked_body(request& req, int& error_status) {
  // The body stays in memory while it is small; past that it moves to a
  // spool file and the rest follows it there as it is decoded, so that a
  // chunked upload of any size holds only the bytes of one read.
  chunked_decoder decoder;
  std::optional<owned_fd> file;
  uint64_t size = 0;
  bool write_failed = false;
  auto sink = [&](std::string_view piece) {
    size += piece.size();
    if (write_failed)
      return;
    if (!file && req.body.size() + piece.size() > kMostChunkedInMemory) {
      const int fd = open_spool_file();
      if (fd < 0) {
        write_failed = true;
        return;
      }
      file.emplace(fd);
      write_failed = !write_fully(fd, req.body);
      std::string().swap(req.body);
    }
    if (file)
      write_failed = write_failed || !write_fully(file->get(), piece);
    else
      req.body.append(piece);
  };
  char in[kReadSize];
  for (;;) {
    size_t consumed = 0;
    const decode_status s = decoder.feed(buffer_, consumed, sink);
    buffer_.erase(0, consumed);
    if (write_failed) {
      error_status = 507;
      return false;
    }
    if (s == decode_status::complete)
      break;
    if (s == decode_status::bad) {
      error_status = 400;
      return false;
    }
    ssize_t n = read_some(in, sizeof in);
    if (n <= 0) {
      error_status = 400;
      return false;
    }
    buffer_.append(in, static_cast<size_t>(n));
  }
  if (file) {
    req.body_file = spool_path_;
    req.body_file_size = size;
  }
  return true;
}

bool connection::spool_body(request& req, uint64_t length, int& error_status) {
  error_status = 413;
  int fd = open_spool_file();
  if (fd < 0)
    return false;
  owned_fd file(fd);
  const std::string path = spool_path_;
  error_status = 400;
  std::string piece = std::move(buffer_);
  buffer_.clear();
  uint64_t written = 0;
  for (;;) {
    const size_t use =
        static_cast<size_t>(std::min<uint64_t>(piece.size(), length - written));
    if (!write_fully(fd, std::string_view(piece).substr(0, use))) {
      error_status = 507;
      return false;
    }
    written += use;
    if (written == length)
      break;
    piece.resize(kPiece);
    ssize_t n = read_some(piece.data(), piece.size());
    if (n <= 0)
      return false;
    piece.resize(static_cast<size_t>(n));
  }
  req.body_file = path;
  req.body_file_size = length;
  return true;
}

uint64_t connection::log(const request* req,
                         int status,
                         const std::optional<fault>& f) {
  if (!config_.log)
    return 0;
  log_record r;
  r.listener = config_.name;
  if (req) {
    r.method = req->method;
    r.target = req->target;
    r.headers = req->headers;
    r.body_size =
        req->body_file.empty() ? req->body.size() : req->body_file_size;
    r.body = req->body.substr(0, kMaxLoggedBody);
    r.read_ms = request_read_ms_;
  }
  r.status = status;
  r.connection = number_;
  if (ssl_) {
    r.tls = true;
    r.tls_resumed = SSL_session_reused(ssl_) == 1;
  }
  if (f) {
    r.fault = action_name(f->action);
    r.rule_id = f->rule_id;
  }
  return config_.log->append(r);
}

void connection::close_gracefully() {
  if (fd_ < 0)
    return;
  if (ssl_)
    SSL_shutdown(ssl_);
  ::shutdown(fd_, SHUT_WR);
  // Read what the peer still sends until it closes, so that unread input
  // does not turn our close into a reset that could destroy the answer.
  char scratch[4096];
  for (int rounds = 0; rounds < 64; ++rounds) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {server_.stop_.fd(), POLLIN, 0}};
    if (::poll(p, 2, 2000) <= 0 || p[1].revents)
      break;
    ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR)))
      break;
  }
  release_fd();
}

void connection::close_with_reset() {
  if (fd_ < 0)
    return;
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  release_fd();
}

void connection::hold_until_peer_closes() {
  char scratch[4096];
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN | POLLRDHUP, 0},
                   {server_.stop_.fd(), POLLIN, 0}};
    int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc <= 0 || p[1].revents)
      return;
    ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      return;
  }
}

void connection::finish_cut(fault_action action) {
  if (action == fault_action::reset)
    close_with_reset();
  else
    close_gracefully();
}

void connection::fail_handshake() {
  // Take the client's hello, then answer with a fatal handshake_failure alert
  // (TLS record: alert, version 3.3, length 2, level fatal, description 40).
  char hello[16384];
  pollfd p[2] = {{fd_, POLLIN, 0}, {server_.stop_.fd(), POLLIN, 0}};
  if (::poll(p, 2, kIoTimeoutSeconds * 1000) > 0 && p[0].revents) {
    [[maybe_unused]] ssize_t got =
        ::recv(fd_, hello, sizeof hello, MSG_DONTWAIT);
  }
  static const char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
  [[maybe_unused]] ssize_t sent =
      ::send(fd_, alert, sizeof alert, MSG_NOSIGNAL);
  close_gracefully();
}

void connection::answer_error(int status, const char* text) {
  response resp;
  resp.status = status;
  resp.set_header("Content-Type", "text/plain");
  resp.body = text;
  send(resp, std::nullopt);
}

void connection::send(response& resp,
                      const std::optional<fault>& f,
                      uint64_t seq) {
  const fault_action action = f ? f->action : fault_action::status;
  wire_body body(resp, f);
  // The body bytes that reached the socket, told to the answer's record
  // however the sending ends.
  uint64_t sent = 0;
  struct note_sent {
    const listener_config& config;
    uint64_t seq;
    const uint64_t& bytes;
    ~note_sent() {
      if (config.log && seq)
        config.log->set_sent(seq, bytes);
    }
  } noted{config_, seq, sent};

  std::string head =
      "HTTP/1.1 " + std::to_string(resp.status) + " " +
      (resp.reason.empty() ? reason_phrase(resp.status) : resp.reason) + "\r\n";
  for (const auto& h : resp.headers) {
    // Framing is the writer's, never the handler's.
    if (iequals(h.name, "Content-Length") ||
        iequals(h.name, "Transfer-Encoding") || iequals(h.name, "Connection"))
      continue;
    head += h.name + ": " + h.value + "\r\n";
  }
  if (f && action == fault_action::chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (f && action == fault_action::bad_length) {
    if (!f->length_missing) {
      int64_t announced =
          static_cast<int64_t>(body.body_size()) + f->length_delta;
      head +=
          "Content-Length: " + std::to_string(announced < 0 ? 0 : announced) +
          "\r\n";
    }
  } else {
    head += "Content-Length: " + std::to_string(body.body_size()) + "\r\n";
  }
  head += keep_open_ ? "Connection: keep-alive\r\n\r\n"
                    : "Connection: close\r\n\r\n";

  if (f && action == fault_action::delay && server_.stop_.wait_ms(f->delay_ms))
    return;

  const bool cut =
      f && (action == fault_action::close || action == fault_action::reset);
  if (cut && f->when == cut_point::before_headers)
    return finish_cut(action);
  // A paced answer with a link's buffer: what a client lets go of unread
  // (a cut range's connection closed) is then at most that much, as the
  // system's send buffer grows to megabytes while a slow client lags.
  if (f && action == fault_action::throttle && f->send_buffer > 0) {
    const int size = static_cast<int>(f->send_buffer);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  }
  if (!write_all(head))
    return close_with_reset();
  if (cut && f->when == cut_point::after_headers)
    return finish_cut(action);

  // Wire bytes to send before a cut or stall; everything otherwise.
  const bool partial = (cut || action == fault_action::stall) &&
                       f->when == cut_point::after_bytes;
  const uint64_t limit = partial ? f->after_bytes : UINT64_MAX;
  // A throttled answer (and a corrupted one given a rate) goes in slices of
  // a fiftieth of the rate, each sent when the rate allows it.
  const bool throttled =
      f && (action == fault_action::throttle ||
            (action == fault_action::corrupt && f->bytes_per_s > 0));
  const uint64_t rate = throttled ? f->bytes_per_s : 0;
  const size_t slice =
      throttled ? static_cast<size_t>(std::max<uint64_t>(1, rate / 50))
                : kPiece;
  const auto start = std::chrono::steady_clock::now();
  std::string piece;
  for (;;) {
    const size_t most =
        static_cast<size_t>(std::min<uint64_t>(slice, limit - sent));
    if (most == 0)
      break;
    if (!body.next(piece, most))
      return close_with_reset();
    if (piece.empty())
      break;
    if (!write_all(piece))
      return close_with_reset();
    sent += piece.size();
    if (throttled) {
      auto due = start + std::chrono::microseconds(sent * 1000000ull / rate);
      // Rounded up, so that no slice leaves before the rate allows it.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                      due - std::chrono::steady_clock::now())
                      .count();
      if (wait > 0 && server_.stop_.wait_ms(static_cast<int>(wait)))
        return close_with_reset();
    }
  }
  if (partial) {
    if (action == fault_action::stall) {
      hold_until_peer_closes();
      return close_gracefully();
    }
    return finish_cut(action);
  }
  if (!keep_open_)
    close_gracefully();
}

bool connection::asks_keep_alive(const request& req) {
  const std::string* c = req.header_value("Connection");
  if (!c)
    return false;
  std::string v = *c;
  for (char& ch : v)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return v.find("keep-alive") != std::string::npos &&
         v.find("close") == std::string::npos;
}

bool connection::wait_for_next_request() {
  if (!buffer_.empty() || (ssl_ && SSL_pending(ssl_) > 0))
    return true;
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN | POLLRDHUP, 0},
                   {server_.stop_.fd(), POLLIN, 0}};
    int rc = ::poll(p, 2, kIdleSeconds * 1000);
    if (rc < 0 && errno == EINTR)
      continue;
    return rc > 0 && !p[1].revents && !server_.stop_.raised();
  }
}

void connection::serve() {
  set_io_timeouts(fd_);
  if (config_.rules) {
    if (auto f =
            config_.rules->on_accept(config_.name, config_.tls != nullptr)) {
      log(nullptr, 0, f);
      if (f->action == fault_action::tls_fail)
        return fail_handshake();
      return close_with_reset();
    }
  }
  if (config_.tls) {
    ssl_ = SSL_new(config_.tls);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      return close_with_reset();
    }
  }
  for (;;) {
    const bool open = serve_request();
    if (!spool_path_.empty()) {
      ::unlink(spool_path_.c_str());
      spool_path_.clear();
    }
    if (!open || fd_ < 0)
      return;
    if (!wait_for_next_request())
      return close_gracefully();
  }
}

bool connection::serve_request() {
  keep_open_ = false;
  request req;
  int error_status = 0;
  const bool read = read_request(req, error_status);
  request_read_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  if (!read) {
    if (error_status == 0) {
      close_gracefully();  // the peer left without asking anything
      return false;
    }
    log(nullptr, error_status, std::nullopt);
    answer_error(error_status, "malformed request\n");
    return false;
  }

  std::optional<fault> f;
  if (config_.rules)
    f = config_.rules->on_request(config_.name, req);

  response resp;
  if (f && f->action == fault_action::drop) {
    log(&req, 0, f);
    hold_until_peer_closes();
    close_gracefully();
    return false;
  }
  if (f && f->action == fault_action::status) {
    // The rule answers in place of the service: nothing is processed.
    resp.status = f->http_status;
    resp.body = f->body;
  } else if (f && f->action == fault_action::redirect) {
    resp.status = f->http_status;
    resp.set_header("Location", f->location);
  } else {
    if (f && f->action == fault_action::push_type)
      req.push_type = f->push_type;
    sockaddr_in local{};
    socklen_t local_len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_len) ==
        0)
      req.local_port = ntohs(local.sin_port);
    req.tls = config_.tls != nullptr;
    req.send_interim = [this](const std::string& body) {
      return write_all(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json"
          "\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    config_.routes->dispatch(req, resp);
    if (f && is_sync_frame_fault(*f))
      apply_sync_frame_fault(*f, resp);
  }
  bool sends_status = !(
      f &&
      (f->action == fault_action::close || f->action == fault_action::reset) &&
      f->when == cut_point::before_headers);
  const uint64_t seq = log(&req, sends_status ? resp.status : 0, f);
  // A faulted answer always ends its connection, as it did before clients
  // kept any; a throttled one only paces a whole answer (a network's pace)
  // and keeps it as an answer without a rule would.
  keep_open_ = (!f || f->action == fault_action::throttle) &&
               asks_keep_alive(req);
  send(resp, f, seq);
  return keep_open_;
}

// ---------------------------------------------------------------------------

http_server::http_server() = default;

http_server::~http_server() {
  stop();
}

bool http_server::add(const listener_config& config, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error)
      *error = config.name + ": " + why + ": " + std::strerror(errno);
    return false;
  };
  auto l = std::make_unique<listener>();
  l->config = config;
  l->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l->fd < 0)
    return fail("socket");
  int one = 1;
  setsockopt(l->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(config.port);
  // The longest queue the system allows, as a real service has: a client
  // opening a few hundred connections at once (a batch of small downloads)
  // must not find its connections dropped by the test cloud's queue.
  if (::bind(l->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(l->fd, SOMAXCONN) != 0) {
    bool ok = fail("bind 127.0.0.1:" + std::to_string(config.port));
    ::close(l->fd);
    return ok;
  }
  socklen_t len = sizeof addr;
  getsockname(l->fd, reinterpret_cast<sockaddr*>(&addr), &len);
  l->port = ntohs(addr.sin_port);
  listeners_.push_back(std::move(l));
  return true;
}

uint16_t http_server::port(const std::string& name) const {
  for (const auto& l : listeners_) {
    if (l->config.name == name)
      return l->port;
  }
  return 0;
}

void http_server::start() {
  for (auto& l : listeners_)
    accept_threads_.emplace_back([this, p = l.get()] { accept_loop(p); });
}

void http_server::accept_loop(listener* l) {
  for (;;) {
    pollfd p[2] = {{l->fd, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc < 0 || p[1].revents || stop_.raised())
      return;
    int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    const uint64_t number = ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.insert(fd);
    workers_.push_back({std::thread([this, l, fd, done, number] {
                          {
                            connection c(*this, l->config, fd, number);
                            c.serve();
                          }
                          done->store(true);
                        }),
                        done});
  }
}

void http_server::reap(bool all) {
  std::list<worker> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || it->done->load()) {
        auto next = std::next(it);
        finished.splice(finished.end(), workers_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished)
    w.thread.join();
}

void http_server::stop() {
  stop_.raise();
  for (auto& t : accept_threads_)
    t.join();
  accept_threads_.clear();
  {
    // Wake connection threads blocked in reads or writes.
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  reap(true);
  for (auto& l : listeners_) {
    if (l->fd >= 0)
      ::close(l->fd);
    l->fd = -1;
  }
}

}  // namespace cloud
