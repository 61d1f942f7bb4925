// The host options of a benchmark that runs the engine against a test cloud:
// the modules of $ZEMBRA_BIN_DIR (else the build's own, the including
// target's ZEMBRA_BIN_DIR_DEFAULT), the host's home, and the cloud's ports
// and certificate.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tools/plexa_host/plexa_host.h"

inline tools::plexa_host::options bench_host_options(
    cloud_testing::test_cloud& cloud,
    const std::filesystem::path& home) {
  tools::plexa_host::options o;
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  o.bin_dir = bin ? bin : ZEMBRA_BIN_DIR_DEFAULT;
  o.home = home;
  o.cloud.http_port = cloud.http_port();
  o.cloud.https_port = cloud.https_port();
  o.cloud.stat_port = cloud.stat_port();
  o.cloud.ca_file = cloud.ca_file();
  return o;
}

// A fresh test cloud with one account, and the engine of a host signed in
// to it; what went wrong in `error`.
struct bench_engine_run {
  static constexpr char kUser[] = "bench";
  static constexpr char kPassword[] = "bench-pw-1";

  cloud_testing::test_cloud cloud;
  e2e::cloud_control ctl{&cloud};
  std::unique_ptr<tools::plexa_host> host;
  std::filesystem::path home;
  // Another install folder's modules for the next start (else the one of
  // bench_host_options).
  std::string bin_dir;
  // The events' lines the host keeps (host_event_sink::keep; unset: all).
  std::function<bool(const std::string& line)> keep_line;
  std::string error;

  bool start_cloud() {
    if (!cloud.start() || !ctl.seed_account(kUser, kPassword)) {
      error = "the test cloud did not start: " + cloud.last_error();
      return false;
    }
    return true;
  }
  bool start_engine() {
    auto options = bench_host_options(cloud, home);
    if (!bin_dir.empty())
      options.bin_dir = bin_dir;
    host = std::make_unique<tools::plexa_host>(options);
    host->events().keep = keep_line;
    return host->start(&error) && host->sign_in(kUser, kPassword, &error);
  }
};
