// The one install layout for the end-to-end tests: a test's host folder laid
// out by tools::plexa_host::lay_out over the build's install folder
// ($ZEMBRA_BIN_DIR), pointed at the test cloud, exactly as the programs a
// user starts lay theirs out. A test that must see a module missing leaves
// it out; one that records what a module is asked puts its stand-in in the
// module's place; nothing else differs.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cloud_server/testing/test_cloud.h"
#include "tools/plexa_host/plexa_host.h"

namespace e2e {

// Where `cloud` listens, as the layout's settings name it.
inline tools::cloud_endpoint endpoint_of(const cloud_testing::test_cloud& cloud) {
  tools::cloud_endpoint e;
  e.http_port = cloud.http_port();
  e.https_port = cloud.https_port();
  e.stat_port = cloud.stat_port();
  e.ca_file = cloud.ca_file();
  return e;
}

// The options of a host folder `dir` in the install layout, pointed at
// `cloud` (null: no cloud; the services' ports stay 0, so nothing reaches
// a server).
inline tools::plexa_host::options host_options(
    const std::filesystem::path& dir,
    const cloud_testing::test_cloud* cloud) {
  tools::plexa_host::options o;
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  o.bin_dir = bin ? bin : "";
  o.home = dir;
  if (cloud)
    o.cloud = endpoint_of(*cloud);
  return o;
}

// Lays `dir` out (a fatal test failure when it cannot): every entry of the
// install folder but `leave_out`, with `stand_ins` (name, file) in their
// places.
inline void lay_out_host_folder(
    const std::filesystem::path& dir,
    const cloud_testing::test_cloud* cloud,
    const std::vector<std::string>& leave_out = {},
    const std::vector<std::pair<std::string, std::filesystem::path>>&
        stand_ins = {}) {
  tools::plexa_host::options o = host_options(dir, cloud);
  ASSERT_FALSE(o.bin_dir.empty()) << "ZEMBRA_BIN_DIR names the install folder";
  o.leave_out = leave_out;
  o.stand_ins = stand_ins;
  std::string error;
  ASSERT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
}

// The modules (*.so) of the host folder `dir` that process `pid` has not
// mapped, besides those named in `not_expected`: empty when every module of
// the layout is loaded.
inline std::vector<std::string> modules_not_loaded(
    pid_t pid,
    const std::filesystem::path& dir,
    const std::set<std::string>& not_expected = {}) {
  namespace fs = std::filesystem;
  std::set<std::string> mapped;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos)
      mapped.insert(line.substr(slash));
  }
  std::vector<std::string> missing;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".so" || not_expected.count(name))
      continue;
    // A link's target is what the process maps.
    const fs::path file = fs::canonical(e.path(), ec);
    if (ec || !mapped.count(file.string()))
      missing.push_back(name);
  }
  return missing;
}

}  // namespace e2e
