// The connectivity test: one plain GET of a path on the sync connection
// server, "reachable" when any reply arrives (whatever its status),
// "unreachable" on a transport failure or when no reply comes within 10 s.
//
//   http_tester tester(sink, 3);
//   tester.run(host, "/", port);   // ... sink->on_test_result(3, 1 or 2)
//
// http_get_handler is the engine's plain GET request: a target, a switch
// that keeps the connection plain whatever the engine-wide HTTPS switch
// says, and the send of a GET for a path.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/http_data_handler.h"

namespace engine {

class http_get_handler : public frame_client::http_data_handler {
 public:
  http_get_handler() = default;
  ~http_get_handler() override;

  void set_keep_plain(bool keep) { set_no_https(keep); }
  // Sends a GET for `path` to the target (set_target); the handler must be
  // idle.
  void send_get(const std::string& path, bool keep_plain);
};

// Receives the tester's results: 1 reachable, 2 unreachable.
class http_tester_sink {
 public:
  virtual void on_test_result(int32_t test_id, int32_t result) = 0;

 protected:
  ~http_tester_sink() = default;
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

  // Target port 80, plain connection, empty path.
  http_tester(http_tester_sink* sink, int32_t test_id);
  ~http_tester() override;

  // Nothing while a test runs; otherwise stops, takes the target and path
  // and starts.
  void run(const std::string& host, const std::string& path, uint16_t port);
  // Sends the GET for the kept target and path and arms the 10 s timer.
  void start();
  // Kills the timers, closes the connection, clears the running mark.
  void stop();

  bool running() const { return running_; }
  int32_t result() const { return result_; }
  const std::string& path() const { return path_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void finish(int32_t result);

  http_tester_sink* const sink_;
  const int32_t test_id_;
  std::string path_;
  int32_t result_ = result_none;
  bool running_ = false;
};

}  // namespace engine
