// Signing in as the client does, end to end: plexa.so loaded by the real host
// with the real framework, the test cloud on loopback with a fresh data
// folder, an account made through its control API, a password sign-in
// through IPlexa2, and the engine reporting signed-in and starting the sync
// of an empty folder. Every wait is on an event, with generous bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/dll_factory/host_test_util.h"
#include "common/utils/base64.h"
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
// The sync server's ping as the frame numbers it.
constexpr uint8_t kPingCommand = 5;

class PlexaSignInTest : public ::testing::Test {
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

  // The logged requests: each sync frame's command number as "sync <n>",
  // any other request as its path without the query.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    const nlohmann::json j =
        read_json_text(cloud_.control("GET", "/ctl/log").body);
    if (!j.is_object() || !j.contains("entries"))
      return out;
    for (const auto& e : j["entries"]) {
      const std::string target = e.value("target", std::string());
      if (target.rfind("/?protocoltype=0&type=1", 0) != 0) {
        out.push_back(target.substr(0, target.find('?')));
        continue;
      }
      // The frame is the body or the "upload" part of a multipart one.
      const std::string body =
          base64_decode(e.value("body_b64", std::string()));
      size_t at = 0;
      if (body.empty() || static_cast<uint8_t>(body[0]) != 0x76) {
        const size_t part = body.find("name=\"upload\"");
        at = part == std::string::npos ? body.size()
                                       : body.find("\r\n\r\n", part);
        at = at == std::string::npos ? body.size() : at + 4;
      }
      out.push_back(at + 1 < body.size()
                        ? "sync " +
                              std::to_string(static_cast<uint8_t>(body[at + 1]))
                        : "sync ?");
    }
    return out;
  }
  size_t count_requests(const std::string& what) {
    size_t n = 0;
    for (const auto& r : requests())
      n += r == what;
    return n;
  }
  // Waits until at least `n` logged requests are `what`.
  bool wait_requests(const std::string& what, size_t n) {
    return test_kit::eventually([&] { return count_requests(what) >= n; },
                                kWaitMs);
  }

  cloud_testing::test_cloud cloud_;
  int64_t user_id_ = 0;
  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<engine_test::recording_sink> sink_ =
      platform::make_com_object<engine_test::recording_sink>();
};

TEST_F(PlexaSignInTest, PasswordSignInStartsTheSyncOfAnEmptyFolder) {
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
  ASSERT_FALSE(wait_for("OnLoginStatusChanged(4, ", mark).empty())
      << "signing in: " << testing::PrintToString(sink_->events());
  // The token, the sign-in by token and the account details have come back
  // when the space figures reach the client.
  const std::string space = wait_for("OnNetDiskStatusChanged(", mark);
  ASSERT_FALSE(space.empty())
      << testing::PrintToString(sink_->events()) << "\n"
      << cloud_.control("GET", "/ctl/log", "").body.substr(0, 4000);
  for (const auto& e : sink_->events())
    EXPECT_NE(e.rfind("OnLoginStatusChanged(", 0) == 0 &&
                  e.rfind("OnLoginStatusChanged(4, ", 0) != 0,
              true)
        << "no failure status: " << e;

  mark = sink_->events().size();
  ASSERT_EQ(engine->WakeLogin(0), S_OK);
  const std::string signed_in = wait_for("OnLoginStatusChanged(0, ", mark);
  ASSERT_FALSE(signed_in.empty()) << testing::PrintToString(sink_->events());
  EXPECT_EQ(signed_in.substr(signed_in.size() - 4), ", 1)") << signed_in;

  ASSERT_EQ(engine->SetLinkPath(platform::utf8_to_utf16(root.string()).c_str()),
            S_OK);
  BSTR stored = nullptr;
  ASSERT_EQ(engine->GetSyncRootPath(&stored), S_OK);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(platform::utf16_to_utf8(stored), root.string());
  SysFreeString(stored);
  mark = sink_->events().size();
  ASSERT_EQ(engine->StartSync(), S_OK);
  // The sync runs: the status the client hears is no longer the signed-out
  // or signing-in one.
  const std::string status = wait_for("OnSyncStatusChanged(0, ", mark);
  EXPECT_FALSE(status.empty()) << testing::PrintToString(sink_->events());

  // The running sync asks the sync server for the account's state. (Its
  // tree request waits for the first scan of the folder, whose links are
  // not joined to the dispatcher yet.)
  const std::string ping = "sync " + std::to_string(kPingCommand);
  EXPECT_TRUE(wait_requests(ping, 1)) << testing::PrintToString(requests());

  // The push channel opened with the sync: a message from another session
  // of the account is acknowledged and makes the engine ping at once.
  // (The cloud logs a held connect only when it answers, so the allot is
  // what shows the channel opening.)
  ASSERT_TRUE(wait_requests("/allot.do", 1))
      << testing::PrintToString(requests());
  const size_t pings = count_requests(ping);
  const auto pushed = cloud_.control(
      "POST", "/ctl/push",
      R"({"user_id":)" + std::to_string(user_id_) + R"(,"type":1,"sid":"00"})");
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_TRUE(wait_requests("/ack.do", 1))
      << testing::PrintToString(requests());
  EXPECT_GE(count_requests("/buildconnection.do"), 1u);
  EXPECT_TRUE(wait_requests(ping, pings + 1))
      << testing::PrintToString(requests());

  // The sync root went to the preference store.
  std::ifstream pref(config / "pref.db", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(pref)), {});
  EXPECT_FALSE(bytes.empty());
  EXPECT_NE(bytes.find(root.string()), std::string::npos);

  EXPECT_EQ(engine->RemoveEventSink(sink_.get()), S_OK);
  EXPECT_EQ(engine->Uninitialize(), S_OK);
}

}  // namespace

}  // namespace engine
