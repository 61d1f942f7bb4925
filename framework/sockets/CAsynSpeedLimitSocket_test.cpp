/*
 * Runs the limited socket over a real loopback connection, with limits whose grants each test
 * scripts in advance. The fixture connects through the limited socket and accepts the other end as
 * a plain blocking peer. Socket calls run on the frame thread, while the test thread feeds or
 * drains the peer and waits for completions in the sink. The connect's completion is entry 0
 * there, so a test's own transfers start at entry 1.
 */
#include "framework/sockets/CAsynSpeedLimitSocket.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>

#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/sockets/socket_test_util.h"

namespace framework {

namespace {

using socket_test::make_op;
using socket_test::plain_listener;
using socket_test::read_exactly;
using socket_test::recording_sink;
using socket_test::socket_frame;

// A limit that grants what the test scripts, one grant per request
// (wanted when the script is empty), and records what is reported.
class scripted_limit : public platform::com_object_root<ISpeedLimit> {
 public:
  HRESULT SetLimit(uint32_t) override { return S_OK; }
  HRESULT GetLimit(uint32_t* l) override {
    *l = 0;
    return S_OK;
  }
  // Each call uses up one scripted grant, cut to what was wanted: a grant of 3000 for a request of
  // 1000 gives 1000, and the rest is lost. A wait is named only with a grant of zero.
  HRESULT Request(uint32_t wanted, uint32_t* granted, uint32_t* wait) override {
    std::lock_guard<std::mutex> g(lock);
    uint32_t grant = wanted;
    if (!grants.empty()) {
      grant = std::min(wanted, grants.front());
      grants.pop_front();
    }
    *granted = grant;
    if (grant == 0)
      *wait = wait_ms;
    return S_OK;
  }
  HRESULT Report(uint32_t bytes) override {
    std::lock_guard<std::mutex> g(lock);
    reported.push_back(bytes);
    return S_OK;
  }
  HRESULT GetSpeed(uint32_t* s) override {
    *s = 0;
    return S_OK;
  }
  HRESULT SetParent(ISpeedLimit*) override { return S_OK; }
  HRESULT GetParent(ISpeedLimit**) override { return E_NOINTERFACE; }

  std::mutex lock;
  std::deque<uint32_t> grants;
  std::vector<uint32_t> reported;
  uint32_t wait_ms = 1;
};

class SpeedLimitSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = platform::make_com_object<recording_sink>(f.manager());
    read_limit = platform::make_com_object<scripted_limit>();
    write_limit = platform::make_com_object<scripted_limit>();
    f.run([&] {
      auto inner = platform::make_com_object<CAsynTcpSocket>(f.registry());
      limited = platform::make_com_object<CAsynSpeedLimitSocket>(
          f.registry(), inner.get(), read_limit.get(), write_limit.get());
      connect_op = make_op(f.registry(), sink.get(), 0);
      EXPECT_EQ(
          limited->Connect(connect_op.get(), 9, "127.0.0.1", server.port, 0),
          S_OK);
    });
    ASSERT_TRUE(sink->wait_for(1));
    peer = server.accept_one();
    ASSERT_GE(peer, 0);
  }
  void TearDown() override {
    close(peer);
    f.run([&] {
      // Closing first empties the waiting slots, which the destructor requires. Tests that closed
      // the socket themselves get a refusal here, which is ignored.
      limited->Close();
      limited.reset();
      ops.clear();
      connect_op.reset();
    });
  }
  // The fixture keeps the reference, so the plain pointer stays valid until TearDown.
  IAsynIoOperation* op(uint32_t n) {
    ops.push_back(make_op(f.registry(), sink.get(), n));
    return ops.back().get();
  }

  socket_frame f;
  plain_listener server;
  int peer = -1;
  platform::com_ptr<recording_sink> sink;
  platform::com_ptr<scripted_limit> read_limit, write_limit;
  platform::com_ptr<CAsynSpeedLimitSocket> limited;
  platform::com_ptr<IAsynIoOperation> connect_op;
  std::vector<platform::com_ptr<IAsynIoOperation>> ops;
};

TEST_F(SpeedLimitSocketTest, ReadAndWriteShortenedToTheGrant) {
  std::string data(10000, 'r');
  ASSERT_EQ(send(peer, data.data(), data.size(), 0), 10000);
  read_limit->grants = {2500};
  write_limit->grants = {2500};
  IAsynIoOperation *rd = nullptr, *wr = nullptr;
  f.run([&] {
    rd = op(10000);
    wr = op(10000);
    EXPECT_EQ(limited->Write(wr), S_OK);
  });
  EXPECT_EQ(read_exactly(peer, 2500).size(), 2500u);
  ASSERT_TRUE(sink->wait_for(2));
  auto w = sink->seen()[1];
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.bytes, 2500u);
  // A write gets its caller's range back.
  EXPECT_EQ(w.offset, 0u);
  EXPECT_EQ(w.length, 10000u);
  f.run([&] { EXPECT_EQ(limited->Read(rd), S_OK); });
  ASSERT_TRUE(sink->wait_for(3));
  auto r = sink->seen()[2];
  EXPECT_EQ(r.error, 0);
  EXPECT_GT(r.bytes, 0u);
  // A read ends with what has arrived, so fewer than 2500 bytes are accepted too; the amount
  // reported must match exactly.
  EXPECT_LE(r.bytes, 2500u);
  // A read keeps the shortened range.
  EXPECT_EQ(r.length, 2500u);
  EXPECT_EQ(read_limit->reported, std::vector<uint32_t>{r.bytes});
  EXPECT_EQ(write_limit->reported, std::vector<uint32_t>{2500});
}

TEST_F(SpeedLimitSocketTest, EmptyBudgetWaitsThenRetries) {
  // The first request parks the read, the retry after 1 ms parks it again, and the third is
  // granted 4 of the 100 bytes.
  read_limit->grants = {0, 0, 4};
  IAsynIoOperation *rd = nullptr, *second = nullptr;
  f.run([&] {
    rd = op(100);
    second = op(100);
    EXPECT_EQ(limited->Read(rd), S_OK);
    EXPECT_TRUE(limited->waiting(true));
    // Refused because the slot is taken, before the limit is asked, so the script is not used up
    // by it.
    EXPECT_EQ(limited->Read(second), E_UNEXPECTED);
  });
  ASSERT_EQ(send(peer, "abcdefgh", 8, 0), 8);
  // Two completions: the connect's and the read's.
  ASSERT_TRUE(sink->wait_for(2));
  auto r = sink->seen()[1];
  EXPECT_EQ(r.op, rd);
  EXPECT_EQ(r.bytes, 4u);
  EXPECT_TRUE(read_limit->grants.empty());  // asked three times
}

TEST_F(SpeedLimitSocketTest, CloseWhileWaitingSendsNoCompletion) {
  read_limit->grants = {0};
  // Long enough that the timer does not fire by itself before Close kills it.
  read_limit->wait_ms = 60000;
  IAsynIoOperation* rd = nullptr;
  f.run([&] {
    rd = op(100);
    EXPECT_EQ(limited->Read(rd), S_OK);
    EXPECT_TRUE(f.manager()->timers().has_timer(limited.get(), 0));
    EXPECT_EQ(limited->Close(), S_OK);
    EXPECT_FALSE(limited->waiting(true));
    EXPECT_FALSE(f.manager()->timers().has_timer(limited.get(), 0));
  });
  // Everything queued before this round trip has been delivered: only the
  // connect's completion arrived.
  f.run([] {});
  EXPECT_EQ(sink->seen().size(), 1u);
  // The inner socket is closed already, and its refusal comes through.
  f.run([&] { EXPECT_EQ(limited->Close(), E_UNEXPECTED); });
}

TEST_F(SpeedLimitSocketTest, FailedReadReportsNothing) {
  read_limit->grants = {50};
  // Lingering for zero seconds makes close drop the connection with a reset; an orderly close
  // would end the read without an error.
  linger l{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(peer);  // a reset
  // Keeps TearDown from closing the same descriptor number a second time.
  peer = -1;
  f.run([&] { EXPECT_EQ(limited->Read(op(100)), S_OK); });
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_EQ(sink->seen()[1].error, 10054);
  EXPECT_TRUE(read_limit->reported.empty());
}

TEST_F(SpeedLimitSocketTest, ReadAllBuildsTheRangeFromPortions) {
  std::string data(10000, 'z');
  ASSERT_EQ(send(peer, data.data(), data.size(), 0), 10000);
  // When every portion arrives whole, the read moves 3000, waits once, moves 3000 twice more and
  // then asks for the last 1000.
  read_limit->grants = {3000, 0, 3000, 3000, 3000};
  IAsynIoOperation* rd = nullptr;
  f.run([&] {
    rd = op(10000);
    EXPECT_EQ(limited->ReadAll(rd), S_OK);
  });
  ASSERT_TRUE(sink->wait_for(2));
  auto r = sink->seen()[1];
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.bytes, 10000u);
  // A single limited read would keep its shortened length; ReadAll ends with the whole range set
  // back.
  EXPECT_EQ(r.length, 10000u);
  uint32_t sum = 0;
  for (uint32_t b : read_limit->reported) {
    EXPECT_LE(b, 3000u);
    sum += b;
  }
  EXPECT_EQ(sum, 10000u);
}

TEST_F(SpeedLimitSocketTest, AGrantLeftByAShortReadGoesToTheNextOne) {
  // 2500 granted, 1000 there: the read ends with 1000 and 1500 stay.
  ASSERT_EQ(send(peer, std::string(1000, 'a').data(), 1000, 0), 1000);
  // Only the first grant gives anything. The two zeros show, by how many remain, whether the limit
  // was asked.
  read_limit->grants = {2500, 0, 0};
  f.run([&] { EXPECT_EQ(limited->Read(op(10000)), S_OK); });
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_EQ(sink->seen()[1].bytes, 1000u);
  // The next read of 1000 is covered by what was left: the limit, which
  // would refuse, is not asked.
  ASSERT_EQ(send(peer, std::string(3000, 'b').data(), 3000, 0), 3000);
  f.run([&] {
    EXPECT_EQ(limited->Read(op(1000)), S_OK);
    EXPECT_FALSE(limited->waiting(true));
  });
  ASSERT_TRUE(sink->wait_for(3));
  EXPECT_EQ(sink->seen()[2].bytes, 1000u);
  // Both zeros are still there: 1000 of the 1500 left covered the read, and 500 remain.
  EXPECT_EQ(read_limit->grants.size(), 2u);
  // 500 left: a larger read moves them although the limit refuses the rest.
  f.run([&] {
    // Carries the 500 and asks for 9500 more, which uses up one zero. Having something to move,
    // the read starts instead of waiting.
    EXPECT_EQ(limited->Read(op(10000)), S_OK);
    EXPECT_FALSE(limited->waiting(true));
  });
  ASSERT_TRUE(sink->wait_for(4));
  EXPECT_EQ(sink->seen()[3].bytes, 500u);
  EXPECT_EQ(sink->seen()[3].length, 500u);
  EXPECT_EQ(read_limit->grants.size(), 1u);
  EXPECT_EQ(read_limit->reported, (std::vector<uint32_t>{1000, 1000, 500}));
  // Spent: the next read waits for the limit again.
  f.run([&] {
    EXPECT_EQ(limited->Read(op(100)), S_OK);
    // Checked in the same frame-thread call as the read, before the timer can retry it; by then
    // the script is empty and the retry would be granted in full.
    EXPECT_TRUE(limited->waiting(true));
  });
}

TEST_F(SpeedLimitSocketTest, WithoutLimitsActsAsTheInnerSocket) {
  IAsynIoOperation* wr = nullptr;
  f.run([&] {
    auto inner = platform::make_com_object<CAsynTcpSocket>(f.registry());
    auto open = platform::make_com_object<CAsynSpeedLimitSocket>(
        f.registry(), inner.get(), nullptr, nullptr);
    // Not connected: the inner socket's own answer comes through.
    wr = op(10);
    // Without a limit the operation goes to the inner socket unchanged, with no stage and no
    // timer.
    EXPECT_EQ(open->Write(wr), E_UNEXPECTED);
    platform::com_ptr<IUnknown> timer;
    // The object handles timers internally but does not offer that interface to callers.
    EXPECT_EQ(open->QueryInterface(IAsynTimerEvents::iid,
                                   reinterpret_cast<void**>(timer.put())),
              E_NOINTERFACE);
  });
}

}  // namespace

}  // namespace framework
