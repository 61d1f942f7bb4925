// The fallback mode's accepts: the listener hands its accepts to the accept
// manager's thread instead of the frame thread's epoll set.
#include "framework/sockets/accept_manager.h"

#include <gtest/gtest.h>

#include <set>

#include "common/com_utility/setter.h"
#include "framework/sockets/CAsynTcpListener.h"
#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/sockets/socket_test_util.h"

namespace framework {

namespace {

using socket_test::loopback;
using socket_test::make_op;
using socket_test::plain_connect;
using socket_test::recording_sink;
using socket_test::socket_frame;

using socket_test::text_setter;

// Runs a listener on a loopback port against a frame without a completion port. The sink records
// completions in order, and entry 0 is the listen itself, so the accepts of each test start at
// entry 1.
class AcceptManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = platform::make_com_object<recording_sink>(f.manager());
    f.run([&] {
      // A failed ASSERT in here leaves the lambda and not SetUp, which goes on to the checks
      // below.
      ASSERT_FALSE(f.manager()->has_completion_port());
      listener = platform::make_com_object<CAsynTcpListener>(f.registry());
      ASSERT_EQ(listener->ListenOn(loopback(), 0, op()), S_OK);
    });
    ASSERT_TRUE(sink->wait_for(1));
    ASSERT_EQ(sink->seen()[0].error, 0);
    auto setter = platform::make_com_object<text_setter>();
    // The listener asked for port 0, so the port that the system chose has to be read back before
    // a client can connect.
    f.run([&] { listener->GetLocalAddress(setter.get(), &port); });
  }
  void TearDown() override {
    // The listener and the operations are closed and released on the frame thread, where they were
    // made.
    f.run([&] {
      if (listener->is_listening())
        listener->Close();
      listener.reset();
      ops.clear();
    });
  }
  IAsynIoOperation* op() {
    // The vector keeps a reference, so the raw pointers held by the tests stay valid until
    // TearDown.
    ops.push_back(make_op(f.registry(), sink.get(), 0));
    return ops.back().get();
  }
  // The accepted socket's addresses, or false.
  bool accepted(IAsynIoOperation* o, uint16_t* local, uint16_t* remote) {
    bool ok = false;
    f.run([&] {
      platform::com_ptr<IUnknown> obj;
      if (o->GetResultObject(obj.put()) != S_OK || !obj)
        return;
      platform::com_ptr<IAsynTcpSocket> s;
      obj->QueryInterface(IAsynTcpSocket::iid,
                          reinterpret_cast<void**>(s.put()));
      auto* full = static_cast<IAsynTcpSocketFull*>(s.get());
      uint32_t a = 0;
      ok = full->GetLocalAddress(&a, local) == S_OK &&
           full->GetRemoteAddress(&a, remote) == S_OK;
      // The accepted socket is closed once its addresses are read, so a test can call this once
      // per operation.
      full->Close();
    });
    return ok;
  }

  // Declared first and so destroyed last, after the operations, the listener and the sink that
  // were made with it.
  socket_frame f{true};
  platform::com_ptr<recording_sink> sink;
  platform::com_ptr<CAsynTcpListener> listener;
  std::vector<platform::com_ptr<IAsynIoOperation>> ops;
  uint16_t port = 0;
};

TEST_F(AcceptManagerTest, AcceptsWaitingAndLaterConnections) {
  // One connection waits before the accept is asked for: it is taken while
  // the request is armed.
  int early = plain_connect(port);
  ASSERT_GE(early, 0);
  IAsynIoOperation* first = nullptr;
  f.run([&] {
    first = op();
    EXPECT_EQ(listener->Accept(first), S_OK);
  });
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_EQ(sink->seen()[1].error, 0);
  uint16_t local = 0, remote = 0;
  EXPECT_TRUE(accepted(first, &local, &remote));
  // An accepted connection shares the listener's port; the remote port is the client's own, picked
  // by the system, so the test can check no more than that it is not zero.
  EXPECT_EQ(local, port);
  EXPECT_NE(remote, 0);
  // The next one arrives while the accept waits on the manager's thread.
  IAsynIoOperation* second = nullptr;
  f.run([&] {
    second = op();
    EXPECT_EQ(listener->Accept(second), S_OK);
  });
  int late = plain_connect(port);
  ASSERT_TRUE(sink->wait_for(3));
  EXPECT_EQ(sink->seen()[2].error, 0);
  EXPECT_TRUE(accepted(second, &local, &remote));
  close(early);
  close(late);
}

TEST_F(AcceptManagerTest, LimitHoldsRequestsUntilASlotFrees) {
  f.accept->set_limit(1);
  EXPECT_EQ(f.accept->limit(), 1u);
  // 100 is above the maximum, so the limit is cut to 62.
  f.accept->set_limit(100);
  EXPECT_EQ(f.accept->limit(), accept_manager::kMaxLimit);
  f.accept->set_limit(1);
  IAsynIoOperation *a = nullptr, *b = nullptr;
  f.run([&] {
    a = op();
    b = op();
    EXPECT_EQ(listener->Accept(a), S_OK);
    EXPECT_EQ(listener->Accept(b), S_OK);
    // No client has connected yet, so the first request cannot have ended: it holds the one slot
    // and the second stays in the waiting list.
    EXPECT_EQ(f.accept->active_count(), 1u);
  });
  int c1 = plain_connect(port);
  int c2 = plain_connect(port);
  ASSERT_TRUE(sink->wait_for(3));
  // The held request starts when the first ends (and may be posted first).
  auto seen = sink->seen();
  EXPECT_EQ(std::set<IAsynIoOperation*>({seen[1].op, seen[2].op}),
            std::set<IAsynIoOperation*>({a, b}));
  EXPECT_EQ(seen[1].error, 0);
  EXPECT_EQ(seen[2].error, 0);
  close(c1);
  close(c2);
}

TEST_F(AcceptManagerTest, StoppingAbortsOutstandingAccepts) {
  f.accept->set_limit(1);
  IAsynIoOperation *a = nullptr, *b = nullptr;
  f.run([&] {
    a = op();
    b = op();
    listener->Accept(a);
    listener->Accept(b);  // waits for a slot
  });
  // Returns after the thread has ended. By then one request was in progress and one was still
  // held, which covers both lists that the clean-up empties.
  f.accept->stop_and_wait();
  ASSERT_TRUE(sink->wait_for(3));
  auto seen = sink->seen();
  EXPECT_EQ(seen[1].error, 995);
  EXPECT_EQ(seen[2].error, 995);
  f.run([&] {
    platform::com_ptr<IUnknown> obj;
    a->GetResultObject(obj.put());
    // An aborted accept has no connection attached, so there is no result object.
    EXPECT_EQ(obj.get(), nullptr);
  });
  f.accept->start();  // the fixture stops it again
}

}  // namespace

}  // namespace framework
