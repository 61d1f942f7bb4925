// The handlers and the listener on the real frame with real sockets: small
// servers on 127.0.0.1 that read the request and answer with exact bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/asyn_io_frame/cmd_tcp_handler.h"
#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/loopback_servers_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "common/base/heap.h"
#include "common/cmd/cmd.h"
#include "common/cmd/fixed_cmd_test_util.h"
#include "interfaces/framework_sockets.h"

namespace frame_client {

namespace {

using frame_client_test::fetch;
using frame_client_test::header_done;
using frame_client_test::hosted_frame;
using frame_client_test::kWait;
using frame_client_test::loopback_server;
using frame_client_test::socks_proxy;

// Starting values double as the success values for code and detail, so a handler writes those two
// only on failure. The calls count lets a test tell one completion from two.
struct outcome {
  int calls = 0;
  int32_t code = 0;
  int32_t detail = 0;
  std::string body;
  int progress = 0;
};

// Reads one response; its outcome is in calls, code, detail and body.
using http_request = fetch<http_data_handler>;

using FrameClientLoopback = hosted_frame;

// Each row plays one canned reply and compares the handler's code, detail and body with the row. A
// failed row expects an empty body, even where some body bytes did arrive.
TEST_F(FrameClientLoopback, HttpHandlerAgainstExactBytes) {
  struct row {
    const char* name;
    // Pieces of one response, cut in the middle of a body or chunk so that the parser has to carry
    // state from one read to the next.
    std::vector<std::string> reply;
    int32_t code;
    // Stays 0 except in the 404 row, where code 201 comes with the HTTP status as its detail.
    int32_t detail;
    std::string body;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // In the chunked row, "hel" and "lo" make up the 5-byte chunk and " wor" and "ld" the 6-byte
  // one, giving "hello world". The last two rows announce 9 and 2 bytes but send 3, and expect 103
  // and 104.
  const row rows[] = {
      {"content length",
       {ok + "Content-Length: 5\r\n\r\nhe", "llo"},
       0,
       0,
       "hello"},
      {"chunked",
       {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", "lo\r\n6\r\n wor",
        "ld\r\n0\r\n\r\n"},
       0,
       0,
       "hello world"},
      {"404",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
       201,
       404,
       ""},
      {"body shorter than announced",
       {ok + "Content-Length: 9\r\n\r\nabc"},
       103,
       0,
       ""},
      {"body longer than announced",
       {ok + "Content-Length: 2\r\n\r\nabc"},
       104,
       0,
       ""},
  };
  for (const row& r : rows) {
    loopback_server server(r.reply, header_done);
    http_header_wrapper w;
    w.set_target("127.0.0.1", server.port());
    std::string text;
    w.compose_get(&text, "/x?y=1");
    std::unique_ptr<http_request> h;
    on_frame([&] {
      h = std::make_unique<http_request>();
      h->set_target("127.0.0.1", server.port());
      h->send_request(text);
    });
    ASSERT_TRUE(h->done.wait(kWait)) << r.name;
    EXPECT_EQ(server.request(), text) << r.name;
    // The handler is inspected and destroyed on the frame, where it was also created.
    on_frame([&] {
      EXPECT_EQ(h->calls, 1) << r.name;
      EXPECT_EQ(h->code, r.code) << r.name;
      EXPECT_EQ(h->detail, r.detail) << r.name;
      EXPECT_EQ(h->body, r.body) << r.name;
      h.reset();
    });
  }
}

class command_channel : public cmd_tcp_handler {
 public:
  // The handler receives ownership of data, so the bytes are copied into result before heap_free
  // releases them.
  void handle_response(uint8_t* data, uint32_t length) override {
    result.body.assign(reinterpret_cast<const char*>(data), length);
    heap_free(data);
    finish();
  }
  void handle_network_error(int32_t code, int32_t detail) override {
    result.code = code;
    result.detail = detail;
    finish();
  }
  void on_progress() override { ++result.progress; }
  // Both the response and the error path end here. The event is set last, so a woken test finds
  // result filled in and the channel already reset.
  void finish() {
    ++result.calls;
    reset();
    done.set();
  }
  outcome result;
  platform::event done{platform::event::manual_reset};
};

TEST_F(FrameClientLoopback, CommandChannelRawFrame) {
  // Eight name bytes, a four-byte little-endian length of 2, then "zz". The explicit 14 is needed
  // because the literal holds zero bytes, at which a plain C string would end.
  const std::string command("CMD-0001\x02\x00\x00\x00zz", 14);
  std::string body(100000, 'b');
  std::string frame("RPL-0001\xA0\x86\x01\x00", 12);  // 100000 body bytes
  // The first piece ends inside the 12-byte reply header, after "RPL-0". The raw command has no
  // HTTP header end to look for, so the server recognises a full request by its 14 bytes.
  loopback_server server(
      {frame.substr(0, 5), frame.substr(5) + body},
      [&](const std::string& r) { return r.size() >= command.size(); });
  std::unique_ptr<command_channel> c;
  fixed_cmd cmd(command);
  on_frame([&] {
    c = std::make_unique<command_channel>();
    c->set_target("127.0.0.1", server.port());
    c->send_command(cmd);
  });
  ASSERT_TRUE(c->done.wait(kWait));
  EXPECT_EQ(server.request(), command);
  on_frame([&] {
    EXPECT_EQ(c->result.calls, 1);
    EXPECT_EQ(c->result.code, 0);
    // The handler gets the reply header together with the payload, 100012 bytes in total.
    EXPECT_EQ(c->result.body, frame + body);
    EXPECT_GE(c->result.progress, 3);
    c.reset();
  });
}

// Drives one operation through bind, accept and read, logging each completion as "kind:ok:bytes"
// or "kind:failed:bytes". A successful accept chains straight into a read.
class accept_handler : public asyn_io_handler {
 public:
  void on_operation_complete(asyn_io_operation* op) override {
    uint32_t bytes = 0;
    int32_t error = 0;
    const bool ok = op->get_result(&bytes, &error);
    steps.push_back(std::to_string(op->kind()) + ":" + (ok ? "ok" : "failed") +
                    ":" + std::to_string(bytes));
    if (op->kind() == operation_kind_accept) {
      platform::com_ptr<IUnknown> object;
      // Takes the accepted object out of the operation, which is then free to be used again for
      // the read.
      op->detach_object(object.put());
      platform::com_ptr<IAsynTcpSocket> socket;
      if (object)
        object->QueryInterface(IAsynTcpSocket::iid, socket.put_void());
      if (socket) {
        device = std::make_unique<asyn_tcp_device>(socket.get());
        device->read_fully(op, 5, 0);
        // Leaves done unset, so after a good accept the test wakes only when the read has
        // completed.
        return;
      }
    }
    if (op->kind() == operation_kind_read)
      received.assign(reinterpret_cast<const char*>(op->buffer()), bytes);
    done.set();
  }
  void reset() override { release_all_operations(); }
  std::vector<std::string> steps;
  std::string received;
  std::unique_ptr<asyn_tcp_device> device;
  platform::event done{platform::event::manual_reset};
};

TEST_F(FrameClientLoopback, ListenerAcceptsIntoADevice) {
  std::unique_ptr<accept_handler> h;
  std::unique_ptr<asyn_tcp_listener> listener;
  asyn_io_operation* op = nullptr;
  uint16_t port = 0;
  on_frame([&] {
    h = std::make_unique<accept_handler>();
    listener = std::make_unique<asyn_tcp_listener>();
    op = new asyn_io_operation(h.get(), 16);
    // Port 0 lets the system choose a free port, which is read back with local_port once the bind
    // has completed.
    listener->bind(0, op);
    EXPECT_EQ(op->kind(), operation_kind_bind);
  });
  ASSERT_TRUE(h->done.wait(kWait));
  on_frame([&] {
    ASSERT_EQ(h->steps, std::vector<std::string>{"6:ok:0"});
    port = listener->local_port();
    // The event is manual-reset and still set from the bind. It is cleared before accept starts;
    // otherwise the next wait would return at once, and clearing it later could wipe out the new
    // completion.
    h->done.reset();
    listener->accept(op);
  });
  // A failed ASSERT inside the lambda leaves only the lambda, with port still 0, so this check is
  // what ends the test in that case.
  ASSERT_NE(port, 0);
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::send(c, "hello", 5, 0), 5);
  ASSERT_TRUE(h->done.wait(kWait));
  ::close(c);
  on_frame([&] {
    // Kinds 6, 5 and 2 are bind, accept and read; only the read reports bytes, the 5 of "hello".
    EXPECT_EQ(h->steps,
              (std::vector<std::string>{"6:ok:0", "5:ok:0", "2:ok:5"}));
    EXPECT_EQ(h->received, "hello");
    sockaddr_in peer;
    EXPECT_TRUE(h->device->peer_address(&peer));
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // Operations are released while the device and listener still exist, and the handler they
    // report to is destroyed last.
    h->reset();
    h->device.reset();
    listener->close();
    listener.reset();
    h.reset();
  });
}

}  // namespace

namespace {

TEST_F(FrameClientLoopback, ThroughASocks5Proxy) {
  // The 16 body bytes are 8 of name, 4 of length and 4 of payload. The literal is split before
  // "abcd" because those letters are hex digits and would be read as part of the \x00 escape.
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" +
                            std::string(
                                "RPL-0001\x04\x00\x00\x00"
                                "abcd",
                                16);
  loopback_server server({reply}, header_done);
  socks_proxy proxy(server.port());
  const proxy_info socks =
      test_proxy(proxy_type_socks5, "127.0.0.1", proxy.port());
  set_proxy_info_for_testing(socks);
  // The command is wrapped in HTTP through any proxy, whatever it asks for.
  const std::string command("CMD-0001\x00\x00\x00\x00", 12);
  std::unique_ptr<command_channel> c;
  fixed_cmd cmd(command);
  on_frame([&] {
    c = std::make_unique<command_channel>();
    c->set_target("127.0.0.1", server.port());
    c->send_command(cmd);
  });
  ASSERT_TRUE(c->done.wait(kWait));
  const std::string request = server.request();
  proxy.join();
  // The proxy setting is not tied to the channel, so it is put back to a default proxy_info to
  // keep later tests from going through this proxy.
  set_proxy_info_for_testing(proxy_info());
  EXPECT_EQ(proxy.asked, "127.0.0.1:" + std::to_string(server.port()));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(request.rfind("POST /?protocoltype=0&type=1 HTTP/1.1\r\n", 0), 0u)
      << request;
  on_frame([&] {
    EXPECT_EQ(c->result.code, 0) << c->result.detail;
    // The HTTP header is stripped, leaving the same header-plus-payload form that the raw channel
    // delivers.
    EXPECT_EQ(c->result.body, reply.substr(reply.size() - 16));
    c.reset();
  });
}

}  // namespace

}  // namespace frame_client
