// Proxy verifiers: tell a caller whether a proxy works with the given
// credentials. The caller's thread blocks in verify() while the frame thread
// runs a small test and stores a verdict; the caller can abort through its
// cancel event.
//
//   ftp_proxy_verifier    connects to the proxy
//   socks_proxy_verifier  connects and performs the SOCKS5 login
//   http_proxy_verifier   sends a GET through the proxy and reads the head
//
// Verdicts:
//   0   the proxy works
//   1   connecting or the handshake failed
//   2   the proxy refused: an HTTP status 407, or a SOCKS protocol failure
//   3   the caller aborted the test
//   4   an unexpected completion or answer
//   255 the test did not run
//
// Thread-safety: make, verify and destroy on one thread other than the frame
// thread; everything else runs on the frame thread, which hands the verdict
// over through the done event. The frame thread ends the test by closing the
// connection and releasing every operation before it sets that event, so the
// verifier is idle when verify() returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/asyn_io_handler.h"
#include "interfaces/framework.h"
#include "platform/sync/event.h"

namespace framework {

class asyn_io_operation;
class asyn_socket_device_imp;
class socks_wrapper;

// Verdicts.
enum proxy_verdict : uint32_t {
  proxy_works = 0,
  proxy_unreachable = 1,
  proxy_refused = 2,
  proxy_aborted = 3,
  proxy_unexpected = 4,
  proxy_not_run = 255,
};

class proxy_verifier : public asyn_io_handler {
 public:
  // cancel_event: the descriptor of the caller's event (readable while set).
  proxy_verifier(singleton_instance* s,
                 std::string host,
                 uint16_t port,
                 std::string user,
                 std::string password,
                 int cancel_event);
  ~proxy_verifier() override;

  // Runs the test and answers its verdict (calling thread).
  uint32_t verify();

  void on_complete(asyn_io_operation* operation) override;
  void on_stop_request() override {}

 protected:
  // Frame thread. start: begin the test with test_op(); completion: a
  // completion of the test operation.
  virtual void start() = 0;
  virtual void completion(asyn_io_operation* operation) = 0;
  // Ends the test: closes the connection, releases every operation, stores
  // the verdict and sets the done event. Nothing may touch the object
  // afterwards.
  void finish(uint32_t verdict);

  asyn_io_operation* test_op() const { return test_op_; }
  asyn_socket_device_imp* device() const { return device_.get(); }

  std::string host_, user_, password_;
  uint16_t port_;

 private:
  int cancel_event_;
  platform::event done_{platform::event::manual_reset};
  platform::event aborted_{platform::event::manual_reset};
  uint32_t result_ = proxy_not_run;
  asyn_io_operation* test_op_;  // 2048 bytes
  std::unique_ptr<asyn_socket_device_imp> device_;
  bool finished_ = false;

 protected:
  std::unique_ptr<socks_wrapper> wrapper_;  // the SOCKS verifier's
};

class ftp_proxy_verifier : public proxy_verifier {
 public:
  using proxy_verifier::proxy_verifier;

 protected:
  void start() override;
  void completion(asyn_io_operation* operation) override;
};

class socks_proxy_verifier : public proxy_verifier {
 public:
  using proxy_verifier::proxy_verifier;

 protected:
  void start() override;
  void completion(asyn_io_operation* operation) override;
};

class http_proxy_verifier : public proxy_verifier {
 public:
  // test_host: the web host whose page is asked for through the proxy.
  http_proxy_verifier(singleton_instance* s,
                      std::string host,
                      uint16_t port,
                      std::string user,
                      std::string password,
                      int cancel_event,
                      const std::string& test_host);

  const std::string& request() const { return request_; }

 protected:
  void start() override;
  void completion(asyn_io_operation* operation) override;

 private:
  std::string request_;
  uint32_t sent_ = 0;
  uint32_t received_ = 0;
};

// The HTTP verifier's verdict on a complete response head: 2 for status
// 407, 0 for any other status, 4 when the head does not start with an HTTP
// status line.
uint32_t http_head_verdict(const std::string& head);

// The web host the HTTP verifier asks its proxy for: a setting, by default
// the loopback host that the service's own defaults use.
inline constexpr char kProxyTestHostSection[] = "proxy_verifier";
inline constexpr char kProxyTestHostKey[] = "test_host";
inline constexpr char kProxyTestHostDefault[] = "127.0.0.1";

// The frame's proxy test for a checked record (a host is given and every
// length fits its field), on a thread other than the frame thread: picks the
// verifier by the record's type (2 HTTP, 1 SOCKS, anything else FTP, the
// record's type then set to 3), runs it and answers its verdict.
uint32_t run_proxy_verifier(singleton_instance* s,
                            proxy_record* proxy,
                            int cancel_event);

}  // namespace framework
