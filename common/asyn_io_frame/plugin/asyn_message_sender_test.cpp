// The plugins' message sender and receivers on the real frame (the host with
// the framework loaded from a private folder).
#include "common/asyn_io_frame/plugin/asyn_message_sender.h"

#include <mutex>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/dll_factory/BaseComFactory.h"
#include "platform/sync/event.h"

namespace plugin_client {

namespace {

using frame_client::frame_client_test::hosted_frame;
using frame_client::frame_client_test::kWait;

// The defaulted comparison covers every field, so an expected list checks the values and the
// thread together.
struct message {
  uint32_t id;
  uintptr_t p1, p2;
  bool on_frame;
  bool operator==(const message&) const = default;
};

// Records what it is handed, in order, under a lock, since the frame thread writes while the test
// thread reads. The getters return copies for the same reason.
class receiver : public asyn_message_events {
 public:
  void OnMessage(uint32_t id, uintptr_t p1, uintptr_t p2) override {
    const bool frame_thread =
        frame_client::asyn_io_frame::GetInstance()->IsInAsynFrameThread();
    // A kHold message parks the thread that delivers it. `held` tells the test that the thread is
    // inside, and the wait for `release` is bounded by kWait so that a failed test cannot hang it
    // forever. The wait comes before the lock is taken, so the getters still work meanwhile.
    if (id == kHold) {
      held.set();
      release.wait(kWait);
    }
    std::lock_guard<std::mutex> g(lock);
    handled.push_back({id, p1, p2, frame_thread});
  }
  void OnDiscardMessage(uint32_t id, uintptr_t p1, uintptr_t p2) override {
    std::lock_guard<std::mutex> g(lock);
    // on_frame is a fixed false here, not a measurement; expected discards therefore always carry
    // false.
    discarded.push_back({id, p1, p2, false});
  }
  std::vector<message> got_handled() {
    std::lock_guard<std::mutex> g(lock);
    return handled;
  }
  std::vector<message> got_discarded() {
    std::lock_guard<std::mutex> g(lock);
    return discarded;
  }

  static constexpr uint32_t kHold = 0xB10C;
  std::mutex lock;
  std::vector<message> handled, discarded;
  // Manual reset keeps both events set once signalled, so it does not matter which side arrives
  // first, and resume() may be called again in TearDown().
  platform::event held{platform::event::manual_reset};
  platform::event release{platform::event::manual_reset};
};

class PluginMessages : public hosted_frame {
 protected:
  // Keeps the frame thread inside a message of another receiver until
  // resume(), so that what is posted meanwhile stays queued.
  void hold_frame() {
    blocker_sender_.SetEvents(&blocker_);
    ASSERT_EQ(blocker_sender_.PostMessage(receiver::kHold, 0, 0), S_OK);
    // Without this wait the frame thread might not have reached the blocker yet and could deliver
    // what the test posts next.
    ASSERT_TRUE(blocker_.held.wait(kWait));
  }
  void resume() { blocker_.release.set(); }
  // Everything posted before it has been delivered when it returns.
  void drain() {
    // An empty task is enough: it takes its turn behind the messages posted earlier, and on_frame
    // returns once it has run.
    on_frame([] {});
  }
  void TearDown() override {
    // The frame thread is let go first, so that a test that stopped while holding it does not
    // leave it parked during the base class's teardown.
    resume();
    blocker_sender_.SetEvents(nullptr);
    hosted_frame::TearDown();
  }

  receiver blocker_;
  asyn_message_sender blocker_sender_;
};

TEST_F(PluginMessages, PostedThenSenderGoneIsDiscardedWithItsValues) {
  receiver r;
  hold_frame();
  {
    asyn_message_sender sender(&r);
    // The first parameter needs more than 32 bits, so a value cut short on its way would show.
    EXPECT_EQ(sender.PostMessage(41, 0xABCDEF0123, 7), S_OK);
    EXPECT_EQ(sender.events(), &r);
  }  // unbound while the message is still queued
  // Checked before resume(): the discard has to happen during the unbinding itself, not when the
  // frame gets to the message later.
  EXPECT_EQ(r.got_discarded(),
            (std::vector<message>{{41, 0xABCDEF0123, 7, false}}));
  resume();
  drain();
  EXPECT_TRUE(r.got_handled().empty());
}

TEST_F(PluginMessages, PostedMessagesArriveOnTheFrameThreadInOrder) {
  receiver r;
  asyn_message_sender sender(&r);
  std::vector<std::thread> posters;
  for (uintptr_t t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      for (uintptr_t i = 0; i < 50; ++i)
        EXPECT_EQ(sender.PostMessage(1, t, i), S_OK);
    });
  for (auto& p : posters)
    p.join();
  drain();
  const std::vector<message> got = r.got_handled();
  // 4 posters with 50 messages each. An ASSERT, because the loop below relies on a complete list.
  ASSERT_EQ(got.size(), 200u);
  std::vector<uintptr_t> next(4, 0);
  for (const message& m : got) {
    EXPECT_TRUE(m.on_frame);
    // p1 is the poster and p2 its running number. Messages of different posters may interleave,
    // but each poster's numbers must come as 0, 1, 2 up to 49.
    EXPECT_EQ(m.p2, next[m.p1]++);  // each poster's order kept
  }
  EXPECT_TRUE(r.got_discarded().empty());
}

TEST_F(PluginMessages, SendRunsInlineOnTheFrameAndWaitsElsewhere) {
  receiver r;
  asyn_message_sender sender(&r);
  on_frame([&] {
    EXPECT_EQ(sender.SendMessage(5, 6, 7), S_OK);
    // Ran before SendMessage returned, on this thread, nothing queued.
    EXPECT_EQ(r.got_handled(), (std::vector<message>{{5, 6, 7, true}}));
  });
  // From the test's thread the send has to wait, so the result can be read at once without
  // drain().
  EXPECT_EQ(sender.SendMessage(8, 9, 10), S_OK);
  EXPECT_EQ(r.got_handled(),
            (std::vector<message>{{5, 6, 7, true}, {8, 9, 10, true}}));
  drain();
  // Still two after draining: the inline send left no copy in the queue to be delivered later.
  EXPECT_EQ(r.got_handled().size(), 2u);
}

TEST_F(PluginMessages, RebindingKeepsOrDiscardsWhatIsQueued) {
  receiver first, second;
  asyn_message_sender sender(&first);
  hold_frame();
  ASSERT_EQ(sender.PostMessage(1, 1, 1), S_OK);
  // The same receiver again: no unregistration, the message stays queued.
  sender.SetEvents(&first);
  EXPECT_TRUE(first.got_discarded().empty());
  // Another receiver: the first one's queued message is discarded.
  ASSERT_EQ(sender.PostMessage(2, 2, 2), S_OK);
  sender.SetEvents(&second);
  // Both messages appear, in posting order, which also proves that message 1 outlived the
  // rebinding to the same receiver.
  EXPECT_EQ(first.got_discarded(),
            (std::vector<message>{{1, 1, 1, false}, {2, 2, 2, false}}));
  ASSERT_EQ(sender.PostMessage(3, 3, 3), S_OK);
  resume();
  drain();
  // The frame was held throughout, so `first` can have handled nothing; its messages were
  // discarded and only the one posted after the switch reaches `second`.
  EXPECT_TRUE(first.got_handled().empty());
  EXPECT_EQ(second.got_handled(), (std::vector<message>{{3, 3, 3, true}}));

  // Unbound, then bound again to the first one.
  sender.SetEvents(nullptr);
  EXPECT_EQ(sender.events(), nullptr);
  sender.SetEvents(&first);
  EXPECT_EQ(sender.SendMessage(4, 4, 4), S_OK);
  // Its earlier discards do not stop a receiver from being bound again.
  EXPECT_EQ(first.got_handled(), (std::vector<message>{{4, 4, 4, true}}));
}

TEST_F(PluginMessages, FactoryMakesBoundAdapters) {
  receiver r;
  // Taken after `r` exists, because its own adapter counts too; the factory's adapter is a second
  // one for the same receiver.
  const long live = CAsynMessageEvents::live_count();
  IAsynMessageEvents* sink = nullptr;
  ASSERT_EQ(dll_factory::BaseComFactory::GetInstance()->CreateAsynMessageEvents(
                &sink, &r),
            S_OK);
  EXPECT_EQ(CAsynMessageEvents::live_count(), live + 1);
  EXPECT_EQ(sink->OnMessage(3, 4, 5), S_OK);
  EXPECT_EQ(sink->OnMessageDiscarded(6, 7, 8), S_OK);
  EXPECT_EQ(r.got_handled().size(), 1u);
  EXPECT_EQ(r.got_discarded(), (std::vector<message>{{6, 7, 8, false}}));
  // Zero shows that the factory handed out the only reference, and the live count below confirms
  // the adapter is gone.
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(CAsynMessageEvents::live_count(), live);
}

using PluginMessagesDeathTest = PluginMessages;

TEST_F(PluginMessagesDeathTest, MisuseStops) {
  asyn_message_sender unbound;
  // EXPECT_DEATH runs its statement in a child process, so the test itself carries on after each
  // stop.
  EXPECT_DEATH(unbound.PostMessage(1, 2, 3), "NULL != m_events_ptr not true");
  EXPECT_DEATH(unbound.SendMessage(1, 2, 3), "NULL != m_events_ptr not true");
  EXPECT_DEATH(
      {
        IAsynMessageEvents* sink = nullptr;
        dll_factory::BaseComFactory::GetInstance()->CreateAsynMessageEvents(
            &sink, nullptr);
      },
      "NULL != message_events_ptr not true");
  // A receiver gone while its adapter lives on: a delivery stops the process
  // instead of reaching it.
  IAsynMessageEvents* orphan = nullptr;
  {
    receiver r;
    orphan = r.message_events();
    // The extra reference keeps the adapter alive when `r` releases its own at the end of the
    // block.
    orphan->AddRef();
  }
  EXPECT_DEATH(orphan->OnMessage(1, 2, 3),
               "NULL != m_message_events_ptr not true");
  // Unlike a delivery, a discard after the cut is quietly accepted, as no receiver is left to free
  // anything.
  EXPECT_EQ(orphan->OnMessageDiscarded(1, 2, 3), S_OK);
  orphan->Release();
}

}  // namespace

}  // namespace plugin_client
