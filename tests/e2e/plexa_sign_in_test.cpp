// Signing in as the client does, end to end: plexa.so loaded by the real host
// with the real framework, the test cloud on loopback with a fresh data
// folder, an account made through its control API, a password sign-in
// through IPlexa2, and the engine reporting signed-in and starting the sync
// of an empty folder. Every wait is on an event, with generous bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utils/base64.h"
#include "platform/com/bstr.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/json_text.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

// The sync server's ping as the frame numbers it.
constexpr uint8_t kPingCommand = 5;
// How long a push is given to bring a ping before it is sent again, and how
// many are sent at most.
constexpr uint32_t kPushPingMs = 10000;
constexpr size_t kPushes = 12;

class PlexaSignInTest : public e2e::plexa_fixture {
 protected:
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
};

TEST_F(PlexaSignInTest, PasswordSignInStartsTheSyncOfAnEmptyFolder) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_FALSE(wait_for("OnLoginStatusChanged(4, ", 0).empty())
      << "signing in: " << event_dump();
  // The token, the sign-in by token and the account details have come back
  // when the space figures reach the client; until then the client hears
  // no status but "signing in".
  ASSERT_FALSE(wait_for("OnNetDiskStatusChanged(", 0).empty())
      << event_dump() << "\n"
      << request_dump();
  for (const auto& e : events().lines()) {
    if (e.rfind("OnNetDiskStatusChanged(", 0) == 0)
      break;
    EXPECT_NE(e.rfind("OnLoginStatusChanged(", 0) == 0 &&
                  e.rfind("OnLoginStatusChanged(4, ", 0) != 0,
              true)
        << "no failure status: " << e;
  }
  const std::string signed_in = wait_for("OnLoginStatusChanged(0, ", 0);
  ASSERT_FALSE(signed_in.empty()) << event_dump();
  EXPECT_EQ(signed_in.substr(signed_in.size() - 4), ", 1)") << signed_in;

  const size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  BSTR stored = nullptr;
  ASSERT_EQ(engine()->GetSyncRootPath(&stored), S_OK);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(platform::utf16_to_utf8(stored), root().string());
  SysFreeString(stored);
  // The sync runs: the status the client hears is no longer the signed-out
  // or signing-in one.
  EXPECT_FALSE(wait_for("OnSyncStatusChanged(0, ", mark).empty())
      << event_dump();

  // The running sync asks the sync server for the account's state.
  const std::string ping = "sync " + std::to_string(kPingCommand);
  EXPECT_TRUE(wait_requests(ping, 1)) << testing::PrintToString(requests());

  // The push channel opened with the sync: a message from another session
  // of the account is acknowledged and makes the engine ping at once.
  // (The cloud logs a held connect only when it answers, so the allot is
  // what shows the channel opening.) A push that finds a ping or an update
  // of the engine's own still under way asks for no second one (the next
  // periodic ping catches up), so a message that came too early is sent
  // again: each is acknowledged, and one that finds the sync at rest makes
  // the engine ping.
  ASSERT_TRUE(wait_requests("/allot.do", 1))
      << testing::PrintToString(requests());
  const size_t pings = count_requests(ping);
  bool pinged = false;
  for (size_t sent = 1; !pinged; ++sent) {
    const auto pushed = cloud_.control(
        "POST", "/ctl/push",
        R"({"user_id":)" + std::to_string(cloud_ctl_.user_id()) +
            R"(,"type":1,"sid":"00"})");
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    ASSERT_TRUE(wait_requests("/ack.do", sent))
        << testing::PrintToString(requests());
    EXPECT_GE(count_requests("/buildconnection.do"), 1u);
    pinged = test_kit::eventually(
        [&] { return count_requests(ping) > pings; }, kPushPingMs);
    ASSERT_TRUE(pinged || sent < kPushes)
        << testing::PrintToString(requests());
  }

  // The sync root went to the preference store.
  std::ifstream pref(config_dir() / "pref.db", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(pref)), {});
  EXPECT_FALSE(bytes.empty());
  EXPECT_NE(bytes.find(root().string()), std::string::npos);
}

// A token answer that comes after the engine stopped waiting (10 s) ends
// that sign-in as timed out; the host, as the client does, signs in again
// and gets in.
TEST_F(PlexaSignInTest, ASignInThatTimedOutIsTriedAgain) {
  ASSERT_NE(cloud_.add_rule(
                R"({"match":{"method":"POST","path":"/oauth2/token"},)"
                R"("action":"delay","ms":12000,"times":1})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_engine()) << event_dump();
  EXPECT_EQ(count_requests("/oauth2/token"), 2u)
      << testing::PrintToString(requests());
  EXPECT_NE(event_dump().find("OnLoginStatusChanged(5,"), std::string::npos)
      << event_dump();
}

}  // namespace

}  // namespace engine
