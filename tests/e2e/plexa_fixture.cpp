/*
 * Sets up and tears down one engine for each end-to-end test, and turns what happened into text
 * for failure messages. SetUp prepares the cloud, the account and the folders; start_engine() must
 * then come before start_sync(), because it creates the host that the sync runs on. Both pass
 * failures on as fatal gtest assertions.
 */
#include "tests/e2e/plexa_fixture.h"

#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/json_text.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/random_bytes.h"

namespace e2e {

namespace fs = std::filesystem;

void plexa_fixture::SetUp() {
  ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
  ASSERT_NE(cloud_ctl_.seed_account(kUser, kPassword), 0);
  dir_ = fresh_test_folder();
  // A sibling of the "host" folder, so the engine's configuration and databases stay outside the
  // tree being synced.
  root_ = dir_ / "Zembra";
  fs::create_directories(root_);
}

void plexa_fixture::TearDown() {
  stop_engine();
}

void start_signed_in(const cloud_testing::test_cloud& cloud,
                     const fs::path& home,
                     const std::string& user,
                     const std::string& password,
                     int wait_ms,
                     std::unique_ptr<tools::plexa_host>* host,
                     const std::string& device_root,
                     const std::vector<std::pair<std::string, std::string>>&
                         settings) {
  tools::plexa_host::options o = host_options(home, &cloud);
  ASSERT_FALSE(o.bin_dir.empty()) << "ZEMBRA_BIN_DIR names the install folder";
  o.wait_ms = wait_ms;
  o.device_root = device_root;
  o.plexa_settings = settings;
  *host = std::make_unique<tools::plexa_host>(o);
  // `*host` is already set here, so after a failed start or sign-in TearDown still stops the host
  // and event_dump() can read its events.
  std::string error;
  ASSERT_TRUE((*host)->start(&error)) << error;
  ASSERT_TRUE((*host)->sign_in(user, password, &error))
      << error << "\n"
      << testing::PrintToString((*host)->events().lines());
}

void plexa_fixture::start_engine() {
  // A fatal assertion returns only from the function it is in, so the helper's failure has to be
  // checked here.
  ASSERT_NO_FATAL_FAILURE(
      start_signed_in(cloud_, dir_ / "host", kUser, kPassword, kWaitMs, &host_,
                      {}, engine_settings_))
      << request_dump();
}

// The host object outlives the engine, so that a failure message after the
// stop still has the events.
void plexa_fixture::stop_engine() {
  if (host_) {
    EXPECT_TRUE(host_->stop())
        << "the engine did not let its sink go or did not uninitialise";
  }
}

void plexa_fixture::start_sync() {
  // host_ is tested first because engine() dereferences it.
  ASSERT_TRUE(host_ && engine()) << "start_engine() first";
  std::string error;
  ASSERT_TRUE(host_->start_sync(root_, &error)) << error;
}

std::string plexa_fixture::event_dump() const {
  return host_ ? testing::PrintToString(host_->events().lines())
               : std::string("(no engine)");
}

std::string plexa_fixture::random_bytes(size_t n, uint32_t seed) {
  return test_kit::random_bytes(n, seed);
}

std::string plexa_fixture::request_dump() {
  std::string out;
  const nlohmann::json log =
      read_json_text(cloud_.control("GET", "/ctl/log").body);
  // A reply without a log gives an empty dump, so the original failure is still reported.
  if (!log.is_object() || !log.contains("entries"))
    return out;
  // Each entry becomes one line, such as "GET /ping.json 200"; an absent field falls back to empty
  // text or 0.
  for (const auto& e : log["entries"])
    out += e.value("method", "") + " " + e.value("target", "") + " " +
           std::to_string(e.value("status", 0)) + "\n";
  return out;
}

}  // namespace e2e
