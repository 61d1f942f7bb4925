// plexa_fixture: one engine driven through IPlexa2 as the client drives it,
// against one account of the test cloud. SetUp starts the test cloud on
// loopback with a fresh data folder, seeds the account and makes the sync
// folder root() in a fresh test folder; the engine is not running yet, so a
// test first prepares the folder or the cloud. start_engine() then loads it
// through the real host from a host folder in the install layout
// (tools::plexa_host: surfload.so, which loads the framework, plexa.so and
// every plugin it asks for) and signs in with the account's password,
// start_sync() starts the sync of root(), and the test waits on the events
// the client hears (wait_for) or on the state of either side.
//
// stop_engine() (TearDown calls it) ends and unloads the engine and checks
// that it let its sink go and uninitialised cleanly; start_engine() may load
// it again, with the same folders. Every wait is bounded by kWaitMs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/plexa.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tools/plexa_host/plexa_host.h"

namespace e2e {

// Starts an engine through tools::plexa_host into `*host`, its host folder
// `home` laid out in the install layout and pointed at `cloud`, each wait
// bounded by `wait_ms`, and signs in with the password; `device_root` is
// the engine's fixture folder of removable volumes and `settings` further
// settings of section "plexa" (plexa_host::options). A step that fails is a
// fatal test failure; wrap the call in ASSERT_NO_FATAL_FAILURE to stop
// there.
void start_signed_in(
    const cloud_testing::test_cloud& cloud,
    const std::filesystem::path& home,
    const std::string& user,
    const std::string& password,
    int wait_ms,
    std::unique_ptr<tools::plexa_host>* host,
    const std::string& device_root = {},
    const std::vector<std::pair<std::string, std::string>>& settings = {});

class plexa_fixture : public ::testing::Test {
 protected:
  // The bound of every wait on the engine: generous, a passing test never
  // reaches it.
  static constexpr int kWaitMs = 60000;
  static constexpr char kUser[] = "ann";
  static constexpr char kPassword[] = "pw-1";

  void SetUp() override;
  void TearDown() override;

  // Loads and initialises the engine, with its configuration folder, and
  // signs in: the log-in completed when it returns. Fatal failures.
  void start_engine();
  void stop_engine();
  // Makes root() the sync root, the configuration folder the database
  // folder, and starts the sync. Fatal failures.
  void start_sync();

  IPlexa2* engine() const { return host_->engine(); }
  tools::host_event_sink& events() const { return host_->events(); }
  // The first event at index `from` or later that starts with `prefix`;
  // empty when none came within kWaitMs.
  std::string wait_for(const std::string& prefix, size_t from) const {
    return events().wait_for(prefix, from, kWaitMs);
  }
  // For failure messages: the events so far, and the requests the cloud
  // saw, one line each.
  std::string event_dump() const;
  std::string request_dump();

  // `n` bytes of a seeded random source: the same for the same seed.
  static std::string random_bytes(size_t n, uint32_t seed);

  const std::filesystem::path& root() const { return root_; }
  // Where the engine keeps its configuration and its sync databases.
  std::filesystem::path config_dir() const { return dir_ / "host" / "config"; }

  cloud_testing::test_cloud cloud_;
  cloud_control cloud_ctl_{&cloud_};
  // Settings of section "plexa" the next start_engine() passes.
  std::vector<std::pair<std::string, std::string>> engine_settings_;
  std::unique_ptr<tools::plexa_host> host_;

 private:
  std::filesystem::path dir_;
  std::filesystem::path root_;
};

}  // namespace e2e
