// The test cloud: the listeners, the routes of every service it plays, the
// control API and the state behind them, put together.
//
// Thread-safety: start() and stop() on the owning thread; requests are served
// on connection threads of the listeners.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/cloud_server/fault_rules.h"
#include "tests/cloud_server/http_server.h"
#include "tests/cloud_server/request_log.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/server_state.h"
#include "tests/cloud_server/stat_service.h"
#include "tests/cloud_server/test_ca.h"

namespace cloud {

struct route_env;

struct server_options {
  std::string data_dir;
  uint16_t http_port = 18080;
  uint16_t https_port = 18443;
  uint16_t control_port = 18099;
  uint16_t stat_port = 18090;           // the binary statistics reports
  std::vector<std::string> host_names;  // extra names for the certificate
};

// Reads `--data DIR`, `--config FILE` and `--http-port N`, `--https-port N`,
// `--control-port N`, `--stat-port N` (0: any free port); ports on the command
// line win over the config file. False with the reason on a bad argument.
bool parse_options(int argc,
                   char** argv,
                   server_options& out,
                   std::string* error);

class cloud_server {
 public:
  explicit cloud_server(server_options options);
  ~cloud_server();
  cloud_server(const cloud_server&) = delete;
  cloud_server& operator=(const cloud_server&) = delete;

  // Prepares the data folder, the state, the certificates and the listeners,
  // writes DIR/ports.json and starts serving. False with the reason.
  bool start(std::string* error);
  void stop();

  // {"http":p,"https":p,"control":p,"stat":p,"ca_file":"...","data":"..."}
  std::string ports_json() const;

 private:
  void add_routes();

  server_options options_;
  server_state state_;
  fault_rules rules_;
  std::unique_ptr<request_log> log_;
  router service_routes_;
  router control_routes_;
  stat_service stat_;
  std::shared_ptr<route_env> env_keeper_;
  tls_files tls_;
  SSL_CTX* tls_context_ = nullptr;
  std::unique_ptr<http_server> server_;
};

}  // namespace cloud
