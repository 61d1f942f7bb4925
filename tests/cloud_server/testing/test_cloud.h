// Runs the test cloud (`cloud_server`) as a child process for a test.
//
//   cloud_testing::test_cloud cloud;
//   ASSERT_TRUE(cloud.start()) << cloud.last_error();
//   cloud.add_rule(R"({"match":{"path":"/dl/"},"action":"chunked"})");
//   ... talk to 127.0.0.1:cloud.http_port() ...
//
// The server gets a private data folder and free ports on 127.0.0.1; start()
// returns once it answers on its control listener. The destructor stops the
// server and removes the data folder. Every wait is bounded. The program is
// $ZEMBRA_BIN_DIR/cloud_server unless another path is given (the one this
// build made when the variable is not set).
//
// Thread-safety: one thread per object.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/cloud_server/testing/raw_client.h"

namespace cloud_testing {

class test_cloud {
 public:
  explicit test_cloud(std::string program = {});
  ~test_cloud();
  test_cloud(const test_cloud&) = delete;
  test_cloud& operator=(const test_cloud&) = delete;

  // Starts the server on free ports (again, after stop(), with the same data
  // folder). False when it did not come up in time; see last_error().
  bool start();
  // Starts the server again on the ports it had when it last ran, so that
  // clients set up for it reach it after a restart; false when it never ran
  // or a port stays taken by another socket (tried again for up to 30 s).
  bool start_on_same_ports();
  // Asks the server to end (SIGTERM) and waits for it; true when it ended by
  // itself with exit status 0.
  bool stop();
  // Kills the server (SIGKILL) as a crash would, and waits for it; true
  // when it ended by that signal.
  bool kill();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  uint16_t http_port() const { return http_port_; }
  uint16_t https_port() const { return https_port_; }
  uint16_t control_port() const { return control_port_; }
  // The binary statistics reports' listener (raw TCP).
  uint16_t stat_port() const { return stat_port_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& last_error() const { return error_; }

  // One request to the control listener; `timeout_ms` bounds the wait for
  // the whole answer (storing a large body takes longer).
  http_reply control(const std::string& method,
                     const std::string& target,
                     const std::string& body = {},
                     int timeout_ms = 60000);

  bool reset();
  // Adds a fault rule (JSON text); its id, or 0 when refused (the reason in
  // last_error()).
  int add_rule(const std::string& rule_json);
  bool clear_rules();
  // Stores a file under the data folder's content/ (e.g. "dl/a.bin").
  bool put_content(const std::string& relative, const std::string& bytes);
  // Waits until the request log holds an entry for `target` (bounded).
  bool wait_for_log(const std::string& target, int timeout_ms = 60000);
  // How many logged requests had `method` and a target beginning with
  // `prefix`.
  size_t logged_count(const std::string& method, const std::string& prefix);

 private:
  bool launch(uint16_t http,
              uint16_t https,
              uint16_t control_port,
              uint16_t stat_port);
  bool wait_for_exit(int timeout_ms, int& status);

  std::string program_;
  std::string data_dir_;
  std::string ca_file_;
  std::string error_;
  pid_t pid_ = -1;
  uint16_t http_port_ = 0;
  uint16_t https_port_ = 0;
  uint16_t control_port_ = 0;
  uint16_t stat_port_ = 0;
  uint16_t last_ports_[4] = {0, 0, 0, 0};  // http, https, control, stat
};

}  // namespace cloud_testing
