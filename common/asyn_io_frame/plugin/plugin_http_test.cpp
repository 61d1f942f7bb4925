// The plugins' HTTP exchange: the reply framing alone, the request target,
// and both handlers against scripted sockets (reads split where the test
// says, every write and connect logged).
#include <gtest/gtest.h>

#include <algorithm>

#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/plugin/cmd_http_data_handler.h"
#include "common/asyn_io_frame/plugin/http_data_handler.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/asyn_io_frame/scripted_frame_test_util.h"

namespace plugin_client {

namespace {

using frame_client::proxy_info;
using frame_client::proxy_type_ftp;
using frame_client::proxy_type_http;
using frame_client::proxy_type_socks5;
using frame_client::set_proxy_info_for_testing;
using frame_client::test_proxy;
namespace scripted = frame_client::scripted;

// The status line alone, without a blank line, so that a row can add its own fields and decide
// where the header ends.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

// Each row passes a whole area in a single call, so the verdict depends on the bytes alone and not
// on how reads were split.
TEST(PluginReplyFraming, Table) {
  struct row {
    const char* name;
    std::string area;
    bool chunked;
    plugin_reply::state_value state;
    uint32_t length;
    std::string body;  // complete: the body; pending: the bytes that came
  };
  // 17 bytes of status line, 3 of field name and 8192 of value make 8212 without a line end after
  // the value; the row using it cuts this to exactly the area's size.
  const std::string full_header = kOk + "X: " + std::string(8192, 'a');
  const row rows[] = {
      {"404 with 2 bytes",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", false,
       plugin_reply::complete, 2, "{}"},
      {"length 0", kOk + "Content-Length: 0\r\n\r\n", false,
       plugin_reply::complete, 0, ""},
      {"name in lower case", kOk + "content-length: 3\r\n\r\nabc", false,
       plugin_reply::complete, 3, "abc"},
      {"blanks around the value", kOk + "Content-Length:  3 \r\n\r\nabc", false,
       plugin_reply::complete, 3, "abc"},
      {"part of the body came", kOk + "Content-Length: 8193\r\n\r\nxy", false,
       plugin_reply::body_pending, 8193, "xy"},
      {"1 MiB is the most", kOk + "Content-Length: 1048576\r\n\r\n", false,
       plugin_reply::body_pending, 1048576, ""},
      {"beyond 1 MiB", kOk + "Content-Length: 1048577\r\n\r\n", false,
       plugin_reply::bad, 0, ""},
      {"beyond 64 bits",
       kOk + "Content-Length: 99999999999999999999999\r\n\r\n", false,
       plugin_reply::bad, 0, ""},
      {"sign", kOk + "Content-Length: +2\r\n\r\nab", false, plugin_reply::bad,
       0, ""},
      {"digits then text", kOk + "Content-Length: 2x\r\n\r\nab", false,
       plugin_reply::bad, 0, ""},
      {"no digits", kOk + "Content-Length: \r\n\r\n", false, plugin_reply::bad,
       0, ""},
      {"name only inside another field", kOk + "X-Content-Length: 2\r\n\r\nab",
       false, plugin_reply::bad, 0, ""},
      {"name only in the body", kOk + "X: 1\r\n\r\nContent-Length: 0", false,
       plugin_reply::bad, 0, ""},
      {"name only in the status line",
       "HTTP/1.1 200 Content-Length:0\r\nX: 1\r\n\r\n", false,
       plugin_reply::bad, 0, ""},
      {"more body than announced", kOk + "Content-Length: 1\r\n\r\nab", false,
       plugin_reply::bad, 0, ""},
      {"header not ended yet", kOk + "Content-Length: 1\r\n", false,
       plugin_reply::need_more, 0, ""},
      {"8192 bytes without a blank line", full_header.substr(0, 8192), false,
       plugin_reply::bad, 0, ""},
      {"chunked where it is not understood",
       kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
       plugin_reply::bad, 0, ""},
      {"chunked, whole",
       kOk + "transfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true,
       plugin_reply::complete, 5, "hello"},
      {"chunked, two chunks",
       kOk +
           "Transfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n",
       true, plugin_reply::complete, 5, "hello"},
      {"chunked, last chunk still out",
       kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true,
       plugin_reply::need_more, 0, ""},
      {"chunked, bad size",
       kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", true,
       plugin_reply::bad, 0, ""},
      {"chunked, data longer than its size",
       kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", true,
       plugin_reply::bad, 0, ""},
      {"chunked with a length: chunked wins",
       kOk + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
             "1\r\nx\r\n0\r\n\r\n",
       true, plugin_reply::complete, 1, "x"},
      {"no length at all", kOk + "X: 1\r\n\r\nabc", true, plugin_reply::bad, 0,
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const plugin_reply got = frame_plugin_reply(r.area, r.chunked);
    EXPECT_EQ(got.state, r.state);
    // For the other two states the length and body columns are only fillers. The row with more
    // body than announced, for example, leaves got.length at 1 while its column says 0.
    if (r.state != plugin_reply::complete &&
        r.state != plugin_reply::body_pending)
      continue;
    EXPECT_EQ(got.length, r.length);
    if (got.decoded) {
      EXPECT_EQ(got.body, r.body);
      continue;
    }
    // Everything behind the header can be compared as the body, because a complete reply has no
    // byte beyond its length and a pending one has only what came so far.
    const std::string came = r.area.substr(got.body_start);
    EXPECT_EQ(came, r.body);
    if (r.state == plugin_reply::body_pending) {
      EXPECT_EQ(got.have, came.size());
    }
  }
  // A chunked body still open when the area is full cannot grow.
  std::string open = kOk + "Transfer-Encoding: chunked\r\n\r\n2000\r\n";
  // The chunk size is hexadecimal: 2000 means 8192 data bytes, which cannot fit behind the header
  // in an area of 8192. One byte less in the area would still give need_more, so this pins the
  // exact limit.
  open.resize(8192, 'x');
  EXPECT_EQ(frame_plugin_reply(open, true).state, plugin_reply::bad);
}

TEST(PluginRequestTarget, QueryEscapedAndNoCompressionOffered) {
  // Set before the wrapper exists, since both its constructor and set_target read the process-wide
  // setting.
  set_proxy_info_for_testing(proxy_info());
  http_header_wrapper w;
  w.set_target("h", 443);
  std::string get;
  // Unescaped, the last value would end the request line and add a field of its own; the "&" and
  // "=" in the middle one would make a fourth pair.
  w.compose_get(&get, "/notifications/item.json",
                {{"uid", "12"}, {"type", "a b&c=d"}, {"id", "\r\nX: 1"}});
  const std::string line =
      "GET /notifications/item.json?uid=12&type=a%20b%26c%3Dd&id=%0D%0AX%3A%201"
      " HTTP/1.1\r\n";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(get.rfind(line, 0), 0u) << get;
  // Cutting the 4 bytes of "GET " and the 11 of " HTTP/1.1\r\n" leaves the bare target. The rest
  // of the request must then equal what the shared composer writes for it.
  EXPECT_EQ(get,
            frame_client::compose_http_get(line.substr(4, line.size() - 4 - 11),
                                           "h", 443, proxy_info(), false));
  EXPECT_EQ(get.find("Accept-Encoding"), std::string::npos);
}

// A handler of either plugin that records its outcome as the scripted
// exchange helper expects, and whether a body came straight out of the
// header area.
struct outcome_t : scripted::http_outcome {
  bool in_area = false;
  std::vector<uint32_t> asked;  // get_more_body's lengths
};

// Holds the recording both handlers share. The two report through differently named methods, so a
// small subclass for each forwards to record and fail_with.
template <class Base>
class recorder : public Base {
 public:
  void record(const uint8_t* data, uint32_t length) {
    ++result.calls;
    result.body.assign(reinterpret_cast<const char*>(data), length);
    // The base depends on the template parameter, so the inherited member is found only through
    // `this`. It has to be read during the callback, while the operation that delivered the body
    // is still in place.
    frame_client::asyn_io_operation* area = this->_recive_operation_ptr;
    // 8193 is the header area's size. A decoded chunked body lies outside the area, and a body
    // operation never has this size, so both give false; an empty body still points just behind
    // its header and gives true.
    result.in_area = area && area->buffer_size() == 8193 &&
                     data >= area->buffer() &&
                     data < area->buffer() + area->buffer_size();
  }
  void fail_with(int32_t code, int32_t detail) {
    ++result.calls;
    result.code = code;
    result.detail = detail;
  }
  // Both handlers reach this through plugin_exchange, so one override here serves either of them.
  bool get_more_body(frame_client::asyn_io_operation*,
                     uint32_t length) override {
    result.asked.push_back(length);
    return allow_send;
  }
  outcome_t result;
  bool allow_send = true;
};

class cmd_recorder : public recorder<cmd_http_data_handler> {
 public:
  void handle_response(const uint8_t* d, uint32_t n) override { record(d, n); }
  void handle_network_error(int32_t c, int32_t d) override { fail_with(c, d); }
};

// http_data_handler makes handle_response and handle_network_error final and passes them on, so
// this recorder hooks in one level further out than cmd_recorder.
class update_recorder : public recorder<http_data_handler> {
 public:
  void on_response(const uint8_t* d, uint32_t n) override { record(d, n); }
  void on_error(int32_t c, int32_t d) override { fail_with(c, d); }
};

class PluginHandlers : public scripted::handler_test<false> {
 protected:
  // `setup` runs after set_target and before send_request, so it can replace the target, and the
  // TLS choice, which send_request reads, is in place in time.
  template <class H>
  outcome_t run(const std::vector<std::string>& inbound,
                const std::string& request = "GET / HTTP/1.1\r\n\r\n",
                const std::function<void(H&)>& setup = nullptr) {
    return scripted::run_exchange<H>(inbound, &wire_, [&](H& h) {
      h.set_target("h", 8080);
      if (setup)
        setup(h);
      h.send_request(request);
    });
  }
  // Counts log lines, not occurrences: a line holding `what` twice counts once.
  size_t count_log(const std::string& what) const {
    return static_cast<size_t>(std::count_if(
        wire_.log.begin(), wire_.log.end(),
        [&](auto& l) { return l.find(what) != std::string::npos; }));
  }
  // Keeps the text from "write" on and drops the layer's name before it, so that tests compare
  // sizes only.
  std::vector<std::string> writes() const {
    std::vector<std::string> w;
    for (const auto& l : wire_.log)
      if (l.find(" write ") != std::string::npos)
        w.push_back(l.substr(l.find(" write ") + 1));
    return w;
  }
};

// Runs every script through both handlers. The expected codes differ only in the chunked rows,
// since only http_data_handler asks for chunked decoding; for the other it is a reply without
// Content-Length, hence 104.
TEST_F(PluginHandlers, ReplyFramingOfBothHandlers) {
  struct row {
    const char* name;
    std::vector<std::string> inbound;
    int32_t cmd_code;  // 0: a body
    int32_t update_code;
    std::string body;
    bool in_area;
  };
  // One byte longer than the header's limit, and exactly the length at which a body operation
  // would be mistaken for the header area if parse did not enlarge it.
  const std::string b8193(8193, 'b');
  const row rows[] = {
      {"404 with 2 bytes, one read",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}"},
       0,
       0,
       "{}",
       true},
      {"length 0", {kOk + "Content-Length: 0\r\n\r\n"}, 0, 0, "", true},
      {"header in pieces",
       {"HTTP/1.1 2", "00 OK\r\nContent-", "Length: 1\r\n", "\r\nz"},
       0,
       0,
       "z",
       true},
      {"8193 in pieces",
       {kOk + "Content-Length: 8193\r\n\r\n" + b8193.substr(0, 100),
        b8193.substr(100, 5000), b8193.substr(5100)},
       0,
       0,
       b8193,
       false},
      {"chunked",
       {kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
       104,
       0,
       "hello",
       false},
      {"chunked, last chunk later",
       {kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", "lo\r\n",
        "0\r\n\r\n"},
       104,
       0,
       "hello",
       false},
      {"closed mid-body",
       {kOk + "Content-Length: 9\r\n\r\nabc"},
       103,
       103,
       "",
       false},
      {"closed before any byte", {}, 103, 103, "", false},
      {"too long",
       {kOk + "Content-Length: 2000000\r\n\r\n"},
       104,
       104,
       "",
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    outcome_t cmd = run<cmd_recorder>(r.inbound);
    // Checked for errors as well as bodies: an exchange must report once, so a close after a
    // framing error may not add a second call.
    EXPECT_EQ(cmd.calls, 1);
    EXPECT_EQ(cmd.code, r.cmd_code);
    // After an error the row's body and in_area say nothing about this handler: in the chunked
    // rows they describe only what the update handler delivers.
    if (r.cmd_code == 0) {
      EXPECT_EQ(cmd.body, r.body);
      EXPECT_EQ(cmd.in_area, r.in_area);
    }
    outcome_t update = run<update_recorder>(r.inbound);
    EXPECT_EQ(update.calls, 1);
    EXPECT_EQ(update.code, r.update_code);
    if (r.update_code == 0) {
      EXPECT_EQ(update.body, r.body);
      EXPECT_EQ(update.in_area, r.in_area);
    }
  }
}

TEST_F(PluginHandlers, FullHeaderAreaEndsWithoutAnotherRead) {
  // 8212 bytes without a blank line, so the area fills before the header can end.
  const std::string header = kOk + "X: " + std::string(8192, 'a');
  outcome_t o =
      run<cmd_recorder>({header.substr(0, 8000), header.substr(8000)});
  EXPECT_EQ(o.code, 104);
  // The read that filled the 8192 bytes was the last one.
  EXPECT_EQ(count_log(" read "), 2u);
  // The first read brought 8000 bytes, so the second may ask for only 192 at offset 8000, although
  // 212 are waiting. The zero behind the text then still has its byte.
  EXPECT_EQ(wire_.log.back(), "limit read 192@8000");
}

TEST_F(PluginHandlers, LongRequestGoesOutIn65535ByteSegments) {
  const std::string request(70000, 'r');
  outcome_t o =
      run<update_recorder>({kOk + "Content-Length: 0\r\n\r\n"}, request);
  EXPECT_EQ(o.code, 0);
  // 65535 + 4465 = 70000. Comparing the whole list also rules out an empty write at the end.
  EXPECT_EQ(writes(), (std::vector<std::string>{"write 65535", "write 4465"}));
  EXPECT_EQ(wire_.written, request);
}

TEST_F(PluginHandlers, GetMoreBodyIsAskedPerSegmentAndMayStopIt) {
  // Before each segment, with the length of the one before.
  outcome_t o = run<update_recorder>({kOk + "Content-Length: 0\r\n\r\n"},
                                     std::string(70000, 'r'));
  // The first question comes before anything was sent, hence 0. The length 4465 never shows up,
  // because no segment follows the last one.
  EXPECT_EQ(o.asked, (std::vector<uint32_t>{0, 65535}));
  // No reply is scripted: the refusal comes before the first write, so the exchange ends without
  // reading.
  o = run<cmd_recorder>({}, "GET / HTTP/1.1\r\n\r\n",
                        [](cmd_recorder& h) { h.allow_send = false; });
  EXPECT_EQ(o.code, 255);
  EXPECT_TRUE(wire_.written.empty());
}

// Both handlers follow the proxy setting: a SOCKS5 proxy under the stack,
// an HTTP proxy as the connection's end (TLS through its tunnel is in the
// end-to-end test), any other type direct.
TEST_F(PluginHandlers, NotificationsHandlerFollowsTheProxySetting) {
  struct row {
    const char* name;
    proxy_info proxy;
    std::vector<std::string> log;
  };
  // Each log lists the layers from the socket upwards, then the connect. With SOCKS5 the top layer
  // still names the target, as the layer below deals with the proxy; with an HTTP proxy the
  // connection itself ends at the proxy.
  const row rows[] = {
      {"none",
       proxy_info(),
       {"make tcp", "make limit", "limit connect h:8080 50"}},
      {"SOCKS5",
       test_proxy(proxy_type_socks5, "sp", 1080),
       {"make tcp", "make socks sp:1080", "make limit",
        "limit connect h:8080 50"}},
      {"HTTP proxy",
       test_proxy(proxy_type_http, "hp", 3128),
       {"make tcp", "make limit", "limit connect hp:3128 50"}},
      {"FTP",
       test_proxy(proxy_type_ftp, "fp", 21),
       {"make tcp", "make limit", "limit connect h:8080 50"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Must precede run, because the handler takes the setting when it is constructed.
    set_proxy_info_for_testing(r.proxy);
    run<cmd_recorder>({kOk + "Content-Length: 0\r\n\r\n"});
    // Only the opening entries are compared, so the reads and writes that follow do not matter
    // here.
    EXPECT_EQ(first_log(r.log.size()), r.log);
  }
  // Back to no proxy, so that the last row's setting does not reach the TLS case.
  set_proxy_info_for_testing(proxy_info());
  run<cmd_recorder>({kOk + "Content-Length: 0\r\n\r\n"},
                    "GET / HTTP/1.1\r\n\r\n",
                    [](cmd_recorder& h) { h.set_secure(true); });
  // The port stays 8080 with TLS because the handler sets tls_on_target_port_; the TLS layer lies
  // between the socket and the limiter.
  EXPECT_EQ(first_log(4),
            (std::vector<std::string>{"make tcp", "make tls", "make limit",
                                      "limit connect h:8080 50"}));
}

TEST_F(PluginHandlers, UpdateHandlerFollowsTheProxySetting) {
  struct row {
    const char* name;
    proxy_info proxy;
    std::vector<std::string> log;
  };
  const row rows[] = {
      {"none",
       proxy_info(),
       {"make tcp", "make limit", "limit connect h:8080 50"}},
      {"SOCKS5",
       test_proxy(proxy_type_socks5, "sp", 1080),
       {"make tcp", "make socks sp:1080", "make limit",
        "limit connect h:8080 50"}},
      {"HTTP proxy",
       test_proxy(proxy_type_http, "hp", 3128),
       {"make tcp", "make limit", "limit connect hp:3128 50"}},
      // Any other type is a direct connection with an HTTP reply, never a
      // binary frame.
      {"FTP",
       test_proxy(proxy_type_ftp, "fp", 21),
       {"make tcp", "make limit", "limit connect h:8080 50"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    set_proxy_info_for_testing(r.proxy);
    // A body is sent here so that each row also proves the reply was framed as HTTP: read as a
    // binary frame, this text would not yield "ok".
    outcome_t o = run<update_recorder>({kOk + "Content-Length: 2\r\n\r\nok"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.body, "ok");
    EXPECT_EQ(first_log(r.log.size()), r.log);
  }
}

TEST_F(PluginHandlers, BinaryFrameOnlyWhenTheHandlerAsks) {
  auto binary = [](update_recorder& h) { h.set_http_mode(false); };
  // Header: two words, then the length of the rest (5).
  const std::string frame =
      std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x05\x00\x00\x00", 12) +
      "hello";
  // The split at 7 falls inside the 12-byte header, so the length in bytes 8 to 11 is not there
  // after the first read and the handler has to wait for more.
  outcome_t o =
      run<update_recorder>({frame.substr(0, 7), frame.substr(7)}, "x", binary);
  EXPECT_EQ(o.code, 0);
  // Unlike an HTTP body, a binary frame is handed on with its header: 12 + 5 = 17 bytes.
  EXPECT_EQ(o.body, frame);
  // One byte past 1 MiB in all, in 64 bits: no wrap.
  const std::string too_long("\0\0\0\0\0\0\0\0\xf5\xff\x0f\x00", 12);
  o = run<update_recorder>({too_long}, "x", binary);
  EXPECT_EQ(o.code, 104);
  // The length is 4294967292. Adding 12 in 32 bits would give 8, which passes any upper limit, so
  // the sum has to be formed in a wider type.
  const std::string wraps("\0\0\0\0\0\0\0\0\xfc\xff\xff\xff", 12);
  o = run<update_recorder>({wraps}, "x", binary);
  EXPECT_EQ(o.code, 104);
}

TEST_F(PluginHandlers, SecondExchangeOnTheOpenConnection) {
  scripted::frame f;
  f.w().inbound = {kOk + "Content-Length: 1\r\n\r\na",
                   kOk + "Content-Length: 1\r\n\r\nb"};
  // Declared after the frame, so it is destroyed first and closes its connection while the frame
  // still exists.
  cmd_recorder h;
  h.set_target("h", 80);
  h.send_request("GET /1 HTTP/1.1\r\n\r\n");
  f.pump();
  EXPECT_EQ(h.result.body, "a");
  // No reset in between: the state is idle again once the first body has been reported, so start
  // accepts a second request.
  h.send_request("GET /2 HTTP/1.1\r\n\r\n");
  f.pump();
  EXPECT_EQ(h.result.calls, 2);
  EXPECT_EQ(h.result.body, "b");
  // A single socket in the log shows that the second request went out on the connection the first
  // one opened.
  EXPECT_EQ(std::count(f.w().log.begin(), f.w().log.end(), "make tcp"), 1);
  h.reset();
}

// The frame is not pumped between the two calls, so the first exchange is still under way when
// start checks the state. The expected text is the condition that start passes to
// vexal_assert_fail.
TEST(PluginHandlersDeathTest, SendWhileAnExchangeRunsStops) {
  EXPECT_DEATH(
      {
        scripted::frame f;
        cmd_recorder h;
        h.set_target("h", 80);
        h.send_request("GET / HTTP/1.1\r\n\r\n");
        h.send_request("GET / HTTP/1.1\r\n\r\n");
      },
      "_status == status_idle");
}

}  // namespace

}  // namespace plugin_client
