/*
 * Exercises the socket creators against a live test frame and checks their return codes. One long
 * test makes a plain TCP socket on the frame thread, passes it to the TLS, HTTP-tunnel and SOCKS5
 * creators, and then makes a SOCKS5 listener and a UDP socket. Refusals are paired with a nearly
 * identical call that succeeds, so the changed argument explains the difference. The last calls
 * run outside the frame thread, where the listener and UDP creators must refuse.
 */
#include "framework/proxy/frame_tls_socks.h"

#include <gtest/gtest.h>

#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/sockets/socket_test_util.h"
#include "interfaces/framework_tls.h"

namespace framework {

namespace {

// A stream socket that is not the framework's own.
class foreign_socket : public platform::com_object_root<IAsynTcpSocket> {
 public:
  // The methods are stubs because the creators under test should refuse this socket without doing
  // any I/O on it.
  HRESULT Read(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT Write(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT ReadAll(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT WriteAll(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
};

// Which identifiers each creator's object answers, and the creators'
// refusals.
TEST(FrameTlsSocks, CreatorsAndTheirChecks) {
  socket_test::socket_frame f;
  singleton_instance* s = f.registry();
  const char host[] = "127.0.0.1";
  // The lambda runs on the frame thread, which the listener and UDP creators below require.
  f.run([&] {
    auto made = platform::make_com_object<CAsynTcpSocket>(s);
    platform::com_ptr<IAsynTcpSocket> tcp(
        static_cast<IAsynTcpSocketFull*>(made.get()));

    platform::com_ptr<IAsynSSLSocket> ssl;
    EXPECT_EQ(frame_tls_socks::create_ssl_socket(s, tcp.get(), ssl.put()),
              S_OK);
    ASSERT_TRUE(ssl);
    for (const GUID& iid :
         {IAsynSSLSocket::iid, IAsynTcpSocket::iid, IAsynIoDevice::iid}) {
      platform::com_ptr<IUnknown> other;
      EXPECT_EQ(ssl->QueryInterface(iid, reinterpret_cast<void**>(other.put())),
                S_OK);
    }
    // The events interface is a counter-example: the socket must not claim an identifier outside
    // its own chain of interfaces.
    platform::com_ptr<IUnknown> none;
    EXPECT_EQ(ssl->QueryInterface(IAsynIoOperationEvents::iid,
                                  reinterpret_cast<void**>(none.put())),
              E_NOINTERFACE);

    platform::com_ptr<IAsynProxySSLSocket> proxy_ssl;
    EXPECT_EQ(
        frame_tls_socks::create_proxy_ssl_socket(s, tcp.get(), 1, 9, host, 8080,
                                                 0, "", 0, "", proxy_ssl.put()),
        E_NOTIMPL);
    // Same arguments as the refused call except for proxy type 2, so the type alone decides.
    EXPECT_EQ(
        frame_tls_socks::create_proxy_ssl_socket(s, tcp.get(), 2, 9, host, 8080,
                                                 0, "", 0, "", proxy_ssl.put()),
        S_OK);
    EXPECT_TRUE(proxy_ssl);

    platform::com_ptr<IAsynProxyTcpSocket> socks;
    // The foreign socket goes in twice. With type 2 the answer is E_NOTIMPL although the socket is
    // unacceptable too, which proves that the type is checked first; with type 1 the socket check
    // is reached.
    auto foreign = platform::make_com_object<foreign_socket>();
    EXPECT_EQ(
        frame_tls_socks::create_sock5_tcp_socket(
            s, foreign.get(), 2, 9, host, 1080, 0, "", 0, "", socks.put()),
        E_NOTIMPL);
    EXPECT_EQ(
        frame_tls_socks::create_sock5_tcp_socket(
            s, foreign.get(), 1, 9, host, 1080, 0, "", 0, "", socks.put()),
        E_UNEXPECTED);
    EXPECT_FALSE(socks);
    EXPECT_EQ(frame_tls_socks::create_sock5_tcp_socket(
                  s, tcp.get(), 1, 9, host, 1080, 0, "", 0, "", socks.put()),
              S_OK);
    EXPECT_TRUE(socks);
    // Drops the reference from the previous call before the pointer is used as an out argument
    // again.
    socks.reset();
    EXPECT_EQ(frame_tls_socks::create_sock5_tcp_socket(
                  s, nullptr, 1, 9, host, 1080, 0, "", 0, "", socks.put()),
              S_OK);

    platform::com_ptr<IAsynTcpListener> listener;
    // The test starts no proxy on port 1080, yet creation is expected to succeed.
    EXPECT_EQ(frame_tls_socks::create_sock5_tcp_listener(
                  s, 9, host, 1080, 0, "", 0, "", 9, host, 80, listener.put()),
              S_OK);
    platform::com_ptr<IAsynTcpListener2> listener2;
    EXPECT_EQ(
        listener->QueryInterface(IAsynTcpListener2::iid,
                                 reinterpret_cast<void**>(listener2.put())),
        S_OK);

    platform::com_ptr<IAsynUdpSocket2> udp;
    EXPECT_EQ(frame_tls_socks::create_sock5_udp_socket(s, 9, host, 1080, 0, "",
                                                       0, "", nullptr),
              E_INVALIDARG);
    EXPECT_EQ(frame_tls_socks::create_sock5_udp_socket(s, 9, host, 1080, 0, "",
                                                       0, "", udp.put()),
              S_OK);
    EXPECT_TRUE(udp);
  });
  // Off the frame thread: the listener and UDP creators refuse.
  platform::com_ptr<IAsynTcpListener> listener;
  EXPECT_EQ(frame_tls_socks::create_sock5_tcp_listener(
                s, 9, host, 1080, 0, "", 0, "", 9, host, 80, listener.put()),
            E_ACCESSDENIED);
  platform::com_ptr<IAsynUdpSocket2> udp;
  // The out pointer is valid here, so the null check passes and the thread check decides the
  // answer.
  EXPECT_EQ(frame_tls_socks::create_sock5_udp_socket(s, 9, host, 1080, 0, "", 0,
                                                     "", udp.put()),
            E_ACCESSDENIED);
}

}  // namespace

}  // namespace framework
