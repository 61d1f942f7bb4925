// The HTTPS request handler against scripted sockets.
#include "common/asyn_io_frame/https_handler.h"

#include <gtest/gtest.h>

#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/asyn_io_frame/scripted_frame_test_util.h"

namespace frame_client {

namespace {

using outcome = scripted::http_outcome;
using recording_https = scripted::recording_http<https_handler>;

// Each run() is one complete exchange: `inbound` is what the peer sends, piece by piece, and wire_
// keeps what the handler wrote and logged. The record starts afresh each time, which the tunnel
// test needs when it compares the bytes of its second run.
class HttpsHandler : public scripted::handler_test<false> {
 protected:
  outcome run(const std::vector<std::string>& inbound,
              const std::string& request = "GET / HTTP/1.1\r\n\r\n") {
    return scripted::run_exchange<recording_https>(inbound, &wire_,
                                                   [&](recording_https& h) {
                                                     // 8443 differs from 443 so that the log tells the
                                                     // ports apart: a direct connection is expected at
                                                     // h:443, a tunnel is asked for h:8443.
                                                     h.set_target("h", 8443);
                                                     h.send_request(request);
                                                   });
  }
};

const std::string kOkStatusLine = "HTTP/1.1 200 OK\r\n";

TEST_F(HttpsHandler, ResponseFraming) {
  struct row {
    const char* name;
    std::vector<std::string> inbound;
    int32_t code;
    uint32_t status;
    std::string body;
  };
  const std::string long_body(8193, 'b');
  // Code 0 means that a response was framed, whatever its HTTP status, so the 500 row still
  // delivers its body. Failed rows expect status 0 and no body: 104 for input that breaks the
  // framing, 103 for a close after 2 of 5 announced bytes. Without a length, the body runs from
  // the first brace to the last, so the xx and yy around the JSON are dropped.
  const row rows[] = {
      {"length across reads",
       {kOkStatusLine + "Content-Length: 6\r\n\r\nab", "cd", "ef"},
       0,
       200,
       "abcdef"},
      {"length 8193",
       {kOkStatusLine + "Content-Length: 8193\r\n\r\n", long_body},
       0,
       200,
       long_body},
      {"500 with a body is a response",
       {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"},
       0,
       500,
       "oops"},
      {"Tengine reply without length",
       {"HTTP/1.1 200 OK\r\nServer: Tengine\r\n\r\nxx{\"a\":{\"b\":1}}yy"},
       0,
       200,
       "{\"a\":{\"b\":1}}"},
      {"Tengine reply without braces",
       {"HTTP/1.1 200 OK\r\nServer: Tengine\r\n\r\nnothing"},
       0,
       200,
       ""},
      {"Tengine only in the body",
       {"HTTP/1.1 200 OK\r\nX: 1\r\n\r\nServer: Tengine {\"a\":1}"},
       104,
       0,
       ""},
      {"header too large",
       {kOkStatusLine + "X: " + std::string(8200, 'a')},
       104,
       0,
       ""},
      {"body longer than announced",
       {kOkStatusLine + "Content-Length: 2\r\n\r\nabc"},
       104,
       0,
       ""},
      {"body shorter, then closed",
       {kOkStatusLine + "Content-Length: 5\r\n\r\nab"},
       103,
       0,
       ""},
      {"bad length",
       {kOkStatusLine + "Content-Length: -1\r\n\r\n"},
       104,
       0,
       ""},
  };
  for (const row& r : rows) {
    outcome o = run(r.inbound);
    // A failure must also report exactly once, neither silently nor twice.
    EXPECT_EQ(o.calls, 1) << r.name;
    EXPECT_EQ(o.code, r.code) << r.name;
    EXPECT_EQ(o.status, r.status) << r.name;
    EXPECT_EQ(o.body, r.body) << r.name;
  }
}

TEST_F(HttpsHandler, DirectConnectionIsTlsToTheHttpsPort) {
  run({kOkStatusLine + "Content-Length: 0\r\n\r\n"});
  // Only the first four entries are compared. The connect is logged by the limit layer, made last,
  // and not by the tcp or tls layer below it.
  EXPECT_EQ(first_log(4),
            (std::vector<std::string>{"make tcp", "make tls", "make limit",
                                      "limit connect h:443 50"}));
}

TEST_F(HttpsHandler, TunnelThroughHttpProxy) {
  const proxy_info http = test_proxy(proxy_type_http, "hp", 3128);
  set_proxy_info_for_testing(http);
  const std::string request = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  outcome o = run({"HTTP/1.1 200 Connection established\r\n\r\n",
                   kOkStatusLine + "Content-Length: 2\r\n\r\nok"},
                  request);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.body, "ok");
  const std::string connect = compose_http_connect("", "h", 8443, http, false);
  // The request follows the CONNECT text directly, and the log below puts the proxy's answer and
  // the TLS handshake between the two writes.
  EXPECT_EQ(wire_.written, connect + request);
  const std::vector<std::string> expected = {
      "make tcp",
      "make tunnel hp:3128",
      "tunnel connect h:8443 50",
      "tunnel write " + std::to_string(connect.size()),
      "tunnel read 8192@0",
      "tunnel handshake",
      "tunnel write " + std::to_string(request.size())};
  EXPECT_EQ(first_log(expected.size()), expected);

  // The proxy setting is still in place for this second run. A refusal gives code 101 with the
  // proxy's status in `detail`, and only the CONNECT text may have been written: the request must
  // not reach a proxy that opened no tunnel.
  o = run({"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, request);
  EXPECT_EQ(o.code, 101);
  EXPECT_EQ(o.detail, 403);
  EXPECT_EQ(wire_.written, connect);
}

TEST_F(HttpsHandler, ConnectionEstablishedOutsideATunnelIsNoHandshake) {
  outcome o =
      run({"HTTP/1.1 200 Connection established\r\n"
           "Content-Length: 2\r\n\r\nok"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.body, "ok");
  // The whole log is searched, since a handshake at any point would mean that the reason phrase
  // alone had been taken for a proxy's answer.
  for (const auto& l : wire_.log)
    EXPECT_EQ(l.find("handshake"), std::string::npos);
}

}  // namespace

}  // namespace frame_client
