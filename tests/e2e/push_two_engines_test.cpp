// Two engines signed in to one account, each a plexa_host program with a
// folder of its own, against the test cloud: every message pushed to the
// account reaches both. The cloud keeps one queue per device (per token an
// allot handed out), so each push is queued twice under two keys, and each
// engine acknowledges the copy it was delivered; a copy one engine
// acknowledged never takes the other's.
//
// Every wait is on the cloud's request log or the programs' output, with
// generous bounds.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tests/e2e/host_program.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Two engines starting side by side under the sanitizers on a loaded
// machine.
constexpr uint32_t kWaitMs = 120000;
constexpr int kPushes = 4;

class PushTwoEnginesTest : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "twodevices";
  static constexpr char kPassword[] = "pw-two";

  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ASSERT_NE(ctl_.seed_account(kUser, kPassword), 0);
    dir_ = fresh_test_folder();
    ASSERT_TRUE(ctl_.write_ports_file(dir_ / "ports.json"));
    secret_ = dir_ / "secret";
    std::ofstream(secret_) << kPassword << "\n";
    ::chmod(secret_.c_str(), 0600);
  }
  void TearDown() override {
    for (auto* engine : {&a_, &b_}) {
      if (!*engine)
        continue;
      (*engine)->signal(SIGTERM);
      const int status = (*engine)->wait_exit();
      EXPECT_TRUE(status == 0 || status == 128) << status;
      EXPECT_EQ((*engine)->output().find("Sanitizer"), std::string::npos)
          << (*engine)->output();
      engine->reset();
    }
  }

  std::unique_ptr<e2e::host_program> start_engine(const std::string& name) {
    const fs::path folder = dir_ / name / "Zembra";
    fs::create_directories(folder);
    return std::make_unique<e2e::host_program>(std::vector<std::string>{
        (fs::path(std::getenv("ZEMBRA_BIN_DIR")) / "plexa_host").string(),
        "--cloud-ports", (dir_ / "ports.json").string(), "--home",
        (dir_ / name / "home").string(), "--user", kUser, "--password-file",
        secret_.string(), "--folder", folder.string()});
  }

  // The targets (path and query) of the requests the cloud logged, the
  // programs' output read meanwhile so that neither blocks on a full pipe.
  std::vector<std::string> targets() {
    for (auto* engine : {&a_, &b_}) {
      if (*engine)
        (*engine)->drain();
    }
    std::vector<std::string> out;
    const json j = read_json_text(cloud_.control("GET", "/ctl/log").body);
    if (!j.is_object() || !j.contains("entries"))
      return out;
    for (const auto& e : j["entries"])
      out.push_back(e.value("target", std::string()));
    return out;
  }
  size_t count_paths(const std::string& path) {
    size_t n = 0;
    for (const std::string& t : targets())
      n += t.substr(0, t.find('?')) == path;
    return n;
  }
  bool acknowledged(const std::string& key) {
    for (const std::string& t : targets()) {
      if (t == "/ack.do?key=" + key)
        return true;
    }
    return false;
  }
  std::string dump() {
    std::string out;
    for (const std::string& t : targets())
      out += t + "\n";
    return out + "---- engine a\n" + (a_ ? a_->output() : "") +
           "---- engine b\n" + (b_ ? b_->output() : "");
  }

  cloud_testing::test_cloud cloud_;
  e2e::cloud_control ctl_{&cloud_};
  fs::path dir_;
  fs::path secret_;
  std::unique_ptr<e2e::host_program> a_;
  std::unique_ptr<e2e::host_program> b_;
};

TEST_F(PushTwoEnginesTest, EveryPushReachesBothEngines) {
  a_ = start_engine("a");
  b_ = start_engine("b");
  ASSERT_TRUE(a_->running() && b_->running());
  // Both have their token: a push from now on is queued for each.
  ASSERT_TRUE(test_kit::eventually([&] { return count_paths("/allot.do") >= 2; },
                                   kWaitMs))
      << dump();
  std::set<std::string> keys;
  for (int i = 0; i < kPushes; ++i) {
    const auto pushed = cloud_.control(
        "POST", "/ctl/push",
        R"({"user_id":)" + std::to_string(ctl_.user_id()) +
            R"(,"type":1,"sid":"0123456789abcdef"})");
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    const json reply = read_json_text(pushed.body);
    ASSERT_TRUE(reply.contains("keys") && reply["keys"].size() == 2u)
        << pushed.body << "\n" << dump();
    for (const json& key : reply["keys"]) {
      const std::string k = key.get<std::string>();
      keys.insert(k);
      // The engine that holds this copy's token took it and said so.
      EXPECT_TRUE(test_kit::eventually([&] { return acknowledged(k); },
                                       kWaitMs))
          << "push " << i << ", key " << k << "\n" << dump();
    }
  }
  EXPECT_EQ(keys.size(), size_t{2 * kPushes});
  // Still one token each: the two acknowledgements of a push came from
  // both engines, not one engine twice.
  EXPECT_EQ(count_paths("/allot.do"), 2u) << dump();
}

}  // namespace
