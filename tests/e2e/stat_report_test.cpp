// The statistics reports against the test cloud through the real host and
// frame: signed track posts (asynchronous on the frame, and the synchronous
// post of the shutdown) verified and read back by the cloud, and binary
// reports carried by the network-proxy plugin hopwire.so to the cloud's
// report listener and answered.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/com_utility/setting_view.h"
#include "interfaces/hopwire.h"
#include "platform/config/service_ini.h"
#include "stat/http_report_handler.h"
#include "stat/report_handler.h"
#include "stat/stat_plugin_state.h"
#include "stat/stat_test_util.h"
#include "stat/wininet_request.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"
#include "tests/kit/loopback_proxy.h"

namespace stat_service {

namespace {

using frame_client::frame_client_test::hosted_frame;
using json = nlohmann::json;

// What the reporters hand back, waited for from the test's thread.
class waiting_delivery : public delivery_center {
 public:
  void deliver(IStatObject*,
               const GUID& id,
               int32_t result,
               const std::string& text) override {
    add(std::to_string(batch_key(id)) + ":" + std::to_string(result) + ":" +
        text);
  }
  void on_batch_done(IStatObject*, const GUID& id, int32_t result) override {
    add(std::to_string(batch_key(id)) + ":" + std::to_string(result));
  }
  // The outcomes so far once there are `n`; what there is after the wait
  // otherwise.
  std::vector<std::string> wait_for(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(test_kit::kWaitMs),
                      [&] { return heard_.size() >= n; });
    return heard_;
  }

 private:
  void add(std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    heard_.push_back(std::move(text));
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> heard_;  // guarded by lock_
};

stat_record record(const std::string& event,
                   const std::string& properties,
                   const std::string& userid) {
  stat_record r;
  r.event = event;
  r.properties = properties;
  r.userid = userid;
  r.time = stat_record_time_now();
  return r;
}

class StatReportCloud : public hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    // The deployment's file: the cloud reads the one beside its program.
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_string(s, "server", "http_stat_server", "127.0.0.1");
    setting_view::set_int64(s, "server", "http_stat_port", cloud_.http_port());
    setting_view::set_int64(s, "server", "https_stat_port",
                            cloud_.https_port());
    setting_view::set_string(s, "server", "stat_server", "127.0.0.1");
    setting_view::set_int64(s, "server", "stat_port", cloud_.stat_port());
  }
  void TearDown() override {
    on_frame([] {
      http_report_handler::Destroy();
      report_handler::Destroy();
    });
    set_network_proxy(nullptr);
    set_secure_statistics(false);
    set_peer_identity("");
    platform::set_service_ini_path("");
    hosted_frame::TearDown();
  }
  json control_get(const std::string& target) {
    const auto reply = cloud_.control("GET", target);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  }
  void control_post(const std::string& target, const json& body) {
    EXPECT_EQ(cloud_.control("POST", target, body.dump()).status, 200);
  }

  cloud_testing::test_cloud cloud_;
  waiting_delivery delivery_;
};

TEST_F(StatReportCloud, TrackBatchesAreVerifiedAndReadBack) {
  const stat_batch batch = {
      record("E1001", "{\"page\":\"P3\",\"n\":2}", "0"),
      record("E1122", "", "100001"),
  };
  on_frame([&] {
    set_secure_statistics(true);
    http_report_handler* r = http_report_handler::GetInstance();
    r->start();
    r->send_batch(batch_identifier(1), batch, &delivery_);
  });
  EXPECT_EQ(delivery_.wait_for(1), (std::vector<std::string>{"1:0"}));

  const json track = control_get("/ctl/track");
  ASSERT_EQ(track["posts"].size(), 1u) << track.dump();
  const json& doc = track["posts"][0]["document"][0];
  EXPECT_EQ(doc["app_key"],
            platform::service_ini_value("stat", "app_key", "?"));
  EXPECT_EQ(doc["user_id"], "100001");
  EXPECT_EQ(doc["device_id"].get<std::string>().size(), 32u);
  ASSERT_EQ(doc["events"].size(), 2u);
  EXPECT_EQ(doc["events"][0]["event"], "E1001");
  EXPECT_EQ(doc["events"][0]["properties"], json({{"page", "P3"}, {"n", 2}}));
  EXPECT_EQ(doc["events"][1]["properties"], "");
  EXPECT_EQ(doc["events"][1]["time"], batch[1].time);

  // The cloud asks for it again later: the batch fails with 101.
  control_post("/ctl/track", {{"code", "101"}});
  on_frame([&] {
    http_report_handler::GetInstance()->send_batch(batch_identifier(2), batch,
                                                   &delivery_);
  });
  EXPECT_EQ(delivery_.wait_for(2), (std::vector<std::string>{"1:0", "2:101"}));

  // The shutdown's synchronous post, over HTTPS to the settings' port.
  control_post("/ctl/track", {{"code", "0"}});
  on_frame([&] {
    http_report_handler::GetInstance()->send_batch_now(batch_identifier(3),
                                                       batch, &delivery_);
  });
  EXPECT_EQ(delivery_.wait_for(3),
            (std::vector<std::string>{"1:0", "2:101", "3:0"}));
  EXPECT_EQ(control_get("/ctl/track")["posts"].size(), 3u);
}

TEST_F(StatReportCloud, TheCloudRefusesWhatIsNotSignedOrNotWhole) {
  const std::string secret =
      platform::service_ini_value("stat", "app_secret", "");
  const std::string now = std::to_string(stat_record_time_now() / 1000);
  auto sign = [&](const std::string& t, const std::string& data) {
    std::string hex;
    for (uint8_t b : stat_test::md5(stat_test::text_bytes(t + data + secret))) {
      static const char* digits = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    return "t=" + t + "&data=" + data + "&sign=" + hex;
  };
  // "[]" and "[{}]" in Base64: no document the client writes.
  struct row {
    const char* name;
    std::string body;
    std::string code;
  };
  const row rows[] = {
      {"bad sign", "t=" + now + "&data=W10=&sign=00", "102"},
      {"two days old",
       sign(std::to_string(stat_record_time_now() / 1000 - 2 * 86400), "W10="),
       "103"},
      {"not a document", sign(now, "W10="), "104"},
      {"an empty object", sign(now, "W3t9XQ=="), "104"},
  };
  const std::string url =
      "https://127.0.0.1:" + std::to_string(cloud_.https_port()) + "/track";
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::u16string response;
    int status = 0;
    const uint32_t timeout = 60000;
    EXPECT_TRUE(WinInetRequest(Utf8ToWide(url), r.body, &timeout, &response,
                               &status, cloud_.ca_file()));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(WideToUtf8(response))["code"], r.code);
  }
  EXPECT_EQ(control_get("/ctl/track")["posts"].size(), 0u);
}

TEST_F(StatReportCloud, BinaryReportsThroughTheNetworkProxyPlugin) {
  platform::com_ptr<INetworkProxy> proxy;
  ASSERT_EQ(host_->QueryService(SID_NetworkProxy, proxy.put_void()), S_OK);
  set_network_proxy(proxy.get());
  set_peer_identity("00112233445566778899AABBCCDDEEFF");
  IStatObject* const source = reinterpret_cast<IStatObject*>(uintptr_t{16});
  report_handler* handler = nullptr;
  on_frame([&] { handler = report_handler::GetInstance(); });
  auto report = [&](uint32_t key) {
    handler->report(source, batch_identifier(key), "module", "record",
                    "d1:ai1ee", &delivery_);
  };

  report(1);
  EXPECT_EQ(delivery_.wait_for(1), (std::vector<std::string>{"1:0:de"}));
  json reports = control_get("/ctl/stat_reports");
  ASSERT_EQ(reports["reports"].size(), 1u) << reports.dump();
  EXPECT_EQ(reports["reports"][0]["peer_id"],
            "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(reports["reports"][0]["module_name"], "module");
  EXPECT_EQ(reports["reports"][0]["stat_data_name"], "record");
  EXPECT_EQ(reports["reports"][0]["stat_data"], "d1:ai1ee");
  EXPECT_TRUE(reports["errors"].empty()) << reports.dump();

  // Two reports on the same connection, answered in order.
  control_post("/ctl/stat_reports", {{"result_data", "d2:oki1ee"}});
  report(2);
  report(3);
  EXPECT_EQ(
      delivery_.wait_for(3),
      (std::vector<std::string>{"1:0:de", "2:0:d2:oki1ee", "3:0:d2:oki1ee"}));

  // A reply of another command reaches nobody.
  control_post("/ctl/stat_reports", {{"command_id", 1}});
  report(4);
  EXPECT_TRUE(
      test_kit::eventually([&] { return handler->pending_count() == 0; }));
  EXPECT_EQ(delivery_.wait_for(3).size(), 3u);

  // The cloud cuts the connection: every outstanding report fails.
  control_post("/ctl/stat_reports", {{"command_id", 2}, {"close", true}});
  report(5);
  report(6);
  const auto heard = delivery_.wait_for(5);
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[3].rfind("5:", 0), 0u);
  EXPECT_EQ(heard[4].rfind("6:", 0), 0u);
  EXPECT_NE(heard[3], "5:0:");
  EXPECT_NE(heard[4], "6:0:");

  // And the next one connects anew.
  control_post("/ctl/stat_reports", {{"close", false}});
  report(7);
  EXPECT_EQ(delivery_.wait_for(6).back(), "7:0:d2:oki1ee");

  // A handler going away cancels what it sent: that report is never heard
  // of, and a new handler reports on a channel of its own.
  control_post("/ctl/stat_reports", {{"hold", true}});
  const size_t read_so_far = control_get("/ctl/stat_reports")["reports"].size();
  report(8);
  EXPECT_TRUE(test_kit::eventually([&] {
    return control_get("/ctl/stat_reports")["reports"].size() ==
           read_so_far + 1;
  }));
  on_frame([&] {
    report_handler::Destroy();
    handler = report_handler::GetInstance();
  });
  control_post("/ctl/stat_reports", {{"hold", false}});
  report(9);
  const auto last = delivery_.wait_for(7);
  ASSERT_EQ(last.size(), 7u);
  EXPECT_EQ(last.back(), "9:0:d2:oki1ee");
}

// The proxy the user's setting hands the network-proxy plugin carries its
// channels: through a SOCKS5 proxy with a user name and password, and an
// HTTP proxy's CONNECT tunnel with Basic credentials, the reports reach the
// cloud's report listener; a proxy that refuses the credentials fails the
// report with the proxy failure (1928).
TEST_F(StatReportCloud, BinaryReportsGoThroughTheProxyThePluginKeeps) {
  platform::com_ptr<INetworkProxy> proxy;
  ASSERT_EQ(host_->QueryService(SID_NetworkProxy, proxy.put_void()), S_OK);
  set_network_proxy(proxy.get());
  set_peer_identity("00112233445566778899AABBCCDDEEFF");
  IStatObject* const source = reinterpret_cast<IStatObject*>(uintptr_t{16});
  auto keep = [&](const test_kit::loopback_proxy& p, int32_t type,
                  const std::string& password) {
    proxy_record r{};
    r.type = static_cast<uint32_t>(type);
    const std::string host = "127.0.0.1";
    r.host_length = static_cast<uint32_t>(host.size());
    std::memcpy(r.host, host.data(), host.size());
    r.port = p.port();
    r.user_length = 3;
    std::memcpy(r.user, "pat", 3);
    r.password_length = static_cast<uint32_t>(password.size());
    std::memcpy(r.password, password.data(), password.size());
    ASSERT_EQ(proxy->SetProxy(&r), S_OK);
  };
  const std::string target = "127.0.0.1:" + std::to_string(cloud_.stat_port());
  uint32_t key = 0;
  size_t heard = 0;
  for (const auto how : {test_kit::loopback_proxy::kind::socks5,
                         test_kit::loopback_proxy::kind::http}) {
    SCOPED_TRACE(how == test_kit::loopback_proxy::kind::http ? "http" : "socks5");
    test_kit::loopback_proxy p({how, "pat", "pw-1"});
    ASSERT_TRUE(p.start()) << p.last_error();
    keep(p, how == test_kit::loopback_proxy::kind::http ? 2 : 1, "pw-1");
    // A handler of its own: its channel connects through the proxy kept now.
    report_handler* handler = nullptr;
    on_frame([&] {
      report_handler::Destroy();
      handler = report_handler::GetInstance();
    });
    ++key;
    on_frame([&] {
      handler->report(source, batch_identifier(key), "module", "record",
                      "d1:ai1ee", &delivery_);
    });
    const auto got = delivery_.wait_for(++heard);
    ASSERT_EQ(got.size(), heard);
    EXPECT_EQ(got.back(), std::to_string(key) + ":0:de");
    EXPECT_EQ(p.targets(), std::vector<std::string>{target});

    // The same proxy with a wrong password: refused, the report fails.
    keep(p, how == test_kit::loopback_proxy::kind::http ? 2 : 1, "wrong");
    on_frame([&] {
      report_handler::Destroy();
      handler = report_handler::GetInstance();
    });
    ++key;
    on_frame([&] {
      handler->report(source, batch_identifier(key), "module", "record",
                      "d1:ai1ee", &delivery_);
    });
    const auto refused = delivery_.wait_for(++heard);
    ASSERT_EQ(refused.size(), heard);
    EXPECT_EQ(refused.back().rfind(std::to_string(key) + ":", 0), 0u);
    EXPECT_NE(refused.back(), std::to_string(key) + ":0:de");
    EXPECT_GE(p.refused_credentials(), 1u);
    on_frame([] { report_handler::Destroy(); });
  }
  proxy_record none{};
  ASSERT_EQ(proxy->SetProxy(&none), S_OK);
}

}  // namespace

}  // namespace stat_service
