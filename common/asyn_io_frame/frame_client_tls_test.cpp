// HTTPS on the real frame against the test cloud (its own CA): directly, and
// through a CONNECT tunnel of a small HTTP proxy on loopback that relays the
// bytes and records what it saw in clear.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/https_handler.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace {

using frame_client_test::hosted_frame;
using frame_client_test::kWait;

// The caller owns the returned socket and closes it. On failure the socket is closed here and -1
// is returned.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One tunnel: reads the CONNECT request, answers 200, then relays both ways
// to `target_port` until either side closes.
class connect_proxy {
 public:
  explicit connect_proxy(uint16_t target_port) : target_(target_port) {
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // socket listens before the constructor returns, so a client may connect at once.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 2);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because serve() uses the listening socket and the target port set up before
    // it.
    thread_ = std::thread([this] { serve(); });
  }
  ~connect_proxy() {
    // The thread is joined before the listening socket is closed, as serve() may still be waiting
    // on it.
    if (thread_.joinable())
      thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // After the client is done.
  void join() {
    if (thread_.joinable())
      thread_.join();
  }
  // Both texts are written by the proxy thread without a lock; read them only after join().
  std::string tunnel_request;  // the text before the tunnel opened
  std::string first_relayed;   // the client's first bytes through it

 private:
  void serve() {
    // The wait is bounded, so that joining the thread ends even when no client ever connects.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kWait) != 1)
      return;
    int c = ::accept(fd_, nullptr, nullptr);
    char buf[16384];
    // The request may come in several pieces. Reading goes on until the blank line that ends an
    // HTTP header, or until the client closes or stays silent for kWait.
    while (tunnel_request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, kWait) != 1)
        break;
      ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0)
        break;
      tunnel_request.append(buf, static_cast<size_t>(n));
    }
    int s = connect_loopback(target_);
    // An array initialised from a literal includes the terminating zero, so one byte less than its
    // size is sent.
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(c, ok, sizeof(ok) - 1, MSG_NOSIGNAL);
    for (;;) {
      pollfd fds[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
      if (::poll(fds, 2, kWait) <= 0)
        break;
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors count as readable too: the recv below then reports the end, which
        // stops the relay.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
        if (n <= 0) {
          // The break leaves just the inner loop; the flag carries the end on to the outer one.
          closed = true;
          break;
        }
        // Index 0 is the client. Only its first piece is kept, and each piece goes to the other
        // side, at index 1 - i.
        if (i == 0 && first_relayed.empty())
          first_relayed.assign(buf, static_cast<size_t>(n));
        ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
      if (closed)
        break;
    }
    ::close(s);
    ::close(c);
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t target_;
  std::thread thread_;
};

// Works over either handler class, as both deliver their outcome through the same two callbacks.
template <class Base>
class fetch : public Base {
 public:
  void handle_response(const uint8_t* data, uint32_t length) override {
    body.assign(reinterpret_cast<const char*>(data), length);
    finish();
  }
  void handle_network_error(int32_t c, int32_t d) override {
    code = c;
    detail = d;
    finish();
  }
  void finish() {
    ++calls;
    // The reset comes before the event is set, so the waiting test thread wakes to a handler that
    // has already let go of its request.
    this->reset();
    done.set();
  }
  int calls = 0;
  int32_t code = 0, detail = 0;
  std::string body;
  // Stays set once signalled, so one object serves for one request; the test makes a new one for
  // each.
  platform::event done{platform::event::manual_reset};
};

class FrameClientTls : public hosted_frame {
 protected:
  void SetUp() override {
    // The base comes first, because the factory and its settings service do not exist until it has
    // run.
    hosted_frame::SetUp();
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ISetting* s = BaseComFactory::GetInstance()->GetSetting();
    const std::string ca = cloud_.ca_file();
    // The settings interface takes counted strings, so each number must match the literal after
    // it: 3 for "ssl", 7 for "ca_file".
    s->SetString(3, "ssl", 7, "ca_file", static_cast<uint32_t>(ca.size()),
                 ca.data());
    s->SetInt64(5, "plexa", 10, "https_port", cloud_.https_port());
    ASSERT_TRUE(cloud_.put_content("dl/a.txt", "secret body"));
    // Starts with an empty proxy description, so the first two requests go directly to the cloud.
    set_proxy_info_for_testing(proxy_info());
  }
  void TearDown() override {
    // The proxy and the port switch are set outside the fixture object, so they are put back here
    // for the tests that follow.
    set_proxy_info_for_testing(proxy_info());
    set_use_https_port(false);
    hosted_frame::TearDown();
  }
  template <class H>
  void run(H* h, const std::string& request) {
    // Returns once the request has been handed over. The answer arrives later on the frame thread,
    // so the wait below has to be on the test thread; waiting inside this function would block the
    // frame.
    on_frame([&] {
      h->set_target("127.0.0.1", cloud_.http_port());
      h->send_request(request);
    });
    ASSERT_TRUE(h->done.wait(kWait));
  }
  cloud_testing::test_cloud cloud_;
};

TEST_F(FrameClientTls, HttpsDirectAndThroughATunnel) {
  // The targets below keep naming the plain HTTP port. With this switch on the connection goes to
  // the configured HTTPS port instead, as the CONNECT line checked at the end shows.
  set_use_https_port(true);
  http_header_wrapper w;
  w.set_target("127.0.0.1", cloud_.http_port());
  std::string get;
  w.compose_get(&get, "/dl/a.txt");

  std::unique_ptr<fetch<http_data_handler>> h;
  // Handlers are made, read and destroyed on the frame thread, where their callbacks also run.
  on_frame([&] { h = std::make_unique<fetch<http_data_handler>>(); });
  run(h.get(), get);
  on_frame([&] {
    EXPECT_EQ(h->code, 0) << h->detail;
    EXPECT_EQ(h->body, "secret body");
    h.reset();
  });

  // The same request through the other handler class, which also offers the response status.
  std::unique_ptr<fetch<https_handler>> s;
  on_frame([&] { s = std::make_unique<fetch<https_handler>>(); });
  run(s.get(), get);
  on_frame([&] {
    EXPECT_EQ(s->code, 0) << s->detail;
    EXPECT_EQ(s->body, "secret body");
    EXPECT_EQ(s->response_status(), 200u);
    s.reset();
  });

  // Through an HTTP proxy: the proxy sees the tunnel request only, the rest
  // is TLS (a handshake record first).
  connect_proxy proxy(cloud_.https_port());
  proxy_info http;
  http.type = proxy_type_http;
  http.host = "127.0.0.1";
  http.port = proxy.port();
  // Set before the next handler is made and sends, so its connection goes through the tunnel.
  set_proxy_info_for_testing(http);
  http_header_wrapper tunnelled;
  tunnelled.set_target("127.0.0.1", cloud_.http_port());
  tunnelled.compose_get(&get, "/dl/a.txt");
  on_frame([&] { h = std::make_unique<fetch<http_data_handler>>(); });
  run(h.get(), get);
  on_frame([&] {
    EXPECT_EQ(h->code, 0) << h->detail;
    EXPECT_EQ(h->body, "secret body");
    h.reset();
  });
  // The handler is gone by now, which closes its side and ends the relay; after the join the
  // recorded texts can be read.
  proxy.join();
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // request begins with this line.
  EXPECT_EQ(proxy.tunnel_request.rfind(
                "CONNECT 127.0.0.1:" + std::to_string(cloud_.https_port()) +
                    " HTTP/1.1\r\n",
                0),
            0u)
      << proxy.tunnel_request;
  // Stops the test here if nothing was relayed, since the next line reads the first byte.
  ASSERT_FALSE(proxy.first_relayed.empty());
  EXPECT_EQ(proxy.first_relayed[0], '\x16');
  EXPECT_EQ(proxy.first_relayed.find("secret"), std::string::npos);
}

}  // namespace
