// A file in the cloud before the sync starts ends up in the sync folder,
// end to end: plexa.so loaded by the real host with the real framework, the
// test cloud on loopback holding the file's content and listing it in the
// account's tree, a password sign-in and the start of the sync through
// IPlexa2. Every wait is on an event or on the folder, with generous bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "common/dll_factory/host_test_util.h"
#include "engine/facade/test/recording_sink.h"
#include "interfaces/framework.h"
#include "interfaces/plexa.h"
#include "platform/com/bstr.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;

class PlexaCloudToLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    const auto seeded = cloud_.control(
        "POST", "/ctl/seed",
        R"({"accounts":[{"name":"ann","password":"pw-1","email":"a@x.cn"}]})");
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    user_id_ =
        read_json_text(seeded.body)["accounts"][0].value("user_id", int64_t{0});
    ASSERT_NE(user_id_, 0) << seeded.body;

    dir_ = fresh_test_folder();
    e2e::lay_out_host_folder(dir_, cloud_);
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
  }
  // The requests the cloud saw, one line each, for a failure's message.
  std::string requests_seen() {
    std::string out;
    const auto log = read_json_text(cloud_.control("GET", "/ctl/log", "").body);
    for (const auto& e : log["entries"])
      out += e.value("method", "") + " " + e.value("target", "") + " " +
             std::to_string(e.value("status", 0)) + "\n";
    return out;
  }

  void TearDown() override {
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }

  // The first event since `from` that starts with `prefix`; empty when none
  // came within the bound.
  std::string wait_for(const std::string& prefix, size_t from) {
    std::string found;
    test_kit::eventually(
        [&] {
          const auto ev = sink_->events();
          for (size_t i = from; i < ev.size(); ++i)
            if (ev[i].rfind(prefix, 0) == 0) {
              found = ev[i];
              return true;
            }
          return false;
        },
        kWaitMs);
    return found;
  }

  cloud_testing::test_cloud cloud_;
  int64_t user_id_ = 0;
  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<engine_test::recording_sink> sink_ =
      platform::make_com_object<engine_test::recording_sink>();
};

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(random());
  return s;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Off: after the first scan the engine pings once and never asks for the
// tree (no update command reaches the cloud), so nothing is handed on yet.
TEST_F(PlexaCloudToLocalTest, AFileInTheCloudReachesTheSyncFolder) {
  const std::string data = random_bytes(40000, 7);
  const auto stored =
      cloud_.control("POST", "/ctl/storage/put?name=report.bin", data);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string gcid =
      read_json_text(stored.body).value("gcid", std::string());
  const auto listed =
      cloud_.control("POST", "/ctl/tree",
                     "{\"user_id\":" + std::to_string(user_id_) +
                         R"(,"op":"mkdir","path":"/docs"})");
  ASSERT_EQ(listed.body, R"({"result":0})");
  const auto put = cloud_.control(
      "POST", "/ctl/tree",
      "{\"user_id\":" + std::to_string(user_id_) +
          R"(,"op":"put","path":"/docs/report.bin","size":)" +
          std::to_string(data.size()) + R"(,"gcid":")" + gcid + "\"}");
  ASSERT_EQ(put.body, R"({"result":0})");

  platform::com_ptr<IPlexa2> engine;
  ASSERT_EQ(host_->QueryService(SID_Plexa, engine.put_void()), S_OK);
  ASSERT_EQ(engine->Initialize(), S_OK);
  ASSERT_EQ(engine->AddEventSink(sink_.get()), S_OK);
  const fs::path config = dir_ / "config";
  const fs::path root = dir_ / "Zembra";
  fs::create_directories(root);
  ASSERT_EQ(
      engine->SetConfigPath(platform::utf8_to_utf16(config.string()).c_str()),
      S_OK);
  const std::string resolution = "1920x1080", mac = "02:00:00:00:00:01",
                    version = "1.0.0.1", os = "Linux";
  const Msg_System_Base_Info device{
      static_cast<uint32_t>(resolution.size()), resolution.data(),
      static_cast<uint32_t>(mac.size()),        mac.data(),
      static_cast<uint32_t>(version.size()),    version.data(),
      static_cast<uint32_t>(os.size()),         os.data()};
  size_t mark = sink_->events().size();
  ASSERT_EQ(engine->Login(u"ann", u"pw-1", u"", &device), S_OK);
  // The token, the sign-in by token and the account details have come back
  // when the space figures reach the client.
  ASSERT_FALSE(wait_for("OnNetDiskStatusChanged(", mark).empty())
      << testing::PrintToString(sink_->events());
  mark = sink_->events().size();
  ASSERT_EQ(engine->WakeLogin(0), S_OK);
  ASSERT_FALSE(wait_for("OnLoginStatusChanged(0, ", mark).empty())
      << testing::PrintToString(sink_->events());
  ASSERT_EQ(engine->SetLinkPath(platform::utf8_to_utf16(root.string()).c_str()),
            S_OK);
  // The account's databases live beside its configuration, as the client
  // hands them over.
  ASSERT_EQ(
      engine->SetSyncDBPath(platform::utf8_to_utf16(config.string()).c_str()),
      S_OK);
  mark = sink_->events().size();
  ASSERT_EQ(engine->StartSync(), S_OK);
  // The first scan of the folder ends; the tree request waits for it.
  ASSERT_FALSE(wait_for("OnIsSelSync(1)", mark).empty())
      << testing::PrintToString(sink_->events());

  const fs::path placed = root / "docs" / "report.bin";
  EXPECT_TRUE(
      test_kit::eventually([&] { return read(placed) == data; }, kWaitMs))
      << testing::PrintToString(sink_->events()) << "\n"
      << requests_seen();

  EXPECT_EQ(engine->RemoveEventSink(sink_.get()), S_OK);
  EXPECT_EQ(engine->Uninitialize(), S_OK);
}

}  // namespace

}  // namespace engine
