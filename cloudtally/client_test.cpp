// The plugin's address operations, its GET heads byte for byte, and its HTTP
// transport's reply reader against scripted sockets (reads split where the
// test says, every connect and write logged).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cloudtally/http_data_handler.h"
#include "cloudtally/http_header_wrapper.h"
#include "cloudtally/ip_operation.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/asyn_io_frame/scripted_frame_test_util.h"
#include "common/dll_factory/setting.h"
#include "platform/com/object.h"
#include "tests/kit/fake_settings.h"

namespace cloudtally {

namespace {

using frame_client::proxy_info;
using frame_client::proxy_type_http;
using frame_client::proxy_type_socks5;
using frame_client::set_proxy_info_for_testing;
using frame_client::test_proxy;
namespace scripted = frame_client::scripted;

uint32_t address_of(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ip_operation::parse_address(text, &a)) << text;
  return a;
}

TEST(IpOperation, ChecksumOfAFilledInBufferIsZero) {
  // An echo header and an odd number of data bytes.
  uint8_t packet[] = {0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x34,
                      0x12, 'a',  'b',  'c',  'd',  'e'};  // odd length
  const uint16_t sum = ip_operation::checksum(packet, sizeof(packet));
  // The sum is copied as it is, without htons, because checksum() returns it in wire byte order
  // already.
  std::memcpy(packet + 2, &sum, 2);
  // With the sum in place the words add up to 0xFFFF (0x67D9 + 0x9826), whose complement is 0; a
  // receiver can check a packet in this way.
  EXPECT_EQ(ip_operation::checksum(packet, sizeof(packet)), 0);
  // The words 0800 0000 0200 3412 6162 6364 6500 add up to 0x167D8,
  // folded 0x67D9, whose complement goes out as 98 26.
  EXPECT_EQ(packet[2], 0x98);
  EXPECT_EQ(packet[3], 0x26);
  // No words add up to 0, whose complement is 0xFFFF; a null pointer is accepted with length 0.
  EXPECT_EQ(ip_operation::checksum(nullptr, 0), 0xFFFF);
}

TEST(IpOperation, AddressTextsAndWhatMayBeProbed) {
  struct row {
    const char* text;
    bool parses;
    ip_operation::address_class kind;
  } rows[] = {
      {"8.8.4.4", true, ip_operation::public_host},
      {"198.51.100.7", true, ip_operation::public_host},
      {"172.32.0.1", true, ip_operation::public_host},
      {"127.0.0.1", true, ip_operation::private_host},
      {"10.1.2.3", true, ip_operation::private_host},
      {"172.16.0.1", true, ip_operation::private_host},
      {"172.31.255.255", true, ip_operation::private_host},
      {"192.168.1.1", true, ip_operation::private_host},
      {"169.254.9.9", true, ip_operation::private_host},
      {"255.255.255.255", true, ip_operation::not_a_host},
      {"224.0.0.1", true, ip_operation::not_a_host},
      {"239.255.255.250", true, ip_operation::not_a_host},
      {"240.0.0.1", true, ip_operation::not_a_host},
      {"0.0.0.0", true, ip_operation::not_a_host},
      {"0.1.2.3", true, ip_operation::not_a_host},
      {"", false, ip_operation::not_a_host},
      {"1.2.3", false, ip_operation::not_a_host},
      {"1.2.3.4.5", false, ip_operation::not_a_host},
      {"1.2.3.256", false, ip_operation::not_a_host},
      {"01.2.3.4", false, ip_operation::not_a_host},
      {"1.2.3.4 ", false, ip_operation::not_a_host},
      {"0x7f.0.0.1", false, ip_operation::not_a_host},
      {"2130706433", false, ip_operation::not_a_host},
      {"example.com", false, ip_operation::not_a_host},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    uint32_t a = 0;
    ASSERT_EQ(ip_operation::parse_address(r.text, &a), r.parses);
    if (!r.parses)
      continue;
    EXPECT_EQ(ip_operation::address_to_string(a), r.text);
    EXPECT_EQ(ip_operation::classify(a), r.kind);
    EXPECT_EQ(ip_operation::may_probe(a, false),
              r.kind == ip_operation::public_host);
    // The switch adds private hosts alone; a broadcast, multicast or reserved address stays
    // refused with it.
    EXPECT_EQ(ip_operation::may_probe(a, true),
              r.kind != ip_operation::not_a_host);
  }
  // The value is in network order: its bytes in memory are 1, 2, 3, 4 whatever the host's byte
  // order.
  EXPECT_EQ(address_of("1.2.3.4"), htonl(0x01020304));
}

// The heads with the process-wide proxy and HTTPS switch back to their
// defaults around each test, and the settings reader over an in-memory
// service.
class CloudtallyHeads : public scripted::handler_test<true> {
 protected:
  // The base class sets up first and tears down last. settings_ keeps a reference past Destroy and
  // lets a test change values after Create.
  void SetUp() override {
    handler_test::SetUp();
    settings_ = platform::make_com_object<test_kit::fake_settings>();
    dll_factory::setting::Create(settings_.get());
  }
  void TearDown() override {
    dll_factory::setting::Destroy();
    handler_test::TearDown();
  }
  platform::com_ptr<test_kit::fake_settings> settings_;
};

TEST_F(CloudtallyHeads, GetHeadsByteForByte) {
  const std::string ua =
      "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n";
  // Through an HTTP proxy the request line carries the whole URL and Proxy-Connection replaces
  // Connection, while Host still names the target; a SOCKS5 proxy leaves the head as for a direct
  // connection. The credentials are the Base64 of "us:pw". With the HTTPS switch on, port 8080
  // turns into 443 unless an HTTP proxy is set. In the last row the CR LF is removed, so "2024"
  // and "X: 1" run together in one value and cannot start a new header line.
  struct row {
    const char* name;
    proxy_info proxy;
    bool https_switch;
    const char* if_modified_since;
    std::string head;
  } rows[] = {
      {"direct", proxy_info(), false, "",
       "GET /ping.json HTTP/1.1\r\nHost: h.test:8080\r\n"
       "Connection: Keep-Alive\r\n" +
           ua + "\r\n"},
      {"HTTP proxy, switch on: the target port stays",
       test_proxy(proxy_type_http, "px", 3128), true, "",
       "GET http://h.test:8080/ping.json HTTP/1.1\r\nHost: h.test:8080\r\n"
       "Proxy-Connection: Keep-Alive\r\n" +
           ua + "\r\n"},
      {"switch on, no HTTP proxy, no https_port: 443 in Host", proxy_info(),
       true, "",
       "GET /ping.json HTTP/1.1\r\nHost: h.test:443\r\n"
       "Connection: Keep-Alive\r\n" +
           ua + "\r\n"},
      {"HTTP proxy with credentials",
       test_proxy(proxy_type_http, "px", 3128, "us", "pw"), false, "",
       "GET http://h.test:8080/ping.json HTTP/1.1\r\nHost: h.test:8080\r\n"
       "Proxy-Authorization: Basic dXM6cHc=\r\n"
       "Proxy-Connection: Keep-Alive\r\n" +
           ua + "\r\n"},
      {"no user name: no credentials, even with a password",
       test_proxy(proxy_type_http, "px", 3128, "", "pw"), false, "",
       "GET http://h.test:8080/ping.json HTTP/1.1\r\nHost: h.test:8080\r\n"
       "Proxy-Connection: Keep-Alive\r\n" +
           ua + "\r\n"},
      {"SOCKS5 credentials never reach the server",
       test_proxy(proxy_type_socks5, "px", 1080, "us", "pw"), false, "",
       "GET /ping.json HTTP/1.1\r\nHost: h.test:8080\r\n"
       "Connection: Keep-Alive\r\n" +
           ua + "\r\n"},
      {"If-Modified-Since, its blank kept, line breaks dropped", proxy_info(),
       false, " Mon, 01 Jan 2024\r\nX: 1",
       "GET /ping.json HTTP/1.1\r\nHost: h.test:8080\r\n"
       "Connection: Keep-Alive\r\n" +
           ua + "If-Modified-Since:  Mon, 01 Jan 2024X: 1\r\n\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The proxy and the switch are process-wide, so each row sets both; otherwise it would inherit
    // them from the row before.
    set_proxy_info_for_testing(r.proxy);
    frame_client::set_use_https_port(r.https_switch);
    http_header_wrapper w;
    w.set_target("h.test", 8080);
    w.set_if_modified_since(r.if_modified_since);
    EXPECT_EQ(w.compose_get("/ping.json"), r.head);
  }
}

TEST_F(CloudtallyHeads, HttpsPortSettingAndCookies) {
  // 65536 + 8443 is 73979, whose low 16 bits are 8443; that port replaces the 80 of set_target in
  // the Host line.
  settings_->set_number("plexa", "https_port", 65536 + 8443);  // cut to 16
  frame_client::set_use_https_port(true);
  http_header_wrapper w;
  w.set_target("h", 80);
  // Cookies share one header line in the order added, each followed by a semicolon, the last one
  // too.
  w.add_cookie("a=1");
  w.add_cookie("b=2");
  EXPECT_EQ(w.compose_get("/pc?get_up_list"),
            "GET /pc?get_up_list HTTP/1.1\r\nHost: h:8443\r\n"
            "Cookie: a=1;b=2;\r\nConnection: Keep-Alive\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT "
            "5.1)\r\n\r\n");
}

// The transport with what it recorded.
class recording_transport : public http_data_handler {
 public:
  // Both outcomes raise the same counter, so a count of 1 shows that a request ended once, with a
  // body or with an error but not both.
  void handle_response(const uint8_t* data, uint32_t length) override {
    ++result.calls;
    result.body.assign(reinterpret_cast<const char*>(data), length);
    body_buffer_size =
        _recive_operation_ptr ? _recive_operation_ptr->buffer_size() : 0;
  }
  void handle_network_error(int32_t code, int32_t detail) override {
    ++result.calls;
    result.code = code;
    result.detail = detail;
  }
  scripted::http_outcome result;
  uint32_t body_buffer_size = 0;
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";

TEST_F(CloudtallyHeads, ReplyReader) {
  // One byte more than the 8192 of the header area, so this body cannot fit there.
  const std::string b8193(8193, 'b');
  // 17 + 3 + 8192 = 8212 bytes with no blank line; cut at 8000, they cross the limit of 8192 in
  // the second read.
  const std::string big_header = kOk + "X: " + std::string(8192, 'a');
  // Each inbound string is one read, and the connection closes after the last. Code 103 is a
  // connection that closed before the reply was whole; 104 is a reply the reader refuses, for its
  // framing, its length or bytes beyond the announced body. 1048577 is one past 1 MiB. The body
  // that names header fields is 39 bytes (19 + 18 + 2), and its Last-Modified must not be picked
  // up.
  struct row {
    const char* name;
    std::vector<std::string> inbound;
    int32_t code;  // 0: a body
    std::string body;
    std::string last_modified;
  } rows[] = {
      {"304: an empty body, Last-Modified kept with its blank",
       {"HTTP/1.1 304 Not Modified\r\nLast-Modified: Tue, 02 Jan 2024 "
        "10:00:00 GMT\r\n\r\n"},
       0,
       "",
       " Tue, 02 Jan 2024 10:00:00 GMT"},
      {"304 with a Content-Length: still empty",
       {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"},
       0,
       "",
       ""},
      {"304 followed by body bytes",
       {"HTTP/1.1 304 Not Modified\r\n\r\nxyz"},
       104,
       "",
       ""},
      {"200, field names without case",
       {kOk + "last-modified:X\r\ncontent-length: 2\r\n\r\n{}"},
       0,
       "{}",
       "X"},
      {"a body naming the fields is no header",
       {kOk + "Content-Length: 39\r\n\r\n",
        "Last-Modified: no\r\n304 Not Modified\r\n.."},
       0,
       "Last-Modified: no\r\n304 Not Modified\r\n..",
       ""},
      {"404 with a body: handed on",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnf!"},
       0,
       "nf!",
       ""},
      {"chunked",
       {kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"},
       104,
       "",
       ""},
      {"no Content-Length", {kOk + "\r\nabc"}, 104, "", ""},
      {"Content-Length with a sign",
       {kOk + "Content-Length: +2\r\n\r\nab"},
       104,
       "",
       ""},
      {"Content-Length past 1 MiB",
       {kOk + "Content-Length: 1048577\r\n\r\n"},
       104,
       "",
       ""},
      {"Content-Length overflowing 64 bits",
       {kOk + "Content-Length: 99999999999999999999999\r\n\r\n"},
       104,
       "",
       ""},
      {"more body than announced",
       {kOk + "Content-Length: 1\r\n\r\nab"},
       104,
       "",
       ""},
      {"closed before the header end",
       {"HTTP/1.1 200 OK\r\nContent-"},
       103,
       "",
       ""},
      {"closed mid-body", {kOk + "Content-Length: 9\r\n\r\nabc"}, 103, "", ""},
      {"header of 8192 bytes without its end",
       {big_header.substr(0, 8000), big_header.substr(8000)},
       104,
       "",
       ""},
      {"Content-Length 8193 read apart",
       {kOk + "Content-Length: 8193\r\n\r\n", b8193.substr(0, 4000),
        b8193.substr(4000)},
       0,
       b8193,
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new frame for each row, so no log or input carries over. It is declared before the
    // transport and so outlives it.
    scripted::frame f;
    f.w().inbound.assign(r.inbound.begin(), r.inbound.end());
    recording_transport t;
    t.set_target("h", 8080);
    t.send_request("GET /ping.json HTTP/1.1\r\n\r\n");
    f.pump();
    EXPECT_EQ(t.status(), recording_transport::status_idle);
    EXPECT_EQ(t.result.calls, 1);
    EXPECT_EQ(t.result.code, r.code);
    // For a failed row just the code is compared, not the body or the date.
    if (r.code == 0) {
      EXPECT_EQ(t.result.body, r.body);
      EXPECT_EQ(t.last_modified(), r.last_modified);
    }
    // The size picks out the last row, whose buffer is 8193 + 1 = 8194 bytes.
    if (r.body.size() == 8193) {
      // Never an operation of the header area's size.
      EXPECT_EQ(t.body_buffer_size, 8194u);
    }
    t.reset();
  }
}

TEST_F(CloudtallyHeads, TransportGoesStraightOrThroughTheProxy) {
  // The log tells the route: directly and through an HTTP proxy the transport connects to the
  // target or to the proxy under a limit, while for SOCKS5 the log shows a socks object made for
  // px:1080.
  struct row {
    proxy_info proxy;
    const char* first;  // the first entries of the log
    const char* second;
  } rows[] = {
      {proxy_info(), "make tcp", "limit connect h:8080 50"},
      {test_proxy(proxy_type_socks5, "px", 1080), "make tcp",
       "make socks px:1080"},
      {test_proxy(proxy_type_http, "px", 3128), "make tcp",
       "limit connect px:3128 50"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.second);
    set_proxy_info_for_testing(r.proxy);
    scripted::frame f;
    f.w().inbound = {kOk + "Content-Length: 0\r\n\r\n"};
    recording_transport t;
    t.set_target("h", 8080);
    t.send_request("GET / HTTP/1.1\r\n\r\n");
    f.pump();
    ASSERT_GE(f.w().log.size(), 2u);
    EXPECT_EQ(f.w().log[0], r.first);
    // Searched for in the whole log, since other entries may come between the two.
    EXPECT_NE(std::find(f.w().log.begin(), f.w().log.end(), r.second),
              f.w().log.end());
    // The bytes go out unchanged on each route: the transport does not rewrite a head for a proxy,
    // so a caller has to pass one composed for it, as compose_get does.
    EXPECT_EQ(f.w().written, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(t.result.code, 0);
    t.reset();
  }
}

}  // namespace

}  // namespace cloudtally
