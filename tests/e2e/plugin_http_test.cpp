// The plugins' HTTP exchange handlers (the notifications plugin's and the
// update plugin's) on the real frame: against a raw loopback listener that
// answers with exact bytes, through SOCKS5 and HTTP proxies on loopback, and
// against the test cloud with its fault rules, plain and over verified TLS.
#include <gtest/gtest.h>

#include <memory>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/loopback_servers_test_util.h"
#include "common/asyn_io_frame/plugin/cmd_http_data_handler.h"
#include "common/asyn_io_frame/plugin/http_data_handler.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/com_utility/setting_view.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace plugin_client {

namespace {

using frame_client::proxy_info;
using frame_client::proxy_type_http;
using frame_client::proxy_type_socks5;
using frame_client::set_proxy_info_for_testing;
using frame_client::test_proxy;
using frame_client::frame_client_test::header_done;
using frame_client::frame_client_test::hosted_frame;
using frame_client::frame_client_test::kWait;
using frame_client::frame_client_test::loopback_server;
using frame_client::frame_client_test::socks_proxy;

struct outcome {
  int calls = 0;
  int32_t code = 0;  // 0 for a body
  int32_t detail = 0;
  std::string body;
  std::vector<uint32_t> asked;  // get_more_body's lengths
};

// Records the one outcome, resets and signals; read it on the frame thread.
template <class Base>
class exchange : public Base {
 public:
  void got_body(const uint8_t* data, uint32_t length) {
    result.body.assign(reinterpret_cast<const char*>(data), length);
    finish();
  }
  void got_error(int32_t code, int32_t detail) {
    result.code = code;
    result.detail = detail;
    finish();
  }
  bool get_more_body(frame_client::asyn_io_operation*,
                     uint32_t length) override {
    result.asked.push_back(length);
    return true;
  }
  outcome result;
  platform::event done{platform::event::manual_reset};

 private:
  void finish() {
    ++result.calls;
    this->reset();
    done.set();
  }
};

class cmd_exchange : public exchange<cmd_http_data_handler> {
 public:
  void handle_response(const uint8_t* d, uint32_t n) override {
    got_body(d, n);
  }
  void handle_network_error(int32_t c, int32_t d) override { got_error(c, d); }
};

class update_exchange : public exchange<http_data_handler> {
 public:
  void on_response(const uint8_t* d, uint32_t n) override { got_body(d, n); }
  void on_error(int32_t c, int32_t d) override { got_error(c, d); }
};

// What a row expects of each handler.
struct expect {
  int32_t code;
  std::string body;
};

class PluginHttp : public hosted_frame {
 protected:
  void TearDown() override {
    set_proxy_info_for_testing(proxy_info());
    hosted_frame::TearDown();
  }
  // One exchange of `request` to 127.0.0.1:port through a new H made on the
  // frame thread (secure: TLS, for the notifications handler).
  template <class H>
  outcome run(uint16_t port, const std::string& request, bool secure = false) {
    std::unique_ptr<H> h;
    on_frame([&] {
      h = std::make_unique<H>();
      h->set_target("127.0.0.1", port);
      if constexpr (std::is_same_v<H, cmd_exchange>)
        h->set_secure(secure);
      h->send_request(request);
    });
    EXPECT_TRUE(h->done.wait(kWait));
    outcome o;
    on_frame([&] {
      o = h->result;
      h.reset();
    });
    EXPECT_EQ(o.calls, 1);
    return o;
  }
  static void check(const outcome& o, const expect& e) {
    EXPECT_EQ(o.code, e.code) << o.detail;
    if (e.code == 0) {
      EXPECT_EQ(o.body, e.body);
    }
  }
  static std::string get(const std::string& path, uint16_t port) {
    http_header_wrapper w;
    w.set_target("127.0.0.1", port);
    std::string text;
    w.compose_get(&text, path);
    return text;
  }
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";

TEST_F(PluginHttp, RawLoopbackScripts) {
  struct row {
    const char* name;
    std::vector<std::string> reply;
    expect cmd;
    expect update;
  };
  const std::string b8193(8193, 'q');
  const std::string full_header = kOk + "X: " + std::string(8192, 'h');
  const row rows[] = {
      {"404 with 2 bytes",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}"},
       {0, "{}"},
       {0, "{}"}},
      {"one read",
       {kOk + "Content-Length: 5\r\n\r\nhello"},
       {0, "hello"},
       {0, "hello"}},
      {"length 0", {kOk + "Content-Length: 0\r\n\r\n"}, {0, ""}, {0, ""}},
      {"8193 in pieces",
       {kOk + "Content-Length: 8193\r\n\r\n", b8193.substr(0, 4000),
        b8193.substr(4000, 4000), b8193.substr(8000)},
       {0, b8193},
       {0, b8193}},
      {"chunked",
       {kOk + "Transfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n",
        "6\r\n world\r\n0\r\n\r\n"},
       {104, ""},
       {0, "hello world"}},
      {"8192-byte header", {full_header.substr(0, 8192)}, {104, ""}, {104, ""}},
      {"closed mid-body",
       {kOk + "Content-Length: 10\r\n\r\nabc"},
       {103, ""},
       {103, ""}},
      {"length above 1 MiB",
       {kOk + "Content-Length: 1048577\r\n\r\n"},
       {104, ""},
       {104, ""}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      loopback_server server(r.reply, header_done);
      check(run<cmd_exchange>(server.port(), get("/n", server.port())), r.cmd);
      EXPECT_EQ(server.request().rfind("GET /n HTTP/1.1\r\n", 0), 0u);
    }
    {
      loopback_server server(r.reply, header_done);
      check(run<update_exchange>(server.port(), get("/u", server.port())),
            r.update);
    }
  }
}

TEST_F(PluginHttp, LongRequestGoesOutWholeInTwoSegments) {
  std::string request = "GET /long HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  request.append(70000 - request.size() - 4, 'p');
  request += "\r\n\r\n";
  ASSERT_EQ(request.size(), 70000u);
  auto whole = [&](const std::string& got) {
    return got.size() >= request.size();
  };
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "update" : "notifications");
    loopback_server server({kOk + "Content-Length: 2\r\n\r\nok"}, whole);
    const outcome o = which ? run<update_exchange>(server.port(), request)
                            : run<cmd_exchange>(server.port(), request);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.body, "ok");
    // Asked before each segment with the one before's length: 65,535 bytes,
    // then the remaining 4,465.
    EXPECT_EQ(o.asked, (std::vector<uint32_t>{0, 65535}));
    EXPECT_EQ(server.request(), request);
  }
}

TEST_F(PluginHttp, ProxiesCarryBothHandlers) {
  const std::string reply = kOk + "Content-Length: 2\r\n\r\nok";
  {
    // SOCKS5: the proxy is asked for the target and relays.
    loopback_server server({reply}, header_done);
    socks_proxy proxy(server.port());
    set_proxy_info_for_testing(
        test_proxy(proxy_type_socks5, "127.0.0.1", proxy.port()));
    check(run<update_exchange>(server.port(), get("/s", server.port())),
          {0, "ok"});
    proxy.join();
    EXPECT_EQ(proxy.asked, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.request().rfind("GET /s HTTP/1.1\r\n", 0), 0u);
  }
  {
    // HTTP proxy: the connection goes to the proxy, which gets the request
    // in absolute form (the target port is never contacted).
    loopback_server proxy({reply}, header_done);
    set_proxy_info_for_testing(
        test_proxy(proxy_type_http, "127.0.0.1", proxy.port()));
    check(run<update_exchange>(9, get("/h", 9)), {0, "ok"});
    EXPECT_EQ(proxy.request().rfind("GET http://127.0.0.1:9/h HTTP/1.1\r\n", 0),
              0u);
  }
  // The notifications handler follows the setting as well: SOCKS5.
  {
    loopback_server server({reply}, header_done);
    socks_proxy proxy(server.port());
    set_proxy_info_for_testing(
        test_proxy(proxy_type_socks5, "127.0.0.1", proxy.port()));
    check(run<cmd_exchange>(server.port(), "GET /d HTTP/1.1\r\n\r\n"),
          {0, "ok"});
    proxy.join();
    EXPECT_EQ(proxy.asked, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.request(), "GET /d HTTP/1.1\r\n\r\n");
  }
}

class PluginHttpCloud : public PluginHttp {
 protected:
  void SetUp() override {
    PluginHttp::SetUp();
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ASSERT_TRUE(cloud_.put_content("dl/a.txt", "hello world"));
    ASSERT_TRUE(cloud_.put_content("dl/big.bin", std::string(8193, 'z')));
  }
  cloud_testing::test_cloud cloud_;
};

TEST_F(PluginHttpCloud, TestCloudWithFaultRules) {
  struct row {
    const char* name;
    const char* path;
    std::string rule;  // applied to each handler's request, or none
    expect cmd;
    expect update;
  };
  const row rows[] = {
      {"plain", "/dl/a.txt", "", {0, "hello world"}, {0, "hello world"}},
      {"404 with 2 bytes",
       "/dl/a.txt",
       R"({"match":{"path":"/dl/a.txt"},"action":"status","http":404,"body":"{}"})",
       {0, "{}"},
       {0, "{}"}},
      {"8193 in pieces",
       "/dl/big.bin",
       R"({"match":{"path":"/dl/big.bin"},"action":"throttle","bytes_per_s":200000})",
       {0, std::string(8193, 'z')},
       {0, std::string(8193, 'z')}},
      {"chunked",
       "/dl/a.txt",
       R"({"match":{"path":"/dl/a.txt"},"action":"chunked","chunk_size":4})",
       {104, ""},
       {0, "hello world"}},
      {"closed mid-body",
       "/dl/a.txt",
       R"({"match":{"path":"/dl/a.txt"},"action":"close","when":"after_bytes:3"})",
       {103, ""},
       {103, ""}},
  };
  const uint16_t port = cloud_.http_port();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each rule applies once: once for each handler's request.
    if (!r.rule.empty()) {
      ASSERT_NE(cloud_.add_rule(r.rule), 0) << cloud_.last_error();
    }
    check(run<cmd_exchange>(port, get(r.path, port)), r.cmd);
    if (!r.rule.empty()) {
      ASSERT_NE(cloud_.add_rule(r.rule), 0) << cloud_.last_error();
    }
    check(run<update_exchange>(port, get(r.path, port)), r.update);
    ASSERT_TRUE(cloud_.clear_rules());
  }
}

// Over TLS through an HTTP proxy the update handler opens the proxy's
// CONNECT tunnel, reads its answer, makes the TLS handshake with the target
// through it and asks in origin form: the proxy sees the tunnel request
// alone, never the request in clear.
TEST_F(PluginHttpCloud, UpdateHandlerOverTlsGoesThroughTheProxysTunnel) {
  ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
  setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
  const uint16_t port = cloud_.https_port();
  frame_client::frame_client_test::connect_proxy proxy(port);
  set_proxy_info_for_testing(
      test_proxy(proxy_type_http, "127.0.0.1", proxy.port()));
  const std::string request = "GET /dl/a.txt HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::unique_ptr<update_exchange> h;
  on_frame([&] {
    h = std::make_unique<update_exchange>();
    h->set_target("127.0.0.1", port);
    h->set_secure(true);
    h->send_request(request);
  });
  ASSERT_TRUE(h->done.wait(kWait));
  outcome o;
  on_frame([&] {
    o = h->result;
    h.reset();
  });
  check(o, {0, "hello world"});
  proxy.join();
  EXPECT_EQ(proxy.tunnel_request.rfind(
                "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\n",
                0),
            0u)
      << proxy.tunnel_request;
  EXPECT_EQ(proxy.first_relayed.find("GET /dl/a.txt"), std::string::npos)
      << "the request is never in clear";
}

// The notifications handler over TLS through an HTTP proxy: the tunnel,
// then the request composed for it in origin form.
TEST_F(PluginHttpCloud, NotificationsHandlerOverTlsGoesThroughTheTunnel) {
  ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
  setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
  const uint16_t port = cloud_.https_port();
  frame_client::frame_client_test::connect_proxy proxy(port);
  set_proxy_info_for_testing(
      test_proxy(proxy_type_http, "127.0.0.1", proxy.port()));
  http_header_wrapper w;
  w.set_target("127.0.0.1", port);
  w.set_secure(true);
  std::string request;
  w.compose_get(&request, "/dl/a.txt");
  EXPECT_EQ(request.rfind("GET /dl/a.txt HTTP/1.1\r\n", 0), 0u) << request;
  check(run<cmd_exchange>(port, request, true), {0, "hello world"});
  proxy.join();
  EXPECT_EQ(proxy.tunnel_request.rfind(
                "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\n",
                0),
            0u)
      << proxy.tunnel_request;
}

TEST_F(PluginHttpCloud, NotificationsHandlerVerifiesTls) {
  ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
  const uint16_t port = cloud_.https_port();
  // Trusted through the test cloud's own CA.
  setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
  check(run<cmd_exchange>(port, get("/dl/a.txt", port), true),
        {0, "hello world"});
  // Without it the certificate is refused: no request goes out.
  setting_view::set_string(s, "ssl", "ca_file", "");
  const outcome refused = run<cmd_exchange>(port, get("/dl/a.txt", port), true);
  EXPECT_EQ(refused.code, 101);
  EXPECT_EQ(cloud_.logged_count("GET", "/dl/a.txt"), 1u);
}

}  // namespace

}  // namespace plugin_client
