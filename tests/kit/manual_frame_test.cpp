/*
 * Drives manual_frame, a frame whose timers and messages run only when the test asks, through the
 * framework's timer and message calls. Timers are due on the manual_clock that the fixture shares
 * with the frame; advance() moves that clock and fires what falls due, while run_until_idle() runs
 * what is ready without moving it. Two sinks write down what they receive, so each test compares
 * one log for content, time and order. The test's own thread is the frame thread, and other
 * threads are started to check refusals and queued calls.
 */
#include "tests/kit/manual_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/kit/eventually.h"

namespace test_kit {

namespace {

using platform::com_ptr;
using platform::make_com_object;

// Notes "<tag><id>@<ms>" for every timer it receives.
class timer_log : public platform::com_object_root<IAsynTimerEvents> {
 public:
  timer_log(std::vector<std::string>* log, platform::clock* c, char tag)
      : log_(log), clock_(c), tag_(tag) {}
  HRESULT OnTimer(uintptr_t id) override {
    log_->push_back(std::string(1, tag_) + std::to_string(id) + "@" +
                    std::to_string(clock_->now_ms()));
    return S_OK;
  }

 private:
  std::vector<std::string>* log_;
  platform::clock* clock_;
  char tag_;
};

class message_log : public platform::com_object_root<IAsynMessageEvents> {
 public:
  HRESULT OnMessage(uint32_t id, uintptr_t, uintptr_t) override {
    seen += "m" + std::to_string(id) + " ";
    return S_OK;
  }
  HRESULT OnMessageDiscarded(uint32_t id, uintptr_t, uintptr_t) override {
    seen += "d" + std::to_string(id) + " ";
    return S_OK;
  }
  std::string seen;
};

class ManualFrameTest : public ::testing::Test {
 protected:
  platform::manual_clock clock;
  com_ptr<manual_frame> frame = make_com_object<manual_frame>(clock);
  std::vector<std::string> log;
};

TEST_F(ManualFrameTest, SetTimerAnswersAsTheFramework) {
  auto sink = make_com_object<timer_log>(&log, &clock, 't');
  struct timer_case {
    uintptr_t id;
    uint32_t ms;
    BOOL repeat;
    HRESULT answer;
  } cases[] = {
      {1, 0, FALSE, S_OK},         {2, 0, TRUE, E_INVALIDARG},
      {3, 86399999, TRUE, S_OK},   {4, 86400000, FALSE, E_INVALIDARG},
      {1, 5, FALSE, E_UNEXPECTED},  // id 1 is set already
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame->SetTimer(sink.get(), c.id, c.ms, c.repeat), c.answer)
        << c.id << " " << c.ms;
  // Id 9 with 1 ms would be accepted on the frame thread, so only the calling thread can cause the
  // refusal. join() comes before off is read.
  HRESULT off = S_OK;
  std::thread([&] { off = frame->SetTimer(sink.get(), 9, 1, FALSE); }).join();
  EXPECT_EQ(off, E_ACCESSDENIED);
  EXPECT_EQ(frame->KillTimer(sink.get(), 3), S_OK);
  EXPECT_EQ(frame->KillTimer(sink.get(), 3), E_UNEXPECTED);
  EXPECT_EQ(frame->run_until_idle(), 1u) << "the 0 ms timer";
  EXPECT_EQ(log, std::vector<std::string>{"t1@0"});
}

TEST_F(ManualFrameTest, AdvanceFiresEachTimerAtItsDueTimeInOrder) {
  auto a = make_com_object<timer_log>(&log, &clock, 'a');
  auto b = make_com_object<timer_log>(&log, &clock, 'b');
  frame->SetTimer(a.get(), 1, 30, FALSE);
  frame->SetTimer(b.get(), 1, 10, TRUE);
  frame->SetTimer(b.get(), 2, 10, FALSE);
  // The five are b1 at 10, 20 and 30, b2 at 10 and a1 at 30. Timers due together fire in the order
  // they were set: b1 before b2, a1 before b1.
  EXPECT_EQ(frame->advance(30), 5u);
  EXPECT_EQ(log, (std::vector<std::string>{"b1@10", "b2@10", "b1@20", "a1@30",
                                           "b1@30"}));
  EXPECT_EQ(clock.now_ms(), 30u);
  EXPECT_TRUE(frame->has_timer(b.get(), 1));
  EXPECT_EQ(frame->KillTimers(b.get()), S_OK);
  EXPECT_EQ(frame->timer_count(), 0u);
}

TEST_F(ManualFrameTest, MessagesFromAnyThreadWaitForTheTestToRunThem) {
  auto sink = make_com_object<message_log>();
  EXPECT_EQ(frame->PostMessage(sink.get(), 1, 0, 0), E_UNEXPECTED)
      << "not advised";
  ASSERT_EQ(frame->AdviseMessage(sink.get()), S_OK);
  EXPECT_EQ(frame->AdviseMessage(sink.get()), E_UNEXPECTED);
  std::thread([&] {
    frame->PostMessage(sink.get(), 1, 0, 0);
    frame->PostMessage(sink.get(), 2, 0, 0);
  }).join();
  EXPECT_EQ(sink->seen, "");
  HRESULT sent = E_NOTIMPL;  // not answered yet
  std::thread sender([&] { sent = frame->SendMessage(sink.get(), 3, 0, 0); });
  // SendMessage() from another thread returns only after the frame thread has run the message.
  // Running the queue before the third message is in it would leave the sender waiting and join()
  // stuck.
  ASSERT_TRUE(
      test_kit::eventually([&] { return frame->queued_message_count() == 3; }));
  EXPECT_EQ(frame->run_until_idle(), 3u);
  sender.join();
  EXPECT_EQ(sent, S_OK);
  EXPECT_EQ(frame->SendMessage(sink.get(), 4, 0, 0), S_OK)
      << "on the frame thread: at once";
  EXPECT_EQ(sink->seen, "m1 m2 m3 m4 ");

  frame->PostMessage(sink.get(), 5, 0, 0);
  // Message 5 is still queued here; unadvising hands it to OnMessageDiscarded() before it returns,
  // with no run in between.
  EXPECT_EQ(frame->UnadviseMessage(sink.get()), S_OK);
  EXPECT_EQ(sink->seen, "m1 m2 m3 m4 d5 ");
  EXPECT_EQ(frame->UnadviseMessage(sink.get()), E_UNEXPECTED);
}

}  // namespace

}  // namespace test_kit
