// The test cloud's push channel, run as the program and spoken to from
// plain sockets: the allot digest check, the long poll with the messages
// queued through the control API, acknowledgements, and a "nothing yet"
// answer followed by the real one on the same connection.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/config/service_ini.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/testing/raw_client.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace {

using cloud_testing::http_exchange;
using cloud_testing::http_reply;
using cloud_testing::raw_socket;
using cloud_testing::test_cloud;
using json = nlohmann::json;

std::string md5_hex(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    static const char kHex[] = "0123456789abcdef";
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

class PushRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    app_id_ = platform::service_ini_value("push", "app_id", "");
    constant_ = platform::service_ini_value("push", "digest_constant", "");
    ASSERT_EQ(app_id_.size(), 4u) << "service.ini beside the program";
    ASSERT_EQ(constant_.size(), 6u);
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
  }
  void TearDown() override { platform::set_service_ini_path(std::string()); }

  json get(const std::string& target) {
    http_reply r;
    EXPECT_TRUE(http_exchange(cloud_.http_port(), "GET", target, r));
    EXPECT_EQ(r.status, 200) << target;
    return read_json_text(r.body);
  }
  std::string allot(uint64_t user) {
    const std::string u = std::to_string(user);
    const json j = get("/allot.do?appId=" + app_id_ + "&userid=" + u +
                       "&digest=" + md5_hex(app_id_ + u + constant_));
    EXPECT_EQ(j.value("code", ""), "0");
    EXPECT_EQ(j.value("host", ""),
              "127.0.0.1:" + std::to_string(cloud_.http_port()));
    return j.value("token", "");
  }
  std::string push(uint64_t user, const std::string& fields) {
    const http_reply r = cloud_.control(
        "POST", "/ctl/push",
        "{\"user_id\":" + std::to_string(user) + "," + fields + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    return read_json_text(r.body).value("key", "");
  }
  std::string connect_target(const std::string& token) {
    return "/buildconnection.do?ctype=login&appId=" + app_id_ +
           "&token=" + token;
  }

  test_cloud cloud_;
  std::string app_id_;
  std::string constant_;
};

TEST_F(PushRoutesTest, AllotChecksTheDigest) {
  const std::string u = "100001";
  const std::string good = md5_hex(app_id_ + u + constant_);
  struct row {
    std::string query;
    const char* code;
  } rows[] = {
      {"appId=" + app_id_ + "&userid=" + u + "&digest=" + good, "0"},
      {"appId=" + app_id_ + "&userid=" + u + "&digest=" + md5_hex("x"), "1"},
      {"appId=0000&userid=" + u + "&digest=" + good, "1"},
      {"appId=" + app_id_ + "&userid=100002&digest=" + good, "1"},
      {"appId=" + app_id_ +
           "&userid=0&digest=" + md5_hex(app_id_ + "0" + constant_),
       "1"},
  };
  for (const row& r : rows)
    EXPECT_EQ(get("/allot.do?" + r.query).value("code", ""), r.code) << r.query;
  EXPECT_EQ(get(connect_target("unknown")).value("type", ""), "3");
}

TEST_F(PushRoutesTest, QueuedMessagesUntilAcknowledged) {
  const std::string token = allot(100001);
  ASSERT_FALSE(token.empty());
  const std::string k1 = push(100001, R"("type":1,"sid":"ab")");
  const std::string k2 =
      push(100001, R"("type":35000,"m_url":"zembra://activity?id=3&x")");
  push(100002, R"("type":1)");  // another account's

  json j = get(connect_target(token));
  EXPECT_EQ(j.value("type", ""), "2");
  ASSERT_EQ(j["st"].size(), 2u) << j.dump();
  EXPECT_EQ(j["st"][0].value("key", ""), k1);
  EXPECT_EQ(j["st"][1].value("key", ""), k2);
  EXPECT_FALSE(j["st"][0].value("t1", "").empty());
  // The content is a JSON text inside a string.
  const json c = read_json_text(j["st"][1].value("content", ""));
  EXPECT_EQ(c.value("TYPE", ""), "35000");
  EXPECT_EQ(c["DATA"].value("m_url", ""), "zembra://activity?id=3&x");
  EXPECT_EQ(c["DATA"].value("sid", "?"), "");

  EXPECT_EQ(get("/ack.do?key=" + k1).value("code", ""), "0");
  j = get(connect_target(token));
  ASSERT_EQ(j["st"].size(), 1u);
  EXPECT_EQ(j["st"][0].value("key", ""), k2);
}

// Two devices of one account, each with the token its allot handed out:
// every push reaches both, each under a key of its own, and one device's
// acknowledgement leaves the other's copy waiting. A message pushed while
// the account had no token waits for the next token allotted.
TEST_F(PushRoutesTest, EveryDeviceOfTheAccountHasItsOwnQueue) {
  const std::string early = push(100001, R"("type":1,"sid":"early")");
  const std::string first = allot(100001);
  const std::string second = allot(100001);
  ASSERT_NE(first, second);
  const http_reply r = cloud_.control("POST", "/ctl/push",
                                      R"({"user_id":100001,"type":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json keys = read_json_text(r.body)["keys"];
  ASSERT_EQ(keys.size(), 2u) << r.body;
  ASSERT_NE(keys[0], keys[1]);

  auto delivered = [&](const std::string& token) {
    std::vector<std::string> out;
    const json j = get(connect_target(token));
    EXPECT_EQ(j.value("type", ""), "2");
    for (const json& m : j["st"])
      out.push_back(m.value("key", ""));
    return out;
  };
  const std::vector<std::string> to_first = delivered(first);
  const std::vector<std::string> to_second = delivered(second);
  ASSERT_EQ(to_first.size(), 2u);  // the early one, and the push
  EXPECT_EQ(to_first[0], early);
  ASSERT_EQ(to_second.size(), 1u);
  EXPECT_TRUE((to_first[1] == keys[0] && to_second[0] == keys[1]) ||
              (to_first[1] == keys[1] && to_second[0] == keys[0]));

  // The first device acknowledges both of its messages: the second's copy
  // still waits for it.
  get("/ack.do?key=" + to_first[0]);
  get("/ack.do?key=" + to_first[1]);
  EXPECT_EQ(delivered(second), to_second);
  get("/ack.do?key=" + to_second[0]);
  // Now both are empty: a connection is held until the next push.
  push(100001, R"("type":1,"sid":"last")");
  EXPECT_EQ(delivered(first).size(), 1u);
  EXPECT_EQ(delivered(second).size(), 1u);
}

TEST_F(PushRoutesTest, NothingYetThenTheMessageOnOneConnection) {
  const std::string token = allot(100001);
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/buildconnection.do"},)"
                            R"("action":"push_type","type":7})"),
            0);
  raw_socket s = raw_socket::connect_loopback(cloud_.http_port());
  ASSERT_TRUE(s.valid());
  ASSERT_TRUE(
      s.send_all(cloud_testing::request_text("GET", connect_target(token))));
  const std::string first =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: 12\r\n\r\n{\"type\":\"7\"}";
  std::string got;
  s.read_at_least(got, first.size(), 30000);
  ASSERT_EQ(got, first) << "held open after the first answer";

  const std::string key = push(100001, R"("type":1,"sid":"")");
  s.read_to_end(got, 30000);
  cloud_testing::http_reply second;
  ASSERT_TRUE(cloud_testing::split_reply(got.substr(first.size()), second));
  EXPECT_EQ(second.status, 200);
  const json j = read_json_text(second.body);
  EXPECT_EQ(j.value("type", ""), "2");
  ASSERT_EQ(j["st"].size(), 1u);
  EXPECT_EQ(j["st"][0].value("key", ""), key);
}

// A push token outlives a restart of the server on the same folder (the
// client keeps connecting with it); a reset forgets it.
TEST_F(PushRoutesTest, TokenOutlivesARestartNotAReset) {
  const std::string token = allot(100001);
  ASSERT_TRUE(cloud_.stop()) << cloud_.last_error();
  ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
  const std::string key = push(100001, R"("m_title":"after")");
  json j = get(connect_target(token));
  EXPECT_EQ(j.value("type", ""), "2") << j.dump();
  ASSERT_EQ(j["st"].size(), 1u);
  EXPECT_EQ(j["st"][0].value("key", ""), key);
  ASSERT_TRUE(cloud_.reset());
  j = get(connect_target(token));
  EXPECT_EQ(j.value("type", ""), "3") << j.dump();
}

TEST_F(PushRoutesTest, HeldConnectionLetGoAtStop) {
  const std::string token = allot(100001);
  raw_socket s = raw_socket::connect_loopback(cloud_.http_port());
  ASSERT_TRUE(
      s.send_all(cloud_testing::request_text("GET", connect_target(token))));
  ASSERT_TRUE(cloud_.wait_for_log(
      "/allot.do?appId=" + app_id_ +
      "&userid=100001&digest=" + md5_hex(app_id_ + "100001" + constant_)));
  EXPECT_TRUE(cloud_.stop()) << "a clean exit, the long poll let go";
}

}  // namespace
