#include "framework/core/CSpeedLimit.h"

#include <gtest/gtest.h>

#include "tests/kit/fake_clock.h"

namespace framework {

namespace {

class SpeedLimit : public ::testing::Test {
 protected:
  void next_quarter() { clock_.advance(250); }

  platform::com_ptr<ISpeedLimit> make(uint32_t limit) {
    auto l = platform::make_com_object<CSpeedLimit>();
    l->SetLimit(limit);
    return platform::com_ptr<ISpeedLimit>(l.get());
  }
  // (granted, wait) of one request; wait is preset to 777 to see whether
  // it was written.
  std::pair<uint32_t, uint32_t> ask(ISpeedLimit* l, uint32_t wanted) {
    uint32_t granted = 0, wait = 777;
    EXPECT_EQ(l->Request(wanted, &granted, &wait), S_OK);
    return {granted, wait};
  }
  static uint32_t speed_of(ISpeedLimit* l) {
    uint32_t speed = 0;
    EXPECT_EQ(l->GetSpeed(&speed), S_OK);
    return speed;
  }

  test_kit::fake_clock clock_{100000};  // the start of a quarter second
};

TEST_F(SpeedLimit, UnlimitedGrantsEverything) {
  auto l = make(CSpeedLimit::kUnlimited);
  l->Report(100000000);
  for (uint32_t wanted : {0u, 1u, 65536u, 0xFFFFFFF0u})
    EXPECT_EQ(ask(l.get(), wanted), std::make_pair(wanted, 0u));
}

TEST_F(SpeedLimit, QuarterSecondBudget) {
  auto l = make(4096);
  // The quarter in which it was made grants nothing, with a defined wait.
  EXPECT_EQ(ask(l.get(), 100), std::make_pair(0u, 125u));
  next_quarter();
  // Nothing measured: a quarter of the limit plus a quarter of the
  // shortfall.
  EXPECT_EQ(ask(l.get(), 1500), std::make_pair(1500u, 777u));
  EXPECT_EQ(ask(l.get(), 1500), std::make_pair(548u, 777u));
  EXPECT_EQ(ask(l.get(), 1), std::make_pair(0u, 125u));
  EXPECT_EQ(ask(l.get(), 0), std::make_pair(0u, 125u));
  // What was left of a quarter is dropped, not carried over.
  next_quarter();
  EXPECT_EQ(ask(l.get(), 100000), std::make_pair(2048u, 777u));

  // The meter reads ten quarters, the young ones since the object was made:
  // 1024 bytes in each quarter from the fourth on is 4096 bytes/s only once
  // all ten carry them.
  for (int i = 0; i < 12; ++i) {
    next_quarter();
    l->Report(1024);
    if (i == 0) {  // 1024 bytes in four quarters
      EXPECT_EQ(speed_of(l.get()), 1024u);
    } else if (i == 6) {  // 7 * 1024 bytes in ten quarters
      EXPECT_EQ(speed_of(l.get()), 2867u);
    }
  }
  EXPECT_EQ(speed_of(l.get()), 4096u);
  // Measured at the limit, a quarter grants a quarter of it.
  EXPECT_EQ(ask(l.get(), 100000), std::make_pair(1024u, 777u));
}

TEST_F(SpeedLimit, ParentCapsTheChild) {
  auto parent = make(500);
  auto child = make(1000);
  ASSERT_EQ(child->SetParent(parent.get()), S_OK);
  platform::com_ptr<ISpeedLimit> got;
  EXPECT_EQ(child->GetParent(got.put()), S_OK);
  EXPECT_EQ(got.get(), parent.get());
  EXPECT_EQ(parent->GetParent(got.put()), E_NOINTERFACE);

  next_quarter();
  // Parent quarter: (500 + 500) / 4 = 250; child's would be 500.
  EXPECT_EQ(ask(child.get(), 400), std::make_pair(250u, 777u));
  // The parent refuses: its wait, and the child's budget (250 left) is
  // untouched.
  EXPECT_EQ(ask(child.get(), 400), std::make_pair(0u, 125u));
  next_quarter();
  EXPECT_EQ(ask(child.get(), 1000), std::make_pair(250u, 777u));
  // Reports reach the parent's meter too: 5000 bytes in the three quarters
  // since both were made.
  child->Report(5000);
  EXPECT_EQ(speed_of(parent.get()), 6666u);
  EXPECT_EQ(speed_of(child.get()), 6666u);
  child->SetParent(nullptr);
  EXPECT_EQ(child->GetParent(got.put()), E_NOINTERFACE);
}

TEST_F(SpeedLimit, LimitChangesTakeEffectOnTheNextRequest) {
  auto l = make(CSpeedLimit::kUnlimited);
  uint32_t limit = 0;
  l->GetLimit(&limit);
  EXPECT_EQ(limit, CSpeedLimit::kUnlimited);
  next_quarter();
  l->SetLimit(800);
  next_quarter();
  EXPECT_EQ(ask(l.get(), 1000), std::make_pair(400u, 777u));
  l->SetLimit(CSpeedLimit::kUnlimited);
  EXPECT_EQ(ask(l.get(), 1000), std::make_pair(1000u, 0u));
}

// A sender that always has data: it asks for 64 KiB at a time, moves and
// reports what it was granted at once, and when refused asks again after the
// wait (and the tick the timer needs). Over 30 s it moves the limit's worth,
// not more: a meter that counted the quarter just begun as a whole one read
// the steady rate a tenth low and let it run about 5 % over.
TEST_F(SpeedLimit, ASenderThatAlwaysHasDataKeepsToTheLimit) {
  for (uint32_t limit : {2000u * 1024, 300u * 1024, 10u * 1024 * 1024}) {
    SCOPED_TRACE(limit);
    auto l = make(limit);
    const uint32_t start = clock_.now();
    uint64_t moved = 0;
    while (clock_.now() - start < 30000) {
      const auto [granted, wait] = ask(l.get(), 65535);
      if (granted == 0) {
        clock_.advance(wait + 1);
        continue;
      }
      l->Report(granted);
      moved += granted;
    }
    const double rate = moved / 30.0;
    EXPECT_GT(rate, limit * 0.98);
    EXPECT_LT(rate, limit * 1.02);
  }
}

}  // namespace

}  // namespace framework
