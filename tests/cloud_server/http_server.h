// The test cloud's HTTP/1.1 listeners, written over plain sockets (and OpenSSL
// on a socket for TLS) rather than a library server, because fault rules need
// the bytes on the wire in hand: cutting a body after n bytes, a wrong
// Content-Length, chunked framing, pacing, stalls, resets and failed
// handshakes.
//
// Every listener binds 127.0.0.1 only. Each connection gets a thread. It is
// closed after the answer ("Connection: close") unless the request asked to
// keep it ("Connection: keep-alive") and no fault rule touched the exchange:
// then the next request is awaited on it, for at most 30 s.
// Large bodies pass through files both ways (request::body_file,
// response::files), so that a transfer of any size holds a few MiB.
//
// Thread-safety: add() and start() are called on the owning thread before any
// traffic; stop() from the owning thread; port() from any thread after add().

#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace cloud {

class fault_rules;
class request_log;
class router;

// A one-way flag that can be waited on together with sockets.
class stop_signal {
 public:
  stop_signal();
  ~stop_signal();
  stop_signal(const stop_signal&) = delete;
  stop_signal& operator=(const stop_signal&) = delete;

  void raise();
  bool raised() const { return raised_.load(); }
  int fd() const { return fds_[0]; }  // readable once raised
  // Waits `ms` milliseconds; true when the signal was raised meanwhile.
  bool wait_ms(int ms) const;

 private:
  int fds_[2] = {-1, -1};
  std::atomic<bool> raised_{false};
};

struct listener_config {
  std::string name;        // "http", "https", "control"
  uint16_t port = 0;       // 0: any free port
  SSL_CTX* tls = nullptr;  // null: plain HTTP; not owned
  const router* routes = nullptr;
  fault_rules* rules = nullptr;  // null: this listener is never faulted
  request_log* log = nullptr;    // null: not logged
  // Where request bodies too large for memory are written while they
  // arrive; empty: such bodies are refused (413).
  std::string spool_dir = {};
};

class http_server {
 public:
  http_server();
  ~http_server();  // stops
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  // Binds and listens; false with the reason on failure.
  bool add(const listener_config& config, std::string* error);
  // The bound port of the listener named `name`, or 0.
  uint16_t port(const std::string& name) const;
  void start();
  // Closes the listeners, cuts open connections and joins every thread.
  void stop();

 private:
  struct listener;
  struct worker;
  void accept_loop(listener* l);
  void reap(bool all);

  stop_signal stop_;
  std::vector<std::unique_ptr<listener>> listeners_;
  std::vector<std::thread> accept_threads_;
  // Connections accepted on every listener: each is numbered from 1.
  std::atomic<uint64_t> connections_{0};

  std::mutex mutex_;
  std::list<worker> workers_;  // guarded by mutex_
  std::set<int> open_fds_;     // connection sockets, guarded by mutex_
  friend class connection;
};

}  // namespace cloud
