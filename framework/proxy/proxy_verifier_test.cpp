/*
 * Runs the verifiers against scripted proxies on the loopback host and compares verdicts and, for
 * HTTP, the exact bytes sent. The fixture supplies a running frame and a cancel event, while the
 * test thread plays the blocked caller. Further cases cover a refused port, a cancelled test and a
 * registry with no frame behind it.
 */
#include "framework/proxy/proxy_verifier.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/socks/socks_test_util.h"

namespace framework {

namespace {

using socks_test::answer;
using socks_test::bytes;
using socks_test::expect;
using socks_test::hang_up;
using socks_test::scripted_proxy;

proxy_record record(uint32_t type,
                    uint16_t port,
                    const std::string& user = "",
                    const std::string& password = "") {
  proxy_record r{};
  r.type = type;
  r.host_length = 9;
  std::memcpy(r.host, "127.0.0.1", 9);
  r.port = port;
  r.user_length = static_cast<uint32_t>(user.size());
  std::memcpy(r.user, user.data(), user.size());
  r.password_length = static_cast<uint32_t>(password.size());
  std::memcpy(r.password, password.data(), password.size());
  return r;
}

class ProxyVerifierTest : public ::testing::Test {
 protected:
  // Takes the record by value, so a type rewritten by the verifier is lost to the caller; the FTP
  // case below calls run_proxy_verifier itself to see it.
  uint32_t verify(proxy_record r) {
    return run_proxy_verifier(f.registry(), &r, cancel.fd());
  }
  socket_test::socket_frame f;
  platform::event cancel{platform::event::manual_reset};
};

const std::string kRequest =
    "GET http://127.0.0.1/ HTTP/1.1\r\n"
    "Accept: */*\r\n"
    "User-Agent: Mozilla/5.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
    "Host: 127.0.0.1\r\n"
    "Referer: http://127.0.0.1/\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// Differs from kRequest by the Proxy-Authorization line, which holds "user:pass" in base64.
const std::string kRequestWithUser =
    "GET http://127.0.0.1/ HTTP/1.1\r\n"
    "Accept: */*\r\n"
    "User-Agent: Mozilla/5.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
    "Host: 127.0.0.1\r\n"
    "Referer: http://127.0.0.1/\r\n"
    "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// The HTTP verifier: the request on the wire and the verdict on each answer.
TEST_F(ProxyVerifierTest, HttpVerdicts) {
  struct {
    const char* what;
    std::string user;
    std::vector<std::string> answer;  // sent one after another
    uint32_t verdict;
  } cases[] = {
      {"works", "", {"HTTP/1.1 200 OK\r\nServer: p\r\n\r\n<html>"}, 0},
      {"not found is still a proxy", "", {"HTTP/1.0 404 Not Found\r\n\r\n"}, 0},
      {"bad gateway is still a proxy",
       "",
       {"HTTP/1.1 502 Bad Gateway\r\n\r\n"},
       0},
      {"authentication required",
       "user",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
       2},
      {"head in pieces",
       "user",
       {"HTTP/1.1 4", "07 Proxy Authentication Required\r\n", "X: y\r\n\r",
        "\n"},
       2},
      {"407 elsewhere than in the status",
       "",
       {"HTTP/1.1 200 OK\r\nX-Request: 407\r\n\r\n"},
       0},
      {"not an HTTP answer", "", {"SSH-2.0-server\r\n\r\n"}, 4},
      {"closed before a head", "", {"HTTP/1.1 200 OK\r\n"}, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& request = c.user.empty() ? kRequest : kRequestWithUser;
    std::vector<socks_test::step> script = {expect(request)};
    // Each piece is its own script step, so a head can arrive split inside the status code or the
    // final blank line.
    for (auto& a : c.answer)
      script.push_back(answer(a));
    scripted_proxy proxy(script);
    // The password is passed even when the user is empty; the expected request then shows that no
    // credentials are sent.
    EXPECT_EQ(verify(record(2, proxy.port(), c.user, "pass")), c.verdict);
    proxy.join();
    ASSERT_EQ(proxy.received().size(), 1u);
    EXPECT_EQ(proxy.received()[0], request);
  }
}

// The SOCKS and FTP verifiers, and an unreachable proxy for each kind.
TEST_F(ProxyVerifierTest, SocksFtpAndUnreachable) {
  {
    // The client offers two methods, none (0) and user/password (2). The proxy picks 2, gets "u"
    // and "p", each preceded by its length, and answers status 0 for success.
    scripted_proxy proxy({expect(bytes({5, 2, 0, 2})), answer(bytes({5, 2})),
                          expect(bytes({1, 1, 'u', 1, 'p'})),
                          answer(bytes({1, 0}))});
    EXPECT_EQ(verify(record(1, proxy.port(), "u", "p")), 0u);
  }
  {
    // Without a user just method 0 is offered, and 0xFF says that no offered method is acceptable.
    scripted_proxy proxy({expect(bytes({5, 1, 0})), answer(bytes({5, 0xFF}))});
    EXPECT_EQ(verify(record(1, proxy.port())), 2u);  // refused: 1928
  }
  {
    scripted_proxy proxy({expect(bytes({5, 1, 0})), hang_up()});
    EXPECT_EQ(verify(record(1, proxy.port())), 1u);  // 10058
  }
  {
    socket_test::plain_listener ftp;
    // Type 5 is neither HTTP nor SOCKS, so it takes the FTP path.
    proxy_record r = record(5, ftp.port);
    EXPECT_EQ(run_proxy_verifier(f.registry(), &r, cancel.fd()), 0u);
    EXPECT_EQ(r.type, 3u);  // tested as FTP, and said so
  }
  socket_test::refused_port closed;
  for (uint32_t type : {1u, 2u, 3u})
    EXPECT_EQ(verify(record(type, closed.port)), 1u) << type;
}

// Setting the cancel event ends a test that would wait forever, and closes
// its connection.
TEST_F(ProxyVerifierTest, CancelAborts) {
  platform::event asked(platform::event::manual_reset);
  bool closed = false;
  // After reading the request the proxy never answers. Its recv() returns 0 once the verifier
  // closes the connection, which is how the close is observed.
  scripted_proxy proxy({expect(kRequest)}, [&](int fd) {
    asked.set();
    char c;
    closed = recv(fd, &c, 1, 0) == 0;
  });
  cancel.set();  // left over from an earlier test: reset by the verifier
  // Cancels after the request has reached the proxy, and so after verify() has reset the event; an
  // earlier set could be lost.
  std::thread canceller([&] {
    if (asked.wait(10000))
      cancel.set();
  });
  EXPECT_EQ(verify(record(2, proxy.port())), 3u);
  canceller.join();
  // The join also makes it sound to read closed, which the proxy's thread writes.
  proxy.join();
  EXPECT_TRUE(closed);
}

// Without a running frame nothing is tested.
TEST(ProxyVerifier, NotRunWithoutFrame) {
  singleton_instance none;
  platform::event cancel(platform::event::manual_reset);
  // With no io manager in the registry verify() returns before posting anything, and the
  // destructor releases the unused record.
  ftp_proxy_verifier v(&none, "127.0.0.1", 1, "", "", cancel.fd());
  EXPECT_EQ(v.verify(), 255u);
}

}  // namespace

}  // namespace framework
