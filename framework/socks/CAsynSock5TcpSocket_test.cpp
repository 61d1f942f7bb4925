/*
 * Runs the SOCKS5 TCP socket against a proxy that plays a fixed script on its own thread, and
 * checks the error a negotiation ends with and, in some tests, the bytes the client sent. Calls on
 * the socket run inside f.run, on the frame thread, apart from one deliberate Login at the end;
 * the test thread waits outside for the completions that the sink records. The scripted proxy
 * reads by length and compares nothing, so wrong bytes show up only where a test looks at
 * received().
 */
#include "framework/socks/CAsynSock5TcpSocket.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/socks/socks_test_util.h"

namespace framework {

namespace {

using socket_test::make_op;
using socket_test::recording_sink;
using socket_test::socket_frame;
using socks_test::answer;
using socks_test::bytes;
using socks_test::expect;
using socks_test::hang_up;
using socks_test::scripted_proxy;
using socks_test::step;

class SocksSocketTest : public socket_test::socket_fixture<> {
 protected:
  CAsynSock5TcpSocket* socks(uint16_t proxy_port,
                             const std::string& user,
                             const std::string& password) {
    return make_kept<CAsynSock5TcpSocket, IAsynProxyTcpSocketFull>(
        "127.0.0.1", proxy_port, user, password);
  }
  // Connects through the proxy to `host` and answers the connect's error.
  int32_t connect(CAsynSock5TcpSocket* s, const std::string& host) {
    // Taken before the call: the sink still holds the completions of earlier cases, so index n is
    // the first that belongs to this connect.
    size_t n = sink->seen().size();
    f.run([&] {
      // S_OK only says that the negotiation has begun; how it ended arrives with the operation.
      EXPECT_EQ(s->Connect(op(0), static_cast<uint32_t>(host.size()),
                           host.data(), 443, 0),
                S_OK);
    });
    return result(n).first;
  }
};

const std::string kReplyOk = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x01, 0xBB});

// A connection through the proxy with and without a user, then data both
// ways over the proxied connection.
TEST_F(SocksSocketTest, ConnectWithAndWithoutUser) {
  // The greeting's second byte counts the methods offered: without a user just 0 (no
  // authentication), with one 0 and 2 (user and password). The login message carries each string
  // behind its length, 5 for alice and 6 for secret.
  struct {
    std::string user, password;
    std::vector<step> greeting;
  } cases[] = {
      {"", "", {expect(bytes({5, 1, 0})), answer(bytes({5, 0}))}},
      {"alice",
       "secret",
       {expect(bytes({5, 2, 0, 2})), answer(bytes({5, 2})),
        expect(bytes(
            {1, 5, 'a', 'l', 'i', 'c', 'e', 6, 's', 'e', 'c', 'r', 'e', 't'})),
        answer(bytes({1, 0}))}},
      // A proxy may accept a user without asking for the password.
      {"alice", "", {expect(bytes({5, 2, 0, 2})), answer(bytes({5, 0}))}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    std::vector<step> script = c.greeting;
    // A host that is not an address goes out as type 3 behind a length byte, here 11 for
    // target.test.
    const std::string request =
        bytes({5, 1, 0, 3, 11}) + "target.test" + bytes({0x01, 0xBB});
    script.push_back(expect(request));
    script.push_back(answer(kReplyOk));
    std::string echoed;
    // Runs on the proxy's thread after the last step, so echoed may be read only after
    // proxy.join().
    scripted_proxy proxy(script, [&](int fd) {
      echoed = socket_test::read_exactly(fd, 5);
      ::send(fd, "world", 5, MSG_NOSIGNAL);
    });
    CAsynSock5TcpSocket* s = socks(proxy.port(), c.user, c.password);
    size_t n = sink->seen().size();
    EXPECT_EQ(connect(s, "target.test"), 0);
    IAsynIoOperation *w = nullptr, *r = nullptr;
    f.run([&] {
      w = op(5);
      uint8_t* b = nullptr;
      w->GetBuffer(&b, nullptr);
      std::memcpy(b, "hello", 5);
      EXPECT_EQ(s->WriteAll(w), S_OK);
      r = op(5);
      EXPECT_EQ(s->ReadAll(r), S_OK);
    });
    // Three completions are due: connect, write and read. The last two may end in either order, so
    // all are awaited before the buffer is looked at.
    ASSERT_TRUE(sink->wait_for(n + 3));
    f.run([&] {
      uint8_t* b = nullptr;
      r->GetBuffer(&b, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), "world");
      // Connected: a second negotiation is refused until Close.
      EXPECT_EQ(s->Connect(op(0), 1, "x", 1, 0), E_UNEXPECTED);
      EXPECT_EQ(s->Close(), S_OK);
    });
    proxy.join();
    EXPECT_EQ(echoed, "hello");
    // received() has an entry for each expect step and none for answers, so e advances apart from
    // i: in the first case script[2] pairs with received()[1].
    for (size_t i = 0, e = 0; i < script.size(); ++i) {
      if (script[i].kind == step::expect) {
        ASSERT_LT(e, proxy.received().size());
        EXPECT_EQ(proxy.received()[e++], script[i].bytes);
      }
    }
  }
}

// Proxies that refuse or break the negotiation, and the code each gives.
TEST_F(SocksSocketTest, RefusalsAndTheirCodes) {
  const std::string greet = bytes({5, 1, 0});
  const std::string greet_user = bytes({5, 2, 0, 2});
  // An address literal goes out as type 1 with its four bytes and no length byte, which makes this
  // request 10 bytes long.
  const std::string request = bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x01, 0xBB});
  // The IPv6 reply is complete, with 16 address and 2 port bytes after the type, so the type is
  // what gets refused and not a short read.
  struct {
    const char* what;
    std::string user;
    std::vector<step> script;
    // 1928 covers a refusal by the proxy, a rejected login included, as well as an answer the
    // client cannot accept; 10058 means the connection ended in mid-negotiation.
    int32_t code;
  } cases[] = {
      {"no acceptable method",
       "",
       {expect(greet), answer(bytes({5, 0xFF}))},
       1928},
      {"password asked, no user",
       "",
       {expect(greet), answer(bytes({5, 2}))},
       1928},
      {"unknown method", "", {expect(greet), answer(bytes({5, 3}))}, 1928},
      {"wrong version", "", {expect(greet), answer(bytes({4, 0}))}, 1928},
      {"login refused",
       "bob",
       {expect(greet_user), answer(bytes({5, 2})),
        expect(bytes({1, 3, 'b', 'o', 'b', 0})), answer(bytes({1, 1}))},
       1928},
      {"connection refused by proxy",
       "",
       {expect(greet), answer(bytes({5, 0})), expect(request),
        answer(bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))},
       1928},
      {"unknown address type",
       "",
       {expect(greet), answer(bytes({5, 0})), expect(request),
        answer(bytes({5, 0, 0, 9, 0}))},
       1928},
      {"IPv6 bound address",
       "",
       {expect(greet), answer(bytes({5, 0})), expect(request),
        answer(bytes({5, 0, 0, 4}) + std::string(18, '\0'))},
       1928},
      {"closed after greeting", "", {expect(greet), hang_up()}, 10058},
      {"closed in reply",
       "",
       {expect(greet), answer(bytes({5, 0})), expect(request),
        answer(bytes({5, 0, 0})), hang_up()},
       10058},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripted_proxy proxy(c.script);
    CAsynSock5TcpSocket* s = socks(proxy.port(), c.user, "");
    EXPECT_EQ(connect(s, "10.1.2.3"), c.code);
    // Close is accepted after a failed negotiation, though it is refused before the first one.
    f.run([&] { EXPECT_EQ(s->Close(), S_OK); });
    proxy.join();
  }
}

// Host names of 255 bytes go out with their length; 256 bytes cannot, and
// the negotiation ends with 1929 when the request is built.
TEST_F(SocksSocketTest, HostNameLengthLimit) {
  // 255 is the largest value the one-byte length field can hold.
  const std::string name255(255, 'h');
  {
    scripted_proxy proxy(
        {expect(bytes({5, 1, 0})), answer(bytes({5, 0})),
         expect(bytes({5, 1, 0, 3, 255}) + name255 + bytes({0x01, 0xBB})),
         answer(kReplyOk)});
    CAsynSock5TcpSocket* s = socks(proxy.port(), "", "");
    EXPECT_EQ(connect(s, name255), 0);
    f.run([&] { EXPECT_EQ(s->Close(), S_OK); });
    proxy.join();
    ASSERT_EQ(proxy.received().size(), 2u);
    // Skips version, command, reserved byte, type and length, 5 bytes in all, to reach the name.
    EXPECT_EQ(proxy.received()[1].substr(5, 255), name255);
  }
  {
    // The script has no request step: the greeting succeeds, and the 256-byte name stops the
    // client before it can send a request.
    scripted_proxy proxy({expect(bytes({5, 1, 0})), answer(bytes({5, 0}))});
    CAsynSock5TcpSocket* s = socks(proxy.port(), "", "");
    EXPECT_EQ(connect(s, name255 + "h"), 1929);
    f.run([&] { EXPECT_EQ(s->Close(), S_OK); });
    proxy.join();
  }
}

// Login connects and authenticates only; slot checks.
TEST_F(SocksSocketTest, LoginAndChecks) {
  scripted_proxy proxy({expect(bytes({5, 2, 0, 2})), answer(bytes({5, 2})),
                        expect(bytes({1, 1, 'u', 1, 'p'})),
                        answer(bytes({1, 0}))});
  CAsynSock5TcpSocket* s = socks(proxy.port(), "u", "p");
  f.run([&] {
    // Close and the Connect with an empty host are refused without starting anything: Login can
    // still begin, and its completion is the first in the sink. The second Login finds the first
    // under way.
    EXPECT_EQ(s->Close(), E_UNEXPECTED);
    EXPECT_EQ(s->Connect(op(0), 0, "x", 1, 0), E_INVALIDARG);
    EXPECT_EQ(s->Login(op(0)), S_OK);
    EXPECT_EQ(s->Login(op(0)), E_UNEXPECTED);
  });
  EXPECT_EQ(result(0), std::make_pair(0, 0u));
  f.run([&] { EXPECT_EQ(s->Close(), S_OK); });
  proxy.join();
  EXPECT_EQ(proxy.received().size(), 2u);
  // The socket is closed by now and could negotiate again, so only the calling thread can be the
  // reason for the refusal.
  EXPECT_EQ(s->Login(op(0)), E_ACCESSDENIED);  // off the frame thread
}

}  // namespace

}  // namespace framework
