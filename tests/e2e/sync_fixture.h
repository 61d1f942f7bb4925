// sync_fixture: one engine syncing one folder with one cloud, as a user runs
// it. SetUp starts the test cloud on loopback with a fresh data folder,
// seeds an account, and starts the engine through the real host
// (tools::plexa_host: surfload.so, the framework, the stand-in plugins,
// plexa.so) signed in with the account's password. A test prepares the
// folder and the cloud, then calls start_sync() and waits on the engine's
// events or on the state of both sides.
//
// Helpers read and change the cloud through its control API (the tree
// listing, a file's content by the content id the tree names, files put or
// removed as another client would) and the folder on disk. Every wait is
// bounded (kWaitMs); a seeded random source makes contents, and the seed is
// printed when a test fails (ZEMBRA_E2E_SEED=n replays it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tools/plexa_host/plexa_host.h"

namespace e2e {

// The bound of every wait: generous, a passing test never reaches it.
inline constexpr int kWaitMs = 200000;

class sync_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the engine of this test (again after stop_engine()), signed in.
  void start_engine();
  void stop_engine();
  // Starts the sync of root(); the tests wait on what it brings about.
  void start_sync();
  // Waits for the status "up to date" reported after event `from`.
  bool wait_idle(size_t from, int wait_ms = kWaitMs);
  // Waits until `condition` holds; on time-out adds a failure naming
  // `what` with both trees and the engine's last events.
  bool wait_until(const std::function<bool()>& condition,
                  const std::string& what);

  // ---- the cloud, through its control API (cloud_control)
  tree_map cloud_tree() { return cloud_ctl_.tree(); }
  std::optional<std::string> cloud_content(const std::string& path) {
    return cloud_ctl_.content(path);
  }
  // As `tree` (a cloud_tree() already read) lists it.
  std::optional<std::string> cloud_content(const std::string& path,
                                           const tree_map& tree) {
    return cloud_ctl_.content(path, tree);
  }
  bool put_cloud_file(const std::string& path, const std::string& bytes) {
    return cloud_ctl_.put_file(path, bytes);
  }
  bool delete_cloud(const std::string& path) { return cloud_ctl_.remove(path); }
  // Tells the engine through the push channel that another client changed
  // the account's tree (the test cloud sends no such message by itself).
  void push_cloud_change();

  // ---- the folder on disk (paths "/a/b.txt" under root())
  void write_local(const std::string& path, const std::string& bytes);
  std::optional<std::string> read_local(const std::string& path);
  tree_map local_tree();
  const std::filesystem::path& root() const { return root_; }
  // Where the engine keeps its configuration and its sync databases.
  std::filesystem::path config_dir() const { return dir_ / "host" / "config"; }

  // Seeded contents: `n` bytes, different for each call.
  std::string random_bytes(size_t n);
  // The cloud's last requests, one per line, for failure messages.
  std::string request_dump(size_t last = 60);
  // How many requests a fault rule spoiled, by service: "sync", "storage",
  // "push" and "other".
  std::map<std::string, int> faults_by_service();
  // The push connections read since `since_ms` (ms since 1970) that the
  // cloud has answered. With no message pushed, the cloud holds each one
  // for 60 s: an answer marks the engine's first minute of waiting since.
  size_t push_connections_answered(int64_t since_ms);
  // Waits until the cloud holds `bytes` at `path`, which must come before
  // the cloud answers any push connection the engine made since
  // `since_ms`: a minute of waiting, which only the engine's periodic work
  // ends.
  void expect_in_cloud_unprompted(const std::string& path,
                                  const std::string& bytes,
                                  int64_t since_ms);
  // Now, as the request log counts time (ms since 1970).
  static int64_t log_clock_ms();
  // The engine's events so far, one per line, for failure messages.
  std::string event_dump(size_t last = 40) const;

  cloud_testing::test_cloud cloud_;
  cloud_control cloud_ctl_{&cloud_};
  std::unique_ptr<tools::plexa_host> host_;
  // The engine's fixture folder of removable volumes, read when the engine
  // starts (empty: the machine's own).
  std::string device_root_;
  // Further settings of section "plexa" the engine starts with (e.g.
  // {"folder_watch", "0"} for an engine that finds local changes only at
  // its next start).
  std::vector<std::pair<std::string, std::string>> plexa_settings_;

 private:
  std::filesystem::path dir_;
  std::filesystem::path root_;
  uint64_t seed_ = 0;
  std::mt19937_64 random_;
};

}  // namespace e2e
