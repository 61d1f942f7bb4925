// The sockets, files and connection limits reached through the frame
// interface of a started frame.
#include "framework/sockets/frame_sockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/com_utility/setter.h"
#include "framework/core/CAsynFrame.h"
#include "framework/sockets/socket_test_util.h"
#include "interfaces/framework_sockets.h"
#include "platform/text/utf.h"

namespace framework {

namespace {

using platform::com_ptr;
using socket_test::loopback;
using socket_test::recording_sink;

using runner = frame_test::message_runner;

// Each test gets its own started frame. The test body runs off the frame thread, so work bound to
// that thread goes through on_frame, and completions are awaited on the sink from outside it;
// waiting inside on_frame would hold up the thread meant to deliver them.
class FrameSocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = platform::make_com_object<CAsynFrame>();
    ASSERT_EQ(frame->Start(0, nullptr, nullptr, 0), S_OK);
    // A borrowed pointer: the reference is held by frame, so itf must not be used after frame is
    // gone.
    itf = static_cast<IAsynFrame3*>(frame.get());
    run_sink = platform::make_com_object<runner>();
    // Has to be in place before the first on_frame call, which hands this same sink to
    // run_on_frame.
    ASSERT_EQ(itf->AdviseMessage(run_sink.get()), S_OK);
    sink = platform::make_com_object<recording_sink>(
        frame->registry()->io_manager);
  }
  // The order matters: the kept operations are released on the frame thread, which needs the frame
  // running and run_sink still advised. Only then is the sink withdrawn and the frame stopped.
  void TearDown() override {
    on_frame([&] { keep.clear(); });
    itf->UnadviseMessage(run_sink.get());
    EXPECT_EQ(frame->Stop(), S_OK);
  }
  // Callers capture locals by reference and read them right after the call, so this relies on
  // run_on_frame returning only when fn has run.
  void on_frame(std::function<void()> fn) {
    frame_test::run_on_frame(itf, run_sink.get(), std::move(fn));
  }
  // With n of 0 the operation has no buffer, which is enough for listen, accept, connect and file
  // creation. The returned pointer is borrowed: keep holds the reference until TearDown, so a test
  // need not release it.
  IAsynIoOperation* op(uint32_t n) {
    com_ptr<IAsynIoOperation> o;
    EXPECT_EQ(itf->CreateAsynIoOperation(sink.get(), o.put()), S_OK);
    if (n) {
      o->AllocBuffer(n);
      o->SetIoRange(0, n);
    }
    o->SetUserData(0);
    keep.emplace_back(o.get());
    return o.get();
  }

  com_ptr<CAsynFrame> frame;
  IAsynFrame* itf = nullptr;
  com_ptr<runner> run_sink;
  com_ptr<recording_sink> sink;
  std::vector<com_ptr<IUnknown>> keep;
};

TEST_F(FrameSocketsTest, ConnectionLimitsThroughTheFrame) {
  uint32_t n = 0;
  // The frame's start sets 60 attempts; two are left to others.
  EXPECT_EQ(itf->GetMaxSynCount(&n), S_OK);
  EXPECT_EQ(n, 58u);
  EXPECT_EQ(itf->SetMaxSynCount(0), E_INVALIDARG);
  EXPECT_EQ(itf->SetMaxConnectionCount(5000), S_OK);
  EXPECT_EQ(itf->GetMaxConnectionCount(&n), S_OK);
  // A limit above the range is accepted with S_OK but stored as 1000, unlike 0, which is refused.
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(itf->GetSynCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(itf->GetConnectionCount(nullptr), E_INVALIDARG);
  // Off the frame thread the creators refuse.
  IAsynTcpSocket* tcp = nullptr;
  // The limit calls above succeed on this same thread; the thread rule applies to the creator
  // only.
  EXPECT_EQ(itf->CreateTcpSocket(&tcp), E_ACCESSDENIED);
}

// A listener and a socket made by the frame talk to each other.
TEST_F(FrameSocketsTest, ListenConnectAccept) {
  com_ptr<IAsynTcpListener2> listener;
  com_ptr<IAsynTcpSocket> client;
  IAsynIoOperation *lo = nullptr, *ac = nullptr, *co = nullptr;
  uint16_t port = 0;
  on_frame([&] {
    ASSERT_EQ(itf->CreateTcpListener2(listener.put()), S_OK);
    ASSERT_EQ(itf->CreateTcpSocket(client.put()), S_OK);
    auto* l = static_cast<IAsynTcpListenerFull*>(listener.get());
    lo = op(0);
    ac = op(0);
    co = op(0);
    // Port 0 lets the system pick a free port, so the test cannot collide with a port in use; the
    // choice is read back below.
    EXPECT_EQ(l->ListenOn(loopback(), 0, lo), S_OK);
  });
  // The listen must have completed before an accept is started on it.
  ASSERT_TRUE(sink->wait_for(1));
  ASSERT_EQ(sink->seen()[0].error, 0);
  on_frame([&] {
    auto* l = static_cast<IAsynTcpListenerFull*>(listener.get());
    auto* c = static_cast<IAsynTcpSocketFull*>(client.get());
    uint32_t addr = 0;
    uint16_t none = 0;
    EXPECT_EQ(c->GetLocalAddress(&addr, &none), E_FAIL);  // no socket yet
    EXPECT_EQ(l->Accept(ac), S_OK);
  });
  // The chosen port, through the listener's address.
  auto setter = platform::make_com_object<socket_test::text_setter>();
  on_frame([&] {
    static_cast<IAsynTcpListenerFull*>(listener.get())
        ->GetLocalAddress(setter.get(), &port);
    EXPECT_EQ(static_cast<IAsynTcpSocketFull*>(client.get())
                  ->Connect(co, 9, "127.0.0.1", port, 0),
              S_OK);
  });
  // Listen, accept and connect make three completions. The last two may arrive in either order, so
  // only their errors are checked, not their positions.
  ASSERT_TRUE(sink->wait_for(3));
  for (auto& c : sink->seen())
    EXPECT_EQ(c.error, 0);
  uint32_t connections = 0;
  EXPECT_EQ(itf->GetConnectionCount(&connections), S_OK);
  // One, although both ends of the connection live in this process: the accepted end does not add
  // to the count.
  EXPECT_EQ(connections, 1u);
  // The listener and client are released here because their pointers would otherwise drop the last
  // references on the test's thread at the end of the scope.
  on_frame([&] {
    EXPECT_EQ(client->Close(), S_OK);
    static_cast<IAsynTcpListenerFull*>(listener.get())->Close();
    listener.reset();
    client.reset();
  });
  EXPECT_EQ(itf->GetConnectionCount(&connections), S_OK);
  EXPECT_EQ(connections, 0u);
}

// A name goes through the framework's own DNS client ("localhost" comes
// from the hosts file).
TEST_F(FrameSocketsTest, ConnectsToANameThroughTheDnsClient) {
  // Nothing calls accept_one: the system finishes the handshake from the listen backlog, so the
  // connect completes without it.
  socket_test::plain_listener server;
  com_ptr<IAsynTcpSocket> s;
  on_frame([&] {
    ASSERT_EQ(itf->CreateTcpSocket(s.put()), S_OK);
    EXPECT_EQ(static_cast<IAsynTcpSocketFull*>(s.get())->Connect(
                  op(0), 9, "localhost", server.port, 0),
              S_OK);
  });
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(sink->seen()[0].error, 0);
  on_frame([&] {
    uint32_t addr = 0;
    uint16_t port = 0;
    auto* full = static_cast<IAsynTcpSocketFull*>(s.get());
    EXPECT_EQ(full->GetRemoteAddress(&addr, &port), S_OK);
    // Both sides are in network byte order, as loopback() applies htonl.
    EXPECT_EQ(addr, loopback());
    full->Close();
    s.reset();
  });
}

TEST_F(FrameSocketsTest, FilesAndOtherCreators) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("frame_sockets_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::u16string path = platform::utf8_to_utf16((dir / "made").string());
  // The objects are local to the function, so they are also released on the frame thread.
  on_frame([&] {
    com_ptr<IAsynFile> file;
    EXPECT_EQ(itf->CreateFile(file.put()), S_OK);
    com_ptr<IAsynIcmpSocket> icmp;
    EXPECT_EQ(itf->CreateIcmpSocket(icmp.put()), S_OK);
    com_ptr<IAsynUdpSocket2> udp;
    EXPECT_EQ(itf->CreateUdpSocket2(udp.put()), S_OK);
    com_ptr<IAsynTcpSocket> tcp, limited;
    EXPECT_EQ(itf->CreateTcpSocket(tcp.put()), S_OK);
    EXPECT_EQ(
        itf->CreateSpeedLimitSocket(tcp.get(), nullptr, nullptr, limited.put()),
        S_OK);
    EXPECT_NE(limited.get(), nullptr);
    // A refusal at the call brings no completion, so the single one awaited below belongs to the
    // second call.
    EXPECT_EQ(itf->CreateFileByPath(op(0), 0, 1, u"x"), E_INVALIDARG);
    EXPECT_EQ(itf->CreateFileByPath(
                  op(0), 4096, static_cast<uint32_t>(path.size()), path.data()),
              S_OK);
  });
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(sink->seen()[0].error, 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "made"), 4096u);
  std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace framework
