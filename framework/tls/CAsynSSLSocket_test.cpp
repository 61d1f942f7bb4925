#include "framework/tls/CAsynSSLSocket.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/socks/CAsynSock5TcpSocket.h"
#include "framework/socks/socks_test_util.h"
#include "framework/tls/tls_context.h"
#include "framework/tls/tls_test_util.h"
#include "tests/kit/fake_settings.h"

namespace framework {

namespace {

using socket_test::make_op;
using socket_test::recording_sink;
using socket_test::socket_frame;
using tls_test::ssl_read_exactly;
using tls_test::test_ca;
using tls_test::tls_server;

const std::string kHost = "127.0.0.1";

std::string text_of(IAsynIoOperation* op, uint32_t n) {
  uint8_t* b = nullptr;
  op->GetBuffer(&b, nullptr);
  uint32_t offset = 0, length = 0;
  op->GetIoRange(&offset, &length);
  return std::string(reinterpret_cast<char*>(b) + offset, n);
}

void fill(IAsynIoOperation* op, const std::string& text) {
  op->AllocBuffer(static_cast<uint32_t>(text.size()));
  uint8_t* b = nullptr;
  op->GetBuffer(&b, nullptr);
  std::memcpy(b, text.data(), text.size());
  op->SetIoRange(0, static_cast<uint32_t>(text.size()));
}

// The server's side of the ping exchange: reads four bytes and answers
// "pong" to "ping", "fail" to anything else.
void answer_ping(SSL* ssl, int) {
  std::string ping;
  ssl_read_exactly(ssl, ping, 4);
  SSL_write(ssl, ping == "ping" ? "pong" : "fail", 4);
}

// The proxy's side of a tunnel: reads the request head into *request, then
// answers that the tunnel is up.
tls_server::prologue_fn tunnel_proxy(std::string* request) {
  return [request](int fd) {
    char c;
    while (request->find("\r\n\r\n") == std::string::npos &&
           recv(fd, &c, 1, 0) == 1)
      *request += c;
    const char answer[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    send(fd, answer, sizeof(answer) - 1, 0);
  };
}

std::string connect_line(const std::string& target) {
  return "CONNECT " + target + ":443 HTTP/1.1\r\nHost: " + target +
         ":443\r\n\r\n";
}

class TlsSocketTest : public socket_test::socket_fixture<> {
 protected:
  TlsSocketTest() { on_frame_checked = true; }
  void SetUp() override {
    socket_fixture::SetUp();
    settings_service = platform::make_com_object<test_kit::fake_settings>();
    settings_service->set_text("ssl", "ca_file", ca.file());
    settings = std::make_unique<asyn_frame::setting>(settings_service.get());
    f.registry()->settings = settings.get();
  }
  void TearDown() override {
    socket_fixture::TearDown();
    f.registry()->settings = nullptr;
  }
  IAsynTcpSocket* tcp() {
    return make_kept<CAsynTcpSocket, IAsynTcpSocketFull>();
  }
  CAsynSSLSocket* tls() {
    return make_kept<CAsynSSLSocket, IAsynSSLSocketFull>(tcp());
  }
  // Connects `s` to the server and waits for the handshake's end.
  std::pair<int32_t, uint32_t> connect(CAsynSSLSocket* s, uint16_t port) {
    size_t n = sink->seen().size();
    f.run([&] {
      EXPECT_EQ(s->Connect(op(0), static_cast<uint32_t>(kHost.size()),
                           kHost.data(), port, 0),
                S_OK);
    });
    return result(n);
  }

  // A proxy socket to the proxy on `proxy_port`, its tunnel to `target` set
  // up in plain text: the CONNECT request out, the proxy's answer in.
  platform::com_ptr<CAsynProxySSLSocket> tunnel(uint16_t proxy_port,
                                                const std::string& target) {
    platform::com_ptr<CAsynProxySSLSocket> s;
    f.run([&] {
      s = platform::make_com_object<CAsynProxySSLSocket>(
          f.registry(), tcp(), kHost, proxy_port, "", "");
    });
    size_t n = sink->seen().size();
    f.run([&] {
      EXPECT_EQ(s->Connect(op(0), static_cast<uint32_t>(target.size()),
                           target.data(), 443, 0),
                S_OK);
    });
    EXPECT_EQ(result(n), std::make_pair(0, 0u));
    f.run([&] {
      IAsynIoOperation* w = op(0);
      fill(w, connect_line(target));
      EXPECT_EQ(s->Write(w), S_OK);
    });
    EXPECT_EQ(result(n + 1).first, 0);
    IAsynIoOperation* answer = nullptr;
    f.run([&] {
      answer = op(39);
      EXPECT_EQ(s->ReadAll(answer), S_OK);
    });
    EXPECT_EQ(result(n + 2), std::make_pair(0, 39u));
    f.run([&] { EXPECT_EQ(text_of(answer, 12), "HTTP/1.1 200"); });
    return s;
  }

  // After a refused handshake nothing passes until Close: no Read or Write
  // (in clear or otherwise) and no second handshake on the same carrier.
  template <class Socket>
  void expect_shut_until_close(Socket* s) {
    f.run([&] {
      IAsynIoOperation* w = op(0);
      fill(w, "GET /secret HTTP/1.1\r\n\r\n");
      EXPECT_EQ(s->Write(w), E_UNEXPECTED);
      EXPECT_EQ(s->Read(op(100)), E_UNEXPECTED);
      EXPECT_EQ(s->Handshake(op(0)), E_UNEXPECTED);
      EXPECT_EQ(s->Close(), S_OK);
    });
  }

  // Writes "ping" on `s` and reads four bytes back; once `completions`
  // operations completed in all, the answer must be "pong". Then closes `s`
  // and lets it go.
  template <class Socket>
  void ping_and_close(platform::com_ptr<Socket>& s, size_t completions) {
    IAsynIoOperation* pong = nullptr;
    f.run([&] {
      IAsynIoOperation* w = op(0);
      fill(w, "ping");
      EXPECT_EQ(s->Write(w), S_OK);
      pong = op(4);
      EXPECT_EQ(s->ReadAll(pong), S_OK);
    });
    ASSERT_TRUE(sink->wait_for(completions));
    f.run([&] {
      EXPECT_EQ(text_of(pong, 4), "pong");
      EXPECT_EQ(s->Close(), S_OK);
      s.reset();
    });
  }

  test_ca ca;
  platform::com_ptr<test_kit::fake_settings> settings_service;
  std::unique_ptr<asyn_frame::setting> settings;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// One session from handshake to the server's close-notify: a write larger
// than sixteen records takes sixteen records' worth, small reads are served from the
// record already received, and the close-notify ends the stream.
TEST_F(TlsSocketTest, SessionFromHandshakeToCloseNotify) {
  constexpr uint32_t kMostWrite = 16 * 16384;
  const std::string upload = pattern(kMostWrite + 20000);
  const std::string download = pattern(100);
  std::string received, bye;
  tls_server server(ca.server_context("IP:127.0.0.1"), 1, [&](SSL* ssl, int) {
    ssl_read_exactly(ssl, received, upload.size());
    SSL_write(ssl, download.data(), static_cast<int>(download.size()));
    ssl_read_exactly(ssl, bye, 3);
    SSL_shutdown(ssl);
  });
  CAsynSSLSocket* s = tls();
  EXPECT_EQ(connect(s, server.port()), std::make_pair(0, 0u));

  IAsynIoOperation *wr = nullptr, *rest = nullptr;
  f.run([&] {
    wr = op(0);
    fill(wr, upload);
    EXPECT_EQ(s->Write(wr), S_OK);
  });
  EXPECT_EQ(result(1), std::make_pair(0, kMostWrite));
  f.run([&] {
    rest = op(0);
    fill(rest, upload.substr(kMostWrite));
    EXPECT_EQ(s->WriteAll(rest), S_OK);
  });
  EXPECT_EQ(result(2), std::make_pair(0, uint32_t(upload.size() - kMostWrite)));

  // The server sent one record of 100 bytes and waits: both reads are served
  // from it.
  IAsynIoOperation *small = nullptr, *big = nullptr;
  f.run([&] {
    small = op(10);
    EXPECT_EQ(s->Read(small), S_OK);
  });
  EXPECT_EQ(result(3), std::make_pair(0, 10u));
  f.run([&] {
    EXPECT_EQ(text_of(small, 10), download.substr(0, 10));
    big = op(500);
    EXPECT_EQ(s->Read(big), S_OK);
  });
  EXPECT_EQ(result(4), std::make_pair(0, 90u));
  IAsynIoOperation* last = nullptr;
  f.run([&] {
    EXPECT_EQ(text_of(big, 90), download.substr(10));
    IAsynIoOperation* b = op(0);
    fill(b, "bye");
    EXPECT_EQ(s->Write(b), S_OK);
    last = op(100);
    EXPECT_EQ(s->Read(last), S_OK);
  });
  // The write of "bye" and the read that meets the close-notify.
  ASSERT_TRUE(sink->wait_for(7));
  auto seen = sink->seen();
  for (size_t i = 5; i < 7; ++i) {
    if (seen[i].op == last)
      EXPECT_EQ(std::make_pair(seen[i].error, seen[i].bytes),
                std::make_pair(1929, 0u));
    else
      EXPECT_EQ(std::make_pair(seen[i].error, seen[i].bytes),
                std::make_pair(0, 3u));
  }
  f.run([&] {
    // The session has ended: a further read is refused at once.
    EXPECT_EQ(s->Read(op(100)), E_UNEXPECTED);
    EXPECT_EQ(s->Close(), S_OK);
    EXPECT_EQ(s->Close(), E_UNEXPECTED);
  });
  server.join();
  EXPECT_TRUE(server.accepted(0));
  EXPECT_EQ(received, upload);
  EXPECT_EQ(bye, "bye");
}

// A stream of many records read through reads of every size, from one byte
// to more than the carrier reads at once: every byte arrives once and in
// order, and a large read takes every whole record already there, not one.
TEST_F(TlsSocketTest, LongStreamThroughReadsOfEverySize) {
  constexpr size_t kRecord = 16384;
  constexpr size_t kFirst = 4 * kRecord;  // sent before the client reads
  std::string stream(3 * 1024 * 1024 + 4321, '\0');
  uint32_t x = 12345;
  for (char& c : stream) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  std::atomic<bool> first_out{false};
  std::string go, done;
  tls_server server(ca.server_context("IP:127.0.0.1"), 1, [&](SSL* ssl, int) {
    size_t at = 0;
    auto send_up_to = [&](size_t end) {
      while (at < end) {
        const int n = static_cast<int>(std::min(kRecord, end - at));
        if (SSL_write(ssl, stream.data() + at, n) != n)
          return;
        at += static_cast<size_t>(n);
      }
    };
    send_up_to(kFirst);
    // The records have left this socket: on loopback they wait in the
    // client's.
    int unsent = 1;
    for (int i = 0; i < 10000 && unsent > 0; ++i) {
      if (ioctl(SSL_get_fd(ssl), SIOCOUTQNSD, &unsent) != 0)
        break;
      if (unsent > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first_out = true;
    ssl_read_exactly(ssl, go, 2);
    send_up_to(stream.size());
    ssl_read_exactly(ssl, done, 4);
    SSL_shutdown(ssl);
  });
  CAsynSSLSocket* s = tls();
  ASSERT_EQ(connect(s, server.port()), std::make_pair(0, 0u));
  for (int i = 0; i < 10000 && !first_out; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(first_out);

  std::string received;
  size_t completions = 1;
  // Reads one Read of `size` bytes; false when it failed.
  auto read_one = [&](uint32_t size) {
    IAsynIoOperation* r = nullptr;
    f.run([&] {
      r = op(size);
      EXPECT_EQ(s->Read(r), S_OK);
    });
    const auto [error, bytes] = result(completions++);
    if (error != 0 || bytes == 0 || bytes > size)
      return false;
    f.run([&] { received += text_of(r, bytes); });
    return true;
  };
  ASSERT_TRUE(read_one(131073));
  EXPECT_GT(received.size(), kRecord) << "one record per read";
  EXPECT_LE(received.size(), kFirst);
  f.run([&] {
    IAsynIoOperation* w = op(0);
    fill(w, "go");
    EXPECT_EQ(s->Write(w), S_OK);
  });
  EXPECT_EQ(result(completions++), std::make_pair(0, 2u));
  const uint32_t sizes[] = {1, 7, 5000, 16383, 16384, 16385, 131073, 300000};
  for (size_t i = 0; received.size() < stream.size(); ++i)
    ASSERT_TRUE(read_one(sizes[i % std::size(sizes)]))
        << "after " << received.size() << " bytes";
  EXPECT_EQ(received.size(), stream.size());
  EXPECT_TRUE(received == stream) << "bytes lost, doubled or out of order";

  IAsynIoOperation* last = nullptr;
  f.run([&] {
    IAsynIoOperation* w = op(0);
    fill(w, "done");
    EXPECT_EQ(s->Write(w), S_OK);
  });
  EXPECT_EQ(result(completions++), std::make_pair(0, 4u));
  f.run([&] {
    last = op(100);
    EXPECT_EQ(s->Read(last), S_OK);
  });
  // The close-notify ends the stream.
  EXPECT_EQ(result(completions++), std::make_pair(1929, 0u));
  f.run([&] { EXPECT_EQ(s->Close(), S_OK); });
  server.join();
  EXPECT_EQ(go, "go");
  EXPECT_EQ(done, "done");
}

// Servers the client must refuse: each handshake ends with 1930.
TEST_F(TlsSocketTest, UnverifiedServerRefused) {
  struct {
    const char* what;
    const char* san;
    bool trust_ca;
    int max_version;  // of the server; 0: OpenSSL's default
  } cases[] = {
      {"certificate for another name", "DNS:other.test", true, 0},
      {"certificate for another address", "IP:127.0.0.2", true, 0},
      {"issuer not trusted", "IP:127.0.0.1", false, 0},
      {"server limited to TLS 1.1", "IP:127.0.0.1", true, TLS1_1_VERSION},
  };
  size_t n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_ca other;
    if (!c.trust_ca)
      settings_service->set_text("ssl", "ca_file", other.file());
    SSL_CTX* server_ctx = ca.server_context(c.san);
    if (c.max_version) {
      SSL_CTX_set_security_level(server_ctx, 0);
      SSL_CTX_set_min_proto_version(server_ctx, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(server_ctx, c.max_version);
    }
    tls_server server(server_ctx, 1, nullptr);
    CAsynSSLSocket* s = tls();
    size_t before = sink->seen().size();
    f.run([&] {
      EXPECT_EQ(s->Connect(op(0), static_cast<uint32_t>(kHost.size()),
                           kHost.data(), server.port(), 0),
                S_OK);
    });
    EXPECT_EQ(result(before), std::make_pair(1930, 0u));
    expect_shut_until_close(s);
    server.join();
    EXPECT_FALSE(server.accepted(0));
    settings_service->set_text("ssl", "ca_file", ca.file());
    ++n;
  }
  EXPECT_EQ(n, 4u);
}

// The carrier's connection ending under a pending Read, without a
// close-notify: (1930, 0).
TEST_F(TlsSocketTest, CarrierEndsUnderRead) {
  tls_server server(ca.server_context("IP:127.0.0.1"), 1, [](SSL* ssl, int) {
    std::string ping;
    ssl_read_exactly(ssl, ping, 4);  // then the connection just closes
  });
  CAsynSSLSocket* s = tls();
  EXPECT_EQ(connect(s, server.port()), std::make_pair(0, 0u));
  f.run([&] {
    IAsynIoOperation* w = op(0);
    fill(w, "ping");
    EXPECT_EQ(s->Write(w), S_OK);
    EXPECT_EQ(s->Read(op(100)), S_OK);
  });
  ASSERT_TRUE(sink->wait_for(3));
  auto seen = sink->seen();
  EXPECT_EQ(std::make_pair(seen[1].error, seen[1].bytes),
            std::make_pair(0, 4u));
  EXPECT_EQ(std::make_pair(seen[2].error, seen[2].bytes),
            std::make_pair(1930, 0u));
  f.run([&] { EXPECT_EQ(s->Close(), S_OK); });
}

// A Read waiting for the server while a Write goes out: each completes
// with its own result.
TEST_F(TlsSocketTest, ReadAndWritePendingTogether) {
  tls_server server(ca.server_context("IP:127.0.0.1"), 1, [](SSL* ssl, int) {
    std::string ping;
    ssl_read_exactly(ssl, ping, 4);
    SSL_write(ssl, ping == "ping" ? "pong!" : "fail!", 5);
  });
  CAsynSSLSocket* s = tls();
  EXPECT_EQ(connect(s, server.port()), std::make_pair(0, 0u));
  IAsynIoOperation *rd = nullptr, *wr = nullptr;
  f.run([&] {
    rd = op(100);
    EXPECT_EQ(s->Read(rd), S_OK);
    wr = op(0);
    fill(wr, "ping");
    EXPECT_EQ(s->Write(wr), S_OK);
  });
  ASSERT_TRUE(sink->wait_for(3));
  for (auto& c : sink->seen()) {
    if (c.op == rd) {
      EXPECT_EQ(std::make_pair(c.error, c.bytes), std::make_pair(0, 5u));
    } else if (c.op == wr) {
      EXPECT_EQ(std::make_pair(c.error, c.bytes), std::make_pair(0, 4u));
    }
  }
  f.run([&] {
    EXPECT_EQ(text_of(rd, 5), "pong!");
    EXPECT_EQ(s->Close(), S_OK);
  });
}

// A second socket to the same host uses the same credentials and resumes
// the session the first one got.
TEST_F(TlsSocketTest, SecondSocketResumesSession) {
  tls_server server(ca.server_context("IP:127.0.0.1"), 2, [](SSL* ssl, int) {
    std::string ping;
    ssl_read_exactly(ssl, ping, 4);
    SSL_write(ssl, "pong", 4);
  });
  size_t contexts = 0;
  for (int i = 0; i < 2; ++i) {
    CAsynSSLSocket* s = tls();
    size_t n = sink->seen().size();
    EXPECT_EQ(connect(s, server.port()), std::make_pair(0, 0u));
    if (i == 0)
      contexts = tls_context_count();
    else
      EXPECT_EQ(tls_context_count(), contexts);
    f.run([&] {
      EXPECT_EQ(s->stream().session_reused(), i == 1);
      IAsynIoOperation* w = op(0);
      fill(w, "ping");
      EXPECT_EQ(s->Write(w), S_OK);
    });
    EXPECT_EQ(result(n + 1), std::make_pair(0, 4u));
    f.run([&] { EXPECT_EQ(s->ReadAll(op(4)), S_OK); });
    EXPECT_EQ(result(n + 2), std::make_pair(0, 4u));
    f.run([&] { EXPECT_EQ(s->Close(), S_OK); });
  }
  server.join();
  EXPECT_TRUE(server.accepted(0));
  EXPECT_FALSE(server.reused(0));
  EXPECT_TRUE(server.reused(1));
}

// Close while the handshake waits for the server: the caller's connect
// operation ends with 1930.
TEST_F(TlsSocketTest, CloseInMidHandshake) {
  socket_test::plain_listener silent;
  CAsynSSLSocket* s = tls();
  f.run([&] {
    EXPECT_EQ(s->Connect(op(0), static_cast<uint32_t>(kHost.size()),
                         kHost.data(), silent.port, 0),
              S_OK);
  });
  int peer = silent.accept_one();
  ASSERT_GE(peer, 0);
  char hello[5];
  ASSERT_EQ(recv(peer, hello, sizeof(hello), MSG_WAITALL), 5);
  EXPECT_EQ(hello[0], 0x16);  // a handshake record: the client hello
  f.run([&] { EXPECT_EQ(s->Close(), S_OK); });
  EXPECT_EQ(result(0), std::make_pair(1930, 0u));
  char rest[4096];
  ssize_t r;
  while ((r = recv(peer, rest, sizeof(rest), 0)) > 0) {
  }
  EXPECT_EQ(r, 0);  // the client closed the connection
  ::close(peer);
}

// Handshake on a carrier connected by the caller: no host name is known to
// check the server against, so it is refused; Read and Write before a
// handshake are refused too.
TEST_F(TlsSocketTest, HandshakeWithoutHostRefused) {
  CAsynSSLSocket* s = tls();
  f.run([&] {
    EXPECT_EQ(s->Handshake(op(0)), E_FAIL);
    EXPECT_EQ(s->Read(op(10)), E_UNEXPECTED);
    EXPECT_EQ(s->Write(op(10)), E_UNEXPECTED);
    EXPECT_EQ(s->Close(), E_UNEXPECTED);
  });
}

// TLS through an HTTP proxy's tunnel: the tunnel request and answer pass in
// plain text, then the handshake runs against the host given to Connect.
TEST_F(TlsSocketTest, ProxyTunnelThenHandshake) {
  std::string request;
  tls_server proxy(ca.server_context("IP:127.0.0.1"), 1, answer_ping,
                   tunnel_proxy(&request));
  auto s = tunnel(proxy.port(), kHost);
  f.run([&] { EXPECT_EQ(s->Handshake(op(0)), S_OK); });
  EXPECT_EQ(result(3), std::make_pair(0, 0u));
  ping_and_close(s, 6);
  proxy.join();
  EXPECT_EQ(request, connect_line(kHost));
  EXPECT_TRUE(proxy.accepted(0));
}

// Through the tunnel a name is checked against the certificate's DNS names
// only, never its common name. A refused handshake leaves nothing through
// until Close: above all no Write in clear to the proxy.
TEST_F(TlsSocketTest, ProxyTunnelHandshakeChecksDnsNamesOnly) {
  struct {
    const char* what;
    const char* san;
    const char* cn;
    int32_t result;
  } cases[] = {
      {"name in the common name only", "IP:127.0.0.1", "localhost", 1930},
      {"certificate for another name", "DNS:other.test", "localhost", 1930},
      {"name among the DNS names", "DNS:localhost", "server", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string request;
    tls_server proxy(ca.server_context(c.san, c.cn), 1, answer_ping,
                     tunnel_proxy(&request));
    size_t n = sink->seen().size();
    auto s = tunnel(proxy.port(), "localhost");
    f.run([&] { EXPECT_EQ(s->Handshake(op(0)), S_OK); });
    EXPECT_EQ(result(n + 3), std::make_pair(c.result, 0u));
    if (c.result == 0) {
      ping_and_close(s, n + 6);
    } else {
      expect_shut_until_close(s.get());
      f.run([&] { s.reset(); });
    }
    proxy.join();
    EXPECT_EQ(proxy.accepted(0), c.result == 0);
  }
}

// TLS stacked on a SOCKS5 socket: the proxy negotiates the target, then
// relays the TLS session to it.
TEST_F(TlsSocketTest, OverSocksCarrier) {
  tls_server server(ca.server_context("IP:127.0.0.1"), 1, answer_ping);
  const uint16_t port = server.port();
  using socks_test::bytes;
  socks_test::scripted_proxy proxy(
      {socks_test::expect(bytes({5, 1, 0})), socks_test::answer(bytes({5, 0})),
       socks_test::expect(
           bytes({5, 1, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xFF})),
       socks_test::answer(bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 1}))},
      [&](int client) {
        int target = socket_test::plain_connect(port);
        socks_test::relay(client, target);
        ::close(target);
      });
  platform::com_ptr<CAsynSSLSocket> s;
  f.run([&] {
    auto carrier = platform::make_com_object<CAsynSock5TcpSocket>(
        f.registry(), "127.0.0.1", proxy.port(), "", "");
    s = platform::make_com_object<CAsynSSLSocket>(
        f.registry(), static_cast<IAsynProxyTcpSocketFull*>(carrier.get()));
  });
  EXPECT_EQ(connect(s.get(), port), std::make_pair(0, 0u));
  ping_and_close(s, 3);
  proxy.join();
  server.join();
  EXPECT_TRUE(server.accepted(0));
}

}  // namespace

}  // namespace framework
