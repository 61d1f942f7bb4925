// The test cloud's cloud statistics lists, run as the program and spoken to
// from plain sockets: the defaults, the conditional fetch of the ping task
// list, routing on the bare query key, and lists set by the control API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/testing/raw_client.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace {

using cloud_testing::http_exchange;
using cloud_testing::http_reply;
using cloud_testing::test_cloud;
using json = nlohmann::json;

// gtest builds a new fixture object for each test, so every test starts its own cloud_ and a list
// replaced in one test does not carry over to the next.
class CloudtallyRoutesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no request is sent to a cloud that
  // did not start.
  void SetUp() override { ASSERT_TRUE(cloud_.start()) << cloud_.last_error(); }
  http_reply get(const std::string& target,
                 const cloud_testing::header_list& headers = {}) {
    http_reply r;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so compile
    // only in void functions.
    EXPECT_TRUE(
        http_exchange(cloud_.http_port(), "GET", target, r, {}, headers))
        << target;
    return r;
  }
  test_cloud cloud_;
};

TEST_F(CloudtallyRoutesTest, DefaultListsAndTheConditionalFetch) {
  http_reply up = get("/pc?get_up_list");
  EXPECT_EQ(up.status, 200);
  // Compared as parsed JSON, so spacing and key order do not matter.
  EXPECT_EQ(read_json_text(up.body),
            json::parse(R"({"ERRNO":"0","DATA":{"ifSwitch":"1","upList":)"
                        R"([["0","127.0.0.1"],["1","localhost"]]}})"));
  EXPECT_EQ(get("/pc").status, 404);
  EXPECT_EQ(get("/pc?other").status, 404);

  http_reply ping = get("/ping.json");
  ASSERT_EQ(ping.status, 200);
  const std::string* modified = ping.header("Last-Modified");
  ASSERT_NE(modified, nullptr);
  const json list = read_json_text(ping.body);
  ASSERT_TRUE(list["tasklist"].is_array());
  EXPECT_EQ(list["tasklist"][0]["iplist"],
            json::parse(R"(["127.0.0.1","localhost"])"));
  // The interval is the JSON text "300"; a number 300 would not compare equal.
  EXPECT_EQ(list["tasklist"][0]["ping_interval"], "300");

  // The value sent back with the client's blank after the colon kept.
  http_reply same = get("/ping.json", {{"If-Modified-Since", " " + *modified}});
  // The first line of the raw reply is compared so that the reason phrase is checked along with
  // the number.
  EXPECT_EQ(same.raw.substr(0, same.raw.find("\r\n")),
            "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(same.body, "");
  // The route compares texts, not dates: any value other than the stored one gets the full list,
  // whether earlier or later.
  EXPECT_EQ(
      get("/ping.json", {{"If-Modified-Since", "Sun, 31 Dec 2023"}}).status,
      200);
}

TEST_F(CloudtallyRoutesTest, ListsSetByControl) {
  // "text" is served as it stands, so a body that is not JSON can be set.
  EXPECT_EQ(
      cloud_.control("POST", "/ctl/up_list", R"({"text":"<html>"})").status,
      200);
  EXPECT_EQ(get("/pc?get_up_list").body, "<html>");
  // With neither "document" nor "text" the request is refused before the stored list is touched.
  EXPECT_EQ(cloud_.control("POST", "/ctl/up_list", "{}").status, 400);

  http_reply set = cloud_.control(
      "POST", "/ctl/ping_list",
      R"({"document":{"tasklist":[]},"last_modified":"Tue, 02 Jan 2024"})");
  EXPECT_EQ(set.status, 200);
  http_reply ping = get("/ping.json");
  // A "document" is written out without spaces, which lets the body be compared as text.
  EXPECT_EQ(ping.body, R"({"tasklist":[]})");
  ASSERT_NE(ping.header("Last-Modified"), nullptr);
  EXPECT_EQ(*ping.header("Last-Modified"), "Tue, 02 Jan 2024");

  // Without the field: never 304.
  cloud_.control("POST", "/ctl/ping_list",
                 R"({"text":"{}","last_modified":""})");
  // Both values are empty here and would match; the route answers 200 because it tests for an
  // empty stored value first.
  ping = get("/ping.json", {{"If-Modified-Since", ""}});
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.header("Last-Modified"), nullptr);

  ASSERT_TRUE(cloud_.reset());
  EXPECT_EQ(*get("/ping.json").header("Last-Modified"),
            "Mon, 01 Jan 2024 00:00:00 GMT");
}

}  // namespace
