// The binary command channel against scripted sockets.
#include "common/asyn_io_frame/cmd_tcp_handler.h"

#include <gtest/gtest.h>

#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/asyn_io_frame/scripted_frame_test_util.h"
#include "common/base/heap.h"
#include "common/cmd/cmd.h"
#include "common/cmd/fixed_cmd_test_util.h"

namespace frame_client {

namespace {

// calls counts replies and errors together, so exactly one is expected per exchange.
struct cmd_outcome {
  int calls = 0;
  int32_t code = 0;
  int32_t detail = 0;
  std::string reply;
  int32_t phase_at_reply = 0;
  std::vector<uint64_t> progress;
};

// Records what the handler reports. It owns the reply buffer and frees it once copied; it does not
// end the exchange itself.
class recording_channel : public cmd_tcp_handler {
 public:
  void handle_response(uint8_t* data, uint32_t length) override {
    ++result.calls;
    result.phase_at_reply = phase();
    result.reply.assign(reinterpret_cast<const char*>(data), length);
    heap_free(data);
  }
  void handle_network_error(int32_t code, int32_t detail) override {
    ++result.calls;
    result.code = code;
    result.detail = detail;
  }
  void on_progress() override { result.progress.push_back(received_bytes()); }
  cmd_outcome result;
};

// The length is given because the text holds zero bytes: 8 bytes, a little-endian body length of
// 3, then the 3 body bytes.
const std::string kCommand("CMDHEAD0\x03\x00\x00\x00xyz", 15);
// The literal is split because a, b, c and d are hex digits and would otherwise be read as part of
// the last \x00 escape.
const std::string kFrame(
    "REPLY000\x04\x00\x00\x00"
    "abcd",
    16);
const std::string kOk = "HTTP/1.1 200 OK\r\n";

class CmdChannel : public scripted::handler_test<true> {
 protected:
  // The command may live on this stack frame: send_command encodes it at once and keeps no
  // reference to it.
  cmd_outcome run(const std::vector<std::string>& inbound, bool wrap) {
    fixed_cmd command(kCommand, wrap);
    return scripted::run_exchange<recording_channel>(inbound, &wire_,
                                                     [&](recording_channel& c) {
                                                       c.set_target("h", 9000);
                                                       c.send_command(command);
                                                     });
  }
};

TEST_F(CmdChannel, RawFrameWithProgress) {
  // The header comes in two pieces of 7 and 5 bytes and the body in two of 2, so partial reads
  // have to add up in both.
  cmd_outcome o =
      run({kFrame.substr(0, 7), kFrame.substr(7, 5), "ab", "cd"}, false);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.reply, kFrame);
  EXPECT_EQ(o.phase_at_reply, cmd_tcp_handler::phase_delivered);
  EXPECT_EQ(wire_.written, kCommand);
  EXPECT_EQ(wire_.log[1], "tcp connect h:9000 50");
  // After each read of the header and of the body; the last read once more
  // before the frame is handed on.
  EXPECT_EQ(o.progress, (std::vector<uint64_t>{7, 12, 12, 14, 16, 16}));
}

// The expected codes tell two failures apart: 104 for a reply whose framing is refused, 103 for a
// stream that ends while a reply is still awaited.
TEST_F(CmdChannel, ReplyLimits) {
  struct row {
    const char* name;
    std::vector<std::string> inbound;
    bool wrap;
    int32_t code;
  };
  // The bound covers header and body together. Length bytes F5 FF 0F 00 are 1048565, with the
  // header 1048577, one above 1 MB; F4 makes exactly 1048576. The 206 row has a correct length and
  // fails on its status alone. In the row announcing 15, all 16 body bytes come with the header,
  // so the surplus is seen at once. The oversized header has more than 8192 bytes and no blank
  // line.
  const row rows[] = {
      {"raw header above 1 MB",
       {std::string("REPLY000\xF5\xFF\x0F\x00", 12)},
       false,
       104},
      {"raw header exactly 1 MB",
       {std::string("REPLY000\xF4\xFF\x0F\x00", 12)},
       false,
       103},  // allowed, then the stream ends
      {"http length 0", {kOk + "Content-Length: 0\r\n\r\n"}, true, 104},
      {"http 206",
       {"HTTP/1.1 206 Partial\r\nContent-Length: 16\r\n\r\n" + kFrame},
       true,
       104},
      {"http without length", {kOk + "\r\n" + kFrame}, true, 104},
      {"http more body than announced",
       {kOk + "Content-Length: 15\r\n\r\n" + kFrame},
       true,
       104},
      {"http length above 1 MB",
       {kOk + "Content-Length: 1048577\r\n\r\n"},
       true,
       104},
      {"http header too large",
       {kOk + "X: " + std::string(8200, 'x')},
       true,
       104},
      {"closed", {}, false, 103},
  };
  for (const row& r : rows)
    EXPECT_EQ(run(r.inbound, r.wrap).code, r.code) << r.name;
}

TEST_F(CmdChannel, WrappedInHttpPost) {
  // Three body bytes come with the header and 13 later, so the first part must survive the change
  // from header to body operation.
  cmd_outcome o = run({kOk + "Content-Length: 16\r\n\r\n" + kFrame.substr(0, 3),
                       kFrame.substr(3)},
                      true);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.reply, kFrame);
  ASSERT_EQ(wire_.written.rfind(
                "POST /?protocoltype=0&type=1 HTTP/1.1\r\nHost: h\r\n", 0),
            0u)
      << wire_.written;
  EXPECT_NE(wire_.written.find("name=\"upload\"; filename=\""),
            std::string::npos);
  // The command stands unencoded between the part's blank line and the closing boundary.
  EXPECT_NE(wire_.written.find("binary\r\n\r\n" + kCommand + "\r\n--"),
            std::string::npos);
}

TEST_F(CmdChannel, SocksProxyAlwaysWraps) {
  const proxy_info socks = test_proxy(proxy_type_socks5, "sp", 1080);
  set_proxy_info_for_testing(socks);
  // The command does not ask for wrapping, so the POST seen below is due to the proxy alone. The
  // body arrives whole with the header and is delivered without a second read.
  cmd_outcome o = run({kOk + "Content-Length: 16\r\n\r\n" + kFrame}, false);
  EXPECT_EQ(o.reply, kFrame);
  EXPECT_EQ(wire_.written.rfind("POST /?protocoltype=0&type=1 HTTP/1.1", 0),
            0u);
  EXPECT_EQ(wire_.log[1], "make socks sp:1080");
}

TEST_F(CmdChannel, TlsThroughHttpProxyTunnels) {
  const proxy_info http = test_proxy(proxy_type_http, "hp", 3128);
  set_proxy_info_for_testing(http);
  set_use_https_port(true);
  // Two replies are scripted: the first answers CONNECT and has no Content-Length, the second
  // answers the POST.
  cmd_outcome o = run({"HTTP/1.1 200 Connection established\r\n\r\n",
                       kOk + "Content-Length: 16\r\n\r\n" + kFrame},
                      false);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.reply, kFrame);
  const std::string connect = compose_http_connect("", "h", 443, http, false);
  // The CONNECT text comes first and the POST starts exactly at its end, so nothing else was
  // written in between.
  ASSERT_EQ(wire_.written.rfind(connect, 0), 0u);
  // After the handshake: the POST in origin form, no proxy credentials.
  EXPECT_EQ(wire_.written.find("POST /?protocoltype=0&type=1 HTTP/1.1\r\n"
                               "Host: h\r\n"),
            connect.size());
  const auto handshake =
      std::find(wire_.log.begin(), wire_.log.end(), "tunnel handshake");
  ASSERT_NE(handshake, wire_.log.end());
  // The CONNECT write stands two log entries before the handshake, which shows that TLS starts
  // only after the proxy was asked.
  EXPECT_EQ(*(handshake - 2), "tunnel write " + std::to_string(connect.size()));
}

TEST_F(CmdChannel, ForcedTlsGoesToTheHttpsPortWithoutTheSwitch) {
  fixed_cmd command(kCommand, true);
  cmd_outcome o = scripted::run_exchange<recording_channel>(
      {kOk + "Content-Length: 16\r\n\r\n" + kFrame}, &wire_,
      [&](recording_channel& c) {
        c.set_target("h", 9000);
        // Port 9000 is set as the target, yet the log must show h:443: forcing TLS also changes
        // the port.
        c.set_force_https(true);
        c.send_command(command);
      });
  EXPECT_EQ(o.reply, kFrame);
  EXPECT_EQ(first_log(3), (std::vector<std::string>{"make tcp", "make tls",
                                                    "tls connect h:443 50"}));
  EXPECT_EQ(wire_.written.rfind(
                "POST /?protocoltype=0&type=1 HTTP/1.1\r\nHost: h\r\n", 0),
            0u)
      << wire_.written;
}

// No pump runs between the two calls, so the first command is still connecting. If the second got
// past the status check, it would release the operation the connect is using.
TEST_F(CmdChannel, SecondCommandWhileInFlightIsIgnored) {
  scripted::frame f;
  f.w().inbound = {kFrame};
  recording_channel c;
  c.set_target("h", 9000);
  fixed_cmd first(kCommand, false);
  fixed_cmd second("other", false);
  c.send_command(first);
  EXPECT_EQ(c.status(), cmd_tcp_handler::status_connecting);
  c.send_command(second);
  f.pump();
  // Only the first command's bytes may have been written.
  EXPECT_EQ(f.w().written, kCommand);
  EXPECT_EQ(c.result.calls, 1);
  EXPECT_EQ(c.result.reply, kFrame);
  c.reset();
}

}  // namespace

}  // namespace frame_client
