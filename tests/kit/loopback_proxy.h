// loopback_proxy: a small proxy on 127.0.0.1 for the tests of programs that
// honour a proxy setting: an HTTP proxy (CONNECT tunnels, and requests in
// absolute form relayed in origin form) or a SOCKS5 proxy (CONNECT only),
// each with or without credentials (Basic for HTTP, user name and password
// for SOCKS5, RFC 1929). It records the target of every connection it
// relays and the connections it refused for their credentials.
//
//   test_kit::loopback_proxy proxy({test_kit::loopback_proxy::kind::http,
//                                   "ann", "pw"});
//   ASSERT_TRUE(proxy.start()) << proxy.last_error();
//   ... point the program at 127.0.0.1:proxy.port() ...
//   EXPECT_EQ(proxy.targets(), ...);   // {"127.0.0.1:8443", ...}
//
// Targets outside 127.0.0.0/8 (and names other than "localhost") are
// refused, so a test never reaches past the machine through it. Each
// connection has a thread of its own with blocking sockets; a relay whose
// sides are both silent for 60 s is closed, so a stuck test ends. The
// proxy's own threads take no part in a connect_log (connect_log.h).
//
// Thread-safety: start() and stop() on one thread; the accessors from any.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_kit {

class loopback_proxy {
 public:
  enum class kind { http, socks5 };
  struct options {
    kind how = kind::http;
    // Both empty: no credentials asked.
    std::string user;
    std::string password;
  };

  explicit loopback_proxy(options o);
  ~loopback_proxy();
  loopback_proxy(const loopback_proxy&) = delete;
  loopback_proxy& operator=(const loopback_proxy&) = delete;

  // Listens on a free port of 127.0.0.1; false with last_error().
  bool start();
  // Stops listening, closes every connection and joins the threads.
  void stop();

  uint16_t port() const { return port_; }
  const std::string& last_error() const { return error_; }

  // "host:port" of every connection relayed, in the order they were made
  // (for HTTP: each CONNECT, and each target of a request in absolute form
  // that needed a new upstream connection).
  std::vector<std::string> targets() const;
  // Connections refused: for their credentials, and for a target off the
  // machine.
  size_t refused_credentials() const;
  std::vector<std::string> refused_targets() const;
  // Connections accepted so far.
  size_t accepted() const;

 private:
  struct connection;
  void accept_loop();
  void serve(int client);
  void serve_http(int client);
  void serve_socks5(int client);
  // A connected socket to host:port, or -1 (and the target noted refused
  // when it lies off the machine).
  int open_target(const std::string& host, uint16_t port);
  void note_target(const std::string& target);

  const options opts_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that ends the accept loop
  uint16_t port_ = 0;
  std::string error_;
  std::thread acceptor_;

  mutable std::mutex lock_;
  // Guarded by lock_.
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;  // client and upstream sockets still open
  std::vector<std::string> targets_;
  std::vector<std::string> refused_targets_;
  size_t refused_credentials_ = 0;
  size_t accepted_ = 0;
  bool stopping_ = false;
};

}  // namespace test_kit
