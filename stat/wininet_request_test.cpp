// The blocking POST client against small servers on 127.0.0.1 that answer
// with exact bytes, and against the test cloud over TLS.
#include "stat/wininet_request.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/loopback_servers_test_util.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace stat_service {

namespace {

using frame_client::frame_client_test::loopback_listener;
using frame_client::frame_client_test::loopback_server;

// The request is complete once its header and Content-Length body are in.
bool post_done(const std::string& r) {
  // Tells the server when it may reply. With the blank line found at 200 and "Content-Length: 23",
  // the request is complete at 200 + 4 + 23 = 227 bytes. The 16 added further down is the length
  // of "Content-Length: ".
  const size_t end = r.find("\r\n\r\n");
  if (end == std::string::npos)
    return false;
  const size_t at = r.find("Content-Length: ");
  // A match after the header's end belongs to the body; without a length in the header there is
  // nothing more to wait for.
  if (at == std::string::npos || at > end)
    return true;
  return r.size() >= end + 4 + std::strtoul(r.c_str() + at + 16, nullptr, 10);
}

class StatPost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback only, whatever the machine's proxy variables say.
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy",
                          "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      unsetenv(v);
  }
  // The query is there so that the tests see it reach the request line along with the path.
  static std::u16string url(uint16_t port, const char* scheme = "http") {
    return Utf8ToWide(std::string(scheme) +
                      "://127.0.0.1:" + std::to_string(port) + "/track?x=1");
  }
};

TEST_F(StatPost, RepliesAndWhatIsRead) {
  struct row {
    const char* name;
    std::vector<std::string> reply;
    int status;
    std::u16string response;  // u"unchanged" when not set
  };
  // The HTTP/1.0 reply has no length, so its body ends with the connection. The short one promises
  // 10 bytes and brings 3, which fails the transfer after the status is known: the result is true
  // and the text stays. The last one turns three UTF-8 bytes into a single UTF-16 unit.
  const row rows[] = {
      {"200 with a length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       200,
       u"ok"},
      {"200 read until the end",
       {"HTTP/1.0 200 OK\r\n\r\nall ", "of it"},
       200,
       u"all of it"},
      {"200 shorter than its length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       200,
       u"unchanged"},
      {"404: true, the body not read",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!"},
       404,
       u"unchanged"},
      {"UTF-8 body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n\xe4\xb8\xad"},
       200,
       u"\u4e2d"},
  };
  const std::string body = "t=1&data=YQ==&sign=ab+/";
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    loopback_server server(r.reply, post_done);
    std::u16string response = u"unchanged";
    // A value no reply carries, so that a status left unwritten would show.
    int status = -1;
    const uint32_t timeout = 60000;
    EXPECT_TRUE(
        WinInetRequest(url(server.port()), body, &timeout, &response, &status));
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(WideToUtf8(response), WideToUtf8(r.response));
    const std::string request = server.request();
    EXPECT_EQ(request.rfind("POST /track?x=1 HTTP/1.1\r\n", 0), 0u) << request;
    for (const char* header :
         {"\r\nContent-Type: multipart/form-data\r\n", "\r\nAccept: */*\r\n",
          "\r\nUser-Agent: Mozilla/5.0 (Windows NT 5.1) AppleWebKit/535.11 "
          "(KHTML, like Gecko) Chrome/17.0.963.56 Safari/535.11\r\n"})
      EXPECT_NE(request.find(header), std::string::npos) << header;
    // libcurl may add this header by itself; the empty "Expect:" entry in the request's header
    // list suppresses it.
    EXPECT_EQ(request.find("Expect:"), std::string::npos);
    // The "=", "+" and "/" of the body must arrive as they are, without URL encoding.
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
  }
}

TEST_F(StatPost, FailuresBeforeAStatus) {
  int status = -1;
  // Neither http nor https: nothing is opened.
  EXPECT_FALSE(
      WinInetRequest(u"ftp://127.0.0.1:21/x", "b", nullptr, nullptr, &status));
  EXPECT_EQ(status, 0);
  // Has no scheme, so it is refused while the URL is being split. The next one has a path of 301
  // characters, above the limit of 255.
  EXPECT_FALSE(WinInetRequest(u"not a url", "b", nullptr, nullptr, &status));
  EXPECT_FALSE(
      WinInetRequest(Utf8ToWide("http://127.0.0.1/" + std::string(300, 'p')),
                     "b", nullptr, nullptr, &status));
  // Nobody listens.
  uint16_t closed = 0;
  {
    // The listener only serves to find a free port; it is closed at the end of the block, so that
    // connecting to the port is refused.
    loopback_listener l;
    closed = l.port();
  }
  status = -1;
  EXPECT_FALSE(WinInetRequest(url(closed), "b", nullptr, nullptr, &status));
  EXPECT_EQ(status, 0);
  // Accepted and never answered: the time-out ends it.
  loopback_listener silent;
  // The connection itself succeeds, so it is the limit on the whole transfer that has to end this
  // request, after half a second.
  const uint32_t timeout = 500;
  EXPECT_FALSE(
      WinInetRequest(url(silent.port()), "b", &timeout, nullptr, &status));
  EXPECT_EQ(status, 0);
}

TEST_F(StatPost, TlsPeersAreVerified) {
  cloud_testing::test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  ASSERT_TRUE(cloud.put_content("dl/a.txt", "x"));
  // Both requests go to the same address and differ only in the CA file.
  int status = 0;
  const uint32_t timeout = 60000;
  // The cloud's own CA: the exchange happens (a POST to a file is refused).
  EXPECT_TRUE(WinInetRequest(
      Utf8ToWide("https://127.0.0.1:" + std::to_string(cloud.https_port()) +
                 "/dl/a.txt"),
      "b", &timeout, nullptr, &status, cloud.ca_file()));
  // Any HTTP status proves that the handshake succeeded, as it can only arrive after it; the
  // refusal itself does not matter here.
  EXPECT_EQ(status, 405);
  // Without it the peer is not trusted.
  status = -1;
  EXPECT_FALSE(WinInetRequest(
      Utf8ToWide("https://127.0.0.1:" + std::to_string(cloud.https_port()) +
                 "/dl/a.txt"),
      "b", &timeout, nullptr, &status));
  // The handshake fails before a status line can arrive, so the -1 is replaced by the 0 set at the
  // start.
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace stat_service
