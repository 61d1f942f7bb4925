/*
 * Runs the TCP socket, the listener and the UDP socket against plain system sockets on the
 * loopback address. Slots are called inside f.run, which puts them on the frame thread, and
 * completions are checked outside it. In the fixture's tests result(n) is the completion with
 * index n, counted from 0 in order of arrival, as a pair of error and byte count. A call refused
 * with an error HRESULT produces no completion and so uses up no index.
 */
#include "framework/sockets/CAsynTcpSocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/com_utility/setter.h"
#include "framework/core/frame_settings.h"
#include "framework/sockets/CAsynTcpListener.h"
#include "framework/sockets/CAsynUdpSocket.h"
#include "framework/sockets/socket_test_util.h"
#include "tests/kit/fake_settings.h"

namespace framework {

namespace {

using socket_test::loopback;
using socket_test::make_op;
using socket_test::plain_connect;
using socket_test::plain_listener;
using socket_test::read_exactly;
using socket_test::recording_sink;
using socket_test::refused_port;
using socket_test::sends_without_delay;
using socket_test::socket_frame;

// Every test runs in both frame modes: with the epoll set, and in the
// fallback mode (polled by the wait-objects threads, accepts by the accept
// manager).
class SocketTest
    : public socket_test::socket_fixture<::testing::TestWithParam<bool>> {
 protected:
  SocketTest() { on_frame_checked = true; }
  IAsynTcpSocketFull* tcp() {
    return make_kept<CAsynTcpSocket, IAsynTcpSocketFull>();
  }
  // The downcast holds because tcp() makes a CAsynTcpSocket behind the interface. The descriptor
  // changes after a reconnect, so fetch it again instead of keeping it.
  static int fd_of(IAsynTcpSocketFull* s) {
    return static_cast<CAsynTcpSocket*>(s)->socket_device()->handle();
  }
};

INSTANTIATE_TEST_SUITE_P(Modes,
                         SocketTest,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           // The suffix shows in the test name which mode failed: false gives
                           // Epoll, true gives Fallback.
                           return i.param ? "Fallback" : "Epoll";
                         });

// Reads n bytes from the start of the buffer, whatever the I/O range is; n must not exceed the
// buffer's size.
std::string text_of(IAsynIoOperation* op, uint32_t n) {
  uint8_t* b = nullptr;
  op->GetBuffer(&b, nullptr);
  return std::string(reinterpret_cast<char*>(b), n);
}

// Copies without a size check, so the text must fit the buffer the operation was made with. The
// range is cut to the text: "ping" in a 16-byte buffer sends 4 bytes, not 16.
void fill(IAsynIoOperation* op, const std::string& text) {
  uint8_t* b = nullptr;
  op->GetBuffer(&b, nullptr);
  std::memcpy(b, text.data(), text.size());
  op->SetIoRange(0, static_cast<uint32_t>(text.size()));
}

// The states of a TCP socket, one step after another: what each slot
// answers before a connect, while open, after close and on reconnect.
TEST_P(SocketTest, ConnectReadWriteCloseStates) {
  plain_listener server;
  IAsynTcpSocketFull* s = nullptr;
  IAsynIoOperation *c1 = nullptr, *c2 = nullptr, *rd = nullptr, *wr = nullptr;
  const std::string host = "127.0.0.1";
  f.run([&] {
    s = tcp();
    c1 = op(0);
    c2 = op(0);
    rd = op(16);
    wr = op(16);
    // Starting at 7 proves that the failing GetRemoteAddress really writes the zeros expected
    // below.
    uint32_t addr = 7;
    uint16_t port = 7;
    EXPECT_EQ(s->Close(), E_UNEXPECTED);
    EXPECT_EQ(s->Read(rd), E_UNEXPECTED);
    EXPECT_EQ(s->GetRemoteAddress(&addr, &port), E_FAIL);
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(port, 0u);
    // A host length of 0 is refused before the operation is touched, so c1 is still idle for the
    // next call.
    EXPECT_EQ(s->Connect(c1, 0, host.data(), server.port, 0), E_INVALIDARG);
    EXPECT_EQ(s->Connect(c1, 9, host.data(), server.port, 0), S_OK);
    // The socket counts as open from the start of the connect, not from its completion. c2 stays
    // idle and serves for the reconnect further down.
    EXPECT_EQ(s->Connect(c2, 9, host.data(), server.port, 0), E_UNEXPECTED);
  });
  EXPECT_EQ(result(0).first, 0);
  int peer = server.accept_one();
  ASSERT_GE(peer, 0);
  f.run([&] {
    uint32_t addr = 0;
    uint16_t port = 0;
    // A request written in pieces must not wait on the peer's delayed ACK.
    EXPECT_TRUE(sends_without_delay(fd_of(s)));
    EXPECT_EQ(s->GetRemoteAddress(&addr, &port), S_OK);
    EXPECT_EQ(addr, loopback());
    EXPECT_EQ(port, server.port);
    fill(wr, "ping");
    EXPECT_EQ(s->Write(wr), S_OK);
    // Nothing has been sent yet, so this read stays pending until the peer's "pong!" arrives.
    EXPECT_EQ(s->Read(rd), S_OK);
  });
  EXPECT_EQ(read_exactly(peer, 4), "ping");
  ASSERT_EQ(send(peer, "pong!", 5, 0), 5);
  // Completions arrive in the order the I/O ended: the write first.
  EXPECT_EQ(result(1), std::make_pair(0, 4u));
  // A plain Read ends with what has arrived, here 5 of the 16 bytes asked for; it does not wait
  // for a full range.
  EXPECT_EQ(result(2), std::make_pair(0, 5u));
  EXPECT_EQ(text_of(rd, 5), "pong!");
  f.run([&] {
    EXPECT_EQ(s->Close(), S_OK);
    EXPECT_EQ(s->Close(), E_UNEXPECTED);
    EXPECT_EQ(s->Write(wr), E_UNEXPECTED);
    // The device survives: a new connect makes a new socket.
    EXPECT_EQ(s->Connect(c2, 9, host.data(), server.port, 0), S_OK);
  });
  // Index 3, because the refused Close and Write above produced no completions.
  EXPECT_EQ(result(3).first, 0);
  close(peer);
  int peer2 = server.accept_one();
  ASSERT_GE(peer2, 0);
  f.run([&] {
    // The reconnect made a new descriptor, so the no-delay option has to be checked afresh.
    EXPECT_TRUE(sends_without_delay(fd_of(s)));
    // rd can be used again because its first read has already completed.
    EXPECT_EQ(s->Read(rd), S_OK);
  });
  close(peer2);
  // The peer's close ends the read with 0 bytes.
  EXPECT_EQ(result(4), std::make_pair(0, 0u));
}

TEST_P(SocketTest, FailedConnectStaysOpenUntilClose) {
  refused_port refused;
  plain_listener server;
  IAsynTcpSocketFull* s = nullptr;
  IAsynIoOperation *c1 = nullptr, *c2 = nullptr;
  f.run([&] {
    s = tcp();
    c1 = op(0);
    c2 = op(0);
    // The refusal is not known yet when Connect returns, so the call itself succeeds and the error
    // follows in the completion.
    EXPECT_EQ(s->Connect(c1, 9, "127.0.0.1", refused.port, 0), S_OK);
  });
  // Errors are reported with Windows socket numbers, not with the errno values of the system
  // underneath.
  EXPECT_EQ(result(0).first, 10061);  // WSAECONNREFUSED
  f.run([&] {
    // A failed connect leaves the socket open, so this is refused even though no connection
    // exists. Close has to come first.
    EXPECT_EQ(s->Connect(c2, 9, "127.0.0.1", server.port, 0), E_UNEXPECTED);
    EXPECT_EQ(s->Close(), S_OK);
    EXPECT_EQ(s->Connect(c2, 9, "127.0.0.1", server.port, 0), S_OK);
  });
  EXPECT_EQ(result(1).first, 0);
}

// Reads have a time-out only with the epoll set (the fallback mode has no
// I/O time-outs).
class SocketTimeoutTest : public SocketTest {};
// A derived suite needs its own instantiation. It runs just the tests declared for
// SocketTimeoutTest, not those of SocketTest a second time.
INSTANTIATE_TEST_SUITE_P(Epoll, SocketTimeoutTest, ::testing::Values(false));

TEST_P(SocketTimeoutTest, ReadTimeOutCompletesWithAbort) {
  plain_listener server;
  IAsynTcpSocketFull* s = nullptr;
  IAsynIoOperation *c = nullptr, *rd = nullptr;
  f.run([&] {
    s = tcp();
    c = op(0);
    rd = op(8);
    // The three refused values sit just outside the permitted ones: 0, -2 and the first value of a
    // full day.
    EXPECT_EQ(s->SetReadTimeout(0), E_INVALIDARG);
    EXPECT_EQ(s->SetReadTimeout(-2), E_INVALIDARG);
    EXPECT_EQ(s->SetReadTimeout(86400000), E_INVALIDARG);
    // Set before the connect, and still in force for the read that starts after it.
    EXPECT_EQ(s->SetReadTimeout(30), S_OK);
    EXPECT_EQ(s->Connect(c, 9, "127.0.0.1", server.port, 0), S_OK);
  });
  EXPECT_EQ(result(0).first, 0);
  int peer = server.accept_one();
  f.run([&] { EXPECT_EQ(s->Read(rd), S_OK); });
  // The peer stays silent: the time-out cancels the read.
  EXPECT_EQ(result(1), std::make_pair(995, 0u));
  close(peer);
}

using socket_test::text_setter;

TEST_P(SocketTest, ListenerOnPortZeroAcceptsWithBothAddresses) {
  platform::com_ptr<CAsynTcpListener> listener;
  IAsynIoOperation *lo = nullptr, *ac = nullptr;
  uint16_t port = 0;
  auto setter = platform::make_com_object<text_setter>();
  f.run([&] {
    listener = platform::make_com_object<CAsynTcpListener>(f.registry());
    lo = op(0);
    ac = op(0);
    // Refused before the operation is looked at, so ac stays idle for the real accept below.
    EXPECT_EQ(listener->Accept(ac), E_UNEXPECTED);
    // Port 0 lets the system choose a free port, which GetLocalAddress then reports.
    EXPECT_EQ(listener->ListenOn(loopback(), 0, lo), S_OK);
  });
  EXPECT_EQ(result(0).first, 0);
  f.run([&] {
    EXPECT_EQ(listener->GetLocalAddress(setter.get(), &port), S_OK);
    EXPECT_EQ(listener->ListenOn(loopback(), 0, lo), E_UNEXPECTED);
    EXPECT_EQ(listener->Accept(ac), S_OK);
  });
  EXPECT_EQ(setter->value, "127.0.0.1");
  ASSERT_NE(port, 0);
  int client = plain_connect(port);
  ASSERT_GE(client, 0);
  sockaddr_in mine{};
  socklen_t len = sizeof(mine);
  // The client's own address and port are what the accepted socket must report as its remote end.
  getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
  EXPECT_EQ(result(1).first, 0);
  f.run([&] {
    platform::com_ptr<IUnknown> obj;
    ASSERT_EQ(ac->GetResultObject(obj.put()), S_OK);
    platform::com_ptr<IAsynTcpSocket> accepted;
    ASSERT_EQ(obj->QueryInterface(IAsynTcpSocket::iid,
                                  reinterpret_cast<void**>(accepted.put())),
              S_OK);
    // Valid because complete_accept stores a CAsynTcpSocket, which implements the full interface.
    auto* full = static_cast<IAsynTcpSocketFull*>(accepted.get());
    uint32_t addr = 0;
    uint16_t p = 0;
    EXPECT_EQ(full->GetLocalAddress(&addr, &p), S_OK);
    EXPECT_EQ(addr, loopback());
    EXPECT_EQ(p, port);
    EXPECT_EQ(full->GetRemoteAddress(&addr, &p), S_OK);
    // Both addresses are in network byte order and compare directly, while the port from
    // getsockname has to be converted first.
    EXPECT_EQ(addr, mine.sin_addr.s_addr);
    EXPECT_EQ(p, ntohs(mine.sin_port));
    EXPECT_EQ(full->Close(), S_OK);
    EXPECT_EQ(listener->Close(), S_OK);
    EXPECT_EQ(listener->Close(), E_UNEXPECTED);
    // Released inside f.run because the listener belongs to the frame thread.
    listener.reset();
  });
  close(client);
}

// A connection that waits before the accept starts, and one that arrives
// later, both reach their accepts; WriteAll of a large range arrives whole.
TEST_P(SocketTest, AcceptedSocketTransfersData) {
  platform::com_ptr<CAsynTcpListener> listener;
  IAsynIoOperation *lo = nullptr, *ac = nullptr, *wr = nullptr;
  f.run([&] {
    listener = platform::make_com_object<CAsynTcpListener>(f.registry());
    lo = op(0);
    ac = op(0);
    // 1 << 20 is 1048576 bytes, large enough that the write may need several steps.
    wr = op(1 << 20);
    listener->Listen(0, lo);
  });
  EXPECT_EQ(result(0).first, 0);
  uint16_t port = 0;
  auto setter = platform::make_com_object<text_setter>();
  f.run([&] { listener->GetLocalAddress(setter.get(), &port); });
  // Connects before any accept has been started, so the connection waits in the listen queue.
  int client = plain_connect(port);
  f.run([&] { EXPECT_EQ(listener->Accept(ac), S_OK); });
  EXPECT_EQ(result(1).first, 0);
  std::string big(1 << 20, 'x');
  // The letters repeat every 26 bytes, so most lost or swapped pieces would show in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>('a' + i % 26);
  f.run([&] {
    platform::com_ptr<IUnknown> obj;
    ac->GetResultObject(obj.put());
    platform::com_ptr<IAsynTcpSocket> s;
    obj->QueryInterface(IAsynTcpSocket::iid, reinterpret_cast<void**>(s.put()));
    // The local pointer s ends with this lambda while the write may still be running; the entry in
    // keep makes the socket outlast it.
    keep.emplace_back(s.get());
    fill(wr, big);
    EXPECT_EQ(s->WriteAll(wr), S_OK);
  });
  // Read before the completion is awaited: a write this large may fill the socket buffers and then
  // wait for the client to make room.
  EXPECT_EQ(read_exactly(client, big.size()), big);
  // One completion covers the whole range, however many steps the write took.
  EXPECT_EQ(result(2), std::make_pair(0, static_cast<uint32_t>(big.size())));
  close(client);
  f.run([&] {
    listener->Close();
    listener.reset();
  });
}

TEST_P(SocketTest, UdpReadReportsSender) {
  platform::com_ptr<CAsynUdpSocket> udp;
  IAsynIoOperation *rd = nullptr, *wr = nullptr, *bo = nullptr;
  uint16_t port = 0;
  f.run([&] {
    udp = platform::make_com_object<CAsynUdpSocket>(f.registry());
    rd = op(64);
    wr = op(64);
    bo = op(0);
    EXPECT_EQ(udp->Read(rd), E_UNEXPECTED);
    EXPECT_EQ(udp->Bind(static_cast<uint16_t>(0)), S_OK);
    EXPECT_EQ(udp->Bind(static_cast<uint16_t>(0)), E_UNEXPECTED);
    auto* second = static_cast<IAsynUdpSocket2Full*>(udp.get());
    // The state check comes before the operation is used, so bo gets no completion and index 0
    // stays with the read below.
    EXPECT_EQ(second->Bind(loopback(), 0, bo), E_UNEXPECTED);
    uint32_t addr = 1;
    EXPECT_EQ(udp->GetLocalAddress(&addr, &port), S_OK);
    // The one-argument Bind uses INADDR_ANY, which reads back as 0; addr starts at 1 to show that
    // it was written.
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(udp->Read(rd), S_OK);
  });
  ASSERT_NE(port, 0);
  int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
  // Keep the peer's own port now, since the next line turns the same structure into the
  // destination for sendto.
  uint16_t peer_port = ntohs(a.sin_port);
  a.sin_port = htons(port);
  ASSERT_EQ(
      sendto(peer, "hello", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
      5);
  EXPECT_EQ(result(0), std::make_pair(0, 5u));
  f.run([&] {
    uint32_t from = 0;
    uint16_t from_port = 0;
    EXPECT_EQ(rd->GetAddress(&from, &from_port), S_OK);
    EXPECT_EQ(from, loopback());
    EXPECT_EQ(from_port, peer_port);
    EXPECT_EQ(text_of(rd, 5), "hello");
    // The answer goes back to the sender.
    fill(wr, "back");
    wr->SetAddress(from, from_port);
    EXPECT_EQ(udp->Write(wr), S_OK);
  });
  EXPECT_EQ(result(1), std::make_pair(0, 4u));
  char buf[16] = {};
  // A limit of 10 seconds makes a lost answer fail the recv instead of hanging the test.
  timeval tv{10, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  EXPECT_EQ(recv(peer, buf, sizeof(buf), 0), 4);
  EXPECT_STREQ(buf, "back");
  // A datagram longer than the range arrives cut, with WSAEMSGSIZE.
  f.run([&] {
    // The buffer holds 64 bytes but the range allows 4, so the 8 bytes of "too long" are cut to 4.
    rd->SetIoRange(0, 4);
    EXPECT_EQ(udp->Read(rd), S_OK);
  });
  a.sin_port = htons(port);
  ASSERT_EQ(sendto(peer, "too long", 8, 0, reinterpret_cast<sockaddr*>(&a),
                   sizeof(a)),
            8);
  EXPECT_EQ(result(2), std::make_pair(10040, 4u));
  close(peer);
  f.run([&] {
    EXPECT_EQ(udp->Close(), S_OK);
    EXPECT_EQ(udp->Close(), E_UNEXPECTED);
    udp.reset();
  });
}

// The second form of Bind reports through the operation: a port taken by
// another socket fails with WSAEADDRINUSE.
TEST_P(SocketTest, UdpBindThroughTheOperation) {
  int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  // The system chose this port; reading it back gives the test a port that is certainly in use.
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  platform::com_ptr<CAsynUdpSocket> udp;
  f.run([&] {
    udp = platform::make_com_object<CAsynUdpSocket>(f.registry());
    auto* second = static_cast<IAsynUdpSocket2Full*>(udp.get());
    // S_OK says that the operation was accepted; the failed bind shows up in its completion.
    EXPECT_EQ(second->Bind(loopback(), ntohs(a.sin_port), op(0)), S_OK);
  });
  EXPECT_EQ(result(0).first, 10048);
  f.run([&] {
    auto* second = static_cast<IAsynUdpSocket2Full*>(udp.get());
    // The failed bind left the socket closed, so the same object may bind again without a Close.
    EXPECT_EQ(second->Bind(loopback(), 0, op(0)), S_OK);
  });
  EXPECT_EQ(result(1).first, 0);
  f.run([&] {
    uint32_t addr = 0;
    uint16_t p = 0;
    EXPECT_EQ(udp->GetLocalAddress(&addr, &p), S_OK);
    EXPECT_EQ(addr, loopback());
    EXPECT_NE(p, 0);
    udp->Close();
    udp.reset();
  });
  close(taken);
}

TEST_P(SocketTest, SlotsRefuseOtherThreads) {
  IAsynTcpSocketFull* s = nullptr;
  IAsynIoOperation* c = nullptr;
  f.run([&] {
    s = tcp();
    c = op(0);
  });
  // Called from the test's own thread. The thread check comes first, so port 1 is never contacted.
  EXPECT_EQ(s->Connect(c, 9, "127.0.0.1", 1, 0), E_ACCESSDENIED);
  EXPECT_EQ(s->SetReadTimeout(10), E_ACCESSDENIED);
  EXPECT_EQ(s->Close(), E_ACCESSDENIED);
}

// With "socket"/"set_recv_buffer" set, a listener's first accepted
// connection gets the configured receive buffer and later ones keep the
// system's.
TEST(SocketSettings, ReceiveBufferReachesTheFirstAcceptedConnection) {
  socket_frame f;
  auto settings = platform::make_com_object<test_kit::fake_settings>();
  settings->set_number("socket", "set_recv_buffer", 1);
  settings->set_number("socket", "recv_buffer_size", 4096);
  asyn_frame::setting wrapper(settings.get());
  // Installed before the listener is created, so that its listen and accepts run with these
  // settings.
  f.frame.registry.settings = &wrapper;
  auto sink = platform::make_com_object<recording_sink>(f.manager());
  platform::com_ptr<CAsynTcpListener> listener;
  std::vector<platform::com_ptr<IAsynIoOperation>> ops;
  uint16_t port = 0;
  f.run([&] {
    listener = platform::make_com_object<CAsynTcpListener>(f.registry());
    // The first operation serves the listen, the other two the accepts.
    for (int i = 0; i < 3; ++i)
      ops.push_back(make_op(f.registry(), sink.get(), 0));
    listener->ListenOn(loopback(), 0, ops[0].get());
  });
  ASSERT_TRUE(sink->wait_for(1));
  auto setter = platform::make_com_object<text_setter>();
  f.run([&] {
    listener->GetLocalAddress(setter.get(), &port);
    listener->Accept(ops[1].get());
  });
  int c1 = plain_connect(port);
  ASSERT_TRUE(sink->wait_for(2));
  // Started after the first accept has completed, so ops[1] belongs to c1 and ops[2] to c2.
  f.run([&] { listener->Accept(ops[2].get()); });
  int c2 = plain_connect(port);
  ASSERT_TRUE(sink->wait_for(3));
  std::vector<int> sizes;
  f.run([&] {
    for (int i = 1; i <= 2; ++i) {
      platform::com_ptr<IUnknown> obj;
      ops[i]->GetResultObject(obj.put());
      platform::com_ptr<IAsynTcpSocket> s;
      obj->QueryInterface(IAsynTcpSocket::iid,
                          reinterpret_cast<void**>(s.put()));
      int fd = static_cast<CAsynTcpSocket*>(
                   static_cast<IAsynTcpSocketFull*>(s.get()))
                   ->socket_device()
                   ->handle();
      int size = 0;
      socklen_t len = sizeof(size);
      // Asks the system for the size in effect, not the object for the one it was configured with.
      getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
      sizes.push_back(size);
      s->Close();
    }
    listener->Close();
    listener.reset();
    ops.clear();
  });
  // wrapper is destroyed before f, as locals go in reverse order, so the registry must not keep
  // pointing at it during the frame's teardown.
  f.frame.registry.settings = nullptr;
  // The system reports twice the size it was given.
  EXPECT_EQ(sizes[0], 2 * 4096);
  EXPECT_NE(sizes[1], 2 * 4096);
  close(c1);
  close(c2);
}

}  // namespace

}  // namespace framework
