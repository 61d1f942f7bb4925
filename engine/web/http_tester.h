// The connectivity test: can the sync server's connection host be reached at
// all? http_tester opens one TCP connection to the host and port it is given
// (directly, through a SOCKS5 proxy, or to the configured HTTP proxy) and
// reports 1 "reachable" once the connection is established, 2 "unreachable"
// when it fails or 10 s pass. Nothing is sent; the connection is closed right
// after the report. Each test reports exactly once.
//
//   http_tester tester(listener, 3);
//   tester.Test(host, "/", port);   // ... listener->on_test_result(1 or 2, 3)
//   tester.Run();                   // again, the same target
//
// http_get_handler is the request-handler base under it: the target, the
// process-wide proxy setting read at every connect, a switch that keeps the
// connection plain whatever the engine-wide HTTPS switch says, and a connect
// step whose completion goes to handle_response (established) or to
// handle_network_error (101 connect, 255 no operation), the handler reset
// first.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/request_handler_base.h"
#include "engine/network/http_test_result.h"

namespace engine {

class http_get_handler : public frame_client::request_handler_base {
 public:
  ~http_get_handler() override;

  // Connects to the target; the handler must be idle.
  void Start();
  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  // Releases the operation, closes the connection, back to idle.
  void reset() override;
  // The connection was established (*value is 1).
  virtual void handle_response(const uint32_t* value) = 0;

  // True (the default): plain TCP even when the engine uses its HTTPS port.
  bool no_https = true;

 protected:
  http_get_handler();

  uint32_t start_tick_ = 0;  // at every start and every completion
  frame_client::asyn_io_operation* _send_operation_ptr = nullptr;
};

class http_tester : public http_get_handler {
 public:
  static constexpr uintptr_t kTimerId = 120;
  static constexpr uint32_t kTimeoutMs = 10000;
  enum : int32_t {
    result_none = 0,
    result_reachable = 1,
    result_unreachable = 2
  };

  // Target port 80, plain connection, empty path. `listener` (not owned)
  // receives every result with `listener_id`.
  http_tester(http_test_result* listener, int32_t listener_id);
  ~http_tester() override;

  // Nothing while a test runs; otherwise resets, takes the target and the
  // path (kept, not used by the test) and runs.
  void Test(const std::string& host, const std::string& path, uint16_t port);
  // Runs a test against the kept target: nothing while one runs.
  void Run();
  // Cancels the timer and the connection; no test runs afterwards.
  void Reset();

  bool busy() const { return busy_; }
  int32_t result() const { return result_; }
  const std::string& path() const { return path_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint32_t* value) override;

 private:
  void finish(int32_t result);

  http_test_result* const listener_;
  const int32_t listener_id_;
  std::string path_;
  int32_t result_ = result_none;
  bool busy_ = false;
};

}  // namespace engine
