// The engine behind a proxy, as plexa_host hands it one at its start (the
// way the client hands the engine the user's setting): for each kind of
// proxy of the test kit (HTTP with and without Basic credentials, SOCKS5
// with and without a user name and password) a sync up and down and the
// client's update check make every connection of the process through the
// proxy, and the proxy reaches only the test cloud; the proxy handed over
// once is handed over again at the next start; a proxy that refuses the
// credentials or is not there is said as such. Without a proxy, the hosts a
// whole run contacts are the test cloud's alone (the notices feed
// included).
//
// Where the process connects is read from the connect() and sendto() calls
// of every module (test_kit::connect_log), not from what the modules say.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/json_text.h"
#include "tests/e2e/host_folder.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/connect_log.h"
#include "tests/kit/eventually.h"
#include "tests/kit/loopback_proxy.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;
using test_kit::connect_log;
using test_kit::loopback_proxy;

constexpr int kSyncWaitMs = 180000;

struct proxy_kind {
  const char* name;
  loopback_proxy::kind how;
  const char* user;
  const char* password;
};

const proxy_kind kKinds[] = {
    {"Http", loopback_proxy::kind::http, "", ""},
    {"HttpBasic", loopback_proxy::kind::http, "pat", "proxy-pw:1"},
    {"Socks5", loopback_proxy::kind::socks5, "", ""},
    {"Socks5UserPassword", loopback_proxy::kind::socks5, "pat", "proxy-pw:1"},
};

tools::proxy_choice custom(const proxy_kind& k,
                           uint16_t port,
                           const std::string& password) {
  tools::proxy_choice c;
  c.how = tools::proxy_choice::kind::custom;
  c.proxy.type = k.how == loopback_proxy::kind::http ? 2 : 1;
  c.proxy.host = "127.0.0.1";
  c.proxy.port = port;
  c.proxy.user = k.user;
  c.proxy.password = password;
  return c;
}

class PlexaProxyTest : public plexa_fixture {
 protected:
  void SetUp() override {
    // The test's own requests to the cloud are not the engine's.
    connect_log::ignore_this_thread();
    plexa_fixture::SetUp();
  }

  // Starts the engine with `proxy` and signs in; the error, or empty.
  std::string start_with(const tools::proxy_choice& proxy) {
    tools::plexa_host::options o = host_options(home(), &cloud_);
    o.wait_ms = kWaitMs;
    o.proxy = proxy;
    host_ = std::make_unique<tools::plexa_host>(o);
    std::string error;
    if (!host_->start(&error) || !host_->sign_in(kUser, kPassword, &error))
      return error.empty() ? "failed without a reason" : error;
    return {};
  }

  fs::path home() const { return config_dir().parent_path(); }

  // The cloud's listeners, as "127.0.0.1:port".
  std::set<std::string> cloud_addresses() const {
    std::set<std::string> out;
    for (uint16_t p : {cloud_.http_port(), cloud_.https_port(),
                       cloud_.stat_port()})
      out.insert("127.0.0.1:" + std::to_string(p));
    return out;
  }

  // Signs in (already done), syncs a local file up and a cloud file down
  // and runs the update check; fatal failures.
  void sync_both_ways_and_check_for_updates() {
    const std::string up = random_bytes(150 * 1024, 7);
    std::ofstream(root() / "up.bin", std::ios::binary) << up;
    ASSERT_NO_FATAL_FAILURE(start_sync());
    std::string update_line;
    std::mutex lock;
    std::string error;
    ASSERT_TRUE(host_->check_for_update(
        [&](const std::string& line) {
          std::lock_guard<std::mutex> hold(lock);
          update_line = line;
        },
        &error))
        << error;
    const std::string down = down_bytes();
    const bool synced = test_kit::eventually(
        [&] {
          std::ifstream in(root() / "down.bin", std::ios::binary);
          const std::string have((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
          return have == down && cloud_ctl_.content("/up.bin") == up;
        },
        kSyncWaitMs);
    ASSERT_TRUE(synced) << event_dump() << "\n" << request_dump();
    ASSERT_TRUE(test_kit::eventually([&] {
      std::lock_guard<std::mutex> hold(lock);
      return !update_line.empty();
    })) << event_dump();
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(update_line, "update check: no newer version");
  }

  static std::string down_bytes() { return random_bytes(120 * 1024, 8); }
};

class PlexaProxyKindTest : public PlexaProxyTest,
                           public ::testing::WithParamInterface<proxy_kind> {};

TEST_P(PlexaProxyKindTest, EveryConnectionOfARunGoesThroughTheProxy) {
  const proxy_kind& k = GetParam();
  ASSERT_TRUE(cloud_ctl_.put_file("/down.bin", down_bytes()));
  loopback_proxy proxy({k.how, k.user, k.password});
  ASSERT_TRUE(proxy.start()) << proxy.last_error();
  connect_log::start();
  const std::string error = start_with(custom(k, proxy.port(), k.password));
  ASSERT_EQ(error, "") << event_dump();
  ASSERT_NO_FATAL_FAILURE(sync_both_ways_and_check_for_updates());
  stop_engine();
  const std::vector<std::string> connects = connect_log::stop();

  // Every connection the process made went to the proxy.
  ASSERT_FALSE(connects.empty());
  for (const std::string& c : connects)
    EXPECT_EQ(c, "tcp 127.0.0.1:" + std::to_string(proxy.port()))
        << "the cloud: http " << cloud_.http_port() << ", https "
        << cloud_.https_port() << ", stat " << cloud_.stat_port()
        << ", control " << cloud_.control_port();
  // And the proxy reached the cloud alone, with the credentials it asks.
  const std::vector<std::string> targets = proxy.targets();
  EXPECT_FALSE(targets.empty());
  const std::set<std::string> cloud = cloud_addresses();
  for (const std::string& t : targets)
    EXPECT_TRUE(cloud.count(t)) << t;
  EXPECT_EQ(proxy.refused_credentials(), 0u);
  EXPECT_TRUE(proxy.refused_targets().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         PlexaProxyKindTest,
                         ::testing::ValuesIn(kKinds),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The proxy handed over at one start is kept in the host folder (its
// password sealed, the file the owner's alone) and handed over at the next
// start that names none.
TEST_F(PlexaProxyTest, TheProxyHandedOverOnceIsHandedOverAtTheNextStart) {
  const proxy_kind& k = kKinds[1];
  loopback_proxy proxy({k.how, k.user, k.password});
  ASSERT_TRUE(proxy.start()) << proxy.last_error();
  ASSERT_EQ(start_with(custom(k, proxy.port(), k.password)), "");
  stop_engine();
  const fs::path kept = home() / "proxy_info";
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(kept);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("2;127.0.0.1;" + std::to_string(proxy.port()) + ";pat;",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find(k.password), std::string::npos) << text;

  const size_t before = proxy.targets().size();
  connect_log::start();
  ASSERT_EQ(start_with(tools::proxy_choice()), "") << event_dump();
  const std::vector<std::string> connects = connect_log::stop();
  EXPECT_GT(proxy.targets().size(), before);
  EXPECT_EQ(proxy.refused_credentials(), 0u);
  ASSERT_FALSE(connects.empty());
  for (const std::string& c : connects)
    EXPECT_EQ(c, "tcp 127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(host_->proxy().port, proxy.port());
}

// A proxy that refuses the credentials, or a port with no proxy behind it:
// the sign-in fails, and the reason names the proxy.
TEST_F(PlexaProxyTest, ARefusingOrMissingProxyIsSaidAsSuch) {
  for (const proxy_kind& k : {kKinds[1], kKinds[3]}) {
    SCOPED_TRACE(k.name);
    loopback_proxy proxy({k.how, k.user, k.password});
    ASSERT_TRUE(proxy.start()) << proxy.last_error();
    const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(start_with(custom(k, proxy.port(), "not-the-password")),
              "cannot sign in: the proxy " + at +
                  " refused the user name or password")
        << event_dump();
    EXPECT_GT(proxy.refused_credentials(), 0u);
    stop_engine();
  }
  uint16_t gone = 0;
  {
    loopback_proxy nothing({loopback_proxy::kind::socks5, "", ""});
    ASSERT_TRUE(nothing.start()) << nothing.last_error();
    gone = nothing.port();
  }
  EXPECT_EQ(start_with(custom(kKinds[2], gone, "")),
            "cannot reach the proxy 127.0.0.1:" + std::to_string(gone))
      << event_dump();
}

// Without a proxy: every connection of a run (sign-in, a sync both ways,
// the update check, the notices feed) goes to the test cloud's listeners.
TEST_F(PlexaProxyTest, ARunContactsTheTestCloudAlone) {
  ASSERT_TRUE(cloud_ctl_.put_file("/down.bin", down_bytes()));
  const uint64_t mark = cloud_ctl_.last_log_seq();
  connect_log::start();
  tools::proxy_choice none;
  none.how = tools::proxy_choice::kind::none;
  ASSERT_EQ(start_with(none), "") << event_dump();
  ASSERT_NO_FATAL_FAILURE(sync_both_ways_and_check_for_updates());
  // The notices feed has asked the cloud once the sign-in is through.
  const bool feed = test_kit::eventually([&] {
    const nlohmann::json log = read_json_text(
        cloud_.control("GET", "/ctl/log?since=" + std::to_string(mark)).body);
    if (!log.is_object() || !log.contains("entries"))
      return false;
    for (const auto& e : log["entries"])
      if (e.value("target", "").rfind("/notifications.json", 0) == 0)
        return true;
    return false;
  });
  stop_engine();
  const std::vector<std::string> connects = connect_log::stop();
  EXPECT_TRUE(feed) << request_dump();
  ASSERT_FALSE(connects.empty());
  const std::set<std::string> cloud = cloud_addresses();
  for (const std::string& c : connects) {
    EXPECT_EQ(c.rfind("tcp ", 0), 0u) << c;
    EXPECT_TRUE(cloud.count(c.substr(4))) << c;
  }
}

}  // namespace

}  // namespace e2e
