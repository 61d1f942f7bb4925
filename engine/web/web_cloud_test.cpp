// The account, web and storage requests on the real frame (the host with
// the framework and the stand-in plugins) against the test cloud: a sign-in
// with a password and a refresh once the access token has expired, the web
// commands changing the cloud's tree, the phone and link requests, a
// thumbnail, the connectivity test, and the requests as the server captured
// them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/cmd/json_reader.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/utils/base64.h"
#include "engine/core/worker_threads.h"
#include "engine/web/access_token_handlers.h"
#include "engine/web/http_tester.h"
#include "engine/web/phone_handlers.h"
#include "engine/web/public_link_handlers.h"
#include "engine/web/share_link_handlers.h"
#include "engine/web/thumbnail_handler.h"
#include "engine/web/web_command_handlers.h"
#include "engine/web/web_test_util.h"
#include "engine/web/web_timer.h"
#include "platform/config/service_ini.h"
#include "platform/sync/event.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace engine {

namespace {

using frame_client::frame_client_test::kWait;
using json = nlohmann::json;

json parse(const std::string& text) {
  return read_json(text);
}

// Two threads share this fixture. The test body runs on gtest's thread, while the handlers are
// created, used and destroyed on the frame thread through on_frame. The recorders are the meeting
// point: io_ takes the outcomes counted by run_and_wait, sync_ takes the token and thumbnail lines
// awaited with wait_lines.
class WebCloudTest : public frame_client::frame_client_test::hosted_frame {
 protected:
  // The order matters: the ports and the CA file are known once the cloud has started, and the
  // settings must be in place before a handler sends. A failed ASSERT here skips the test body,
  // but gtest still calls TearDown.
  void SetUp() override {
    hosted_frame::SetUp();
    // ZEMBRA_BIN_DIR must be set in the environment, because the string is built straight from
    // what getenv returns.
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    // The CA file lets the client verify the certificate of the test cloud, and the port below
    // leads its TLS requests to the cloud's own listener.
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                            cloud_.https_port());
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    // The handlers' own limits (6-20 s) are for a real network; a loaded
    // test machine may take longer than that for one TLS exchange.
    set_min_request_timeout_for_testing(kWait);
    ASSERT_TRUE(start_engine_threads());
    // The counter changes under lock_, so a waiter in run_and_wait can't miss the change between
    // testing its predicate and going to sleep.
    io_.on_add = [this] {
      std::lock_guard<std::mutex> g(lock_);
      ++notified_;
      told_.notify_all();
    };
    // links_ holds plain pointers into this fixture and is handed to each handler, so a handler
    // must be gone before the fixture is. One sync_ object plays three roles: dispatcher,
    // thumbnail receiver and source of storage tokens.
    links_.io = &io_;
    links_.dispatcher = &sync_;
    links_.thumbnails = &sync_;
    links_.storage_tokens = &sync_;
    json seeded = control("POST", "/ctl/seed",
                          R"({"accounts":[{"name":"alice","password":"pw",)"
                          R"("email":"a@x.cn"}]})");
    // The cloud assigns the user id, so the tests build their requests from this value instead of
    // a fixed number.
    alice_ = seeded["accounts"][0]["user_id"].get<uint64_t>();
  }
  void TearDown() override {
    // The engine threads stop while the hosted frame still exists. The timeout floor and the ini
    // path are set through free functions and would otherwise carry over into the next test of the
    // process.
    stop_engine_threads();
    set_min_request_timeout_for_testing(0);
    platform::set_service_ini_path(std::string());
    hosted_frame::TearDown();
  }

  json control(const std::string& method,
               const std::string& target,
               const std::string& body = {}) {
    cloud_testing::http_reply r = cloud_.control(method, target, body);
    // EXPECT and not ASSERT, since a fatal gtest assertion can't be used in a function that
    // returns a value. After a wrong status the body is still parsed and returned.
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return parse(r.body);
  }
  // Runs `start` on the frame thread, then waits for `n` more notifications
  // of the network command object.
  void run_and_wait(const std::function<void()>& start, int n = 1) {
    // The goal is fixed before `start` runs, so a notification that arrives before the wait begins
    // still counts. With notified_ at 3 and n = 1 the goal is 4, and the wait returns at once if 4
    // has already been reached.
    int goal = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      goal = notified_ + n;
    }
    // lock_ must be free here: on_add takes it, and a request that fails at once notifies from
    // inside `start`.
    on_frame(start);
    std::unique_lock<std::mutex> g(lock_);
    // The predicate covers spurious wake-ups. On a timeout the ASSERT leaves this helper only; the
    // calling test goes on with its next line.
    ASSERT_TRUE(told_.wait_for(g, std::chrono::milliseconds(kWait),
                               [&] { return notified_ >= goal; }));
  }
  std::vector<std::string> io_calls() {
    std::vector<std::string> out;
    // The list is copied on the frame thread, where the handlers report, so it isn't read while a
    // notification is being added.
    on_frame([&] { out = io_.calls; });
    return out;
  }
  // The bodies of the requests the cloud logged for `path`, in order.
  std::vector<std::string> logged_bodies(const std::string& path) {
    std::vector<std::string> out;
    // The log needs a named object: looping directly over control(...)["entries"] would refer into
    // a temporary that is already destroyed.
    const json log = control("GET", "/ctl/log");
    for (const json& e : log["entries"]) {
      const std::string target = e["target"];
      // The query is cut off before comparing, so "/a?x=1" matches "/a". Without a '?' find
      // returns npos and substr keeps the whole target.
      if (target.substr(0, target.find('?')) == path)
        out.push_back(base64_decode(e["body_b64"].get<std::string>()));
    }
    return out;
  }
  // The expected request bodies take the client's keys from the same service.ini that SetUp
  // selected, so the tests hold no copy of them.
  std::string key(int kind) {
    return platform::service_ini_value("app_keys",
                                       "kind" + std::to_string(kind), "");
  }

  cloud_testing::test_cloud cloud_;
  web_test::recording_results io_;
  web_test::recording_sync_side sync_;
  web_links links_;
  uint64_t alice_ = 0;
  std::mutex lock_;
  std::condition_variable told_;
  // Counts up for the whole test and is never set back, which is why run_and_wait works with a
  // goal relative to the current value.
  int notified_ = 0;  // guarded by lock_
};

// Sign in with the password, let the access token expire on the cloud's
// clock, then refresh: each request as the server took it.
TEST_F(WebCloudTest, SignInThenRefreshAfterExpiry) {
  std::unique_ptr<apply_access_token_handler> h;
  on_frame([&] {
    h = std::make_unique<apply_access_token_handler>(
        links_, "127.0.0.1", cloud_.https_port(), "/oauth2/token");
    h->send_request("alice", "pw", "", "", "Linux 6.1", "1920x1080", "1.0",
                    "00-11");
  });
  // wait_lines takes the total number of lines so far, not the number of new ones; the second
  // sign-in below therefore waits for 2.
  ASSERT_TRUE(sync_.wait_lines(1));
  ASSERT_EQ(sync_.lines()[0], "token_success");
  const std::shared_ptr<Access_Token_Info> first = sync_.records()[0];
  EXPECT_EQ(first->expire_in, 7200);
  EXPECT_EQ(first->username, "alice");
  EXPECT_FALSE(first->access_token.empty());
  EXPECT_EQ(control("GET", "/ctl/state")["credentials"]["access_token"], 1);

  // The token lives 7200 seconds, so moving the cloud's clock by 7201 puts it one second past its
  // end without any real waiting. The count is then read with a default of 0, which also covers a
  // reply that has no such entry.
  control("POST", "/ctl/clock", R"({"offset":7201})");
  EXPECT_EQ(
      control("GET", "/ctl/state")["credentials"].value("access_token", 0), 0)
      << "expired";
  on_frame([&] {
    h = std::make_unique<apply_access_token_handler>(
        links_, "127.0.0.1", cloud_.https_port(), "/oauth2/token");
    // An empty name and password together with a refresh token select the refresh_token grant, as
    // the second logged body confirms.
    h->send_request("", "", first->refresh_token, "", "", "", "", "");
    // The template kept nothing: a new handler has no device facts.
  });
  ASSERT_TRUE(sync_.wait_lines(2));
  ASSERT_EQ(sync_.lines()[1], "token_success");
  const auto second = sync_.records()[1];
  EXPECT_NE(second->access_token, first->access_token);
  EXPECT_NE(second->refresh_token, first->refresh_token);
  EXPECT_EQ(control("GET", "/ctl/state")["credentials"]["access_token"], 1);
  // The handler is destroyed on the frame thread. If it were left to the end of the test, the
  // unique_ptr would destroy it on gtest's thread.
  on_frame([&] { h.reset(); });

  const auto bodies = logged_bodies("/oauth2/token");
  ASSERT_EQ(bodies.size(), 2u);
  // The whole body is compared, so the order of the fields counts as well. The arguments appear
  // changed: "Linux 6.1" is escaped to "Linux%206.1" and the version "1.0" gets the prefix "PC".
  EXPECT_EQ(bodies[0], "client_id=" + key(0) + "&client_secret=" + key(1) +
                           "&username=alice&password=pw&grant_type=password"
                           "&site=11&resolution=1920x1080"
                           "&os_version=Linux%206.1&client_version=PC1.0"
                           "&mac=00-11");
  // Empty device facts are still sent as empty fields, and client_version shrinks to the bare
  // prefix "PC".
  EXPECT_EQ(bodies[1], "refresh_token=" + first->refresh_token +
                           "&grant_type=refresh_token&client_id=" + key(0) +
                           "&client_secret=" + key(1) +
                           "&resolution=&os_version=&client_version=PC&mac=");
}

// A captcha demand, the picture fetched from the path of its link, and the
// answer sent with the next password grant.
TEST_F(WebCloudTest, CaptchaRoad) {
  control("POST", "/ctl/captcha", R"({"user":"alice","require":true})");
  std::unique_ptr<apply_access_token_handler> h;
  on_frame([&] {
    h = std::make_unique<apply_access_token_handler>(
        links_, "127.0.0.1", cloud_.https_port(), "/oauth2/token");
    h->send_request("alice", "pw", "", "", "", "", "", "");
  });
  ASSERT_TRUE(sync_.wait_lines(1));
  // The line and the record carry different numbers: the notification says 20, while the record
  // keeps the server's full code 20014.
  EXPECT_EQ(sync_.lines()[0], "token_failed 20");
  const auto demand = sync_.records()[0];
  EXPECT_EQ(demand->error_code, 20014);
  const std::string prefix =
      platform::service_ini_value("web", "captcha_url_prefix", "");
  // rfind with position 0 tests for a leading prefix. It is an ASSERT because the substr further
  // down cuts off exactly this prefix to get the path.
  ASSERT_EQ(demand->check_code_url.rfind(prefix, 0), 0u);
  std::string kept;
  on_frame([&] { kept = io_.captcha_id; });
  EXPECT_EQ(kept, demand->cc_id);

  std::unique_ptr<get_login_captcha_handler> captcha;
  run_and_wait([&] {
    captcha = std::make_unique<get_login_captcha_handler>(links_, "127.0.0.1",
                                                          cloud_.http_port());
    // The 20014 is passed as a context value and comes back unchanged with the picture, which the
    // check of images[0].context relies on.
    captcha->send_request(demand->check_code_url.substr(prefix.size()), 20014);
  });
  on_frame([&] {
    ASSERT_EQ(io_.images.size(), 1u);
    // The first four bytes of the PNG signature. The hex escape ends at 'P', which is no hex
    // digit, so the literal is four characters long.
    EXPECT_EQ(io_.images[0].bytes.substr(0, 4), "\x89PNG");
    EXPECT_EQ(io_.images[0].context, 20014);
    captcha.reset();
  });

  const std::string answer =
      control("GET", "/ctl/codes")["captchas"][demand->cc_id];
  on_frame([&] {
    h = std::make_unique<apply_access_token_handler>(
        links_, "127.0.0.1", cloud_.https_port(), "/oauth2/token");
    // The call passes the answer but not the captcha id. The id still has to appear in the body
    // checked at the end, so it must survive outside the handler that received the demand.
    h->send_request("alice", "pw", "", answer, "", "", "", "");
  });
  ASSERT_TRUE(sync_.wait_lines(2));
  EXPECT_EQ(sync_.lines()[1], "token_success");
  on_frame([&] {
    EXPECT_TRUE(io_.captcha_id.empty()) << "cleared by the success";
    h.reset();
  });
  EXPECT_NE(logged_bodies("/oauth2/token")[1].find("&check_code=" + answer +
                                                   "&cc_id=" + demand->cc_id),
            std::string::npos);
}

TEST_F(WebCloudTest, WebCommandsChangeTheCloudTree) {
  const std::string sid =
      control("POST", "/ctl/session",
              R"({"user_id":)" + std::to_string(alice_) + "}")["session"];
  std::unique_ptr<vcmd_add_cloud_dir_handler> add;
  std::unique_ptr<vcmd_rename_node_handler> rename;
  std::unique_ptr<vcmd_get_shared_list_handler> list;
  std::unique_ptr<vcmd_account_details_handler> details;
  on_frame([&] {
    add = std::make_unique<vcmd_add_cloud_dir_handler>(links_, "127.0.0.1",
                                                       cloud_.http_port());
    rename = std::make_unique<vcmd_rename_node_handler>(links_, "127.0.0.1",
                                                        cloud_.http_port());
    list = std::make_unique<vcmd_get_shared_list_handler>(links_, "127.0.0.1",
                                                          cloud_.http_port());
    details = std::make_unique<vcmd_account_details_handler>(
        links_, "127.0.0.1", cloud_.http_port());
  });
  // One request at a time: a handler ignores a new request while its last is under way, and the
  // missing notification would let run_and_wait time out. The second call repeats a folder that
  // now exists and the third uses a session the cloud doesn't know; both must bring back the
  // server's own error codes.
  run_and_wait([&] { add->send_request(alice_, sid, "/new dir"); });
  run_and_wait([&] { add->send_request(alice_, sid, "/new dir"); });
  run_and_wait([&] { add->send_request(alice_, "00", "/x"); });
  run_and_wait([&] {
    rename->send_request(alice_, sid, "/new dir", 1, "renamed", false);
  });
  run_and_wait([&] { list->send_request(alice_, sid); });
  run_and_wait([&] { details->send_request(alice_); });
  // The order is fixed because each request was awaited before the next was sent.
  EXPECT_EQ(io_calls(),
            web_test::lines({"add_dir_success 1", "add_dir_failed 10724",
                             "add_dir_failed 10301", "rename_success 1",
                             "shared_list_success 0", "details_success"}));
  on_frame([&] {
    EXPECT_EQ(io_.details.email, "a@x.cn");
    EXPECT_EQ(io_.details.uid, alice_);
    add.reset();
    rename.reset();
    list.reset();
    details.reset();
  });
  json tree = control("GET", "/ctl/tree?user_id=" + std::to_string(alice_));
  // One entry shows that the two refused additions left nothing behind and that the rename moved
  // the folder instead of copying it.
  ASSERT_EQ(tree["entries"].size(), 1u);
  EXPECT_EQ(tree["entries"][0]["path"], "/renamed");

  // Over TLS by default, as the server's log shows, with the JSON inside the
  // multipart form as the server took it.
  const json log = control("GET", "/ctl/log");
  for (const json& e : log["entries"]) {
    // The handlers were built with the cloud's plain HTTP port, yet the log must name the https
    // listener for these requests.
    if (e["target"] == "/client1") {
      EXPECT_EQ(e["listener"], "https");
    }
  }
  const auto bodies = logged_bodies("/client1");
  ASSERT_GE(bodies.size(), 1u);
  EXPECT_NE(
      bodies[0].find("\r\n\r\n{\"ACTION\":\"addDir\",\"PARA\":{\"uid\":\"" +
                     std::to_string(alice_) + "\",\"sid\":\"" + sid +
                     "\",\"path\":\"L25ldyBkaXI=\"}}\r\n--"),
      std::string::npos)
      << bodies[0];
}

TEST_F(WebCloudTest, PhoneCodeRegistrationAndSms) {
  // The peer id belongs to the process, not to the fixture, so the test empties it again at its
  // end.
  dll_factory::peer_id_text_set("PEER");
  std::unique_ptr<send_phone_code_handler> code;
  std::unique_ptr<register_phone_handler> reg;
  std::unique_ptr<vcmd_send_phone_sms_handler> sms;
  on_frame([&] {
    code = std::make_unique<send_phone_code_handler>(links_, "127.0.0.1", 443);
    reg = std::make_unique<register_phone_handler>(links_, "127.0.0.1",
                                                   cloud_.http_port());
    sms =
        std::make_unique<vcmd_send_phone_sms_handler>(links_, "127.0.0.1", 443);
  });
  // This ASSERT leaves the lambda only. If the handler refuses the request, no notification
  // follows and run_and_wait fails by its timeout as well.
  run_and_wait([&] { ASSERT_TRUE(code->send_request("13800138000")); });
  const std::string sent =
      control("GET", "/ctl/codes")["phone_codes"]["13800138000"];
  // MD5 of "s3cret".
  run_and_wait([&] {
    reg->send_request("13800138000", "3333f68d413618c6985ea177ad855397", sent);
  });
  // The same number and code once more: the cloud must turn the second registration away, which
  // arrives as "register_result 154" and not as a success.
  run_and_wait([&] {
    reg->send_request("13800138000", "3333f68d413618c6985ea177ad855397", sent);
  });
  // The 4 and the "t" are handed back in the notification, so the expected line is "sms_success 4
  // t".
  run_and_wait(
      [&] { sms->send_request(alice_, "00", "13800138000", "", 4, "t"); });
  EXPECT_EQ(io_calls(),
            web_test::lines({"phone_code 0", "register_success 13800138000",
                             "register_result 154", "sms_success 4 t"}));
  on_frame([&] {
    code.reset();
    reg.reset();
    sms.reset();
  });
  json log = control("GET", "/ctl/sms");
  // Four requests but two messages: the phone code and the install text. The two registrations
  // send none.
  ASSERT_EQ(log["sms"].size(), 2u);
  EXPECT_EQ(log["sms"][1]["act"], "install");
  dll_factory::peer_id_text_set(std::string());
}

TEST_F(WebCloudTest, LinksAndThumbnails) {
  const std::string sid_hex =
      control("POST", "/ctl/session",
              R"({"user_id":)" + std::to_string(alice_) + "}")["session"];
  const std::string rid =
      control("POST", "/ctl/authcode",
              R"({"user_id":)" + std::to_string(alice_) + "}")["authcode"];
  // The space in the folder's name is there for the escaping check at the end of the test.
  control("POST", "/ctl/tree",
          R"({"user_id":)" + std::to_string(alice_) +
              R"(,"op":"mkdir","path":"/a b"})");
  // Set before a handler exists, so the frame thread can't be reading it yet. The thumbnail
  // request gets its token through links_.storage_tokens, which points at sync_.
  sync_.storage_token =
      control("POST", "/ctl/storage_token",
              R"({"user_id":)" + std::to_string(alice_) + "}")["token"];
  ASSERT_TRUE(cloud_.put_content("thumb/F1D", "JPEG"));

  std::unique_ptr<vcmd_create_share_link_handler> link;
  std::unique_ptr<public_link_handler> open;
  std::unique_ptr<close_public_link_handler> close;
  std::unique_ptr<thumbnail_pool> thumbs;
  on_frame([&] {
    link = std::make_unique<vcmd_create_share_link_handler>(
        links_, "127.0.0.1", cloud_.https_port());
    open = std::make_unique<public_link_handler>(links_, "127.0.0.1", 80);
    close =
        std::make_unique<close_public_link_handler>(links_, "127.0.0.1", 80);
    thumbs = std::make_unique<thumbnail_pool>(links_, "127.0.0.1", 80);
  });
  run_and_wait([&] {
    link->send_request(alice_, "a@x.cn", sid_hex, "pc", 0, 0, rid, u"/a b");
  });
  std::string sid_raw;
  // The share link takes the session as hex text, the public link requests take its raw bytes.
  // Each pair of digits becomes one byte, so "0fa0" gives the two bytes 0x0f and 0xa0.
  for (size_t i = 0; i < sid_hex.size(); i += 2)
    sid_raw.push_back(
        static_cast<char>(std::stoi(sid_hex.substr(i, 2), 0, 16)));
  public_link_open_request r;
  r.user_id = alice_;
  r.sid = sid_raw;
  r.user_name = "alice";
  r.gcid = "\x0f\xa0";
  r.django_id = "d1";
  r.file_path = u"/home/u/a b.txt";
  r.file_host = "host";
  r.file_size = 12;
  r.update_time = 1700000000;
  run_and_wait([&] { open->send_request(r); });
  std::string key;
  on_frame([&] { key = io_.share_key; });
  // The close request below needs the key that opening the link produced, so the test can't go on
  // without it.
  ASSERT_FALSE(key.empty());
  public_link_close_request c;
  c.user_id = alice_;
  c.sid = sid_raw;
  c.context = 5;
  c.share_key = key;
  run_and_wait([&] { close->send_request(c); });
  // Thumbnails report to sync_ and not to io_, so run_and_wait would never see them. Nothing else
  // in this test has written a line to sync_, hence the total of 1.
  on_frame([&] { thumbs->do_get_thumbnail_io("/a.jpg", 0, "F1D"); });
  ASSERT_TRUE(sync_.wait_lines(1));
  EXPECT_EQ(sync_.lines(), web_test::lines({"thumb_data /a.jpg 0 JPEG"}));

  const auto calls = io_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "share_link_success");
  // Only the start is compared, since the rest of the link is chosen by the server.
  EXPECT_EQ(calls[1].rfind("public_link_success http://", 0), 0u) << calls[1];
  EXPECT_EQ(calls[2], "close_link_success 5");
  on_frame([&] {
    EXPECT_EQ(io_.creator, "alice");
    link.reset();
    open.reset();
    close.reset();
    thumbs.reset();
  });
  // The share link's path escaped in the query, as the server saw it.
  bool seen = false;
  const json log = control("GET", "/ctl/log");
  for (const json& e : log["entries"]) {
    const std::string target = e["target"];
    if (target.rfind("/interface/client/clientInteract.php", 0) == 0) {
      seen = true;
      // The trailing '&' makes sure that the value ends there. In the path the space is escaped
      // but the slash is kept; in the email the '@' becomes "%40".
      EXPECT_NE(target.find("&PATH=/a%20b&"), std::string::npos) << target;
      EXPECT_NE(target.find("?email=a%40x.cn&"), std::string::npos) << target;
    }
    if (target.rfind("/rest/1.0/image", 0) == 0) {
      bool cookie = false;
      for (const json& h : e["headers"])
        cookie |= h[0] == "Cookie" && h[1] == "DJANGO_UID=uid;DJANGO_ACL=acl";
      EXPECT_TRUE(cookie);
    }
  }
  EXPECT_TRUE(seen);
}

// Records each outcome as "result:id". The entry is added before the event is set, so a test that
// wakes up finds it in the list.
class test_listener : public http_test_result {
 public:
  void on_test_result(int32_t result, int32_t id) override {
    results.push_back(std::to_string(result) + ":" + std::to_string(id));
    done.set();
  }
  std::vector<std::string> results;
  // Auto-reset, so each successful wait uses up one outcome and the same event serves the three
  // tests in turn.
  platform::event done{platform::event::auto_reset};
};

TEST_F(WebCloudTest, ConnectivityTester) {
  // A loopback listener that accepts and never answers: reachable all the
  // same, since the test only connects.
  const int mute = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mute, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The kernel completes the handshake for a listening socket by itself, so the connection
  // succeeds although accept is never called.
  ASSERT_EQ(::listen(mute, 4), 0);
  // The bind used port 0, which lets the system pick a free port; the number has to be read back
  // here.
  ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t mute_port = ntohs(addr.sin_port);

  // Declared before the tester, which keeps a pointer to it.
  test_listener listener;
  std::unique_ptr<http_tester> t;
  on_frame([&] {
    t = std::make_unique<http_tester>(&listener, 3);
    t->Test("127.0.0.1", "/", cloud_.http_port());
  });
  ASSERT_TRUE(listener.done.wait(kWait));
  on_frame([&] { t->Test("127.0.0.1", "/", mute_port); });
  ASSERT_TRUE(listener.done.wait(kWait));
  // A port nobody listens on: the cloud's, once it has stopped.
  const uint16_t port = cloud_.http_port();
  ASSERT_TRUE(cloud_.stop());
  on_frame([&] { t->Test("127.0.0.1", "/", port); });
  ASSERT_TRUE(listener.done.wait(kWait));
  on_frame([&] {
    // The number after the colon is the id 3 given to the constructor. The first two targets
    // accept a connection and give 1; the stopped cloud gives 2.
    EXPECT_EQ(listener.results, web_test::lines({"1:3", "1:3", "2:3"}));
    EXPECT_FALSE(t->busy());
    t.reset();
  });
  ::close(mute);
}

}  // namespace

}  // namespace engine
