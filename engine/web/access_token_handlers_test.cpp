/*
 * Runs token requests over the fixture's network and checks both ends: the bytes written for the
 * server and the lines the sync dispatcher hears. A test sets up the kept captcha id or the reply,
 * calls send_request and then pumps, because sending only starts the exchange. The captcha id, the
 * wire and the dispatcher's records outlive a single handler, so tests that run several requests
 * clear or overwrite them in between. The time-out is reached by advancing the frame clock by
 * hand.
 */
#include "engine/web/access_token_handlers.h"

#include <gtest/gtest.h>

#include "engine/web/web_test_util.h"

namespace engine {

namespace {

using web_test::body_of;
using web_test::lines;
using web_test::request_line;

class AccessTokenTest : public web_test::web_fixture {
 protected:
  std::unique_ptr<apply_access_token_handler> make() {
    return std::make_unique<apply_access_token_handler>(links, "127.0.0.1",
                                                        18443, "/oauth2/token");
  }
};

// The three shapes of the form, each value escaped; the bodies are written
// out by hand.
TEST_F(AccessTokenTest, FormBodiesInTheirThreeShapes) {
  struct Case {
    const char* name;
    // Together with the refresh token this picks the form: a refresh token wins even while "cc9"
    // is kept, and without one a non-empty id picks the captcha form.
    const char* captcha_id;  // kept by the network command object
    const char* user;
    const char* password;
    const char* refresh;
    const char* check_code;
    // Escapes are lower-case hex, byte by byte: a space becomes %20, + becomes %2b and the single
    // byte E4 becomes %e4, while !$'()*,-./_ pass unchanged.
    const char* body;
  } cases[] = {
      {"password", "", "a b+c", "p\xE4=&", "", "ignored",
       "client_id=test_id&client_secret=test_secret&username=a%20b%2bc"
       "&password=p%e4%3d%26&grant_type=password&site=11"
       "&resolution=1920x1080&os_version=Linux%206.1&client_version=PC1.2.3"
       "&mac=00-11-22"},
      {"captcha", "cc9", "u@x.cn", "!$'()*,-./_", "", "",
       "client_id=test_id&client_secret=test_secret&username=u%40x.cn"
       "&password=!$'()*,-./_&grant_type=password&site=11&check_code="
       "&cc_id=cc9&resolution=1920x1080&os_version=Linux%206.1"
       "&client_version=PC1.2.3&mac=00-11-22"},
      {"refresh", "cc9", "user", "pw", "R/t+k=", "c",
       "refresh_token=R/t%2bk%3d&grant_type=refresh_token&client_id=test_id"
       "&client_secret=test_secret&resolution=1920x1080"
       "&os_version=Linux%206.1&client_version=PC1.2.3&mac=00-11-22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_wire();
    io.captcha_id = c.captcha_id;
    auto h = make();
    // The version "1.2.3" goes out as PC1.2.3. The check code "ignored" is dropped because no
    // captcha id is kept, whereas the empty answer of the captcha case still sends "check_code=".
    ASSERT_TRUE(h->send_request(c.user, c.password, c.refresh, c.check_code,
                                "Linux 6.1", "1920x1080", "1.2.3", "00-11-22"));
    pump();
    EXPECT_EQ(request_line(written()), "POST /oauth2/token HTTP/1.1");
    EXPECT_NE(written().find("Content-Type: application/x-www-form-urlencoded"
                             "\r\n"),
              std::string::npos);
    EXPECT_NE(written().find("Content-Length: " +
                             std::to_string(std::string(c.body).size())),
              std::string::npos);
    EXPECT_EQ(body_of(written()), c.body);
    EXPECT_TRUE(made_socket("tls")) << "always over TLS";
  }
}

// A refresh without device facts sends the four pairs empty; the check code
// and captcha id are sent only when a captcha id is kept, even an empty
// answer.
TEST_F(AccessTokenTest, DeviceFactsAndCaptchaPairs) {
  auto h = make();
  ASSERT_TRUE(h->send_request("", "", "R", "", "", "", "", ""));
  pump();
  EXPECT_EQ(body_of(written()),
            "refresh_token=R&grant_type=refresh_token&client_id=test_id"
            "&client_secret=test_secret&resolution=&os_version="
            "&client_version=PC&mac=");

  forget_wire();
  io.captcha_id.clear();
  auto plain = make();
  ASSERT_TRUE(plain->send_request("u", "p", "", "answer", "", "", "", ""));
  pump();
  EXPECT_EQ(body_of(written()).find("check_code"), std::string::npos);
  EXPECT_EQ(body_of(written()).find("cc_id"), std::string::npos);
}

// A value with CR or LF is refused: nothing is sent and the dispatcher hears
// of it once, so the network command object's mark is cleared.
TEST_F(AccessTokenTest, LineBreakInAValueIsRefusedAndReported) {
  auto h = make();
  // send_request still returns true here: false is kept for a used handler, and the refusal
  // arrives through the dispatcher as kind 12.
  EXPECT_TRUE(h->send_request("u\r\nX-Evil: 1", "p", "", "", "", "", "", ""));
  pump();
  EXPECT_TRUE(written().empty());
  EXPECT_TRUE(net.w().log.empty()) << "no connection";
  EXPECT_EQ(sync_lines(), lines({"token_failed 12"}));
}

// Numbers are cut toward zero and clamped to 32 bits: 7200.9 gives 7200, -1.5 gives -1 and 1e12
// gives INT32_MAX. An error code sent as text, "20002", reads as 0. A member "error" whose value
// is null still makes kind 20.
TEST_F(AccessTokenTest, ReplyTable) {
  struct Case {
    const char* body;
    const char* line;  // what the dispatcher hears
    // Each case starts with "before" kept. A success or an error object replaces it with the
    // reply's cc_id, or with the empty text when there is none; kind 11 leaves it alone.
    const char* captcha_after;
    int32_t expire_in;
    int32_t error_code;
    const char* user;
  } cases[] = {
      {R"({"access_token":"A","expire_in":7200.9,"member_id":7,)"
       R"("re_expire_in":2592000,"refresh_token":"R","username":"bob"})",
       "token_success", "", 7200, 0, "bob"},
      {R"({"access_token":"A","expire_in":-1.5})", "token_success", "", -1, 0,
       ""},
      {R"({"access_token":"A","expire_in":1e12})", "token_success", "",
       INT32_MAX, 0, ""},
      {R"({"error":"bad","error_code":"20002","cc_id":"c1"})",
       "token_failed 20", "c1", 0, 0, ""},
      {R"({"error":null,"error_code":40010.7,"cc_id":"c2",)"
       R"("check_code_url":"http://h/captcha/c2.png"})",
       "token_failed 20", "c2", 0, 40010, ""},
      {R"({"error":"x","cc_id":""})", "token_failed 20", "", 0, 0, ""},
      // Nothing granted: not a sign-in.
      {R"({"access_token":"","refresh_token":"R"})", "token_failed 11",
       "before", 0, 0, ""},
      {R"({"expire_in":7200,"username":"bob"})", "token_failed 11", "before", 0,
       0, ""},
      {"[1,2]", "token_failed 11", "before", 0, 0, ""},
      {"", "token_failed 11", "before", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    sync_side.clear();
    io.captcha_id = "before";
    reply(200, c.body);
    auto h = make();
    ASSERT_TRUE(h->send_request("u", "p", "", "", "", "", "", ""));
    pump();
    EXPECT_EQ(sync_lines(), lines({c.line}));
    EXPECT_EQ(io.captcha_id, c.captcha_after);
    auto records = sync_side.records();
    ASSERT_EQ(records.size(), 1u);
    // Kind 11 carries no record, so there are no fields to compare; the count above has already
    // shown that exactly one report came.
    if (std::string(c.line) == "token_failed 11") {
      EXPECT_EQ(records[0], nullptr);
      continue;
    }
    ASSERT_NE(records[0], nullptr);
    EXPECT_EQ(records[0]->expire_in, c.expire_in);
    EXPECT_EQ(records[0]->error_code, c.error_code);
    EXPECT_EQ(records[0]->username, c.user);
  }
}

// The status is not judged: an error object sent with 400 is read.
TEST_F(AccessTokenTest, ErrorObjectWithAnErrorStatusIsRead) {
  reply(400, R"({"error":"invalid_grant","error_code":40024})");
  auto h = make();
  ASSERT_TRUE(h->send_request("", "", "old", "", "", "", "", ""));
  pump();
  EXPECT_EQ(sync_lines(), lines({"token_failed 20"}));
  EXPECT_EQ(sync_side.records()[0]->error_code, 40024);
  EXPECT_EQ(sync_side.records()[0]->error, "invalid_grant");
}

// The two advances, 9999 ms and 1 ms, add up to kTimeoutMs, which pins the report to the limit
// itself, neither earlier nor later.
TEST_F(AccessTokenTest, TimeoutAndTransportFailure) {
  auto h = make();
  ASSERT_TRUE(h->send_request("u", "p", "", "", "", "", "", ""));
  // No answer: nothing happens before 10 s.
  env.frame().advance(9999);
  EXPECT_TRUE(sync_lines().empty());
  env.frame().advance(1);
  EXPECT_EQ(sync_lines(), lines({"token_failed 13"}));
  pump();  // the completions of the abandoned exchange go nowhere
  EXPECT_EQ(sync_lines(), lines({"token_failed 13"}));

  sync_side.clear();
  net.w().connect_error = 10061;
  auto refused = make();
  ASSERT_TRUE(refused->send_request("u", "p", "", "", "", "", "", ""));
  pump();
  // 20 s is twice the limit: a timer left running after the transport failure would add a kind 13
  // line here.
  env.frame().advance(20000);
  EXPECT_EQ(sync_lines(), lines({"token_failed 14"}))
      << "one report, and no time-out after it";
}

// A handler carries one request: a second send on it is refused without
// any report, and the first request still completes.
TEST_F(AccessTokenTest, OneRequestPerHandler) {
  auto h = make();
  ASSERT_TRUE(h->send_request("u", "p", "", "", "", "", "", ""));
  EXPECT_FALSE(h->send_request("u", "p", "", "", "", "", "", ""));
  // The reply is supplied only now, so the first request is still waiting when the second call is
  // refused.
  reply(200, R"({"access_token":"A"})");
  pump();
  EXPECT_EQ(sync_lines(), lines({"token_success"}));
}

// The halves join as high << 32 | low: 0x01234567 and 0x89ABCDEF give 0x0123456789ABCDEF, which is
// 81985529216486895 in decimal, so swapped halves would show. The 1 after it is the mode.
TEST_F(AccessTokenTest, VerificationCarriesItsValuesBack) {
  auto h = std::make_unique<verify_account_handler>(links, "127.0.0.1", 18443,
                                                    "/oauth2/token");
  reply(200, R"({"access_token":"A","refresh_token":"R"})");
  ASSERT_TRUE(h->send_request(0x89ABCDEF, 0x01234567, 1, "u", "p", "", "", "",
                              "", "", ""));
  pump();
  EXPECT_EQ(sync_lines(), lines({"verify_success 81985529216486895 1"}));

  sync_side.clear();
  auto failed = std::make_unique<verify_account_handler>(
      links, "127.0.0.1", 18443, "/oauth2/token");
  reply(200, R"({"error":"x","error_code":20014,"cc_id":"c"})");
  ASSERT_TRUE(failed->send_request(5, 0, 2, "u", "p", "", "", "", "", "", ""));
  pump();
  // The failure line shows the kind and then the mode, 20 and 2; the account number 5 is not part
  // of it.
  EXPECT_EQ(sync_lines(), lines({"verify_failed 20 2"}));
  EXPECT_EQ(io.captcha_id, "c");
}

}  // namespace

}  // namespace engine
