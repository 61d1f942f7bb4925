// The host options of a benchmark that runs the engine against a test cloud:
// the modules of $ZEMBRA_BIN_DIR (else the build's own, the including
// target's ZEMBRA_BIN_DIR_DEFAULT), the host's home, and the cloud's ports
// and certificate.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "tests/cloud_server/testing/test_cloud.h"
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
  o.cloud.ca_file = cloud.ca_file();
  return o;
}
