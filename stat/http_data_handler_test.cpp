// The statistics plugin's HTTP channel on the real frame: replies written out
// byte for byte by small servers on 127.0.0.1, and the TLS rows of its
// connection table against the test cloud, directly and through SOCKS5 and
// HTTP proxies on loopback.
#include "stat/http_data_handler.h"

#include <gtest/gtest.h>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/loopback_servers_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/com_utility/setting_view.h"
#include "stat/stat_plugin_state.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace stat_service {

namespace {

using frame_client::proxy_info;
using frame_client::frame_client_test::connect_proxy;
using frame_client::frame_client_test::fetch;
using frame_client::frame_client_test::header_done;
using frame_client::frame_client_test::hosted_frame;
using frame_client::frame_client_test::kWait;
using frame_client::frame_client_test::loopback_server;
using frame_client::frame_client_test::socks_proxy;

using channel_fetch = fetch<http_data_handler>;

class StatChannel : public hosted_frame {
 protected:
  // The proxy and the secure switch live outside the fixture, so both are put to "no proxy, TLS
  // off" before a test and again after it; a test that sets them cannot pass them on to the next
  // one.
  void SetUp() override {
    hosted_frame::SetUp();
    frame_client::set_proxy_info_for_testing(proxy_info());
    set_secure_statistics(false);
  }
  void TearDown() override {
    frame_client::set_proxy_info_for_testing(proxy_info());
    set_secure_statistics(false);
    hosted_frame::TearDown();
  }
  ISetting* settings() {
    return dll_factory::BaseComFactory::GetInstance()->GetSetting();
  }
  // Sends `request` to 127.0.0.1:port through a new channel; its outcome is
  // checked on the frame thread by `check`.
  void run(uint16_t port,
           const std::string& request,
           const std::function<void(channel_fetch&)>& check,
           bool plain = false) {
    // The handler is made, used and destroyed on the frame thread, while the test thread only
    // holds the pointer and waits. h is read right after on_frame returns, so the block must have
    // run by then.
    std::unique_ptr<channel_fetch> h;
    on_frame([&] {
      h = std::make_unique<channel_fetch>();
      h->set_plain(plain);
      h->set_target("127.0.0.1", port);
      h->send_request(request);
    });
    ASSERT_TRUE(h->done.wait(kWait));
    on_frame([&] {
      // An outcome has to be reported exactly once; a second call shows here before check looks at
      // the result.
      EXPECT_EQ(h->calls, 1);
      check(*h);
      h.reset();
    });
  }
};

TEST_F(StatChannel, RepliesAsTheyComeOnTheWire) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // The header is well formed and its two body bytes are there, so only its size can fail it: the
  // status line and the 8192 pad bytes pass byte 8192 before the header ends.
  const std::string long_header =
      "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(8192, 'p') +
      "\r\nContent-Length: 2\r\n\r\nhi";
  // Each string of reply is one piece for the server to write. Code 0 goes with the body handed
  // over; the rows with another code expect an empty body.
  struct row {
    const char* name;
    std::vector<std::string> reply;
    int32_t code;
    std::string body;
  };
  // Sizes worth checking by hand: 4000 + 4193 gives 8193, one byte past 8192, and chunk size "a"
  // is hexadecimal for the ten bytes of 01234 and 56789. Where a second chunk follows, as " world"
  // does, it must not reach the body.
  const row rows[] = {
      {"length, in pieces",
       {ok + "Content-Length: 5\r\n\r\nhe", "llo"},
       0,
       "hello"},
      {"a body of 8193 bytes",
       {ok + "Content-Length: 8193\r\n\r\n" + std::string(4000, 'a'),
        std::string(4193, 'a')},
       0,
       std::string(8193, 'a')},
      {"header ending after byte 8192", {long_header}, 104, ""},
      {"first chunk only",
       {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world"
             "\r\n0\r\n\r\n"},
       0,
       "hello"},
      {"identity is taken as chunked",
       {ok + "transfer-encoding: identity\r\n\r\n3\r\nabc\r\n"},
       0,
       "abc"},
      {"first chunk read on",
       {ok + "Transfer-Encoding: chunked\r\n\r\n", "a\r\n01234", "56789\r\n"},
       0,
       "0123456789"},
      {"bad chunk size",
       {ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n"},
       104,
       ""},
      {"body longer than its length",
       {ok + "Content-Length: 2\r\n\r\nhello"},
       104,
       ""},
      {"neither length nor chunks", {ok + "\r\nhello"}, 104, ""},
      {"length not a number", {ok + "Content-Length: 1x\r\n\r\nh"}, 104, ""},
      {"status 404 is a reply",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"},
       0,
       "gone"},
      {"status 302 is a reply",
       {"HTTP/1.1 302 Found\r\nContent-Length: 4\r\n\r\nmove"},
       0,
       "move"},
      {"closed before the header ended", {ok + "Content-Len"}, 103, ""},
  };
  // The port given here only shapes the text of the request; the connection goes to the port given
  // to set_target, so the same bytes fit each row's server.
  const std::string request =
      frame_client::compose_http_post("/track", "127.0.0.1", 80, proxy_info());
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    loopback_server server(r.reply, header_done);
    run(server.port(), request, [&](channel_fetch& h) {
      EXPECT_EQ(h.code, r.code) << h.detail;
      EXPECT_EQ(h.body, r.body);
      EXPECT_FALSE(h.secure_request());
    });
    EXPECT_EQ(server.request(), request);
  }
}

class StatChannelTls : public StatChannel {
 protected:
  void SetUp() override {
    StatChannel::SetUp();
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    setting_view::set_string(settings(), "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(settings(), "server", "https_stat_port",
                            cloud_.https_port());
    ASSERT_TRUE(cloud_.put_content("dl/a.txt", "secret body"));
    get_ = frame_client::compose_http_get(
        "/dl/a.txt", "127.0.0.1", cloud_.http_port(), proxy_info(), false);
    // Has to follow the base SetUp, which turns the switch off; the inherited TearDown turns it
    // off again.
    set_secure_statistics(true);
  }
  void fetch_secret(bool plain = false) {
    // The target names the plain port: only TLS to "https_stat_port" gets
    // the file over TLS.
    run(
        cloud_.http_port(), get_,
        [&](channel_fetch& h) {
          EXPECT_EQ(h.code, 0) << h.detail;
          EXPECT_EQ(h.body, "secret body");
          EXPECT_EQ(h.secure_request(), !plain);
        },
        plain);
  }
  cloud_testing::test_cloud cloud_;
  std::string get_;
};

TEST_F(StatChannelTls, SecureRequestsGoToTheStatisticsTlsPort) {
  fetch_secret();

  socks_proxy socks(cloud_.https_port());
  frame_client::set_proxy_info_for_testing(frame_client::test_proxy(
      frame_client::proxy_type_socks5, "127.0.0.1", socks.port()));
  fetch_secret();
  // The fetch alone does not prove the route, so the address asked of the proxy is compared with
  // the TLS port too; join comes first so that the proxy is done before its fields are read.
  socks.join();
  EXPECT_EQ(socks.asked, "127.0.0.1:" + std::to_string(cloud_.https_port()));

  // Through an HTTP proxy the request travels in a tunnel to the same port,
  // never in clear.
  connect_proxy tunnel(cloud_.https_port());
  frame_client::set_proxy_info_for_testing(frame_client::test_proxy(
      frame_client::proxy_type_http, "127.0.0.1", tunnel.port()));
  fetch_secret();
  tunnel.join();
  EXPECT_EQ(tunnel.tunnel_request.rfind(
                "CONNECT 127.0.0.1:" + std::to_string(cloud_.https_port()) +
                    " HTTP/1.1\r\n",
                0),
            0u)
      << tunnel.tunnel_request;
  ASSERT_FALSE(tunnel.first_relayed.empty());
  // A TLS record begins with its content type, and 0x16 is handshake: the first byte inside the
  // tunnel belongs to a TLS hello and not to the GET, which would begin with 'G'.
  EXPECT_EQ(tunnel.first_relayed[0], '\x16');

  // A plain handler connects to the target as given.
  frame_client::set_proxy_info_for_testing(proxy_info());
  // The secure switch is still on here, so this shows that set_plain overrides it: the request
  // goes to the cloud's plain port and secure_request() is false.
  fetch_secret(/*plain=*/true);
}

}  // namespace

}  // namespace stat_service
