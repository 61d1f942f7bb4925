// HTTPS on the real frame against the test cloud (its own CA): directly, and
// through a CONNECT tunnel of a small HTTP proxy on loopback that relays the
// bytes and records what it saw in clear.
#include <gtest/gtest.h>

#include <thread>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/https_handler.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/com_utility/setting_view.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace frame_client {

namespace {

using frame_client_test::connect_loopback;
using frame_client_test::fetch;
using frame_client_test::hosted_frame;
using frame_client_test::kWait;
using frame_client_test::loopback_listener;
using frame_client_test::readable;
using frame_client_test::relay;

using frame_client_test::connect_proxy;

class FrameClientTls : public hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                            cloud_.https_port());
    ASSERT_TRUE(cloud_.put_content("dl/a.txt", "secret body"));
    set_proxy_info_for_testing(proxy_info());
  }
  void TearDown() override {
    set_proxy_info_for_testing(proxy_info());
    set_use_https_port(false);
    hosted_frame::TearDown();
  }
  template <class H>
  void run(H* h, const std::string& request) {
    on_frame([&] {
      h->set_target("127.0.0.1", cloud_.http_port());
      h->send_request(request);
    });
    ASSERT_TRUE(h->done.wait(kWait));
  }
  // Sends `request` through a new H made on the frame thread: it must end
  // with the stored body; `more` checks the handler further on the frame
  // thread before it goes.
  template <class H>
  void fetch_secret(const std::string& request,
                    const std::function<void(H&)>& more = nullptr) {
    std::unique_ptr<fetch<H>> h;
    on_frame([&] { h = std::make_unique<fetch<H>>(); });
    run(h.get(), request);
    on_frame([&] {
      EXPECT_EQ(h->code, 0) << h->detail;
      EXPECT_EQ(h->body, "secret body");
      if (more)
        more(*h);
      h.reset();
    });
  }
  cloud_testing::test_cloud cloud_;
};

TEST_F(FrameClientTls, HttpsDirectAndThroughATunnel) {
  set_use_https_port(true);
  http_header_wrapper w;
  w.set_target("127.0.0.1", cloud_.http_port());
  std::string get;
  w.compose_get(&get, "/dl/a.txt");

  fetch_secret<http_data_handler>(get);

  fetch_secret<https_handler>(
      get, [](https_handler& s) { EXPECT_EQ(s.response_status(), 200u); });

  // Through an HTTP proxy: the proxy sees the tunnel request only, the rest
  // is TLS (a handshake record first).
  connect_proxy proxy(cloud_.https_port());
  const proxy_info http =
      test_proxy(proxy_type_http, "127.0.0.1", proxy.port());
  set_proxy_info_for_testing(http);
  http_header_wrapper tunnelled;
  tunnelled.set_target("127.0.0.1", cloud_.http_port());
  tunnelled.compose_get(&get, "/dl/a.txt");
  fetch_secret<http_data_handler>(get);
  proxy.join();
  EXPECT_EQ(proxy.tunnel_request.rfind(
                "CONNECT 127.0.0.1:" + std::to_string(cloud_.https_port()) +
                    " HTTP/1.1\r\n",
                0),
            0u)
      << proxy.tunnel_request;
  ASSERT_FALSE(proxy.first_relayed.empty());
  EXPECT_EQ(proxy.first_relayed[0], '\x16');
  EXPECT_EQ(proxy.first_relayed.find("secret"), std::string::npos);
}

}  // namespace

}  // namespace frame_client
