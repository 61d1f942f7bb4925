/*
 * Tests three kinds of small callback object: the timer sink that may outlive its handler, the
 * setter that appends items to a caller's vector, and the two setters that write ranges into a
 * caller's set or list. Each test hands over a pointer to local storage, makes the calls, then
 * reads the storage. The timer test runs on a fake clock, so timers come due only when it is
 * advanced.
 */
#include "dispatcher/timeout_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dispatcher/correct_process_setter.h"
#include "dispatcher/ranges_setter.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

class counting_handler : public timeout_handler {
 public:
  explicit counting_handler(std::vector<uintptr_t>* fired) : fired_(fired) {}
  void on_timer(uintptr_t id) override { fired_->push_back(id); }

 private:
  std::vector<uintptr_t>* fired_;
};

TEST(TimeoutHandler, ASinkThatOutlivesItsOwnerCallsNobody) {
  test_kit::fake_clock clock(1000);
  auto frame = platform::make_com_object<dispatch_test::timer_frame>();
  std::vector<uintptr_t> fired;
  auto handler = std::make_unique<counting_handler>(&fired);
  // This second reference keeps the sink alive after the handler is gone, so it can still be
  // called directly below.
  platform::com_ptr<IAsynTimerEvents> sink(handler->timer_sink());
  ASSERT_EQ(frame->SetTimer(sink.get(), 4, 100, TRUE), S_OK);
  clock.advance(100);
  frame->fire_due();
  EXPECT_EQ(fired, std::vector<uintptr_t>{4});
  // The owner forgot to cancel; its sink lives on in the frame.
  handler.reset();
  // The timer is still armed and counts as fired, but the detached sink passes nothing on.
  clock.advance(100);
  EXPECT_EQ(frame->fire_due(), 1u);
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(sink->OnTimer(4), S_OK);
  EXPECT_EQ(fired.size(), 1u);
  frame->KillTimers(sink.get());
}

TEST(CorrectProcessSetter, AppendsItemsInCallOrder) {
  std::vector<correct_process_item> items;
  {
    correct_process_setter_holder holder(&items);
    ICorrectProcessInfoSetter* setter = holder.setter();
    ASSERT_NE(setter, nullptr);
    // A null text of length 0 is accepted and still makes an item.
    EXPECT_EQ(setter->AddItem(0, nullptr, 0, nullptr), S_OK);
    const byte_range ranges[] = {{300, 100}, {0, 100}, {100, 50}};
    EXPECT_EQ(setter->AddItem(5, "a.com", 3, ranges), S_OK);
    EXPECT_EQ(setter->AddItem(3, "bcd", 1, ranges), S_OK);
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, "");
  EXPECT_TRUE(items[0].ranges.empty());
  EXPECT_EQ(items[1].text, "a.com");
  // Ordered and merged as a range set keeps them.
  ASSERT_EQ(items[1].ranges.size(), 2u);
  // [0,100) and [100,150) touch, so they join into 150 bytes; [300,400) stays apart.
  EXPECT_EQ(items[1].ranges.ranges()[0], byte_range(0, 150));
  EXPECT_EQ(items[1].ranges.ranges()[1], byte_range(300, 100));
  EXPECT_EQ(items[2].text, "bcd");
}

// The range-set out-parameters: a set keeps order and merges, a list keeps
// what came (no empty ranges); a count without records changes nothing.
TEST(RangesSetters, SetAndList) {
  const byte_range given[] = {{300, 100}, {0, 100}, {100, 50}, {500, 0}};
  // The set starts with a range of its own to show that Set replaces the content and does not add
  // to it.
  range_queue set(byte_range(7, 1));
  CRangesSetter to_set(&set);
  EXPECT_EQ(to_set.Set(4, given), S_OK);
  EXPECT_EQ(set.ranges(), (std::vector<byte_range>{{0, 150}, {300, 100}}));
  EXPECT_EQ(to_set.Set(2, nullptr), E_POINTER);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(to_set.Set(0, nullptr), S_OK);
  EXPECT_TRUE(set.empty());

  std::vector<byte_range> list = {{7, 1}};
  CRangeListSetter to_list(&list);
  EXPECT_EQ(to_list.Set(4, given), S_OK);
  EXPECT_EQ(list, (std::vector<byte_range>{{300, 100}, {0, 100}, {100, 50}}));
  EXPECT_EQ(to_list.Set(1, nullptr), E_POINTER);
  EXPECT_EQ(list.size(), 3u);
}

}  // namespace

}  // namespace dispatcher
