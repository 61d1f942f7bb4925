/*
 * Tests the two SOCKS5 objects that need more than a plain connect: a listener that takes one
 * connection through the proxy's BIND, and a UDP socket that talks through a relay. The proxy
 * plays a script on its own thread, while in the UDP test the test thread itself acts as relay and
 * as stranger. Calls on the objects run in the frame through f.run, and results are picked from
 * the sink by the order of completion, so refused calls must not add completions of their own.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/com_utility/setter.h"
#include "framework/socks/CAsynSock5TcpListener.h"
#include "framework/socks/CAsynSock5UdpSocket.h"
#include "framework/socks/socks_test_util.h"

namespace framework {

namespace {

using socket_test::make_op;
using socket_test::recording_sink;
using socket_test::socket_frame;
using socks_test::answer;
using socks_test::bytes;
using socks_test::expect;
using socks_test::scripted_proxy;

using SocksObjectsTest = socket_test::socket_fixture<>;

// BIND through the listener: the first reply's address is where the proxy
// listens (0.0.0.0: the proxy itself), the second reply hands the connection
// over as a socket, and a second accept fails with -1.
TEST_F(SocksObjectsTest, ListenerAcceptsOneConnection) {
  std::string back;
  scripted_proxy proxy({expect(bytes({5, 1, 0})), answer(bytes({5, 0})),
                        expect(bytes({5, 2, 0, 1, 127, 0, 0, 1, 0x1F, 0x90})),
                        answer(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0x15, 0xB3})),
                        answer(bytes({5, 0, 0, 1, 10, 9, 8, 7, 0x30, 0x39}))},
                       [&](int fd) {
                         ::send(fd, "data", 4, MSG_NOSIGNAL);
                         back = socket_test::read_exactly(fd, 4);
                       });
  platform::com_ptr<CAsynSock5TcpListener> listener;
  IAsynIoOperation* accept = nullptr;
  f.run([&] {
    listener = platform::make_com_object<CAsynSock5TcpListener>(
        f.registry(), "127.0.0.1", proxy.port(), "", "", "127.0.0.1", 8080);
    keep.emplace_back(static_cast<IAsynTcpListenerFull*>(listener.get()));
    // Accept needs a finished Listen, and a second Listen is refused while the first is
    // negotiating.
    EXPECT_EQ(listener->Accept(op(0)), E_UNEXPECTED);
    EXPECT_EQ(listener->Listen(0, op(0)), S_OK);
    EXPECT_EQ(listener->Listen(0, op(0)), E_UNEXPECTED);
  });
  EXPECT_EQ(result(0), std::make_pair(0, 0u));
  f.run([&] {
    std::string address;
    uint16_t port = 0;
    CStringSetter setter(address);
    EXPECT_EQ(listener->GetLocalAddress(&setter, &port), S_OK);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, 5555);
    // Kept because the accepted socket is later fetched from this operation as its result object.
    accept = op(0);
    EXPECT_EQ(listener->Accept(accept), S_OK);
  });
  EXPECT_EQ(result(1), std::make_pair(0, 0u));
  platform::com_ptr<IAsynTcpSocketFull> socket;
  IAsynIoOperation* rd = nullptr;
  f.run([&] {
    platform::com_ptr<IUnknown> object;
    accept->GetResultObject(object.put());
    ASSERT_TRUE(object);
    object->QueryInterface(IAsynTcpSocket::iid,
                           reinterpret_cast<void**>(socket.put()));
    ASSERT_TRUE(socket);
    keep.emplace_back(static_cast<IUnknown*>(socket.get()));
    rd = op(4);
    // The proxy sends "data" first and then waits for "back", so both directions are started
    // before either is awaited.
    EXPECT_EQ(socket->ReadAll(rd), S_OK);
    IAsynIoOperation* wr = op(4);
    uint8_t* b = nullptr;
    wr->GetBuffer(&b, nullptr);
    std::memcpy(b, "back", 4);
    EXPECT_EQ(socket->WriteAll(wr), S_OK);
    // The call itself is accepted; the failure arrives as a completion with -1.
    EXPECT_EQ(listener->Accept(op(0)), S_OK);
  });
  // Listen, the first Accept, the read, the write and the second Accept make five.
  ASSERT_TRUE(sink->wait_for(5));
  int minus_one = 0;
  // The last three may complete in any order, so the read is found by its operation and the failed
  // accept by its error. Exactly one -1 also shows that nothing else failed that way.
  for (auto& c : sink->seen()) {
    if (c.op == rd) {
      EXPECT_EQ(c.bytes, 4u);
    }
    minus_one += c.error == -1;
  }
  EXPECT_EQ(minus_one, 1);
  f.run([&] {
    uint8_t* b = nullptr;
    rd->GetBuffer(&b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "data");
    EXPECT_EQ(socket->Close(), S_OK);
    EXPECT_EQ(listener->Close(), S_OK);
    EXPECT_EQ(listener->Close(), E_UNEXPECTED);
  });
  proxy.join();
  EXPECT_EQ(back, "back");
}

// A UDP socket bound through UDP ASSOCIATE: datagrams go to the relay with
// their header, come back from it without, and datagrams from elsewhere are
// dropped.
TEST_F(SocksObjectsTest, UdpThroughRelay) {
  int relay = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in relay_addr{};
  relay_addr.sin_family = AF_INET;
  relay_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      bind(relay, reinterpret_cast<sockaddr*>(&relay_addr), sizeof(relay_addr)),
      0);
  // The relay was bound to port 0, so the port the system chose has to be read back before the
  // proxy can announce it.
  socklen_t len = sizeof(relay_addr);
  getsockname(relay, reinterpret_cast<sockaddr*>(&relay_addr), &len);
  // A datagram that never arrives fails the test after 10 seconds instead of blocking it for good.
  timeval tv{10, 0};
  setsockopt(relay, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  const uint16_t relay_port = ntohs(relay_addr.sin_port);

  scripted_proxy proxy(
      {expect(bytes({5, 1, 0})), answer(bytes({5, 0})),
       expect(std::string(10, '?')),  // carries the client's own UDP port
       answer(bytes(
           {5, 0, 0, 1, 0, 0, 0, 0, relay_port >> 8, relay_port & 0xFF}))},
      [&](int fd) {
        char c;
        recv(fd, &c, 1, 0);  // the association lasts until the client closes
      });
  platform::com_ptr<CAsynSock5UdpSocket> udp;
  f.run([&] {
    udp = platform::make_com_object<CAsynSock5UdpSocket>(
        f.registry(), "127.0.0.1", proxy.port(), "", "");
    keep.emplace_back(static_cast<IAsynUdpSocket2Full*>(udp.get()));
    // The buffer is large enough, so the missing Bind is what refuses this read.
    EXPECT_EQ(udp->Read(op(1500)), E_UNEXPECTED);
    EXPECT_EQ(udp->Bind(htonl(INADDR_LOOPBACK), 0, op(0)), S_OK);
    EXPECT_EQ(udp->Bind(htonl(INADDR_LOOPBACK), 0, op(0)), E_UNEXPECTED);
  });
  EXPECT_EQ(result(0), std::make_pair(0, 0u));
  uint16_t client_port = 0;
  f.run([&] {
    EXPECT_EQ(udp->state(), CAsynSock5UdpSocket::state_ready);
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(udp->GetLocalAddress(&address, &port), S_OK);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));  // 0.0.0.0: the proxy host
    EXPECT_EQ(port, relay_port);
    // One byte below the smallest read and one above the largest write, which pins both limits
    // exactly.
    EXPECT_EQ(udp->Read(op(1499)), E_INVALIDARG);
    EXPECT_EQ(udp->Write(op(1401)), E_INVALIDARG);
    IAsynIoOperation* w = op(5);
    uint8_t* b = nullptr;
    w->GetBuffer(&b, nullptr);
    std::memcpy(b, "query", 5);
    // The address is in network order and the port in host order.
    w->SetAddress(inet_addr("10.1.2.3"), 53);
    EXPECT_EQ(udp->Write(w), S_OK);
  });
  // The count covers the payload alone, not the 10 header bytes in front of it.
  EXPECT_EQ(result(1), std::make_pair(0, 5u));
  char datagram[64];
  sockaddr_in from{};
  len = sizeof(from);
  ssize_t n = recvfrom(relay, datagram, sizeof(datagram), 0,
                       reinterpret_cast<sockaddr*>(&from), &len);
  // 10 bytes of header and 5 of "query".
  ASSERT_EQ(n, 15);
  EXPECT_EQ(std::string(datagram, 15),
            bytes({0, 0, 0, 1, 10, 1, 2, 3, 0, 53}) + "query");
  // The source port of the datagram is the client's real port, needed again to check what the
  // association request announced.
  client_port = ntohs(from.sin_port);

  // First a datagram from a stranger, then the relay's answer.
  int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Well formed on purpose: only its source address tells it from a relay datagram, so a client
  // that looked at the header alone would accept it.
  std::string fake = bytes({0, 0, 0, 1, 9, 9, 9, 9, 0, 1}) + "fake!";
  sendto(stranger, fake.data(), fake.size(), 0,
         reinterpret_cast<sockaddr*>(&from), sizeof(from));
  std::string real = bytes({0, 0, 0, 1, 1, 2, 3, 4, 0, 99}) + "answer";
  // Both datagrams are sent before the Read starts, the stranger's first, so the read has to drop
  // one and go on receiving to reach the answer.
  sendto(relay, real.data(), real.size(), 0, reinterpret_cast<sockaddr*>(&from),
         sizeof(from));
  IAsynIoOperation* rd = nullptr;
  f.run([&] {
    rd = op(1500);
    EXPECT_EQ(udp->Read(rd), S_OK);
  });
  // 16 bytes less the header leave 6; the stranger's datagram would have given 5.
  EXPECT_EQ(result(2), std::make_pair(0, 6u));
  f.run([&] {
    uint8_t* b = nullptr;
    rd->GetBuffer(&b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 6), "answer");
    uint32_t address = 0;
    uint16_t port = 0;
    rd->GetAddress(&address, &port);
    EXPECT_EQ(address, inet_addr("1.2.3.4"));
    EXPECT_EQ(port, 99);
    // A read left pending ends with E_ABORT at Close.
    EXPECT_EQ(udp->Read(op(1500)), S_OK);
    EXPECT_EQ(udp->Close(), S_OK);
    EXPECT_EQ(udp->Close(), E_UNEXPECTED);
  });
  // The aborted read is the fourth completion, after the bind, the write and the first read; the
  // refused calls in between added none.
  EXPECT_EQ(result(3), std::make_pair(static_cast<int32_t>(E_ABORT), 0u));
  // The association's request named the client's own address and port.
  proxy.join();
  // Checked before indexing: one entry for the greeting and one for the association.
  ASSERT_EQ(proxy.received().size(), 2u);
  // Command 3 is UDP ASSOCIATE. Its port must equal the one the datagram came from, which shows
  // that the client announced the port it got from the system and not the 0 passed to Bind.
  EXPECT_EQ(proxy.received()[1], bytes({5, 3, 0, 1, 127, 0, 0, 1,
                                        client_port >> 8, client_port & 0xFF}));
  ::close(stranger);
  ::close(relay);
}

}  // namespace

}  // namespace framework
